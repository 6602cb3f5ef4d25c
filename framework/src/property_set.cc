/*
 * Keeps typed key-value properties for one object. Five kinds (int, byte, unsigned, float and
 * UTF-16 text) each sit in their own ordered map keyed by a 32-bit key, and a separate map holds
 * bit flags. Each value map is allocated on its first store and dropped whole by Clear, so every
 * read, test and removal treats a missing map as an empty one. Getters return zero, or leave the
 * buffer alone, when a key is absent, so only the Has calls tell a stored zero from nothing.
 * Copies go through the target's IPropertySet calls, and enumeration walks one map at a time with
 * a single index cursor shared by all kinds.
 */
#include "framework/property_set.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

namespace {

// The map shape behind every value kind; it is ordered by key, so enumeration yields keys in
// ascending order.
template <class T>
using KeyMap = std::map<std::uint32_t, T>;

// The value under key, or a zero of T; erased after reading when remove is non-zero.
template <class T>
T Take(const std::unique_ptr<KeyMap<T>>& map, std::uint32_t key, std::int32_t remove) {
    // A set that never stored this kind has no map at all, and the answer is the same as for a
    // missing key.
    if (!map) return T{};
    const auto found = map->find(key);
    if (found == map->end()) return T{};
    // The value is copied out before the erase, because the erase frees the node that found points
    // into.
    const T value = found->second;
    if (remove != 0) map->erase(found);
    return value;
}

template <class T>
std::int32_t Holds(const std::unique_ptr<KeyMap<T>>& map, std::uint32_t key) {
    // A missing map counts as not holding the key.
    return map && map->count(key) != 0 ? 1 : 0;
}

template <class T>
void Erase(const std::unique_ptr<KeyMap<T>>& map, std::uint32_t key) {
    if (map) map->erase(key);
}

template <class T>
const T* Find(const std::unique_ptr<KeyMap<T>>& map, std::uint32_t key) {
    if (!map) return nullptr;
    const auto found = map->find(key);
    // The pointer stays good only until the entry is erased or the map is reset (a Remove call,
    // Clear, or a Get call with remove set).
    return found == map->end() ? nullptr : &found->second;
}

// A copy of a map (empty when it does not exist), taken before a copy into another set so
// that the target's calls cannot change what is being walked.
template <class T>
KeyMap<T> CopyOf(const std::unique_ptr<KeyMap<T>>& map) {
    return map ? *map : KeyMap<T>{};
}

// Copies text with its terminator when it has fewer than count characters.
bool CopyText(const std::u16string& text, char16_t* buffer, std::uint32_t count) {
    // count includes the terminator: for "abc" (size 3), a count of 4 copies four char16_t, while
    // a count of 3 fails and writes nothing; a count of 0 always fails.
    if (text.size() >= count) return false;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return true;
}

}  // namespace

// The cursor starts at the first entry; the value maps start absent and are created on the first
// store.
CPropertySet::CPropertySet() noexcept : m_nCursor(0) {}

CPropertySet::~CPropertySet() = default;

void CPropertySet::Release(std::int32_t /*bForce*/) {
    // bForce is ignored: every call destroys the set, so the caller must not touch it afterwards.
    delete this;
}

// ---- stores ----------------------------------------------------------------------------------

