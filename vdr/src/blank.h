// Character classes shared by the text utilities and member paths.
#pragma once

namespace vdr::internal {

// Blanks trimmed from texts and path components.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace vdr::internal
