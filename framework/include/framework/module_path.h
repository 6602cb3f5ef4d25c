// Paths below the host executable's directory.
//
// Relative file names in configuration and code are taken relative to the directory of the
// host executable (the launcher sets it to the client directory), never this module's own
// directory or the current directory. Paths are Windows-form texts of at most 260 characters
// as a rule.
//
// Safe to call from several threads, except that changing the executable's directory
// (plat::SetExecutableDirectory) while another thread uses GetModuleDir's text is not.
#pragma once

// The executable's directory without a trailing "\" (the executable's full path cut at its
// last "\"). The text lives in a 260-character buffer of this module; it is refreshed when
// the executable's directory has been changed since the last call. Empty when the path is
// unknown or does not fit.
const char16_t* GetModuleDir();

// 1 when path is null, or contains no ":" and does not start with "\"; 0 otherwise. So
// "C:\a", "C:a" and "\a" are absolute; "a\b", "/a" and "" are relative.
int IsRelativePath(const char16_t* path);

// Writes the executable's directory, "\" and relative ("%s\%s") into dst[count].
// 1: written. 0: relative or dst null or count < 2 (dst untouched); or the joined path has
// count or more characters, in which case dst is emptied: a cut path would name another
// file.
int JoinModuleDir(const char16_t* relative, char16_t* dst, int count);

// The absolute form of path in dst[count]: a relative path (IsRelativePath) through
// JoinModuleDir (0 and an empty dst when the joined path does not fit), an absolute one
// through StringCopy (0 and dst untouched when it does not fit). Returns that call's result.
int ScalePath2AbsolutePath(const char16_t* path, char16_t* dst, int count);

// The object that embeds the helper mixin `helper` (a base of Owner): the helper's address
// moved back by its position inside the owner; null stays null.
template <class Owner, class Helper>
Owner* GetOwner(Helper* helper) {
    return static_cast<Owner*>(helper);
}
