// The info bridge: answers 0 without a provider, asks the provider by information number,
// masks the bit answers, and gives the provider back exactly once; the slot positions of the
// application's interfaces that other modules call.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/application_component.h"
#include "app_fixture.h"
#include "framework_fixture.h"

namespace app_test {
namespace {

using Asked = std::vector<std::string>;

class InfoBridgeTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // CreateInLibrary hands back a plain component pointer, so the cast relies on the object
        // made for CID_INFO_BRIDGE implementing IInfoBridge. The ASSERT_NE stops the test body
        // from running when creation failed.
        m_bridge = static_cast<IInfoBridge*>(CreateInLibrary(CID_INFO_BRIDGE));
        ASSERT_NE(m_bridge, nullptr);
    }
    void TearDown() override {
        // The null check is needed because GivesEachProviderBackOnce releases the bridge itself
        // and clears m_bridge, so TearDown must not release it a second time.
        if (m_bridge != nullptr) m_bridge->Release(0);
        AppTest::TearDown();
    }
    IInfoBridge* m_bridge = nullptr;
};

TEST_F(InfoBridgeTest, WithoutProviderEverythingIsZeroAndBuffersStay) {
    EXPECT_EQ(m_bridge->GetInfo5(), 0);
    EXPECT_EQ(m_bridge->GetInfo6Bit1(), 0);
    EXPECT_EQ(m_bridge->GetInfo6Bit4(), 0);
    EXPECT_EQ(m_bridge->GetInfo6Bit8(), 0);
    EXPECT_EQ(m_bridge->GetInfo11Bit1(), 0);
    EXPECT_EQ(m_bridge->GetInfo11Bit4(), 0);
    EXPECT_EQ(m_bridge->GetCheckFlags(), 0);
    // The buffer starts as a single 'x'. If any text getter wrote into it, the comparison with
    // u"x" after the four calls would fail.
    char16_t buffer[256] = {u'x', u'\0'};
    EXPECT_EQ(m_bridge->GetText1009(buffer), 0);
    EXPECT_EQ(m_bridge->GetText1010(buffer), 0);
    EXPECT_EQ(m_bridge->GetText1011(buffer), 0);
    EXPECT_EQ(m_bridge->GetText1012(buffer), 0);
    EXPECT_EQ(std::u16string(buffer), u"x");
    // Attach answers 0 for a null provider and 1 for a real one, as the tests below show, so a
    // detach with nothing attached is also 0.
    EXPECT_EQ(m_bridge->Attach(nullptr), 0);
}

TEST_F(InfoBridgeTest, AsksTheProviderAndMasksTheBits) {
    FakeProvider provider;
    provider.info5 = 55;
    // 12 is binary 1100. Masking with 1 gives 0, with 4 gives 4 and with 8 gives 8, which are the
    // three Info6 answers expected below.
    provider.info6 = 12;
    // 5 is binary 101. Masking with 1 gives 1 and with 4 gives 4, which are the two Info11
    // answers.
    provider.info11 = 5;
    provider.checkFlags = 3;
    EXPECT_EQ(m_bridge->Attach(&provider), 1);
    EXPECT_EQ(m_bridge->GetInfo5(), 55);
    EXPECT_EQ(m_bridge->GetInfo6Bit1(), 0);
    EXPECT_EQ(m_bridge->GetInfo6Bit4(), 4);
    EXPECT_EQ(m_bridge->GetInfo6Bit8(), 8);
    EXPECT_EQ(m_bridge->GetInfo11Bit1(), 1);
    EXPECT_EQ(m_bridge->GetInfo11Bit4(), 4);
    EXPECT_EQ(m_bridge->GetCheckFlags(), 3);
    char16_t buffer[256] = {};
    // The answer 8 is the length of u"text1009", the text the fake provider put into the buffer.
    EXPECT_EQ(m_bridge->GetText1009(buffer), 8);
    EXPECT_EQ(std::u16string(buffer), u"text1009");
    EXPECT_EQ(m_bridge->GetText1010(buffer), 8);
    EXPECT_EQ(m_bridge->GetText1011(buffer), 8);
    EXPECT_EQ(m_bridge->GetText1012(buffer), 8);
    // A null buffer answers 0 without reaching the provider. The asked list holds only one "string
    // 1012" entry although GetText1012 was called twice.
    EXPECT_EQ(m_bridge->GetText1012(nullptr), 0);
    // The provider's log is in call order. Each Info6 getter asks "dword 6" again instead of
    // reusing an earlier answer, GetCheckFlags asks value 1003, and the text getters pass capacity
    // 256 for 1009 and 1011 and 128 for 1010 and 1012.
    EXPECT_EQ(provider.asked,
              (Asked{"int 5", "dword 6", "dword 6", "dword 6", "dword 11", "dword 11",
                     "value 1003 0", "string 1009 0 256", "string 1010 0 128",
                     "string 1011 0 256", "string 1012 0 128"}));
    // Attaching alone never gives the provider back; the release count rises only when the
    // provider is detached.
    EXPECT_EQ(provider.released, 0);
    EXPECT_EQ(m_bridge->Attach(nullptr), 0);
    EXPECT_EQ(provider.released, 1);
}

