// File-name pieces and the macro name derived from a file name.
#include <cstring>

#include "vdr/textutil.h"

// Scans back from |length| without stopping at a NUL, and returns null when the character is
// absent.
const char* VdrFindLastChar(const char* text, char character, size_t length) {
    if (text == nullptr) return nullptr;
    for (size_t i = length; i > 0; --i) {
        if (text[i - 1] == character) return text + (i - 1);
    }
    return nullptr;
}

const char* VdrFindLastSeparator(const char* path, size_t length) {
    // Backslash is searched first; a slash counts only when the text holds no backslash.
    const char* found = VdrFindLastChar(path, '\\', length);
    return found != nullptr ? found : VdrFindLastChar(path, '/', length);
}

const char* VdrFindLastDot(const char* text, size_t length) {
    return VdrFindLastChar(text, '.', length);
}

int VdrEndsWithSeparator(const char* path, size_t length) {
    if (path == nullptr || length == 0) return 0;
    const char last = path[length - 1];
    return last == '\\' || last == '/' ? 1 : 0;
}

// Null for a path that ends in a separator; with no separator the whole path is the base.
const char* VdrBaseName(const char* path, size_t length) {
    if (path == nullptr || VdrEndsWithSeparator(path, length)) return nullptr;
    const char* separator = VdrFindLastSeparator(path, length);
    return separator != nullptr ? separator + 1 : path;
}

// Searches only the base name, so a dot in a directory name never counts.
const char* VdrFindExtension(const char* path, size_t length) {
    const char* base = VdrBaseName(path, length);
    if (base == nullptr) return nullptr;
    return VdrFindLastDot(base, length - static_cast<size_t>(base - path));
}

// Upper-cases ASCII letters and turns dots into underscores, so "dir/my.meta" gives "MY_META". The
// terminator goes at index written, which can reach n, so output needs n + 1 bytes.
size_t VdrMacroNameFromFile(char* output, size_t n, const char* path) {
    if (output == nullptr || path == nullptr) return 0;
    const char* base = VdrBaseName(path, std::strlen(path));
    size_t written = 0;
    if (base != nullptr) {
        for (; written < n && base[written] != '\0'; ++written) {
            char c = base[written];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c == '.') c = '_';
            output[written] = c;
        }
    }
    output[written] = '\0';
    return written;
}
