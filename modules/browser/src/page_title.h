// The title of an HTML page: the text of its first <title> element, entities decoded,
// blanks collapsed and trimmed, read as UTF-8 (invalid bytes become U+FFFD). Empty without a
// title. At most kMaxPageTitle characters (the rest is dropped).
#pragma once

#include <string>
#include <string_view>

inline constexpr std::size_t kMaxPageTitle = 1024;

std::u16string ReadPageTitle(std::string_view html);
