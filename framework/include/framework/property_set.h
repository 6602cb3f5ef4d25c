// IPropertySet: a bag of typed values keyed by unsigned 32-bit integers, the arguments of
// user-interface events and the property values handed to the layout engine. The sets the
// layout engine passes in are made in its own module, so every operation below keeps its
// slot and its meaning.
//
//   CPropertySetPtr args;
//   if (args.Get() != nullptr) {
//       args->SetInt(4, eventId);
//       window->SetProperties(args.Get());
//   }
//
// A set holds five independent maps of plain values (int, string, unsigned, byte, float) and
// a map of bit flags. One key may be used in several maps at once; each map is reached only
// through its own operations, so GetInt of a key stored only as unsigned gives 0. Every map
// is ordered by key, ascending as unsigned numbers; enumeration and copies follow that order.
//
// A set belongs to one thread at a time and has no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/component.h"

inline constexpr ComponentId CID_PROPERTY_SET = 282;

struct IPropertySet : IComponent {
    // Slots 0-7 (IComponent): identifier 282; version 1; Release deletes the set at once,
    // whatever force says; the auto-release flag reads 0 and cannot be set.

    // Slots 8-12: store a value under key, replacing what the key held in that map.
    // 1 when stored; 0 when it could not be (SetString of a null text changes nothing).
    virtual std::int32_t SetFloat(std::uint32_t key, float value) = 0;
    virtual std::int32_t SetByte(std::uint32_t key, std::uint8_t value) = 0;
    virtual std::int32_t SetUInt(std::uint32_t key, std::uint32_t value) = 0;
    virtual std::int32_t SetString(std::uint32_t key, const char16_t* text) = 0;
    virtual std::int32_t SetInt(std::uint32_t key, std::int32_t value) = 0;

    // Slots 13-16: the value under key (0, or 0.0 for float, when absent); remove non-zero
    // erases the entry after reading it.
    virtual std::int32_t GetInt(std::uint32_t key, std::int32_t remove) = 0;
    virtual std::uint8_t GetByte(std::uint32_t key, std::int32_t remove) = 0;
    virtual std::uint32_t GetUInt(std::uint32_t key, std::int32_t remove) = 0;
    virtual float GetFloat(std::uint32_t key, std::int32_t remove) = 0;
    // Slot 17: copies the text under key, with its terminator, into buffer[count] when it
    // has fewer than count characters, and only then erases it when remove is non-zero.
    // A text that does not fit leaves an empty text in the buffer (count > 0) and keeps the
    // entry. Nothing is written when buffer is null or the key is absent. Ask
    // GetStringLength first to size the buffer.
    virtual void GetString(std::uint32_t key, char16_t* buffer, std::uint32_t count,
                           std::int32_t remove) = 0;
    // Slot 18: length of the text under key in characters, without the terminator; 0 when
    // absent.
    virtual std::int32_t GetStringLength(std::uint32_t key) = 0;

    // Slots 19-23: 1 when the map of that type holds key, else 0.
    virtual std::int32_t HasInt(std::uint32_t key) = 0;
    virtual std::int32_t HasString(std::uint32_t key) = 0;
    virtual std::int32_t HasUInt(std::uint32_t key) = 0;
    virtual std::int32_t HasByte(std::uint32_t key) = 0;
    virtual std::int32_t HasFloat(std::uint32_t key) = 0;

    // Slot 24: frees the five value maps, then ClearFlags. The enumeration cursor stays.
    virtual void Clear() = 0;

    // Slots 25-29: erase key from the map of that type when present.
    virtual void RemoveInt(std::uint32_t key) = 0;
    virtual void RemoveByte(std::uint32_t key) = 0;
    virtual void RemoveUInt(std::uint32_t key) = 0;
    virtual void RemoveFloat(std::uint32_t key) = 0;
    virtual void RemoveString(std::uint32_t key) = 0;

    // Slot 30: stores every entry into target through target's own operations (Clear first
    // when clearFirst is non-zero): ints, bytes, floats, unsigneds, strings, then flags
    // combined by OR; each map in ascending key order. Entries of other keys in target stay.
    // Nothing when target is null; a set copied into itself is left as it was.
    virtual void CopyAllTo(IPropertySet* target, std::int32_t clearFirst) = 0;

    // Slots 31-35: stores the value under key into target through target's Set operation.
    // 1 when copied; 0 when target is null or key is absent.
    virtual std::int32_t CopyIntTo(IPropertySet* target, std::uint32_t key) = 0;
    virtual std::int32_t CopyByteTo(IPropertySet* target, std::uint32_t key) = 0;
    virtual std::int32_t CopyUIntTo(IPropertySet* target, std::uint32_t key) = 0;
    virtual std::int32_t CopyFloatTo(IPropertySet* target, std::uint32_t key) = 0;
    virtual std::int32_t CopyStringTo(IPropertySet* target, std::uint32_t key) = 0;

