// Modules from the outside: the test module and libkdrm.so loaded through the platform's
// module loader and driven through their exported entry points only, as a host does.

#include "plat/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/component_ids.h"
#include "framework/module_exports.h"
#include "plat/debug.h"
#include "plat/path.h"
#include "test_component.h"

namespace {

// Components deliberately leaked by a test stay reachable from here, so the process's leak
// checker does not count them (the module that made them is gone). A plain array: it must
// still hold them when the checker runs, after static destructors.
void* g_deliberatelyLeaked[8];
// Number of filled slots in g_deliberatelyLeaked, from 0 up to 8.
int g_deliberatelyLeakedCount = 0;
void KeepReachable(void* p) {
    // Once all eight slots are taken the call does nothing, so a further leaked component is no
    // longer held here and the leak checker would count it.
    if (g_deliberatelyLeakedCount < 8) g_deliberatelyLeaked[g_deliberatelyLeakedCount++] = p;
}

using PFN_TestModuleObservations = TestObservations* (*)();

// A loaded module with its entry points.
class LoadedModule {
public:
    // Converts the host path to the Windows form, loads the module and looks up each exported
    // entry point by its ordinal's name. Failures are recorded with EXPECT rather than ASSERT, so
    // the object is always built and callers check Loaded() before using any entry point.
    explicit LoadedModule(const char* hostPath) {
        std::u16string path;
        EXPECT_TRUE(plat::HostPathToWindows(hostPath, &path)) << hostPath;
        m_module = plat::LoadLibrary(path.c_str());
        EXPECT_NE(m_module, nullptr) << hostPath << ": " << plat::LastModuleLoadMessage();
        // When loading fails, all seven entry points stay null.
        if (m_module == nullptr) return;
        // A missing export records a failure in Find but still stores null, so the tests that
        // follow fail on that entry point instead of on the load.
        createComponent = Find<PFN_CreateComponent>(kOrdinalCreateComponent);
        setDllRegistry = Find<PFN_SetDLLRegistry>(kOrdinalSetDLLRegistry);
        freeMap = Find<PFN_VabelDllFreeMap>(kOrdinalVabelDllFreeMap);
        canUnloadNow = Find<PFN_VabelDllCanUnloadNow>(kOrdinalVabelDllCanUnloadNow);
        setFactoryHandle = Find<PFN_SetFactoryHandle>(kOrdinalSetFactoryHandle);
        setDllSafe = Find<PFN_VabelSetDllSafe>(kOrdinalVabelSetDllSafe);
        getComponentIds = Find<PFN_GetComponentIDs>(kOrdinalGetComponentIDs);
    }
    // Unloads at scope end. A test that already called Unload has cleared the handle, so this
    // second call returns without freeing again.
    ~LoadedModule() { Unload(); }

    bool Loaded() const { return m_module != nullptr; }
    plat::HMODULE Handle() const { return m_module; }

    // Returns true when nothing is loaded. The handle is cleared even when FreeLibrary fails, so
    // later calls are no-ops.
    bool Unload() {
        if (m_module == nullptr) return true;
        const bool ok = plat::FreeLibrary(m_module);
        m_module = nullptr;
        return ok;
    }

    // The ordinal is used as an index into kExportNames, so it must be one of the kOrdinal
    // constants. A missing export is recorded as a test failure.
    template <class F>
    F Find(int ordinal) {
        auto proc = plat::GetProcAddress(m_module, kExportNames[ordinal]);
        EXPECT_NE(proc, nullptr) << kExportNames[ordinal];
        return reinterpret_cast<F>(proc);
    }
    // Unlike Find, a missing name records nothing and yields null. The test checks the result
    // itself, for the module-only TestModuleObservations export.
    template <class F>
    F FindName(const char* name) {
        return reinterpret_cast<F>(plat::GetProcAddress(m_module, name));
    }

