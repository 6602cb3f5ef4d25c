// The answer a web picture verification page gives: a JSON object whose members "ticket" and
// "randstr" go to the sign-in service. The text comes from a web page, so it is bounded and
// parsed defensively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Answers of 259 UTF-8 bytes or more are not read (they parse as nothing).
inline constexpr std::size_t kNewPicAnswerBytes = 259;

inline constexpr std::int32_t kNewPicAnswerOk = 0;
inline constexpr std::int32_t kNewPicAnswerNotJson = 1;     // or too long
inline constexpr std::int32_t kNewPicAnswerNoMembers = 2;   // a member missing or null

// Parses `text`. kNewPicAnswerOk with both members as UTF-8 (a number or boolean as its
// text, anything else as empty); otherwise the reason, and *ticket and *randstr empty.
std::int32_t ParseNewPicAnswer(std::u16string_view text, std::string* ticket,
                               std::string* randstr);
