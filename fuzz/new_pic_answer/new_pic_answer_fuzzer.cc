// The page's answer on any text (the bytes as UTF-16 code units): a result of 0, 1 or 2,
// members only with 0, never a crash or an exception.

#include <cstdint>
#include <cstring>
#include <string>

#include "login/new_pic_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    std::string ticket = "x", randstr = "y";
    const std::int32_t result = ParseNewPicAnswer(text, &ticket, &randstr);
    if (result < 0 || result > 2) __builtin_trap();
    if (result != kNewPicAnswerOk && (!ticket.empty() || !randstr.empty())) __builtin_trap();
    return 0;
}