    // These point into the module's code and stay callable only while it is loaded. After Unload
    // they may be used only as plain addresses, as the leak test does.
    PFN_CreateComponent createComponent = nullptr;
    PFN_SetDLLRegistry setDllRegistry = nullptr;
    PFN_VabelDllFreeMap freeMap = nullptr;
    PFN_VabelDllCanUnloadNow canUnloadNow = nullptr;
    PFN_SetFactoryHandle setFactoryHandle = nullptr;
    PFN_VabelSetDllSafe setDllSafe = nullptr;
    PFN_GetComponentIDs getComponentIds = nullptr;

private:
    plat::HMODULE m_module = nullptr;
};

// Keeps only the lines that start with "Vabel[Error]". The tests call this more than once and
// expect each call to see only the lines printed since the previous one.
std::vector<std::u16string> VabelErrorLines() {
    std::vector<std::u16string> lines = plat::TakeDebugOutput();
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // Every line without the prefix is erased.
    std::erase_if(lines, [](const std::u16string& l) { return l.rfind(u"Vabel[Error]", 0) != 0; });
    return lines;
}

// Formats a pointer as 16 zero-padded lowercase hex digits, the form the leak report prints after
// "Pointer:0x". For example, 0x12345678 becomes "0000000012345678". The digits are ASCII, so
// widening each char to char16_t keeps them.
std::u16string Hex16(const void* p) {
    char text[32];
    std::snprintf(text, sizeof(text), "%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return std::u16string(text, text + 16);
}

class TestModule : public ::testing::Test {
protected:
    // Starts every test with an empty debug output, so the line counts below cover only that test.
    void SetUp() override { plat::ClearDebugOutput(); }
};

TEST_F(TestModule, AnswersItsEntryPointsAfterLoad) {
    LoadedModule m(KDRM_TEST_MODULE_PATH);
    ASSERT_TRUE(m.Loaded());
    // Right after load no component is live, so the module reports it may be unloaded (1).
    EXPECT_EQ(m.canUnloadNow(), 1);

    std::int32_t ids[8] = {};
    // The return value is the number of registered classes, and each id is written in registration
    // order.
    ASSERT_EQ(m.getComponentIds(ids, 8),
              static_cast<std::int32_t>(std::size(kTestComponentClasses)));
    for (size_t i = 0; i < std::size(kTestComponentClasses); ++i) {
        EXPECT_EQ(ids[i], kTestComponentClasses[i].id);
    }
    // A null array or a zero capacity writes nothing but still returns the total: 5, the number of
    // entries in kTestComponentClasses.
    EXPECT_EQ(m.getComponentIds(nullptr, 8), 5);
    EXPECT_EQ(m.getComponentIds(ids, 0), 5);

    IComponent* c = m.createComponent(kTestPlainId, 9);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetComponentID(), kTestPlainId);
    // One live component is enough to refuse unloading; releasing it brings the answer back to 1.
    EXPECT_EQ(m.canUnloadNow(), 0);
    c->Release(0);
    EXPECT_EQ(m.canUnloadNow(), 1);

    // 0x4242 is not registered. The second line prints it in decimal (0x4242 = 16962) together
    // with creator id 3; only the first line ends in a newline.
    EXPECT_EQ(m.createComponent(0x4242, 3), nullptr);
    const auto lines = VabelErrorLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"Vabel[Error]: Can't find the factory method of Component\n");
    EXPECT_EQ(lines[1], u"Vabel[Error]: ComponentID=16962 CreatorID=3");

    // The throwing creator's exception is caught inside the module, and the call yields null like
    // any other failed creation.
    EXPECT_EQ(m.createComponent(kTestThrowingCreatorId, 0), nullptr) << "no exception crosses";
    EXPECT_TRUE(m.Unload());
    // Only the two lines from the throwing creator remain. With nothing live at unload, no leak
    // report is printed.
    EXPECT_TRUE(VabelErrorLines().size() == 2u);  // the throwing creator's lines, no leak report
}

TEST_F(TestModule, RegistryPathReachesItsComponents) {
    LoadedModule m(KDRM_TEST_MODULE_PATH);
    ASSERT_TRUE(m.Loaded());
    IComponent* c = m.createComponent(kTestPlainId, 0);
    ASSERT_NE(c, nullptr);
    using GetRegistryPathFn = void (*)(void*, const char16_t*, char16_t*, std::int32_t);
    // The host sees only IComponent, so GetRegistryPath is reached through the object's vtable:
    // the first word of the object points to the slot table, and slot kSlotGetRegistryPath (11) is
    // cast to a function that takes the object as its first argument.
    auto call =
        reinterpret_cast<GetRegistryPathFn>((*reinterpret_cast<void***>(c))[kSlotGetRegistryPath]);
    // Preloading "old" shows that the call overwrites the buffer with the stored path.
    char16_t out[260] = u"old";
    EXPECT_EQ(m.setDllRegistry(u"Z:\\client\\Vabel.ini"), 0);
    // The buffer capacity passed is 260 characters, the size of out.
    call(c, nullptr, out, 260);
    EXPECT_EQ(std::u16string(out), u"Z:\\client\\Vabel.ini");
    c->Release(0);
}