    // Slots 36-40: the Set operation of the same type, called through the interface.
    virtual std::int32_t PutInt(std::uint32_t key, std::int32_t value) = 0;
    virtual std::int32_t PutString(std::uint32_t key, const char16_t* text) = 0;
    virtual std::int32_t PutUInt(std::uint32_t key, std::uint32_t value) = 0;
    virtual std::int32_t PutByte(std::uint32_t key, std::uint8_t value) = 0;
    virtual std::int32_t PutFloat(std::uint32_t key, float value) = 0;

    // Slot 41: an absent key takes bits as they are; a present one takes old | bits when
    // useOr is non-zero, else old & bits.
    virtual void SetFlag(std::uint32_t key, std::uint32_t bits, std::int32_t useOr) = 0;
    // Slot 42: the bits under key (0 when absent); remove non-zero erases the entry.
    virtual std::uint32_t GetFlag(std::uint32_t key, std::int32_t remove) = 0;
    // Slot 43: empties the flag map.
    virtual void ClearFlags() = 0;
    // Slot 44: erases the flag under key.
    virtual void RemoveFlag(std::uint32_t key) = 0;
    // Slot 45: 1 when a flag is stored under key.
    virtual std::int32_t HasFlag(std::uint32_t key) = 0;
    // Slot 46: stores the flag under key into target with SetFlag(key, bits, 1); 1 when
    // copied, 0 when target is null or key is absent.
    virtual std::int32_t CopyFlagTo(IPropertySet* target, std::uint32_t key) = 0;

    // Slots 47-56: enumeration. One cursor serves all five maps: First... sets it to 0 and
    // delivers the lowest key; Next... delivers the entry at the cursor and moves it on.
    // 1 when an entry was delivered; 0 when the map is missing or empty, the walk is over,
    // or a pointer is null. Enumerations of two types cannot be interleaved, and entries
    // added or removed between calls shift what the next call delivers.
    // The string forms write the key, then give 0 without moving the cursor when the text
    // does not fit in count characters, so the walk stops at that entry.
    virtual std::int32_t FirstInt(std::uint32_t* key, std::int32_t* value) = 0;
    virtual std::int32_t NextInt(std::uint32_t* key, std::int32_t* value) = 0;
    virtual std::int32_t FirstString(std::uint32_t* key, char16_t* buffer,
                                     std::uint32_t count) = 0;
    virtual std::int32_t NextString(std::uint32_t* key, char16_t* buffer,
                                    std::uint32_t count) = 0;
    virtual std::int32_t FirstUInt(std::uint32_t* key, std::uint32_t* value) = 0;
    virtual std::int32_t NextUInt(std::uint32_t* key, std::uint32_t* value) = 0;
    virtual std::int32_t FirstByte(std::uint32_t* key, std::uint8_t* value) = 0;
    virtual std::int32_t NextByte(std::uint32_t* key, std::uint8_t* value) = 0;
    virtual std::int32_t FirstFloat(std::uint32_t* key, float* value) = 0;
    virtual std::int32_t NextFloat(std::uint32_t* key, float* value) = 0;

    // Slot 57: the stored text under key, null when absent. Valid until the entry is
    // replaced or removed, or the set is cleared or released.
    virtual const char16_t* GetStringPtr(std::uint32_t key) = 0;

protected:
    IPropertySet() = default;
    IPropertySet(const IPropertySet&) = default;
    IPropertySet& operator=(const IPropertySet&) = default;
    ~IPropertySet() = default;
};

// The library's property set. Made by CPropertySetPtr (or new), never through the factory,
// and not recorded in the module's registry; it ends only through Release.
class CPropertySet final : public IPropertySet {
public:
    CPropertySet() noexcept;

    CPropertySet(const CPropertySet&) = delete;
    CPropertySet& operator=(const CPropertySet&) = delete;

    ComponentId GetComponentID() override { return CID_PROPERTY_SET; }
    std::int32_t GetVersion() override { return 1; }
    void Release(std::int32_t bForce) override;
    std::int32_t GetAutoRelease() override { return 0; }
    void SetAutoRelease(std::int32_t) override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    std::int32_t SetFloat(std::uint32_t key, float value) override;
    std::int32_t SetByte(std::uint32_t key, std::uint8_t value) override;
    std::int32_t SetUInt(std::uint32_t key, std::uint32_t value) override;
    std::int32_t SetString(std::uint32_t key, const char16_t* text) override;
    std::int32_t SetInt(std::uint32_t key, std::int32_t value) override;

    std::int32_t GetInt(std::uint32_t key, std::int32_t remove) override;
    std::uint8_t GetByte(std::uint32_t key, std::int32_t remove) override;
    std::uint32_t GetUInt(std::uint32_t key, std::int32_t remove) override;
    float GetFloat(std::uint32_t key, std::int32_t remove) override;
    void GetString(std::uint32_t key, char16_t* buffer, std::uint32_t count,
                   std::int32_t remove) override;
    std::int32_t GetStringLength(std::uint32_t key) override;

