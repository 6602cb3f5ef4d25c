// COM basics: GUID text, the loading of a class object from a module, reference counts
// through ComPtr.
#include "plat/com.h"

#include <gtest/gtest.h>

#include "plat/path.h"

namespace {

// The two GUIDs differ only in their last digit. kIidThing is written in lower case here and in
// upper case in the module, so the module's comparisons succeed only because MakeGuid reads hex
// digits in either case.
constexpr plat::GUID kClsid = plat::MakeGuid("{6F1D2E34-0A9B-4C1D-8E2F-30415263A4B5}");
constexpr plat::GUID kIidThing = plat::MakeGuid("{6f1d2e34-0a9b-4c1d-8e2f-30415263a4b6}");

TEST(ComGuid, ParsesAndPrintsTheRegistryForm) {
    // This is checked at compile time, so a wrong IID_IUnknown constant breaks the build rather
    // than a test run.
    static_assert(plat::IID_IUnknown.Data4[0] == 0xC0 && plat::IID_IUnknown.Data4[7] == 0x46);
    EXPECT_EQ(plat::GuidToString(kIidThing), "{6F1D2E34-0A9B-4C1D-8E2F-30415263A4B6}");
    plat::GUID g{};
    ASSERT_TRUE(plat::ParseGuid("{AAB94C00-32B8-4086-9D59-AC4A41C7B958}", &g));
    EXPECT_EQ(g.Data1, 0xAAB94C00u);
    EXPECT_EQ(g.Data2, 0x32B8u);
    EXPECT_EQ(g.Data3, 0x4086u);
    // Data4 holds the last two groups byte by byte. 0x9D is the first byte of "9D59", and 0x58 is
    // the last byte of "AC4A41C7B958".
    EXPECT_EQ(g.Data4[0], 0x9D);
    EXPECT_EQ(g.Data4[7], 0x58);
    EXPECT_EQ(plat::GuidToString(g), "{AAB94C00-32B8-4086-9D59-AC4A41C7B958}");
    EXPECT_FALSE(kClsid == kIidThing);
}

TEST(ComGuid, RefusesMalformedText) {
    const plat::GUID before = kClsid;
    // The cases, in order: empty text, no braces, one digit short, one digit too many, '+' as a
    // separator, and 'G', which is not hex.
    for (const char* text : {"", "AAB94C00-32B8-4086-9D59-AC4A41C7B958",
                             "{AAB94C00-32B8-4086-9D59-AC4A41C7B95}",
                             "{AAB94C00-32B8-4086-9D59-AC4A41C7B9588}",
                             "{AAB94C00+32B8-4086-9D59-AC4A41C7B958}",
                             "{AAB94C0G-32B8-4086-9D59-AC4A41C7B958}"}) {
        plat::GUID g = before;
        EXPECT_FALSE(plat::ParseGuid(text, &g)) << text;
        // A refused parse must leave the output GUID exactly as it was.
        EXPECT_TRUE(g == before) << text;
    }
    EXPECT_FALSE(plat::ParseGuid(nullptr, nullptr));
}

class ComModuleTest : public testing::Test {
protected:
    void SetUp() override {
        std::u16string path;
        // The module is built as a host file, so its path is turned into the Windows form that
        // LoadLibrary takes.
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_COM_TESTMOD, &path));
        module_ = plat::LoadLibrary(path.c_str());
        ASSERT_NE(module_, nullptr);
        // The module's count of live objects is read through this export to prove that objects
        // free themselves.
        live_ = reinterpret_cast<int (*)()>(plat::GetProcAddress(module_, "ComTestLiveObjects"));
        ASSERT_NE(live_, nullptr);
    }
    void TearDown() override {
        // An ASSERT in SetUp can stop before the load, leaving module_ null.
        if (module_ != nullptr) plat::FreeLibrary(module_);
    }
    plat::HMODULE module_ = nullptr;
    int (*live_)() = nullptr;
};

TEST_F(ComModuleTest, FactoryMakesObjectsThatFreeThemselves) {
    plat::ComPtr<plat::IClassFactory> factory;
    ASSERT_EQ(plat::LoadClassObject(module_, kClsid, plat::IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.Put())),
              plat::S_OK);
    plat::ComPtr<plat::IUnknown> thing;
    ASSERT_EQ(factory->CreateInstance(nullptr, kIidThing, reinterpret_cast<void**>(thing.Put())),
              plat::S_OK);
    // After CreateInstance, thing holds the only reference to the one object.
    EXPECT_EQ(live_(), 1);
    {
        plat::ComPtr<plat::IUnknown> copy = thing;
        // The copy makes two references, so AddRef returns 3 and Release returns to 2. Leaving the
        // block drops the copy's reference, leaving 1.
        EXPECT_EQ(thing->AddRef(), 3u);
        EXPECT_EQ(thing->Release(), 2u);
    }
    // Reset drops the last reference, so the object deletes itself and the count falls to 0.
    thing.Reset();
    EXPECT_EQ(live_(), 0);

    // out starts pointing at itself, a non-null value, so the check below proves the failing call
    // cleared it.
    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(nullptr, kClsid, &out), plat::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // An outer object is refused before any object is made, so the live count stays 0.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), kIidThing, &out),
              plat::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(live_(), 0);
}

