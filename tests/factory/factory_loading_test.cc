// Loading the factory module and creating its component 361 once per module: the module
// handed over by the host, one already loaded, one found through the framework ini and its
// redirects, and every failure with its exact debugger lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "factory_fixture.h"
#include "framework/component_ids.h"
#include "framework/factory_loader.h"
#include "framework/vabel_ptr.h"
#include "test_component.h"

namespace {

// Tests compare whole lists of debugger lines against these constants, so each text, trailing
// newline included, must match the framework's output exactly. In the tests below, kLoadFail means
// no factory module could be loaded. kCreateFail follows kNoEntry or kNull361 when a module was
// loaded but gave no factory component.
const std::u16string kLoadFail = u"[Vabel_Error] Load VabFact.dll Fail.\n";
const std::u16string kCreateFail = u"[Vabel_Error] Create ComponentFactory in VabFact.dll Fail\n";
// Printed both for a module without the CreateComponent export and for CreateComponentFromModule
// with a null module.
const std::u16string kNoEntry = u"[Vabel_Error] Can't find CreateComponent().\n";
const std::u16string kNull361 = u"[Vabel_Error] CreateComponent(ComponentId=361) return null.\n";

using Lines = std::vector<std::u16string>;

class FactoryLoading : public ClientDirTest {
protected:
    // Creates the factory by `loader` and gives the module it came from (null when none);
    // a module the loader loaded itself is dropped again at the end of the test.
    plat::HMODULE CreateBy(FactoryLoader loader, bool loaderLoadsIt) {
        // The return value of CreateFactory is not used; the result is read back through
        // GetComponentFactory, which stays null on failure.
        CreateFactory(nullptr, loader);
        IComponentFactory* factory = GetComponentFactory();
        if (factory == nullptr) return nullptr;
        // The module comes from the factory object's table pointer, so it is the module whose code
        // built the factory, whatever file name was asked for.
        plat::HMODULE module = ModuleOfObject(factory);
        // Adopted only when the loader took its own reference. When the test loaded or handed over
        // the module, the fixture already holds that reference, and adopting it again would free
        // the module once too often.
        if (loaderLoadsIt) Adopt(module);
        return module;
    }

    // A VabFact.dll left loaded by an earlier test would be found by its file name and make the
    // kLoadedFirst results depend on test order.
    static bool NoVabFactLoaded() { return plat::GetModuleHandle(u"VabFact.dll") == nullptr; }
};

TEST_F(FactoryLoading, HandedOverModuleIsUsedEvenWhenTheIniNamesAnother) {
    // Other.dll exists nowhere, so success shows the handed-over module is taken without the ini
    // being consulted.
    Write("client\\Vabel.ini", "[361]\r\nDLL=Other.dll\r\n");
    plat::HMODULE handed = LoadHost(KDRM_VABFACT_PATH);
    ASSERT_NE(handed, nullptr);
    SetFactoryHandle(handed);

    EXPECT_EQ(CreateBy(FactoryLoader::kHandedOverFirst, false), handed);
    // GetFactory is the factory the module reports about itself, so equality shows the loader kept
    // that very object.
    EXPECT_EQ(GetComponentFactory(), Control(handed)->GetFactory());
    EXPECT_EQ(GetComponentFactory()->GetComponentID(), CID_COMPONENT_FACTORY);
    EXPECT_EQ(DebugLines(), Lines{});
}

TEST_F(FactoryLoading, LoadedFirstVariantIgnoresTheHandedOverModule) {
    ASSERT_TRUE(NoVabFactLoaded()) << "a VabFact.dll of an earlier test is still loaded";
    // The handed-over copy has another file name, so it can't be found as VabFact.dll.
    // kLoadedFirst must skip the handle and load client\VabFact.dll through the ini, which gives a
    // second, distinct module.
    Place(KDRM_VABFACT_PATH, "client\\handed\\Factory.so");
    plat::HMODULE handed = Load(Win("client\\handed\\Factory.so"));
    ASSERT_NE(handed, nullptr);
    SetFactoryHandle(handed);
    Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
    Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");

    plat::HMODULE module = CreateBy(FactoryLoader::kLoadedFirst, true);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module, handed);
    EXPECT_EQ(Utf8(plat::GetModuleFileName(module)), "F:\\client\\VabFact.dll");
    EXPECT_EQ(DebugLines(), Lines{});
}

