// The slot positions other modules call the main frame's interfaces and its components by.

#include <gtest/gtest.h>

#include <type_traits>

#include "app/main_frame.h"
#include "app/sound_manager.h"
#include "slot_of.h"

namespace {

// The test gathers the slot of every IMainFrame method in declaration order and expects each array
// position to equal its slot, so Initialize is slot 0 and RefreshBrowser is slot 33. Moving,
// adding or removing a method shifts every later slot, and the first shifted slot fails here.
TEST(MainFrameSlots, IMainFrameHasItsThirtyFourSlotsInOrder) {
    const int slots[] = {
        SlotOf(&IMainFrame::Initialize),         SlotOf(&IMainFrame::EnableNavigation),
        SlotOf(&IMainFrame::EnableCloseButton),  SlotOf(&IMainFrame::Uninitialize),
        SlotOf(&IMainFrame::GetUIWindow),        SlotOf(&IMainFrame::ShowMainWindow),
        SlotOf(&IMainFrame::HideMainWindow),     SlotOf(&IMainFrame::EnableControl),
        SlotOf(&IMainFrame::BringToFront),       SlotOf(&IMainFrame::BringWindowToFront),
        SlotOf(&IMainFrame::RecreateTrayIcon),   SlotOf(&IMainFrame::SetTrayState),
        SlotOf(&IMainFrame::PlaceControl),       SlotOf(&IMainFrame::SetControlUrl),
        SlotOf(&IMainFrame::SaveWebDialogState), SlotOf(&IMainFrame::GetWebDialogState),
        SlotOf(&IMainFrame::SetProxyButton2),    SlotOf(&IMainFrame::SetProxyButton3),
        SlotOf(&IMainFrame::SetFrameValueA),     SlotOf(&IMainFrame::SetRoleList),
        SlotOf(&IMainFrame::SetRoleView),        SlotOf(&IMainFrame::RemoveSelectedRole),
        SlotOf(&IMainFrame::SetMusicCheckBox2),  SlotOf(&IMainFrame::SetMusicCheckBox3),
        SlotOf(&IMainFrame::SetMusicCheckBox4),  SlotOf(&IMainFrame::SetVersionText),
        SlotOf(&IMainFrame::SetHighVersionText), SlotOf(&IMainFrame::WatchControl),
        SlotOf(&IMainFrame::GetWatchFlag),       SlotOf(&IMainFrame::SetFrameValueB),
        SlotOf(&IMainFrame::SetFrameValueC),     SlotOf(&IMainFrame::AddCloseListener),
        SlotOf(&IMainFrame::RemoveCloseListener), SlotOf(&IMainFrame::RefreshBrowser),
    };
    // This is an ASSERT and comes first so that the loop below, which has 34 written into it,
    // never reads past the array when an entry is dropped.
    ASSERT_EQ(std::size(slots), 34u);
    // The streamed index names the failing position, for example "slot 5" when ShowMainWindow is
    // no longer sixth.
    for (int i = 0; i < 34; ++i) EXPECT_EQ(slots[i], i) << "slot " << i;
}

// Each sink and the listener starts at slot 0. On ITraySink slot 2 is not checked, so only slots
// 0, 1 and 3 through 7 are pinned.
TEST(MainFrameSlots, SinksAndListener) {
    EXPECT_EQ(SlotOf(&ICloseListener::OnMainFrameClose), 0);
    EXPECT_EQ(SlotOf(&ITraySink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&ITraySink::OnTray1), 1);
    EXPECT_EQ(SlotOf(&ITraySink::OnTray3), 3);
    EXPECT_EQ(SlotOf(&ITraySink::OnTrayClick), 4);
    EXPECT_EQ(SlotOf(&ITraySink::OnTrayRClick), 5);
    EXPECT_EQ(SlotOf(&ITraySink::OnTrayDbClk), 6);
    EXPECT_EQ(SlotOf(&ITraySink::OnTray7), 7);
    EXPECT_EQ(SlotOf(&IWindowMessageSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IWindowMessageSink::OnWindowMessage), 1);
}

// This uses the same scheme as IMainFrame, here for fifteen ISoundManager slots. Reserved12 and
// Reserved13 are listed so that Stop is proven to sit at slot 14.
TEST(MainFrameSlots, TheSoundManagerHasItsFifteenSlotsInOrder) {
    const int slots[] = {
        SlotOf(&ISoundManager::GetVersion),      SlotOf(&ISoundManager::IsPlaying),
        SlotOf(&ISoundManager::SetPaused),       SlotOf(&ISoundManager::IsPaused),
        SlotOf(&ISoundManager::SetVolume),       SlotOf(&ISoundManager::GetVolume),
        SlotOf(&ISoundManager::PlayCount),       SlotOf(&ISoundManager::Destroy),
        SlotOf(&ISoundManager::CurrentTrack),    SlotOf(&ISoundManager::SetMasterVolume),
        SlotOf(&ISoundManager::Play),            SlotOf(&ISoundManager::NextTrack),
        SlotOf(&ISoundManager::Reserved12),      SlotOf(&ISoundManager::Reserved13),
        SlotOf(&ISoundManager::Stop),
    };
    ASSERT_EQ(std::size(slots), 15u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(slots[i], i) << "slot " << i;
    // The ones the main frame calls.
    static_assert(std::is_same_v<decltype(&ISoundManager::SetPaused),
                                 std::int32_t (ISoundManager::*)(std::int32_t, std::int32_t)>);
    // These checks pin the parameter types as well as the positions, because a caller through a
    // slot depends on the exact signature. SetVolume, for example, must take a float as its second
    // argument.
    static_assert(std::is_same_v<decltype(&ISoundManager::SetVolume),
                                 std::int32_t (ISoundManager::*)(std::int32_t, float)>);
    static_assert(std::is_same_v<decltype(&ISoundManager::Play),
                                 std::int32_t (ISoundManager::*)(const char**, std::int32_t,
                                                                 const SoundPlayParams*)>);
    // The interface declares no virtual destructor, so no destructor entries sit among the fifteen
    // counted slots.
    static_assert(!std::has_virtual_destructor_v<ISoundManager>);
}

// Only the slots the main frame uses are checked. The lowest checked slot on each component is 8,
// and ITrayIcon leaves gaps (10 to 14, 16, 18, 20, 21) that this test does not constrain.
TEST(MainFrameSlots, ComponentsTheMainFrameCalls) {
    EXPECT_EQ(SlotOf(&ITrayIcon::Create), 8);
    EXPECT_EQ(SlotOf(&ITrayIcon::SetIcon), 9);
    EXPECT_EQ(SlotOf(&ITrayIcon::SetSmallIcon), 15);
    EXPECT_EQ(SlotOf(&ITrayIcon::Remove), 17);
    EXPECT_EQ(SlotOf(&ITrayIcon::Show), 19);
    EXPECT_EQ(SlotOf(&ITrayIcon::SetState), 22);
    EXPECT_EQ(SlotOf(&IMessageWindow::Create), 8);
    EXPECT_EQ(SlotOf(&IImageProperty::Begin), 8);
    EXPECT_EQ(SlotOf(&IImageProperty::End), 9);
    EXPECT_EQ(SlotOf(&IImageProperty::AddImage), 10);
}

}  // namespace
