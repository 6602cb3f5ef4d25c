// The engine's work on the local disk: digests, the branch version file, folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dlengine {

// MD5 of the regular file at path as 32 lower-case hex digits; false when it cannot be read.
bool Md5OfFile(const std::string& path, std::string* hex);
// Digest bytes as lower-case hex digits.
std::string HexOfDigest(const unsigned char* digest, unsigned length);
// MD5 of bytes as 32 lower-case hex digits.
std::string Md5OfBytes(const std::string& bytes);

// Size of the regular file at path, or -1.
std::int64_t SizeOfFile(const std::string& path);

// Puts the file's bytes on disk (fsync). 0 or the system error.
int SyncFile(const std::string& path);

// Puts everything written to the file systems holding these folders on disk, one syncfs per
// file system: a whole batch of files costs one flush, not one per file. 0 or the first
// system error (a write that failed after it was accepted shows here).
int SyncFileSystems(const std::vector<std::string>& folders);

// Makes the folder and its parents (0755); true when it is a folder afterwards.
bool MakeFolders(const std::string& path);

// The Version text of a branch version file (VersionUpdateData/ClientConf/VersionData/
// Version); empty when the file or the element is missing.
std::string ReadLocalVersion(const std::string& versionFile);

// Writes the branch version file through a temporary file and a rename, after keeping the
// previous file as "<file>.backup" (also through a temporary file). 0 or the system error.
int WriteVersionFile(const std::string& versionFile, const std::string& version,
                     const std::string& demo);

// The text of the version file for version and demo (XML, elements escaped).
std::string VersionFileText(const std::string& version, const std::string& demo);

}  // namespace dlengine