TEST_F(FactoryLoading, LoadedFirstVariantTakesTheLoadedFactoryModule) {
    ASSERT_TRUE(NoVabFactLoaded()) << "a VabFact.dll of an earlier test is still loaded";
    Place(KDRM_VABFACT_PATH, "elsewhere\\VabFact.dll");
    plat::HMODULE loaded = Load(Win("elsewhere\\VabFact.dll"));
    ASSERT_NE(loaded, nullptr);
    // No framework ini at all: the loaded module is found by its file name alone.
    EXPECT_EQ(CreateBy(FactoryLoader::kLoadedFirst, false), loaded);
    EXPECT_EQ(DebugLines(), Lines{});
}

TEST_F(FactoryLoading, HandedOverFirstVariantDoesNotLookForALoadedModule) {
    Place(KDRM_VABFACT_PATH, "elsewhere\\VabFact.dll");
    // The loaded elsewhere\VabFact.dll stays unused, and the attempt fails with kLoadFail.
    ASSERT_NE(Load(Win("elsewhere\\VabFact.dll")), nullptr);
    // Nothing handed over, no ini: the executable directory itself is tried, and fails.
    EXPECT_EQ(CreateBy(FactoryLoader::kHandedOverFirst, false), nullptr);
    EXPECT_EQ(DebugLines(), Lines{kLoadFail});
}

TEST_F(FactoryLoading, RelativeRedirect) {
    // The expected path shows that the relative redirect and the DLL name are both resolved
    // against the directory of the ini that holds them. The expected path is also not under the
    // DefaultValue DllPath, which NotUseDefaultDllPath=1 accompanies.
    Write("client\\Vabel.ini", "[Redirect]\r\nPath=conf\\fw.ini\r\n[361]\r\nDLL=Wrong.dll\r\n");
    Write("client\\conf\\fw.ini",
          "[Redirect]\r\nPath=ignored.ini\r\n[361]\r\nDLL=VabFact.dll\r\nNotUseDefaultDllPath=1\r\n"
          "[DefaultValue]\r\nDllPath=D:\\Common\r\n");
    Place(KDRM_VABFACT_PATH, "client\\conf\\VabFact.dll");

    plat::HMODULE module = CreateBy(FactoryLoader::kHandedOverFirst, true);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Utf8(plat::GetModuleFileName(module)), "F:\\client\\conf\\VabFact.dll");
    EXPECT_EQ(DebugLines(), Lines{});
}

TEST_F(FactoryLoading, AbsoluteRedirectsAreFollowed) {
    Write("client\\Vabel.ini", "[Redirect]\r\nPath=F:\\shared\\fw.ini\r\n");
    Write("shared\\fw.ini", "[Redirect]\r\nPath=F:\\shared\\final.ini\r\n[361]\r\nDLL=Wrong.dll\r\n");
    // The DLL value has spaces around it and the DllPath is empty. The expected F:\shared\bin path
    // shows the value is trimmed and joined to the final ini's directory.
    Write("shared\\final.ini", "[361]\r\nDLL= bin\\VabFact.dll \r\n[DefaultValue]\r\nDllPath=\r\n");
    Place(KDRM_VABFACT_PATH, "shared\\bin\\VabFact.dll");

    plat::HMODULE module = CreateBy(FactoryLoader::kHandedOverFirst, true);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Utf8(plat::GetModuleFileName(module)), "F:\\shared\\bin\\VabFact.dll");
    EXPECT_EQ(DebugLines(), Lines{});
}

// a.ini and b.ini redirect to each other. Counting Vabel.ini to a.ini as redirect 1, odd counts
// land on a.ini and even counts on b.ini, so the eighth stops at b.ini and b.ini's DLL entry
// (b\VabFact.dll) is used.
TEST_F(FactoryLoading, RedirectLoopFallsBackToTheLastIniRead) {
    Write("client\\Vabel.ini", "[Redirect]\r\nPath=F:\\loop\\a.ini\r\n");
    Write("loop\\a.ini", "[Redirect]\r\nPath=F:\\loop\\b.ini\r\n[361]\r\nDLL=a\\VabFact.dll\r\n");
    Write("loop\\b.ini", "[Redirect]\r\nPath=F:\\loop\\a.ini\r\n[361]\r\nDLL=b\\VabFact.dll\r\n");
    Place(KDRM_VABFACT_PATH, "loop\\b\\VabFact.dll");

    plat::HMODULE module = CreateBy(FactoryLoader::kHandedOverFirst, true);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Utf8(plat::GetModuleFileName(module)), "F:\\loop\\b\\VabFact.dll");
    EXPECT_EQ(DebugLines(), Lines{u"[Vabel_Error] Redirect loop: stopped after 8 redirects at "
                                  u"F:\\loop\\b.ini, which redirects to F:\\loop\\a.ini\n"});
}

