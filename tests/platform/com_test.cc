// COM basics: GUID text, the loading of a class object from a module, reference counts
// through ComPtr.
#include "plat/com.h"

#include <gtest/gtest.h>

#include "plat/path.h"

namespace {

constexpr plat::GUID kClsid = plat::MakeGuid("{6F1D2E34-0A9B-4C1D-8E2F-30415263A4B5}");
constexpr plat::GUID kIidThing = plat::MakeGuid("{6f1d2e34-0a9b-4c1d-8e2f-30415263a4b6}");

TEST(ComGuid, ParsesAndPrintsTheRegistryForm) {
    static_assert(plat::IID_IUnknown.Data4[0] == 0xC0 && plat::IID_IUnknown.Data4[7] == 0x46);
    EXPECT_EQ(plat::GuidToString(kIidThing), "{6F1D2E34-0A9B-4C1D-8E2F-30415263A4B6}");
    plat::GUID g{};
    ASSERT_TRUE(plat::ParseGuid("{AAB94C00-32B8-4086-9D59-AC4A41C7B958}", &g));
    EXPECT_EQ(g.Data1, 0xAAB94C00u);
    EXPECT_EQ(g.Data2, 0x32B8u);
    EXPECT_EQ(g.Data3, 0x4086u);
    EXPECT_EQ(g.Data4[0], 0x9D);
    EXPECT_EQ(g.Data4[7], 0x58);
    EXPECT_EQ(plat::GuidToString(g), "{AAB94C00-32B8-4086-9D59-AC4A41C7B958}");
    EXPECT_FALSE(kClsid == kIidThing);
}

TEST(ComGuid, RefusesMalformedText) {
    const plat::GUID before = kClsid;
    for (const char* text : {"", "AAB94C00-32B8-4086-9D59-AC4A41C7B958",
                             "{AAB94C00-32B8-4086-9D59-AC4A41C7B95}",
                             "{AAB94C00-32B8-4086-9D59-AC4A41C7B9588}",
                             "{AAB94C00+32B8-4086-9D59-AC4A41C7B958}",
                             "{AAB94C0G-32B8-4086-9D59-AC4A41C7B958}"}) {
        plat::GUID g = before;
        EXPECT_FALSE(plat::ParseGuid(text, &g)) << text;
        EXPECT_TRUE(g == before) << text;
    }
    EXPECT_FALSE(plat::ParseGuid(nullptr, nullptr));
}

class ComModuleTest : public testing::Test {
protected:
    void SetUp() override {
        std::u16string path;
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_COM_TESTMOD, &path));
        module_ = plat::LoadLibrary(path.c_str());
        ASSERT_NE(module_, nullptr);
        live_ = reinterpret_cast<int (*)()>(plat::GetProcAddress(module_, "ComTestLiveObjects"));
        ASSERT_NE(live_, nullptr);
    }
    void TearDown() override {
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
    EXPECT_EQ(live_(), 1);
    {
        plat::ComPtr<plat::IUnknown> copy = thing;
        EXPECT_EQ(thing->AddRef(), 3u);
        EXPECT_EQ(thing->Release(), 2u);
    }
    thing.Reset();
    EXPECT_EQ(live_(), 0);

    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(nullptr, kClsid, &out), plat::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(factory.Get(), kIidThing, &out),
              plat::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(live_(), 0);
}

TEST_F(ComModuleTest, LoadFailuresLeaveNoObject) {
    void* out = &out;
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
