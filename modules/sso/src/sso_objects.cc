/*
 * Implements the COM data objects given to clients: CData holds a Record of named, typed values,
 * CBuffer a byte string, and CArray a list of values. Each getter checks its out pointer, then the
 * name and stored type, and answers with a new object or BSTR built from the value. Objects passed
 * back in are turned into their own class through a private interface id that only these classes
 * answer, so an object of any other class is refused with E_POINTER. LiveObjects and CountObject
 * keep one atomic count per object kind.
 */
#include "sso_objects.h"

#include <array>
#include <limits>

namespace sso {

namespace {

// Asked by From(): answers the object itself, without a reference, only for our own class.
constexpr plat::GUID kIidSelf = plat::MakeGuid("{5C2E8A10-4D3B-4F6A-9E21-7B0C1D2E3FFF}");

// One counter per SSOObjectKind, indexed by its numeric value and starting at zero.
std::array<std::atomic<std::int32_t>, static_cast<std::size_t>(SSOObjectKind::kCount)> g_live{};

// A name must be non-empty and at most kMaxNameLength units; the scan gives up one unit past the
// limit, so an over-long name is not read to its end.
bool ValidName(SSOName name) {
    if (name == nullptr) return false;
    std::size_t n = 0;
    while (name[n] != 0) {
        if (++n > kMaxNameLength) return false;
    }
    return n > 0;
}

// Goes through the private interface id, so it returns null for a null object or for any object
// not of these classes.
template <class T, class I>
T* SelfOf(I* object) {
    if (object == nullptr) return nullptr;
    void* self = nullptr;
    if (object->QueryInterface(kIidSelf, &self) != plat::S_OK) return nullptr;
    return static_cast<T*>(self);
}

// Allocates with nothrow new; *out is written only when the object exists, and a failed allocation
// becomes E_OUTOFMEMORY.
template <class Object, class Interface, class Arg>
HRESULT GiveOut(Arg&& arg, Interface** out) {
    auto* object = new (std::nothrow) Object(std::forward<Arg>(arg));
    if (object == nullptr) return plat::E_OUTOFMEMORY;
    *out = object;
    return plat::S_OK;
}

}  // namespace

std::int32_t LiveObjects(SSOObjectKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A kind outside the array reads as 0 live objects.
    return i < g_live.size() ? g_live[i].load() : 0;
}

void CountObject(SSOObjectKind kind, int delta) { g_live[static_cast<std::size_t>(kind)] += delta; }

// ---- CData --------------------------------------------------------------------------------

CData* CData::From(ISSOData* data) { return SelfOf<CData>(data); }

HRESULT CData::QueryInterface(const plat::GUID& iid, void** out) {
    // With a null `out`, the private id falls through to Answer like any other id.
    if (iid == kIidSelf && out != nullptr) {
        *out = this;
        return plat::S_OK;
    }
    return Answer(iid, kIidSSOData, out);
}

// An invalid name, a missing entry or a different stored type all give null, so asking GetDword
// for an I32 value returns E_INVALIDARG.
const Value* CData::Typed(SSOName name, Type type) const {
    if (!ValidName(name)) return nullptr;
    const Value* v = record_.Find(name);
    return v != nullptr && v->type == type ? v : nullptr;
}

HRESULT CData::GetBool(SSOName name, std::int32_t* out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kBool);
    if (v == nullptr) return plat::E_INVALIDARG;
    *out = static_cast<std::int32_t>(v->number);
    return plat::S_OK;
}

HRESULT CData::GetByte(SSOName name, std::uint8_t* out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kU8);
    if (v == nullptr) return plat::E_INVALIDARG;
    *out = static_cast<std::uint8_t>(v->number);
    return plat::S_OK;
}

HRESULT CData::GetDword(SSOName name, std::uint32_t* out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kU32);
    if (v == nullptr) return plat::E_INVALIDARG;
    *out = v->number;
    return plat::S_OK;
}