// A failed load is not remembered: once the file exists, the next attempt succeeds and prints
// nothing.
TEST_F(FactoryLoading, MissingModulePrintsOneLineAndTheNextAttemptTriesAgain) {
    Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    EXPECT_EQ(CreateBy(FactoryLoader::kHandedOverFirst, true), nullptr);
    EXPECT_EQ(DebugLines(), Lines{kLoadFail});

    Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
    plat::HMODULE module = CreateBy(FactoryLoader::kHandedOverFirst, true);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Utf8(plat::GetModuleFileName(module)), "F:\\client\\VabFact.dll");
    EXPECT_EQ(DebugLines(), Lines{});
}

// Without an ini, nothing names the module, and a file sitting in the executable directory is not
// tried on its own.
TEST_F(FactoryLoading, NoIniAtAllFailsToLoad) {
    Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");  // there, but nothing names it
    EXPECT_EQ(CreateBy(FactoryLoader::kHandedOverFirst, true), nullptr);
    EXPECT_EQ(DebugLines(), Lines{kLoadFail});
}

TEST_F(FactoryLoading, PathThatDoesNotFitIsNotCutToAnotherModule) {
    // A DllPath of 261 characters. Read into 260 characters and joined piece by piece with
    // the pieces that do not fit left out, it would name the file `cut`, which exists.
    const std::string cutRel = std::string(120, 'd') + "\\" + std::string(135, 'n');
    // 3 + 120 + 1 + 135 = 259 characters; with "\x" appended, the DllPath is 261. The module is
    // placed at cut, so any shortened path would load it; failure shows the overlong path is
    // refused whole.
    const std::string cut = "F:\\" + cutRel;
    ASSERT_EQ(cut.size(), 259u);
    Write("client\\Vabel.ini",
          "[361]\r\nDLL=VabFact.dll\r\n[DefaultValue]\r\nDllPath=" + cut + "\\x\r\n");
    Place(KDRM_VABFACT_PATH, cutRel);
    EXPECT_EQ(CreateBy(FactoryLoader::kHandedOverFirst, true), nullptr);
    EXPECT_EQ(DebugLines(), Lines{kLoadFail});
}

TEST_F(FactoryLoading, ModuleWithoutCreateComponent) {
    Place(KDRM_NO_ENTRY_MODULE_PATH, "client\\VabFact.dll");
    Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    CreateFactory(nullptr, FactoryLoader::kHandedOverFirst);
    // No factory results, so CreateBy can't find the module. The loader's reference is taken over
    // through the module handle instead.
    Adopt(plat::GetModuleHandle(Win("client\\VabFact.dll").c_str()));
    EXPECT_EQ(GetComponentFactory(), nullptr);
    EXPECT_EQ(DebugLines(), (Lines{kNoEntry, kCreateFail}));
}

TEST_F(FactoryLoading, FactoryComponentRefusedThenGiven) {
    Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
    Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    plat::HMODULE module = Load(Win("client\\VabFact.dll"));
    ASSERT_NE(module, nullptr);
    // Makes the module refuse the next creation of the factory component; the later CreateBy below
    // succeeds with the same module.
    Control(module)->FailCreation(CID_COMPONENT_FACTORY, 1);

    EXPECT_EQ(CreateBy(FactoryLoader::kHandedOverFirst, false), nullptr);
    Adopt(module);  // the failed attempt's reference
    // The factory module's own registry reports the refusal first.
    EXPECT_EQ(DebugLines(), (Lines{u"Vabel[Error]:CreateComponent method return NULL.\n",
                                   u"Vabel[Error]: ComponentID=361 CreatorID=0", kNull361,
                                   kCreateFail}));

    // The same module serves again. loaderLoadsIt is true because this attempt takes another
    // reference of its own.
    EXPECT_EQ(CreateBy(FactoryLoader::kHandedOverFirst, true), module);
    EXPECT_EQ(GetComponentFactory(), Control(module)->GetFactory());
    EXPECT_EQ(DebugLines(), Lines{});
}

