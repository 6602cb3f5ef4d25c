// Clearing secrets (keys, passwords, tickets, plaintext) from memory before it is freed or
// goes out of scope. explicit_bzero is used because the compiler may drop a plain memset of
// memory that is not read again.
//
// Header only and free of the rest of the platform, so that libraries built without the
// platform (the wire forms, the fuzz tree) use the same guard.
#pragma once

#include <cstddef>
#include <string.h>  // explicit_bzero
#include <string>

namespace plat {

// Overwrites `size` bytes at `p` with zeros. A null `p` or a zero `size` does nothing.
inline void Wipe(void* p, std::size_t size) {
    if (p != nullptr && size != 0) explicit_bzero(p, size);
}

// Overwrites the whole capacity of `s` (not only its current size, since a shorter value may
// have replaced a longer secret in place), then empties it.
template <class Char>
void Wipe(std::basic_string<Char>& s) {
    Wipe(s.data(), (s.capacity() + 1) * sizeof(Char));
    s.clear();
}

// Wipes what it guards on every way out of the scope (return, early return, exception).
//
//   char key[64];
//   plat::WipeOnExit guard(key, sizeof key);
class WipeOnExit {
public:
    WipeOnExit(void* p, std::size_t size) : m_p(p), m_size(size) {}
    template <class T, std::size_t N>
    explicit WipeOnExit(T (&array)[N]) : m_p(array), m_size(sizeof array) {}
    ~WipeOnExit() { Wipe(m_p, m_size); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* m_p;
    std::size_t m_size;
};

// The same for a string, whose buffer may move while the scope runs.
template <class Char>
class WipeStringOnExit {
public:
    explicit WipeStringOnExit(std::basic_string<Char>& s) : m_s(s) {}
    ~WipeStringOnExit() { Wipe(m_s); }
    WipeStringOnExit(const WipeStringOnExit&) = delete;
    WipeStringOnExit& operator=(const WipeStringOnExit&) = delete;

private:
    std::basic_string<Char>& m_s;
};

}  // namespace plat