template <class T>
std::int32_t CPropertySet::Store(std::unique_ptr<Map<T>>& map, std::uint32_t key,
                                 const T& value) {
    try {
        // On bad_alloc here or in the insert the call reports 0; a map just created may stay
        // behind empty, which reads the same as no map.
        if (!map) map = std::make_unique<Map<T>>();
        map->insert_or_assign(key, value);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::int32_t CPropertySet::SetFloat(std::uint32_t key, float value) {
    return Store(m_pFloats, key, value);
}

std::int32_t CPropertySet::SetByte(std::uint32_t key, std::uint8_t value) {
    return Store(m_pBytes, key, value);
}

std::int32_t CPropertySet::SetUInt(std::uint32_t key, std::uint32_t value) {
    return Store(m_pUInts, key, value);
}

std::int32_t CPropertySet::SetString(std::uint32_t key, const char16_t* text) {
    // A null text stores nothing, reports 0 and leaves any existing value under the key in place.
    if (text == nullptr) return 0;
    try {
        // Our own copy first: text may point into this very set (GetStringPtr).
        std::u16string copy(text);
        if (!m_pStrings) m_pStrings = std::make_unique<Map<std::u16string>>();
        m_pStrings->insert_or_assign(key, std::move(copy));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        // A length_error from building or storing the copy is also reported as a failed store
        // instead of escaping.
        return 0;
    }
}

std::int32_t CPropertySet::SetInt(std::uint32_t key, std::int32_t value) {
    return Store(m_pInts, key, value);
}

// ---- reads -----------------------------------------------------------------------------------

std::int32_t CPropertySet::GetInt(std::uint32_t key, std::int32_t remove) {
    // A stored 0 and a missing key both give 0, and HasInt tells them apart; with remove non-zero
    // the read also deletes the entry, so a second read gives 0.
    return Take(m_pInts, key, remove);
}

std::uint8_t CPropertySet::GetByte(std::uint32_t key, std::int32_t remove) {
    return Take(m_pBytes, key, remove);
}

std::uint32_t CPropertySet::GetUInt(std::uint32_t key, std::int32_t remove) {
    return Take(m_pUInts, key, remove);
}

float CPropertySet::GetFloat(std::uint32_t key, std::int32_t remove) {
    return Take(m_pFloats, key, remove);
}

void CPropertySet::GetString(std::uint32_t key, char16_t* buffer, std::uint32_t count,
                             std::int32_t remove) {
    // With no buffer, or no text map, the buffer is left exactly as the caller passed it.
    if (buffer == nullptr || !m_pStrings) return;
    const auto found = m_pStrings->find(key);
    if (found == m_pStrings->end()) return;
    if (CopyText(found->second, buffer, count)) {
        // Removal happens only after a successful copy, so a buffer that is too small leaves the
        // text in the set for a retry with a larger buffer.
        if (remove != 0) m_pStrings->erase(found);
        return;
    }
    // Too long for the buffer: an empty text rather than whatever the buffer held, which
    // the caller would take for the value (or read past when it was never terminated).
    if (count > 0) buffer[0] = u'\0';
}

std::int32_t CPropertySet::GetStringLength(std::uint32_t key) {
    const std::u16string* text = Find(m_pStrings, key);
    if (text == nullptr) return 0;
    // The result excludes the terminator, so a buffer for GetString needs this length plus one;
    // sizes above INT32_MAX are clamped to INT32_MAX.
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(text->size() < kMax ? text->size() : kMax);
}

const char16_t* CPropertySet::GetStringPtr(std::uint32_t key) {
    const std::u16string* text = Find(m_pStrings, key);
    // The set keeps ownership of the text, and the pointer is good only until this key is stored
    // again or removed, or the set is cleared.
    return text == nullptr ? nullptr : text->c_str();
}

std::int32_t CPropertySet::HasInt(std::uint32_t key) { return Holds(m_pInts, key); }
std::int32_t CPropertySet::HasString(std::uint32_t key) { return Holds(m_pStrings, key); }
std::int32_t CPropertySet::HasUInt(std::uint32_t key) { return Holds(m_pUInts, key); }
std::int32_t CPropertySet::HasByte(std::uint32_t key) { return Holds(m_pBytes, key); }
std::int32_t CPropertySet::HasFloat(std::uint32_t key) { return Holds(m_pFloats, key); }

// ---- removal ---------------------------------------------------------------------------------

void CPropertySet::Clear() {
    // Dropping the maps instead of emptying them frees their memory; later stores allocate them
    // again.
    m_pInts.reset();
    m_pFloats.reset();
    m_pBytes.reset();
    m_pUInts.reset();
    m_pStrings.reset();
    // Flags are cleared as well, so after Clear every kind is empty.
    ClearFlags();
}

// Removing a missing key, or a key of a kind never stored, does nothing.
void CPropertySet::RemoveInt(std::uint32_t key) { Erase(m_pInts, key); }
void CPropertySet::RemoveByte(std::uint32_t key) { Erase(m_pBytes, key); }
void CPropertySet::RemoveUInt(std::uint32_t key) { Erase(m_pUInts, key); }
void CPropertySet::RemoveFloat(std::uint32_t key) { Erase(m_pFloats, key); }
void CPropertySet::RemoveString(std::uint32_t key) { Erase(m_pStrings, key); }

// ---- copies ----------------------------------------------------------------------------------

void CPropertySet::CopyAllTo(IPropertySet* target, std::int32_t clearFirst) {
    if (target == nullptr) return;
    // Taken before the target is touched: the target may be this set, or may call back.
    const Map<std::int32_t> ints = CopyOf(m_pInts);
    const Map<std::uint8_t> bytes = CopyOf(m_pBytes);
    const Map<float> floats = CopyOf(m_pFloats);
    const Map<std::uint32_t> uints = CopyOf(m_pUInts);
    const Map<std::u16string> strings = CopyOf(m_pStrings);
    // Flags live in a plain map member, so they are copied directly instead of through CopyOf.
    const Map<std::uint32_t> flags = m_flags;

    // Without clearFirst the target keeps the keys this set lacks, and values of the same kind
    // under shared keys are overwritten.
    if (clearFirst != 0) target->Clear();
    for (const auto& [key, value] : ints) target->SetInt(key, value);
    for (const auto& [key, value] : bytes) target->SetByte(key, value);
    for (const auto& [key, value] : floats) target->SetFloat(key, value);
    for (const auto& [key, value] : uints) target->SetUInt(key, value);
    // Each string is passed as a pointer into the local copy, which outlives the call, so a target
    // that is this set still receives valid text.
    for (const auto& [key, value] : strings) target->SetString(key, value.c_str());
    // Flags are passed with useOr set to 1, so a flag the target already has is ORed with these
    // bits, not replaced.
    for (const auto& [key, bits] : flags) target->SetFlag(key, bits, 1);
}

std::int32_t CPropertySet::CopyIntTo(IPropertySet* target, std::uint32_t key) {
    const std::int32_t* value = Find(m_pInts, key);
    // Nothing is copied and 0 is returned when the target is null or this set lacks the key.
    if (target == nullptr || value == nullptr) return 0;
    target->SetInt(key, *value);
    return 1;
}

std::int32_t CPropertySet::CopyByteTo(IPropertySet* target, std::uint32_t key) {
    const std::uint8_t* value = Find(m_pBytes, key);
    if (target == nullptr || value == nullptr) return 0;
    target->SetByte(key, *value);
    return 1;
}

std::int32_t CPropertySet::CopyUIntTo(IPropertySet* target, std::uint32_t key) {
    const std::uint32_t* value = Find(m_pUInts, key);
    if (target == nullptr || value == nullptr) return 0;
    target->SetUInt(key, *value);
    return 1;
}

std::int32_t CPropertySet::CopyFloatTo(IPropertySet* target, std::uint32_t key) {
    const float* value = Find(m_pFloats, key);
    if (target == nullptr || value == nullptr) return 0;
    target->SetFloat(key, *value);
    return 1;
}

std::int32_t CPropertySet::CopyStringTo(IPropertySet* target, std::uint32_t key) {
    const std::u16string* text = Find(m_pStrings, key);
    if (target == nullptr || text == nullptr) return 0;
    target->SetString(key, text->c_str());
    return 1;
}

// ---- Put: the Set operations through the interface --------------------------------------------

std::int32_t CPropertySet::PutInt(std::uint32_t key, std::int32_t value) {
    // Calls through this set's IPropertySet view, so it acts exactly as a SetInt call made on the
    // interface.
    return static_cast<IPropertySet*>(this)->SetInt(key, value);
}

std::int32_t CPropertySet::PutString(std::uint32_t key, const char16_t* text) {
    return static_cast<IPropertySet*>(this)->SetString(key, text);
}

std::int32_t CPropertySet::PutUInt(std::uint32_t key, std::uint32_t value) {
    return static_cast<IPropertySet*>(this)->SetUInt(key, value);
}

std::int32_t CPropertySet::PutByte(std::uint32_t key, std::uint8_t value) {
    return static_cast<IPropertySet*>(this)->SetByte(key, value);
}

std::int32_t CPropertySet::PutFloat(std::uint32_t key, float value) {
    return static_cast<IPropertySet*>(this)->SetFloat(key, value);
}

// ---- flags -----------------------------------------------------------------------------------

void CPropertySet::SetFlag(std::uint32_t key, std::uint32_t bits, std::int32_t useOr) {
    try {
        // The first store under a key takes bits as given, whatever useOr is. Later stores
        // combine: with 0x5 held, bits 0x3 give 0x7 when useOr is non-zero and 0x1 when useOr is
        // 0.
        const auto [entry, inserted] = m_flags.try_emplace(key, bits);
        if (!inserted) entry->second = useOr != 0 ? (entry->second | bits) : (entry->second & bits);
    } catch (const std::bad_alloc&) {
        // The flag is not stored; a later HasFlag tells.
    }
}

std::uint32_t CPropertySet::GetFlag(std::uint32_t key, std::int32_t remove) {
    const auto found = m_flags.find(key);
    if (found == m_flags.end()) return 0;
    const std::uint32_t bits = found->second;
    // As with the value getters, 0 is returned both for a missing key and for a stored 0, and
    // HasFlag tells which.
    if (remove != 0) m_flags.erase(found);
    return bits;
}

void CPropertySet::ClearFlags() { m_flags.clear(); }

void CPropertySet::RemoveFlag(std::uint32_t key) { m_flags.erase(key); }

std::int32_t CPropertySet::HasFlag(std::uint32_t key) { return m_flags.count(key) != 0 ? 1 : 0; }

std::int32_t CPropertySet::CopyFlagTo(IPropertySet* target, std::uint32_t key) {
    const auto found = m_flags.find(key);
    if (target == nullptr || found == m_flags.end()) return 0;
    // The target ORs these bits into any flag it already holds.
    target->SetFlag(key, found->second, 1);
    return 1;
}

// ---- enumeration -----------------------------------------------------------------------------

template <class T>
std::int32_t CPropertySet::First(const std::unique_ptr<Map<T>>& map, std::uint32_t* key,
                                 T* value) {
    // This resets the one cursor shared by all kinds, so starting any enumeration restarts every
    // other enumeration in progress.
    m_nCursor = 0;
    return Next(map, key, value);
}

template <class T>
std::int32_t CPropertySet::Next(const std::unique_ptr<Map<T>>& map, std::uint32_t* key,
                                T* value) {
    // Null out-pointers, a kind never stored or an empty map end the walk with 0 and leave the
    // cursor unchanged.
    if (key == nullptr || value == nullptr || !map || map->empty()) return 0;
    if (m_nCursor < 0 || static_cast<std::size_t>(m_nCursor) >= map->size()) return 0;
    // The cursor is a position, not a key: each step walks from the start of the map to that
    // position, and a store or removal between calls shifts which entry it lands on.
    const auto entry = std::next(map->begin(), m_nCursor);
    *key = entry->first;
    *value = entry->second;
    ++m_nCursor;
    return 1;
}

std::int32_t CPropertySet::DeliverString(std::uint32_t* key, char16_t* buffer,
                                         std::uint32_t count) {
    if (key == nullptr || buffer == nullptr || !m_pStrings || m_pStrings->empty()) return 0;
    if (m_nCursor < 0 || static_cast<std::size_t>(m_nCursor) >= m_pStrings->size()) return 0;
    const auto entry = std::next(m_pStrings->begin(), m_nCursor);
    *key = entry->first;
    // A buffer that is too small ends the call with 0 after the key is written but before the
    // cursor moves, so NextString with a larger buffer delivers the same entry again.
    if (!CopyText(entry->second, buffer, count)) return 0;
    ++m_nCursor;
    return 1;
}

std::int32_t CPropertySet::FirstInt(std::uint32_t* key, std::int32_t* value) {
    return First(m_pInts, key, value);
}
std::int32_t CPropertySet::NextInt(std::uint32_t* key, std::int32_t* value) {
    return Next(m_pInts, key, value);
}

std::int32_t CPropertySet::FirstString(std::uint32_t* key, char16_t* buffer,
                                       std::uint32_t count) {
    m_nCursor = 0;
    return DeliverString(key, buffer, count);
}
std::int32_t CPropertySet::NextString(std::uint32_t* key, char16_t* buffer,
                                      std::uint32_t count) {
    return DeliverString(key, buffer, count);
}

std::int32_t CPropertySet::FirstUInt(std::uint32_t* key, std::uint32_t* value) {
    return First(m_pUInts, key, value);
}
std::int32_t CPropertySet::NextUInt(std::uint32_t* key, std::uint32_t* value) {
    return Next(m_pUInts, key, value);
}

std::int32_t CPropertySet::FirstByte(std::uint32_t* key, std::uint8_t* value) {
    return First(m_pBytes, key, value);
}
std::int32_t CPropertySet::NextByte(std::uint32_t* key, std::uint8_t* value) {
    return Next(m_pBytes, key, value);
}

std::int32_t CPropertySet::FirstFloat(std::uint32_t* key, float* value) {
    return First(m_pFloats, key, value);
}
std::int32_t CPropertySet::NextFloat(std::uint32_t* key, float* value) {
    return Next(m_pFloats, key, value);
}

// ---- holder ----------------------------------------------------------------------------------

CPropertySetPtr::CPropertySetPtr() noexcept : m_pSet(new (std::nothrow) CPropertySet()) {}

// The set comes from a nothrow new, so it is null when allocation failed; it is released only when
// it exists, and the pointer is cleared afterwards.
CPropertySetPtr::~CPropertySetPtr() {
    if (m_pSet != nullptr) {
        m_pSet->Release(1);
        m_pSet = nullptr;
    }
}