TEST_F(InfoBridgeTest, GivesEachProviderBackOnce) {
    FakeProvider first;
    FakeProvider second;
    EXPECT_EQ(m_bridge->Attach(&first), 1);
    EXPECT_EQ(m_bridge->Attach(&second), 1);  // replaces: the first goes back
    EXPECT_EQ(first.released, 1);
    EXPECT_EQ(m_bridge->Attach(nullptr), 0);
    EXPECT_EQ(second.released, 1);
    // After a detach every getter falls back to the no-provider answer of 0.
    EXPECT_EQ(m_bridge->GetCheckFlags(), 0);

    // Detach by its position, as the host would.
    FakeProvider third;
    EXPECT_EQ(m_bridge->Attach(&third), 1);
    // The slot test pins kInfoBridgeSlotDetach to 20. This call therefore checks that position,
    // not just the named method.
    CallSlot<void>(m_bridge, kInfoBridgeSlotDetach);
    EXPECT_EQ(third.released, 1);
    EXPECT_EQ(m_bridge->GetInfo5(), 0);

    // Releasing the bridge gives the provider back exactly once.
    FakeProvider fourth;
    EXPECT_EQ(m_bridge->Attach(&fourth), 1);
    // The bridge is released here and m_bridge is cleared, so TearDown skips its own release.
    m_bridge->Release(0);
    m_bridge = nullptr;
    EXPECT_EQ(fourth.released, 1);
    // Each of the first three providers still shows exactly one release. None of them was given
    // back a second time by later attaches, detaches or the bridge's destruction.
    EXPECT_EQ(first.released + second.released + third.released, 3);
}

// This test uses the base fixture because the bridge comes from the application rather than from
// CreateInLibrary.
TEST_F(AppTest, ApplicationHandsOutItsBridge) {
    auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
    ASSERT_NE(app, nullptr);
    IInfoBridge* bridge = app->GetInfoBridge();
    ASSERT_NE(bridge, nullptr);
    // The bridge the application hands out reports the same component id as one created directly.
    EXPECT_EQ(bridge->GetComponentID(), CID_INFO_BRIDGE);
    FakeProvider provider;
    EXPECT_EQ(bridge->Attach(&provider), 1);
    // Releasing the application without detaching first is enough: the provider is given back
    // exactly once.
    app->Release(0);
    EXPECT_EQ(provider.released, 1) << "the application's release gives the provider back";
}

// ---- slots -----------------------------------------------------------------------------------