TEST_F(TestModule, FreeMapSweepsAutoReleaseComponents) {
    LoadedModule m(KDRM_TEST_MODULE_PATH);
    ASSERT_TRUE(m.Loaded());
    // This reads the module's own copy of the counters, not the copy linked into this program; the
    // next line resets it.
    auto observations = m.FindName<PFN_TestModuleObservations>("TestModuleObservations");
    ASSERT_NE(observations, nullptr);
    *observations() = TestObservations{};

    IComponent* a = m.createComponent(kTestPlainId, 1);
    IComponent* b = m.createComponent(kTestPlainId, 2);
    IComponent* normal = m.createComponent(kTestPlainId, 3);
    ASSERT_TRUE(a && b && normal);
    a->SetAutoRelease(1);
    b->SetAutoRelease(1);
    // The sweep destroys the two auto-release components (destroyed becomes 2). normal stays live,
    // so unloading is still refused.
    m.freeMap();
    EXPECT_EQ(observations()->destroyed, 2);
    EXPECT_EQ(m.canUnloadNow(), 0);
    normal->Release(0);
    EXPECT_EQ(m.canUnloadNow(), 1);
    // The third destruction is normal's own Release(0).
    EXPECT_EQ(observations()->destroyed, 3);
}

TEST_F(TestModule, DllSafeZeroLeavesTheComponentForTheLeakReport) {
    LoadedModule m(KDRM_TEST_MODULE_PATH);
    ASSERT_TRUE(m.Loaded());
    IComponent* kept = m.createComponent(kTestPlainId, 0x2a);
    ASSERT_NE(kept, nullptr);
    // The component's pointer is stored in g_deliberatelyLeaked so that the process leak checker
    // still finds it after the module is gone.
    KeepReachable(kept);
    m.setDllSafe(0);
    // With setDllSafe(0), even this forced Release(1) leaves the component live, as the unload
    // answer of 0 shows.
    kept->Release(1);
    EXPECT_EQ(m.canUnloadNow(), 0);

    // Unloading really unloads (no GNU-unique symbol pins the module) and reports the leak.
    const void* entry = reinterpret_cast<const void*>(m.createComponent);
    ASSERT_TRUE(m.Unload());
    // A null module for that address means the code was really unmapped.
    EXPECT_EQ(plat::GetModuleFromAddress(entry), nullptr) << "the module stayed mapped";

    // The frame line is the prefix, then 65 '=' characters, then a newline.
    const std::u16string frame = u"Vabel[Error]:" + std::u16string(65, u'=') + u"\n";
    const auto lines = VabelErrorLines();
    // The report has four lines: a frame, the count, one line per leaked component, and a closing
    // frame.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], frame);
    EXPECT_EQ(lines[1], u"Vabel[Error]:Found leak Vabel components. Count:1\n");
    // 0x00007001 is kTestPlainId and 0x0000002a is the creator id passed at creation. Both are
    // printed as 8 hex digits, and the pointer as 16.
    EXPECT_EQ(lines[2], u"Vabel[Error]:ComponentID:0x00007001 CreatorID:0x0000002a Pointer:0x" +
                            Hex16(kept) + u"\n");
    EXPECT_EQ(lines[3], frame);
}

TEST_F(TestModule, LeakReportListsEveryLiveComponentInPointerOrder) {
    LoadedModule m(KDRM_TEST_MODULE_PATH);
    ASSERT_TRUE(m.Loaded());
    IComponent* a = m.createComponent(kTestPlainId, 1);
    IComponent* b = m.createComponent(kTestKeepAliveId, 2);
    ASSERT_TRUE(a && b);
    KeepReachable(a);
    KeepReachable(b);
    ASSERT_TRUE(m.Unload());
    const auto lines = VabelErrorLines();
    // Two leaked components give five lines: two frames, the count, and two entries.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], u"Vabel[Error]:Found leak Vabel components. Count:2\n");
    // std::less gives a total order on pointers, so this is the lower address; the test expects it
    // on the first entry line.
    IComponent* first = std::min(a, b, std::less<IComponent*>());
    EXPECT_NE(lines[2].find(Hex16(first)), std::u16string::npos);
}

