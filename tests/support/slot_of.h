// The table position of a virtual member function (Itanium ABI), as other modules call it,
// and a call through a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// In the Itanium ABI a pointer to a virtual member holds 1 + the byte offset of its entry.
template <class M>
int SlotOfMemberPointer(M member) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(member) == sizeof(rep));
    std::memcpy(&rep, &member, sizeof(rep));
    if ((rep.ptr & 1) == 0) return -1;  // not virtual
    return static_cast<int>((rep.ptr - 1) / sizeof(void*));
}

template <class C, class R, class... A>
int SlotOf(R (C::*member)(A...)) {
    return SlotOfMemberPointer(member);
}
template <class C, class R, class... A>
int SlotOf(R (C::*member)(A..., ...)) {
    return SlotOfMemberPointer(member);
}

// Calls the operation at `slot` of an object's table by position, as another module does.
template <class R, class... A>
R CallSlot(void* object, int slot, A... args) {
    void** table = *static_cast<void***>(object);
    auto function = reinterpret_cast<R (*)(void*, A...)>(table[slot]);
    return function(object, args...);
}