HRESULT CData::GetInt(SSOName name, std::int32_t* out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kI32);
    if (v == nullptr) return plat::E_INVALIDARG;
    *out = static_cast<std::int32_t>(v->number);
    return plat::S_OK;
}

HRESULT CData::GetString(SSOName name, BSTR* out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kString);
    if (v == nullptr) return plat::E_INVALIDARG;
    // Allocated with an explicit length, so characters after an embedded zero are kept; the caller
    // frees the BSTR.
    BSTR text = plat::SysAllocStringLen(v->text.data(), static_cast<std::uint32_t>(v->text.size()));
    if (text == nullptr) return plat::E_OUTOFMEMORY;
    *out = text;
    return plat::S_OK;
}

HRESULT CData::GetBuffer(SSOName name, ISSOBuffer** out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kBuffer);
    if (v == nullptr) return plat::E_INVALIDARG;
    return GiveOut<CBuffer>(v->bytes, out);
}

HRESULT CData::GetData(SSOName name, ISSOData** out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kRecord);
    if (v == nullptr) return plat::E_INVALIDARG;
    return GiveOut<CData>(v->record, out);
}

HRESULT CData::GetArray(SSOName name, ISSOArray** out) {
    if (out == nullptr) return plat::E_POINTER;
    const Value* v = Typed(name, Type::kArray);
    if (v == nullptr) return plat::E_INVALIDARG;
    return GiveOut<CArray>(v->items, out);
}

HRESULT CData::Put(SSOName name, Value value) {
    if (!ValidName(name)) return plat::E_INVALIDARG;
    // Fails too when the record itself refuses the value.
    return record_.Put(name, std::move(value)) ? plat::S_OK : plat::E_INVALIDARG;
}

// Any nonzero value is stored as true.
HRESULT CData::PutBool(SSOName name, std::int32_t value) { return Put(name, Value::Bool(value != 0)); }
HRESULT CData::PutByte(SSOName name, std::uint8_t value) { return Put(name, Value::U8(value)); }
HRESULT CData::PutWord(SSOName name, std::uint16_t value) { return Put(name, Value::U16(value)); }
HRESULT CData::PutDword(SSOName name, std::uint32_t value) { return Put(name, Value::U32(value)); }

// A null string stores an empty one; a string over kMaxStringLength is refused before any copy is
// made.
HRESULT CData::PutString(SSOName name, const char16_t* value) {
    std::u16string text;
    if (value != nullptr) {
        std::size_t n = 0;
        while (value[n] != 0) {
            if (++n > kMaxStringLength) return plat::E_INVALIDARG;
        }
        text.assign(value, n);
    }
    return Put(name, Value::String(std::move(text)));
}

HRESULT CData::PutBuffer(SSOName name, ISSOBuffer* value) {
    // A buffer of another class, or a null one, is refused with E_POINTER.
    CBuffer* buffer = CBuffer::From(value);
    if (buffer == nullptr) return plat::E_POINTER;
    return Put(name, Value::Buffer(buffer->bytes()));
}

HRESULT CData::PutData(SSOName name, ISSOData* value) {
    CData* data = CData::From(value);
    if (data == nullptr) return plat::E_POINTER;
    return Put(name, Value::Of(data->record_));
}

HRESULT CData::PutArray(SSOName name, ISSOArray* value) {
    CArray* array = CArray::From(value);
    if (array == nullptr) return plat::E_POINTER;
    return Put(name, Value::Array(array->items()));
}

HRESULT CData::LoadFromBuffer(ISSOBuffer* buffer) {
    CBuffer* source = CBuffer::From(buffer);
    if (source == nullptr) return plat::E_POINTER;
    // Decodes the buffer's bytes into this object's own record; bytes that do not decode give
    // E_INVALIDARG.
    return Decode(source->bytes(), &record_) ? plat::S_OK : plat::E_INVALIDARG;
}

// ---- CBuffer ------------------------------------------------------------------------------

CBuffer* CBuffer::From(ISSOBuffer* buffer) { return SelfOf<CBuffer>(buffer); }