TEST_F(TestModule, EachModuleHasItsOwnRegistry) {
    LoadedModule m(KDRM_TEST_MODULE_PATH);
    LoadedModule lib(KDRM_LIBRARY_PATH);
    ASSERT_TRUE(m.Loaded() && lib.Loaded());
    // Different entry-point addresses show that each module carries its own copy of the framework.
    EXPECT_NE(reinterpret_cast<void*>(m.createComponent),
              reinterpret_cast<void*>(lib.createComponent));
    IComponent* c = m.createComponent(kTestPlainId, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m.canUnloadNow(), 0);
    // The library's registry does not see the test module's live component.
    EXPECT_EQ(lib.canUnloadNow(), 1);
    // The library does not register kTestPlainId, so the call yields null; the error lines this
    // prints are not checked here.
    EXPECT_EQ(lib.createComponent(kTestPlainId, 0), nullptr);
    c->Release(0);
}

// libkdrm.so itself.
TEST(KdrmLibrary, RegistersItsClassesInTheFixedOrder) {
    // This is a plain TEST without the fixture, so it clears the debug output itself.
    plat::ClearDebugOutput();
    LoadedModule lib(KDRM_LIBRARY_PATH);
    ASSERT_TRUE(lib.Loaded());
    EXPECT_EQ(lib.canUnloadNow(), 1);

    // Exactly the classes the library registers today, in the order of the full list
    // (CKdrmMessageBox, CGameSetting, CUIFlow, CUIFrame, CLaunchUI, CLogin, CLoginUI,
    // CUpdate, CUpdateUI, CApplication, CInfoBridge, CSSOAount, CAPAccount, CCheckcore,
    // CTextFile: 15 when all are built). A class that takes its place in the registration
    // list takes its place here too.
    const std::vector<std::int32_t> registered = {
        CID_MESSAGE_BOX,
        CID_GAME_SETTING,
        CID_UI_FLOW,
        CID_UI_FRAME,
        CID_LAUNCH_UI,
        CID_LOGIN,
        CID_LOGIN_UI,
        CID_UPDATE,
        CID_UPDATE_UI,
        CID_APPLICATION,
        CID_INFO_BRIDGE,
        CID_SSO_ACCOUNT,
        CID_AP_ACCOUNT,
        CID_CHECK_CORE,
        CID_TEXT_FILE,
    };
    const auto expected = static_cast<std::int32_t>(registered.size());
    EXPECT_EQ(lib.getComponentIds(nullptr, 0), expected);
    // One extra slot is preset to -1 to catch any write past the returned count.
    std::vector<std::int32_t> ids(registered.size() + 1, -1);
    EXPECT_EQ(lib.getComponentIds(ids.data(), static_cast<std::uint32_t>(ids.size())), expected);
    EXPECT_EQ(ids.back(), -1) << "nothing written past the count";
    ids.pop_back();
    EXPECT_EQ(ids, registered);
    std::vector<std::int32_t> first(2, -1);
    // With capacity 2 only two ids are copied, but the result is still the full count.
    EXPECT_EQ(lib.getComponentIds(first.data(), 2), expected) << "the total, not the copied";
    EXPECT_EQ(first, (std::vector<std::int32_t>{CID_MESSAGE_BOX, CID_GAME_SETTING}));

    // 0x7777 is printed in decimal as 30583.
    EXPECT_EQ(lib.createComponent(0x7777, 5), nullptr);
    const auto lines = VabelErrorLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"Vabel[Error]: Can't find the factory method of Component\n");
    EXPECT_EQ(lines[1], u"Vabel[Error]: ComponentID=30583 CreatorID=5");

    // Each remaining entry point is called once with empty or default arguments;
    // setDllRegistry(nullptr) still returns 0.
    EXPECT_EQ(lib.setDllRegistry(nullptr), 0);
    lib.setFactoryHandle(nullptr);
    lib.setDllSafe(1);
    lib.freeMap();
    ASSERT_TRUE(lib.Unload());
    // Since nothing was left live, unloading prints no error line at all.
    EXPECT_TRUE(VabelErrorLines().empty()) << "nothing leaked, nothing reported";
}

}  // namespace