TEST_F(ComModuleTest, LoadFailuresLeaveNoObject) {
    void* out = &out;
    // kIidThing, used here as a class ID, is not a class the module serves.
    EXPECT_EQ(plat::LoadClassObject(module_, kIidThing, plat::IID_IClassFactory, &out),
              plat::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = &out;
    EXPECT_EQ(plat::LoadClassObject(nullptr, kClsid, plat::IID_IClassFactory, &out),
              plat::E_POINTER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(plat::LoadClassObject(module_, kClsid, plat::IID_IClassFactory, nullptr),
              plat::E_POINTER);
    // A module without the export.
    plat::HMODULE self = plat::GetModuleHandle(nullptr);
    out = &out;
    EXPECT_EQ(plat::LoadClassObject(self, kClsid, plat::IID_IClassFactory, &out),
              plat::HRESULT_PROC_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
}

}  // namespace

namespace {

// Counts its references; the VARIANT helpers must add and release exactly one.
class CountedDispatch final : public plat::DispatchWithoutTypeInfo {
public:
    plat::HRESULT QueryInterface(const plat::GUID&, void** out) override {
        if (out != nullptr) *out = nullptr;
        return plat::E_NOINTERFACE;
    }
    // refs starts at 1 for the stack owner. Release never deletes, because the object lives on the
    // test's stack.
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    plat::HRESULT Invoke(plat::DISPID, const plat::GUID&, plat::LCID, std::uint16_t,
                         plat::DISPPARAMS*, plat::VARIANT*, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        return plat::E_NOTIMPL;
    }
    std::uint32_t refs = 1;
};

TEST(ComVariant, CopyAndClearOwnStringsAndReferences) {
    static_assert(plat::IID_IDispatch.Data1 == 0x00020400u);
    plat::VARIANT text;
    plat::VariantInit(&text);
    EXPECT_EQ(text.vt, plat::VT_EMPTY);
    text.vt = plat::VT_BSTR;
    text.bstrVal = plat::SysAllocString(u"héllo");
    plat::VARIANT copy;
    plat::VariantInit(&copy);
    ASSERT_EQ(plat::VariantCopy(&copy, &text), plat::S_OK);
    ASSERT_EQ(copy.vt, plat::VT_BSTR);
    // The copy allocates its own string instead of sharing the pointer, so clearing one leaves the
    // other valid.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"héllo");
    // Five UTF-16 units, because é is a single unit.
    EXPECT_EQ(plat::SysStringLen(copy.bstrVal), 5u);

    // Copying over a string frees it first; an interface gains one reference.
    CountedDispatch object;
    plat::VARIANT dispatch;
    plat::VariantInit(&dispatch);
    dispatch.vt = plat::VT_DISPATCH;
    dispatch.pdispVal = &object;
    // copy still holds the string copied above, which VariantCopy must free before taking the
    // interface. The copy adds exactly one reference.
    ASSERT_EQ(plat::VariantCopy(&copy, &dispatch), plat::S_OK);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(plat::VariantClear(&copy), plat::S_OK);
    EXPECT_EQ(copy.vt, plat::VT_EMPTY);
    EXPECT_EQ(object.refs, 1u);

    // By reference: nothing owned, nothing freed.
    std::int32_t status = 404;
    plat::VARIANT byref;
    plat::VariantInit(&byref);
    byref.vt = plat::VT_BYREF | plat::VT_I4;
    byref.plVal = &status;
    // A by-reference VARIANT copies only the pointer, and clearing it must leave the pointed-to
    // value alone.
    ASSERT_EQ(plat::VariantCopy(&copy, &byref), plat::S_OK);
    EXPECT_EQ(copy.plVal, &status);
    EXPECT_EQ(plat::VariantClear(&copy), plat::S_OK);
    EXPECT_EQ(status, 404);

    // Frees the string allocated at the start of the test.
    EXPECT_EQ(plat::VariantClear(&text), plat::S_OK);
    EXPECT_EQ(plat::VariantClear(nullptr), plat::E_POINTER);
    EXPECT_EQ(plat::VariantCopy(nullptr, &text), plat::E_POINTER);
}

TEST(ComVariant, RefusesUnknownTypesAndReportsAFailedCopy) {
    plat::VARIANT odd;
    plat::VariantInit(&odd);
    odd.vt = 0x2000 | plat::VT_I4;  // a SAFEARRAY, outside the subset
    plat::VARIANT dest;
    plat::VariantInit(&dest);
    EXPECT_EQ(plat::VariantClear(&odd), plat::DISP_E_TYPEMISMATCH);
    // Both calls refuse the type, so dest is left VT_EMPTY.
    EXPECT_EQ(plat::VariantCopy(&dest, &odd), plat::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dest.vt, plat::VT_EMPTY);

    // A string whose length prefix is beyond what can be allocated: the copy fails cleanly.
    alignas(4) unsigned char block[12] = {0xF0, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0};
    plat::VARIANT huge;
    plat::VariantInit(&huge);
    huge.vt = plat::VT_BSTR;
    huge.bstrVal = reinterpret_cast<char16_t*>(block + 4);
    EXPECT_EQ(plat::VariantCopy(&dest, &huge), plat::E_OUTOFMEMORY);
    // A failed copy must leave dest empty rather than holding a partial string.
    EXPECT_EQ(dest.vt, plat::VT_EMPTY);
}

}  // namespace
