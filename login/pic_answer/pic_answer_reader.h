// The picture answer's JSON reader, as its own object exports it (by this unmangled name).
// It answers with the codes of login/new_pic_answer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char kPicAnswerReaderName[] = "KdrmReadPicAnswer";
using PicAnswerReader = std::int32_t (*)(const char* utf8, std::size_t size, std::string* ticket,
                                         std::string* randstr);

extern "C" std::int32_t KdrmReadPicAnswer(const char* utf8, std::size_t size, std::string* ticket,
                                          std::string* randstr);
