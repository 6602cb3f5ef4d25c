// The state file's seal. The state holds tickets that sign in without a password (a
// remembered password is as good as the password), so its bytes are encrypted with a key of
// this user on this machine: a copy of the file alone signs nobody in elsewhere.
//
// The key (32 random bytes) lives in "sso-state.key", an owner-only file of a persistent
// owner-only folder: "$XDG_DATA_HOME/kdrm", else "~/.local/share/kdrm" (not the runtime
// folder, which a reboot empties). It is made on first use; a folder or file that is a link,
// another user's, or not what it should be is refused, except a key file of the wrong size,
// which seals and opens nothing: sealing sets it aside and makes a new key. Sealed bytes are "SSE1", a 12-byte
// nonce, the AES-256-GCM ciphertext and its 16-byte tag; the magic is authenticated too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sso {

inline constexpr std::size_t kSealOverhead = 4 + 12 + 16;

// True when `bytes` carry the seal's magic.
bool IsSealed(std::string_view bytes);

// Seals `plain` into *out with this user's key. A missing key is made; a key file of the
// wrong size is set aside as "sso-state.key.unreadable" and a new key made, which *note
// (when given) then tells, naming the file. False with *why.
bool Seal(std::string_view plain, std::string* out, std::string* why, std::string* note = nullptr);

// Opens sealed bytes into *plain. False with *why when there is no key, or the bytes were
// sealed with another key or altered.
bool Unseal(std::string_view sealed, std::string* plain, std::string* why);

}  // namespace sso
