// The platform's value objects: records, buffers and arrays behind their COM interfaces, each
// over a plain value of sso_value.h, with real reference counts and live-object counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "account/sso_platform.h"
#include "sso/control.h"
#include "sso_value.h"

namespace sso {

// Live objects of each kind (SSOObjectKind), for the control interface.
std::int32_t LiveObjects(SSOObjectKind kind);
// Adds `delta` to the live count of `kind`. Each TRefCounted constructor passes 1 and its
// destructor passes -1, so the count is the number of objects of that kind not yet deleted;
// LiveObjects reads it for the control interface.
void CountObject(SSOObjectKind kind, int delta);

// Reference counting and the live count of one kind; the final class names its interfaces.
template <class Interface, SSOObjectKind Kind>
class TRefCounted : public Interface {
public:
    // The object is counted from construction, so it shows in the live count from its first
    // reference until Release deletes it.
    TRefCounted() { CountObject(Kind, 1); }
    TRefCounted(const TRefCounted&) = delete;
    TRefCounted& operator=(const TRefCounted&) = delete;

    // `refs_` is atomic, so references may be taken and dropped on different threads. The value
    // returned is the count after the change.
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // The decremented count is kept in a local because the member must not be read after
        // `delete this`. The caller that drops the last reference gets 0.
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // The destructor is protected and virtual, so deletion goes only through Release. The final
    // class's members are destroyed before the live count is lowered.
    virtual ~TRefCounted() { CountObject(Kind, -1); }
    // Answers IUnknown and `iid`.
    HRESULT Answer(const plat::GUID& wanted, const plat::GUID& iid, void** out) {
        // `*out` is cleared before the interface check, so a caller never keeps a stale pointer
        // after E_NOINTERFACE.
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (!(wanted == plat::IID_IUnknown) && !(wanted == iid)) return plat::E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        // A successful answer hands out a new reference, which the caller must Release.
        AddRef();
        return plat::S_OK;
    }

private:
    // The count starts at 1. Whoever calls `new` owns that first reference and must either hand it
    // on (as GiveOut does) or drop it with Release.
    std::atomic<std::uint32_t> refs_{1};
};

// A record of named values behind ISSOData. `record()` gives the module's own code direct access
// to it, without going through the typed getters and putters.
class CData final : public TRefCounted<ISSOData, SSOObjectKind::kData> {
public:
    CData() = default;
    explicit CData(Record record) : record_(std::move(record)) {}
    Record& record() { return record_; }
    // The record behind `data` when it is one of ours, else null.
    static CData* From(ISSOData* data);

    HRESULT QueryInterface(const plat::GUID& iid, void** out) override;
    HRESULT GetBool(SSOName name, std::int32_t* out) override;
    HRESULT GetByte(SSOName name, std::uint8_t* out) override;
    HRESULT GetDword(SSOName name, std::uint32_t* out) override;
    HRESULT GetInt(SSOName name, std::int32_t* out) override;
    HRESULT GetString(SSOName name, BSTR* out) override;
    HRESULT GetBuffer(SSOName name, ISSOBuffer** out) override;
    HRESULT PutBool(SSOName name, std::int32_t value) override;
    HRESULT PutByte(SSOName name, std::uint8_t value) override;
    HRESULT PutWord(SSOName name, std::uint16_t value) override;
    HRESULT PutDword(SSOName name, std::uint32_t value) override;
    HRESULT PutString(SSOName name, const char16_t* value) override;
    HRESULT PutBuffer(SSOName name, ISSOBuffer* value) override;
    HRESULT PutData(SSOName name, ISSOData* value) override;
    HRESULT PutArray(SSOName name, ISSOArray* value) override;
    HRESULT LoadFromBuffer(ISSOBuffer* buffer) override;
    HRESULT GetData(SSOName name, ISSOData** out) override;
    HRESULT GetArray(SSOName name, ISSOArray** out) override;

private:
    const Value* Typed(SSOName name, Type type) const;
    HRESULT Put(SSOName name, Value value);
    Record record_;
};

// Raw bytes behind ISSOBuffer. The module reads a caller's buffer through `bytes()` once From has
// recognised it as one of its own.
class CBuffer final : public TRefCounted<ISSOBuffer, SSOObjectKind::kBuffer> {
public:
    CBuffer() = default;
    explicit CBuffer(std::string bytes) : bytes_(std::move(bytes)) {}
    const std::string& bytes() const { return bytes_; }
    static CBuffer* From(ISSOBuffer* buffer);

    HRESULT QueryInterface(const plat::GUID& iid, void** out) override;
    HRESULT GetNativeBuf(std::uint8_t** out) override;
    HRESULT GetSize(std::uint32_t* out) override;
    HRESULT SetData(const std::uint8_t* bytes, std::uint32_t length) override;
    HRESULT Append(const std::uint8_t* bytes, std::uint32_t length, std::int32_t reserved) override;

private:
    std::string bytes_;
};

// An ordered list of values behind ISSOArray. `items()` is copied out whole when an account list
// is stored.
class CArray final : public TRefCounted<ISSOArray, SSOObjectKind::kArray> {
public:
    CArray() = default;
    explicit CArray(std::vector<Value> items) : items_(std::move(items)) {}
    const std::vector<Value>& items() const { return items_; }
    static CArray* From(ISSOArray* array);

    HRESULT QueryInterface(const plat::GUID& iid, void** out) override;
    HRESULT GetString(std::uint32_t index, BSTR* out) override;
    HRESULT GetCount(std::uint32_t* out) override;
    HRESULT Add(ISSOData* item) override;
    HRESULT Insert(std::uint32_t index, ISSOData* item) override;
    HRESULT RemoveAt(std::uint32_t index) override;
    HRESULT GetItem(std::uint32_t index, ISSOData** out) override;

private:
    std::vector<Value> items_;
};

}  // namespace sso
