// IFileHash: the MD5 component (65, CID_MD5) of the factory module, as the file check and
// the login window call it. Declared in slot order; other modules call it by position.
//
// Digests are 16 bytes. An instance holds no state between calls, so one instance may hash
// on one thread while another instance hashes on another; one instance is used by one thread
// at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"
#include "plat/handle.h"

struct IFileHash : IComponent {
    static constexpr ComponentId kComponentId = CID_MD5;

    // Slot 8. digest = MD5 of length bytes at data. 1; 0 (digest cleared) for a null digest,
    // a null data with a non-zero length, or a negative length.
    virtual std::int32_t Hash(std::uint8_t* digest, const void* data, std::int32_t length) = 0;

    // Slot 9. digest = MD5 of the file path names (Windows form, relative to the executable's
    // directory), read from start to end. 1; 0 with the digest all zero when the path is
    // null, names no regular file, or a read fails.
    virtual std::int32_t HashFile(std::uint8_t* digest, const char16_t* path) = 0;

    // Slot 10. HashFile that gives up between two reads as soon as *abandon is non-zero
    // (0 with the digest all zero). abandon may be null: then it is HashFile. The flag may
    // be set from another thread.
    virtual std::int32_t HashFileUnless(std::uint8_t* digest, const char16_t* path,
                                        const std::atomic<std::int32_t>* abandon) = 0;

    // Slot 11. HashFileUnless for `relative`, a relative path below `directory` (a handle of
    // plat::OpenDirectory), opened relative to it (plat::CreateFileAt): for many files of one
    // folder, whose path is then translated once.
    virtual std::int32_t HashFileAtUnless(std::uint8_t* digest, plat::HANDLE directory,
                                          const char16_t* relative,
                                          const std::atomic<std::int32_t>* abandon) = 0;

protected:
    ~IFileHash() = default;
};

inline constexpr int kFileHashDigestBytes = 16;
