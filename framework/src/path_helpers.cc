#include "framework/path_helpers.h"

#include <cstring>

#include "framework/bounded_string.h"
#include "framework/module_path.h"
#include "framework/string_helpers.h"

namespace {

constexpr int kPathCapacity = 260;
constexpr int kNormalizeCapacity = 520;

// Removes `n` characters at `at` from the terminated text whose length is *len.
void Erase(char16_t* text, int* len, int at, int n) {
    std::memmove(text + at, text + at + n,
                 static_cast<std::size_t>(*len - at - n + 1) * sizeof(char16_t));
    *len -= n;
}

}  // namespace

int GetParentPath(const char16_t* path, char16_t* out, int count) {
    if (path == nullptr || out == nullptr) return 0;
    char16_t full[kPathCapacity] = {};
    if (ScalePath2AbsolutePath(path, full, kPathCapacity) == 0) return 0;
    const char16_t* cut = FindLastChar(full, u'\\');
    const char16_t* slash = FindLastChar(full, u'/');
    if (slash != nullptr && (cut == nullptr || slash > cut)) cut = slash;
    if (cut == nullptr) return 0;
    return StringNCopy(out, count, full, static_cast<int>(cut - full));
}

int GetFileNamePart(const char16_t* path, char16_t* out, int count) {
    if (path == nullptr || out == nullptr || count < 1) return 0;
    const char16_t* slash = FindLastSlash(path);
    return StringCopy(out, count, slash != nullptr ? slash + 1 : path);
}

int SlashToBackslash(char16_t* path, int count) {
    if (path == nullptr || count <= 0) return 0;
    const int len = BoundedLength(path, count);
    if (len >= count) return 0;
    for (int i = 0; i < len; ++i) {
        if (path[i] == u'/') path[i] = u'\\';
    }
    return 1;
}

int NormalizePath(char16_t* path, int count) {
    if (path == nullptr || path[0] == u'\0') return 1;
    if (count <= 0) return 0;
    const int given = BoundedLength(path, count);
    if (given >= count || given >= kNormalizeCapacity) return 0;

    // All the work happens in a copy; path changes only on success. One more place holds
    // the "\" appended below.
    char16_t work[kNormalizeCapacity + 1] = {};
    int len = TrimSpaces(path, work, kNormalizeCapacity);
    if (len == 0) {
        path[0] = u'\0';
        return 1;
    }
    const int trimmed = len;
    SlashToBackslash(work, kNormalizeCapacity);

    // A closing "\" lets a last "." or ".." component match "\.\" and "\..\" below.
    const bool added = work[len - 1] != u'\\';
    if (added) {
        if (len + 1 >= count) return 0;
        work[len++] = u'\\';
        work[len] = u'\0';
    }

    // From the start again after each removal: "\.\.\" shares its middle "\".
    while (const char16_t* dot = FindSubString(work, u"\\.\\")) {
        Erase(work, &len, static_cast<int>(dot - work), 2);
    }
    while (const char16_t* up = FindSubString(work, u"\\..\\")) {
        const int at = static_cast<int>(up - work);
        int component = at - 1;  // the "\" that opens the component before "\..\"
        while (component >= 0 && work[component] != u'\\') --component;
        if (component < 0) return 0;
        Erase(work, &len, component, at + 3 - component);
    }

    // Take the added "\" off again, but not from a drive root the path climbed back to:
    // "c:" would name another place than "c:\".
    const bool driveRoot = len == 3 && work[1] == u':' && trimmed > 2;
    if (added && work[len - 1] == u'\\' && !driveRoot) work[--len] = u'\0';

    if (StringCopy(path, count, work) == 0) return 0;
    return SafeStrLower(path, count) == kStrOk ? 1 : 0;
}