TEST(AppSlots, ApplicationOperationsSitInTheirSlots) {
    // Each expectation pins a method to its table position. Reordering or inserting a virtual in
    // these interfaces fails here, before any caller that goes by position breaks.
    EXPECT_EQ(SlotOf(&IApplication::Run), 8);
    EXPECT_EQ(SlotOf(&IApplication::Quit), 9);
    EXPECT_EQ(SlotOf(&IApplication::GetModule), 10);
    EXPECT_EQ(SlotOf(&IApplication::SetLoginInfo), 11);
    EXPECT_EQ(SlotOf(&IApplication::SetLoginSigInfo), 12);
    EXPECT_EQ(SlotOf(&IApplication::GetLoginSigInfo), 13);
    EXPECT_EQ(SlotOf(&IApplication::GetLoginInfo), 14);
    EXPECT_EQ(SlotOf(&IApplication::GetLoginExtraInfo), 15);
    EXPECT_EQ(SlotOf(&IApplication::GetProxyConfig), 16);
    EXPECT_EQ(SlotOf(&IApplication::SetProxyConfig), 17);
    EXPECT_EQ(SlotOf(&IApplication::GetCommandStrings), 18);
    EXPECT_EQ(SlotOf(&IApplication::IsLoginInfoValid), 19);
    EXPECT_EQ(SlotOf(&IApplication::LaunchProcess), 20);
    EXPECT_EQ(SlotOf(&IApplication::GetInfoBridge), 21);
    EXPECT_EQ(SlotOf(&IApplication::InvokeRunCallback), 22);
    EXPECT_EQ(SlotOf(&IApplication::SetReportSink), 23);
    EXPECT_EQ(SlotOf(&IApplication::GetReportSink), 24);
    EXPECT_EQ(SlotOf(&IApplication::GetLaunchData), 25);
    EXPECT_EQ(SlotOf(&IApplication::GetWorkMode), 26);
    EXPECT_EQ(SlotOf(&IApplication::SetWorkMode), 27);
    // Slots 28 and 29 are checked through the constants that the by-position tests below use.
    static_assert(kApplicationSlotKillLaunchedProcess == 28);
    static_assert(kApplicationSlotGetRegistryPath == 29);
    // This ties the by-position call on kApplicationSlotKillLaunchedProcess to
    // CApplication::Uninitialize's 32-bit return, which that test reads as its answer.
    static_assert(std::is_same_v<decltype(std::declval<CApplication&>().Uninitialize()),
                                 std::int32_t>,
                  "slot 28 answers KillLaunchedProcess' int32");
    // A virtual destructor would take table entries of its own and shift every position checked
    // here.
    static_assert(!std::has_virtual_destructor_v<IApplication>);

    EXPECT_EQ(SlotOf(&IModule::GetModuleType), 8);
    EXPECT_EQ(SlotOf(&IModule::Initialize), 9);
    EXPECT_EQ(SlotOf(&IModule::SetMessageSink), 10);
    EXPECT_EQ(SlotOf(&IModule::OnCommand), 11);
    EXPECT_EQ(SlotOf(&IModule::Stop), 12);
    // Reserved15 sits at 15; slots 13 and 14 are not pinned by name.
    EXPECT_EQ(SlotOf(&IModule::Reserved15), 15);
    // IUpdate's slots continue from 16, right after IModule's last checked slot 15.
    EXPECT_EQ(SlotOf(&IUpdate::SetEventSink), 16);
    EXPECT_EQ(SlotOf(&IUpdate::StartUpdate), 17);
    EXPECT_EQ(SlotOf(&IUpdate::CheckAndUpdateClient), 18);
    EXPECT_EQ(SlotOf(&IUpdate::MergeServerList), 19);
    EXPECT_EQ(SlotOf(&IUpdate::GetUpdateResult), 20);
    EXPECT_EQ(SlotOf(&IUpdate::GetLastErrorCode), 21);
    EXPECT_EQ(SlotOf(&IUpdate::EngineCommand11), 22);
    EXPECT_EQ(SlotOf(&IUpdate::GetPreDownloadManifest), 23);
    EXPECT_EQ(SlotOf(&IUpdate::EngineCommand12), 24);
    EXPECT_EQ(SlotOf(&IUpdate::GetUpdateInfo), 25);
    EXPECT_EQ(SlotOf(&IUpdate::EngineCommand13), 26);
    EXPECT_EQ(SlotOf(&IUpdate::SetSelfUpdateByHost), 27);
    EXPECT_EQ(SlotOf(&IUpdate::GetPreStartedGame), 28);
    EXPECT_EQ(SlotOf(&IUpdate::SetGamePid), 29);
    EXPECT_EQ(SlotOf(&IUpdate::GetGamePid), 30);
    EXPECT_EQ(SlotOf(&IUpdate::OnDownloadRepairEXESuccess), 31);
    EXPECT_EQ(SlotOf(&IUpdate::OnRepairEXEFail), 32);
    EXPECT_EQ(SlotOf(&IUpdate::OnRepairEXEProgress), 33);
    EXPECT_EQ(SlotOf(&IMessageSink::ReceiveMessage), 1);

    EXPECT_EQ(SlotOf(&IInfoBridge::Attach), 8);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetInfo5), 9);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetInfo6Bit1), 10);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetInfo6Bit4), 11);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetInfo6Bit8), 12);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetInfo11Bit1), 13);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetInfo11Bit4), 14);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetCheckFlags), 15);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetText1009), 16);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetText1010), 17);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetText1011), 18);
    EXPECT_EQ(SlotOf(&IInfoBridge::GetText1012), 19);
    // Slots 20 (Detach) and 21 (GetRegistryPath) are called by position below.
    static_assert(kInfoBridgeSlotDetach == 20 && kInfoBridgeSlotGetRegistryPath == 21);

    // Only the provider slots the bridge's getters reach are pinned: int, dword, value and string,
    // matching the asked log entries, plus Release for the give-back.
    EXPECT_EQ(SlotOf(&IInfoProvider::GetInt), 9);
    EXPECT_EQ(SlotOf(&IInfoProvider::GetDword), 10);
    EXPECT_EQ(SlotOf(&IInfoProvider::GetValue), 14);
    EXPECT_EQ(SlotOf(&IInfoProvider::GetString), 17);
    EXPECT_EQ(SlotOf(&IInfoProvider::Release), 18);
}

