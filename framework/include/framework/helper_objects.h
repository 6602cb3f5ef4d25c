// The string and path helper objects: data-free mixins that a class takes as base classes
// to carry the string and path operations as its own members.
//
// Each member is the free function of the same name (string_helpers.h, number_text.h,
// hex_text.h, narrow_text.h, text_replace.h, text_split.h, path_helpers.h, file_helpers.h,
// module_path.h, bounded_string.h), so one behaviour stands behind each name whether a class
// calls it as a member, through a local carrier object, or as a free function. The
// variadic StringFormat and StringPrintf stay free functions; calls from a carrier class
// reach them unchanged. Neither helper holds data; the path helper's hook is its only
// virtual operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/bounded_string.h"
#include "framework/file_helpers.h"
#include "framework/hex_text.h"
#include "framework/module_path.h"
#include "framework/narrow_text.h"
#include "framework/number_text.h"
#include "framework/path_helpers.h"
#include "framework/string_helpers.h"
#include "framework/text_replace.h"
#include "framework/text_split.h"

class TStringHelper {
public:
    static int StringLength(const char16_t* text) { return ::StringLength(text); }
    template <std::size_t N>
    static constexpr int ArrayLength(const char16_t (&array)[N]) {
        return ::ArrayLength(array);
    }
    static int StringCopy(char16_t* dst, int count, const char16_t* src) {
        return ::StringCopy(dst, count, src);
    }
    static int StringNCopy(char16_t* dst, int count, const char16_t* src, int len) {
        return ::StringNCopy(dst, count, src, len);
    }
    static int StringCat(char16_t* dst, int count, const char16_t* text) {
        return ::StringCat(dst, count, text);
    }
    static int SafeStrNCat(char16_t* dst, int count, const char16_t* src, int n) {
        return ::SafeStrNCat(dst, count, src, n);
    }
    static int IsLengthBelow(const char16_t* text, int limit) {
        return ::IsLengthBelow(text, limit);
    }
    static int TrimSpaces(const char16_t* src, char16_t* dst, int count) {
        return ::TrimSpaces(src, dst, count);
    }
    static int IsBlankText(const char16_t* text) { return ::IsBlankText(text); }
    static int IsSameTextNoCase(const char16_t* a, const char16_t* b) {
        return ::IsSameTextNoCase(a, b);
    }
    static std::int32_t StringToLong(const char16_t* text) { return ::StringToLong(text); }
    static int StringToInt(const char16_t* text) { return ::StringToInt(text); }
    static int IntToString(int value, char16_t* out, int count) {
        return ::IntToString(value, out, count);
    }
    static int UIntToString(unsigned value, char16_t* out, int count) {
        return ::UIntToString(value, out, count);
    }
    static int StringToLower(char16_t* text) { return ::StringToLower(text); }
    static int HexStringToInt(const char16_t* text) { return ::HexStringToInt(text); }
    static int HexString2BinaryData(const char16_t* text, unsigned char* out, int length) {
        return ::HexString2BinaryData(text, out, length);
    }
    static int BinaryData2HexString(const unsigned char* data, int length, char16_t* out,
                                    int count) {
        return ::BinaryData2HexString(data, length, out, count);
    }
    static int WideToUtf8(const char16_t* text, char* out, int size) {
        return ::WideToUtf8(text, out, size);
    }
    static char* AtlW2AHelper(char* dst, const char16_t* text, int byteCount) {
        return ::AtlW2AHelper(dst, text, byteCount);
    }
    static const char16_t* StringFindNoCase(const char16_t* text, const char16_t* pattern) {
        return ::StringFindNoCase(text, pattern);
    }
    static char16_t* StringFindNoCase(char16_t* text, const char16_t* pattern) {
        return ::StringFindNoCase(text, pattern);
    }
    static int ReplaceFirst(const char16_t* src, const char16_t* find,
                            const char16_t* replacement, char16_t* out, int count) {
        return ::ReplaceFirst(src, find, replacement, out, count);
    }
    static int StringReplaceAll(const char16_t* src, const char16_t* find,
                                const char16_t* replacement, char16_t* out, int count) {
        return ::StringReplaceAll(src, find, replacement, out, count);
    }
    static int SplitText(char16_t* text, const char16_t* delimiters, char16_t** pieces, int max,
                         int keepEmpty) {
        return ::SplitText(text, delimiters, pieces, max, keepEmpty);
    }
};

class TPathHelper {
public:
    // A hook for the carrier class; does nothing here.
    virtual void OnPathHelperHook(std::int32_t, std::int32_t) {}

    static const char16_t* GetModuleDir() { return ::GetModuleDir(); }
    static int IsRelativePath(const char16_t* path) { return ::IsRelativePath(path); }
    static int JoinModuleDir(const char16_t* relative, char16_t* dst, int count) {
        return ::JoinModuleDir(relative, dst, count);
    }
    static int ScalePath2AbsolutePath(const char16_t* path, char16_t* dst, int count) {
        return ::ScalePath2AbsolutePath(path, dst, count);
    }
    static int IsFileExist(const char16_t* path, int allowDirectory) {
        return ::IsFileExist(path, allowDirectory);
    }
    static int IsPathExist(const char16_t* path) { return ::IsPathExist(path); }
    static int GetParentPath(const char16_t* path, char16_t* out, int count) {
        return ::GetParentPath(path, out, count);
    }
    static int GetFileNamePart(const char16_t* path, char16_t* out, int count) {
        return ::GetFileNamePart(path, out, count);
    }
    static int SlashToBackslash(char16_t* path, int count) {
        return ::SlashToBackslash(path, count);
    }
    static int NormalizePath(char16_t* path, int count) { return ::NormalizePath(path, count); }
    static int DeleteFileForce(const char16_t* path) { return ::DeleteFileForce(path); }
    static int CreateDirectoryTree(const char16_t* path) { return ::CreateDirectoryTree(path); }
    static int IsDiskSpaceEnough(std::uint32_t bytes) { return ::IsDiskSpaceEnough(bytes); }
    static int GetDiskFreeBytes(std::uint64_t* bytes) { return ::GetDiskFreeBytes(bytes); }

protected:
    TPathHelper() = default;
    TPathHelper(const TPathHelper&) = default;
    TPathHelper& operator=(const TPathHelper&) = default;
    // Not deleted through this base.
    ~TPathHelper() = default;
};