HRESULT CBuffer::QueryInterface(const plat::GUID& iid, void** out) {
    if (iid == kIidSelf && out != nullptr) {
        *out = this;
        return plat::S_OK;
    }
    return Answer(iid, kIidSSOBuffer, out);
}

HRESULT CBuffer::GetNativeBuf(std::uint8_t** out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = bytes_.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(bytes_.data());
    return plat::S_OK;
}

HRESULT CBuffer::GetSize(std::uint32_t* out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = static_cast<std::uint32_t>(bytes_.size());
    return plat::S_OK;
}

HRESULT CBuffer::SetData(const std::uint8_t* bytes, std::uint32_t length) {
    if (bytes == nullptr && length != 0) return plat::E_POINTER;
    // The size limit is the same as the largest encoded record.
    if (length > kMaxEncodedBytes) return plat::E_INVALIDARG;
    bytes_.assign(reinterpret_cast<const char*>(bytes), length);
    return plat::S_OK;
}

HRESULT CBuffer::Append(const std::uint8_t* bytes, std::uint32_t length, std::int32_t) {
    if (bytes == nullptr && length != 0) return plat::E_POINTER;
    // Written as a subtraction so size plus length cannot overflow; it holds because SetData and
    // Append keep the size at most kMaxEncodedBytes.
    if (length > kMaxEncodedBytes - bytes_.size()) return plat::E_INVALIDARG;
    bytes_.append(reinterpret_cast<const char*>(bytes), length);
    return plat::S_OK;
}

// ---- CArray -------------------------------------------------------------------------------

CArray* CArray::From(ISSOArray* array) { return SelfOf<CArray>(array); }

HRESULT CArray::QueryInterface(const plat::GUID& iid, void** out) {
    if (iid == kIidSelf && out != nullptr) {
        *out = this;
        return plat::S_OK;
    }
    return Answer(iid, kIidSSOArray, out);
}

HRESULT CArray::GetString(std::uint32_t index, BSTR* out) {
    if (out == nullptr) return plat::E_POINTER;
    // Only string items can be read as text; a record at that index gives E_INVALIDARG.
    if (index >= items_.size() || items_[index].type != Type::kString) return plat::E_INVALIDARG;
    const std::u16string& text = items_[index].text;
    BSTR copy = plat::SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
    if (copy == nullptr) return plat::E_OUTOFMEMORY;
    *out = copy;
    return plat::S_OK;
}

HRESULT CArray::GetCount(std::uint32_t* out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = static_cast<std::uint32_t>(items_.size());
    return plat::S_OK;
}

// Adding is inserting at the end, so the same checks apply.
HRESULT CArray::Add(ISSOData* item) { return Insert(static_cast<std::uint32_t>(items_.size()), item); }

HRESULT CArray::Insert(std::uint32_t index, ISSOData* item) {
    CData* data = CData::From(item);
    if (data == nullptr) return plat::E_POINTER;
    // An index equal to the count appends; inserting is refused once the array holds kMaxEntries
    // items.
    if (index > items_.size() || items_.size() >= kMaxEntries) return plat::E_INVALIDARG;
    // An array inside a record sits two levels down at least.
    Value value = Value::Of(data->record());
    // A record of depth d fits when d + 2 is at most kMaxDepth.
    if (value.Depth() > kMaxDepth - 2) return plat::E_INVALIDARG;
    items_.insert(items_.begin() + index, std::move(value));
    return plat::S_OK;
}

HRESULT CArray::RemoveAt(std::uint32_t index) {
    if (index >= items_.size()) return plat::E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return plat::S_OK;
}

HRESULT CArray::GetItem(std::uint32_t index, ISSOData** out) {
    if (out == nullptr) return plat::E_POINTER;
    // Only record items can be returned as data objects.
    if (index >= items_.size() || items_[index].type != Type::kRecord) return plat::E_INVALIDARG;
    return GiveOut<CData>(items_[index].record, out);
}

}  // namespace sso