// A caller that goes by position hands slot 17 a 128-character buffer and slot 18 a
// 256-character one: the bridge must ask the provider for no more than that.
TEST_F(InfoBridgeTest, TextsByPositionAskForTheirCapacities) {
    FakeProvider provider;
    ASSERT_EQ(m_bridge->Attach(&provider), 1);
    // The expected log shows that these constants are the capacities 128 and 256 the bridge passes
    // for texts 1010 and 1011.
    char16_t small[kInfoText1010Count] = {};
    char16_t large[kInfoText1011Count] = {};
    // The cast makes the argument exactly char16_t*, so CallSlot forwards a pointer instead of an
    // array type.
    EXPECT_EQ(CallSlot<std::int32_t>(m_bridge, 17, static_cast<char16_t*>(small)), 8);
    EXPECT_EQ(std::u16string(small), u"text1010");
    EXPECT_EQ(CallSlot<std::int32_t>(m_bridge, 18, static_cast<char16_t*>(large)), 8);
    EXPECT_EQ(std::u16string(large), u"text1011");
    EXPECT_EQ(provider.asked, (Asked{"string 1010 0 128", "string 1011 0 256"}));
    // The provider is detached before the local provider goes out of scope.
    m_bridge->Attach(nullptr);
}

// Slot 21 of the bridge and slot 29 of the application: the template's GetRegistryPath.
TEST_F(AppTest, RegistryPathByPosition) {
    auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
    ASSERT_NE(app, nullptr);
    IInfoBridge* bridge = app->GetInfoBridge();
    ASSERT_NE(bridge, nullptr);
    char16_t path[260] = {};
    // With a null first argument, the application and the bridge fill the same default path. With
    // a given path, the bridge copies that path back unchanged.
    CallSlot<void>(app, kApplicationSlotGetRegistryPath, static_cast<const char16_t*>(nullptr),
                   static_cast<char16_t*>(path), std::int32_t{260});
    EXPECT_EQ(std::u16string(path), u"F:\\client\\Vabel.ini");
    char16_t given[260] = {};
    CallSlot<void>(bridge, kInfoBridgeSlotGetRegistryPath, u"C:\\other.ini",
                   static_cast<char16_t*>(given), std::int32_t{260});
    EXPECT_EQ(std::u16string(given), u"C:\\other.ini");
    char16_t bridgePath[260] = {};
    CallSlot<void>(bridge, kInfoBridgeSlotGetRegistryPath, static_cast<const char16_t*>(nullptr),
                   static_cast<char16_t*>(bridgePath), std::int32_t{260});
    EXPECT_EQ(std::u16string(bridgePath), u"F:\\client\\Vabel.ini");
    app->Release(0);
}

// The release hook of the application ends the companion: called by position on a live
// application, it answers whether a companion was held.
TEST_F(AppTest, KillLaunchedProcessByPosition) {
    // The steps file gives the companion a long sleep, so it is still running when the kill is
    // asked for.
    Write("client\\companion.exe.steps", "--sleep 60000\n");
    WriteConfig("", "", "[LaunchProcess]\r\nLaunchFile=companion.exe\r\nLaunchKill=1\r\n");
    auto* app = static_cast<IApplication*>(CreateInLibrary(CID_APPLICATION));
    ASSERT_NE(app, nullptr);
    app->LaunchProcess(1);  // not its time
    // Nothing has been started yet, so the kill answers 0.
    EXPECT_EQ(CallSlot<std::int32_t>(app, kApplicationSlotKillLaunchedProcess), 0);
    app->LaunchProcess(0);
    // WaitForRecord waits until the launched companion has left its record and yields its pid.
    const kdrm_test::ToolRecord companion = WaitForRecord("companion.exe");
    // With a companion held, the kill answers 1, and the process then goes away.
    EXPECT_EQ(CallSlot<std::int32_t>(app, kApplicationSlotKillLaunchedProcess), 1);
    EXPECT_TRUE(WaitGone(companion.pid));
    app->Release(0);
}

}  // namespace
}  // namespace app_test