TEST_F(FactoryLoading, FactoryIsCreatedOnceForTheModuleLife) {
    Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
    Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    plat::HMODULE module = CreateBy(FactoryLoader::kHandedOverFirst, true);
    ASSERT_NE(module, nullptr);
    IComponentFactory* factory = GetComponentFactory();
    IVabFactControl* control = Control(module);
    EXPECT_EQ(Observed(control, kVabFactFactoryHandedOut).size(), 1u);

    // With a factory already held, rewriting the ini to a missing DLL and calling both loader
    // variants leaves the pointer as it was. The module's count of handed-out factories stays at
    // 1.
    Write("client\\Vabel.ini", "[361]\r\nDLL=Missing.dll\r\n");
    CreateFactory(nullptr, FactoryLoader::kHandedOverFirst);
    CreateFactory(nullptr, FactoryLoader::kLoadedFirst);
    EXPECT_EQ(GetComponentFactory(), factory);
    EXPECT_EQ(Observed(control, kVabFactFactoryHandedOut).size(), 1u) << "no second load";
    EXPECT_EQ(DebugLines(), Lines{});
}

TEST_F(FactoryLoading, CreateComponentFromModule) {
    // A null module gives kNoEntry and no component.
    EXPECT_EQ(CreateComponentFromModule(nullptr, kTestPlainId), nullptr);
    EXPECT_EQ(DebugLines(), Lines{kNoEntry});

    plat::HMODULE client = LoadHost(KDRM_CLIENT_MODULE_PATH);
    ASSERT_NE(client, nullptr);
    IComponent* c = CreateComponentFromModule(client, kTestPlainId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetComponentID(), kTestPlainId);
    // The component's table lives in the client module, so it was built by that module's own
    // creator.
    EXPECT_EQ(ModuleOfObject(c), client);
    c->Release(0);

    EXPECT_EQ(CreateComponentFromModule(client, kTestNullCreatorId), nullptr);
    // Only the last line is checked; any earlier lines come from inside the client module.
    const Lines lines = DebugLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), u"[Vabel_Error] CreateComponent(ComponentId=28675) return null.\n");
}

// With no ini, each smart pointer tries to load the factory again, so two pointers give two
// kLoadFail lines.
TEST_F(FactoryLoading, SmartPointerWithoutAFactoryHoldsNothingAndTheNextTriesAgain) {
    {
        TVabelPtr<IComponent> first(nullptr, kTestPlainId);
        EXPECT_EQ(first.Get(), nullptr);
    }
    TVabelPtr<IComponent> second(nullptr, kTestPlainId);
    EXPECT_EQ(second.Get(), nullptr);
    EXPECT_EQ(DebugLines(), (Lines{kLoadFail, kLoadFail}));
}

// The first smart pointer that needs the factory loads it with its own path, and the factory
// is asked with that same path.
TEST_F(FactoryLoading, FirstSmartPointerLoadsThroughTheRegistryPath) {
    // The ini lies outside the executable directory and is reached only through the path given to
    // SetDLLRegistry.
    Write("conf\\fw.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    Place(KDRM_VABFACT_PATH, "conf\\VabFact.dll");
    SetDLLRegistry(u"F:\\conf\\fw.ini");
    {
        TVabelPtr<IComponentFactory> factory;
        ASSERT_NE(factory.Get(), nullptr);
        plat::HMODULE module = ModuleOfObject(factory.Get());
        Adopt(module);
        EXPECT_EQ(Utf8(plat::GetModuleFileName(module)), "F:\\conf\\VabFact.dll");
        EXPECT_EQ(factory.Get(), GetComponentFactory());

        // The factory module records exactly one creation: the factory component itself, requested
        // with a non-null path equal to the SetDLLRegistry path.
        const auto creates = Observed(Control(module), kVabFactCreate);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(creates[0].componentId, CID_COMPONENT_FACTORY);
        EXPECT_EQ(creates[0].nullPath, 0);
        EXPECT_EQ(Utf8(creates[0].text), "F:\\conf\\fw.ini");
        EXPECT_EQ(factory->GetAutoRelease(), 0);
    }
    EXPECT_EQ(DebugLines(), Lines{});
}

}  // namespace
