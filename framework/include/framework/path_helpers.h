// Path texts: parents, file names, separators and normalisation. Paths are Windows-form
// ("Z:\game\config\prompt.ini"); nothing here touches the file system.
//
// Counts are buffer sizes in characters and include the terminator. Work buffers are fixed:
// 260 characters for paths made absolute, 520 for normalisation. Each function only touches
// the caller's buffers (and reads the executable's directory): safe from several threads.
#pragma once

// The directory part of path's absolute form (ScalePath2AbsolutePath, 260 characters: a
// relative path is taken below the executable's directory): the text before its last "\",
// or before its last "/" when that comes later, copied into out[count] with StringNCopy.
// 0 with out untouched when path cannot be made absolute, has no separator, the part is
// empty ("\name"), or it does not fit.
int GetParentPath(const char16_t* path, char16_t* out, int count);

// The text after path's last "\" (when there is none, after its last "/"; when there is
// neither, the whole path) copied into out[count] with StringCopy. 0 with out untouched when
// path or out is null, count < 1, or the name does not fit.
int GetFileNamePart(const char16_t* path, char16_t* out, int count);

// Turns every "/" of the terminated path in path[count] into "\" in place. 1 when done
// (also when there was none); 0 with path untouched when path is null, count <= 0, or path
// has no terminator within count characters.
int SlashToBackslash(char16_t* path, int count);

// Normalises the path in path[count] in place:
//  1. surrounding spaces are trimmed and "/" becomes "\";
//  2. every "\.\" becomes "\" and every "\..\" is removed with the component before it
//     ("C:/A/B/../C/./D" becomes "c:\a\c\d"); a trailing "." or ".." counts as well;
//  3. the result is lower-cased (Windows rules).
// A trailing "\" of the path is kept; none is added, except that a path that climbs back to
// a drive root keeps that root's "\" ("C:\a\.." becomes "c:\"). The path is not made
// absolute, and "\\" is not collapsed.
// Results: 1 when normalised; also 1, path unchanged, for a null or empty path; an all-blank
// path becomes empty with 1. 0 with path unchanged when:
//  - a "\..\" has no component before it: ".." above a drive root, or a relative path whose
//    first component is followed by ".." ("a\..\b"; a leading "..\" alone stays as it is);
//  - the path does not end with "\" and its trimmed length + 1 is count or more (the work
//    needs a "\" appended);
//  - count <= 0, path has no terminator within count, or it has 520 characters or more.
int NormalizePath(char16_t* path, int count);
