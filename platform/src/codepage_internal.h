// Conversions the platform's own code needs beyond plat/codepage.h.
#pragma once

#include <string>
#include <string_view>

#include "plat/codepage.h"

namespace plat::internal {

// A strict conversion of `text` from `code_page` to UTF-16, except that a character cut off
// at the very end of the text (its first bytes present, the rest missing) is dropped
// instead of failing. For text cut at a byte limit, as "%.5S" does.
ConvertResult<std::u16string> CodePageToUtf16DropCutTail(CodePage code_page, std::string_view text);

}  // namespace plat::internal