    std::int32_t HasInt(std::uint32_t key) override;
    std::int32_t HasString(std::uint32_t key) override;
    std::int32_t HasUInt(std::uint32_t key) override;
    std::int32_t HasByte(std::uint32_t key) override;
    std::int32_t HasFloat(std::uint32_t key) override;

    void Clear() override;

    void RemoveInt(std::uint32_t key) override;
    void RemoveByte(std::uint32_t key) override;
    void RemoveUInt(std::uint32_t key) override;
    void RemoveFloat(std::uint32_t key) override;
    void RemoveString(std::uint32_t key) override;

    void CopyAllTo(IPropertySet* target, std::int32_t clearFirst) override;
    std::int32_t CopyIntTo(IPropertySet* target, std::uint32_t key) override;
    std::int32_t CopyByteTo(IPropertySet* target, std::uint32_t key) override;
    std::int32_t CopyUIntTo(IPropertySet* target, std::uint32_t key) override;
    std::int32_t CopyFloatTo(IPropertySet* target, std::uint32_t key) override;
    std::int32_t CopyStringTo(IPropertySet* target, std::uint32_t key) override;

    std::int32_t PutInt(std::uint32_t key, std::int32_t value) override;
    std::int32_t PutString(std::uint32_t key, const char16_t* text) override;
    std::int32_t PutUInt(std::uint32_t key, std::uint32_t value) override;
    std::int32_t PutByte(std::uint32_t key, std::uint8_t value) override;
    std::int32_t PutFloat(std::uint32_t key, float value) override;

    void SetFlag(std::uint32_t key, std::uint32_t bits, std::int32_t useOr) override;
    std::uint32_t GetFlag(std::uint32_t key, std::int32_t remove) override;
    void ClearFlags() override;
    void RemoveFlag(std::uint32_t key) override;
    std::int32_t HasFlag(std::uint32_t key) override;
    std::int32_t CopyFlagTo(IPropertySet* target, std::uint32_t key) override;

    std::int32_t FirstInt(std::uint32_t* key, std::int32_t* value) override;
    std::int32_t NextInt(std::uint32_t* key, std::int32_t* value) override;
    std::int32_t FirstString(std::uint32_t* key, char16_t* buffer, std::uint32_t count) override;
    std::int32_t NextString(std::uint32_t* key, char16_t* buffer, std::uint32_t count) override;
    std::int32_t FirstUInt(std::uint32_t* key, std::uint32_t* value) override;
    std::int32_t NextUInt(std::uint32_t* key, std::uint32_t* value) override;
    std::int32_t FirstByte(std::uint32_t* key, std::uint8_t* value) override;
    std::int32_t NextByte(std::uint32_t* key, std::uint8_t* value) override;
    std::int32_t FirstFloat(std::uint32_t* key, float* value) override;
    std::int32_t NextFloat(std::uint32_t* key, float* value) override;

    const char16_t* GetStringPtr(std::uint32_t key) override;

private:
    template <class T>
    using Map = std::map<std::uint32_t, T>;

    // Only Release ends a set.
    ~CPropertySet();

    template <class T>
    std::int32_t Store(std::unique_ptr<Map<T>>& map, std::uint32_t key, const T& value);
    template <class T>
    std::int32_t First(const std::unique_ptr<Map<T>>& map, std::uint32_t* key, T* value);
    template <class T>
    std::int32_t Next(const std::unique_ptr<Map<T>>& map, std::uint32_t* key, T* value);
    // Delivers the string entry at the cursor; moves the cursor on only when it fitted.
    std::int32_t DeliverString(std::uint32_t* key, char16_t* buffer, std::uint32_t count);

    // Each value map exists from the first store of its type until Clear.
    std::unique_ptr<Map<std::int32_t>> m_pInts;
    std::unique_ptr<Map<std::u16string>> m_pStrings;
    std::unique_ptr<Map<std::uint32_t>> m_pUInts;
    std::unique_ptr<Map<std::uint8_t>> m_pBytes;
    std::unique_ptr<Map<float>> m_pFloats;
    // Index of the entry the next Next... delivers; shared by the five maps.
    std::int32_t m_nCursor;
    Map<std::uint32_t> m_flags;
};

// Owns one new CPropertySet for the life of a scope.
class CPropertySetPtr {
public:
    // A new, empty set; Get() is null when it could not be allocated.
    CPropertySetPtr() noexcept;
    // Releases the set when there is one.
    ~CPropertySetPtr();

    CPropertySetPtr(const CPropertySetPtr&) = delete;
    CPropertySetPtr& operator=(const CPropertySetPtr&) = delete;

    // The set, or null: test it before use.
    IPropertySet* Get() const { return m_pSet; }
    IPropertySet* operator->() const { return m_pSet; }

private:
    IPropertySet* m_pSet;
};
