// Every position a caller names sits where it is called.
#include "layout_fixture.h"

namespace layout_test {
namespace {

// Each expectation pins one member to the slot number SlotOf reports for it. Gaps such as 17 to 23
// are slots this test leaves unchecked, so a member can move within a gap without failing anything
// here.
TEST(LayoutSlots, WindowOperations) {
    EXPECT_EQ(SlotOf(&IUIWindow::LoadLayout), 8);
    EXPECT_EQ(SlotOf(&IUIWindow::LoadSubLayout), 9);
    EXPECT_EQ(SlotOf(&IUIWindow::SetParentWindow), 13);
    EXPECT_EQ(SlotOf(&IUIWindow::Unload), 14);
    EXPECT_EQ(SlotOf(&IUIWindow::RemoveSubLayout), 16);
    EXPECT_EQ(SlotOf(&IUIWindow::GetControlIdByName), 24);
    EXPECT_EQ(SlotOf(&IUIWindow::GetControlIdInContainer), 25);
    EXPECT_EQ(SlotOf(&IUIWindow::GetControl), 26);
    EXPECT_EQ(SlotOf(&IUIWindow::GetRootControlPtr), 27);
    EXPECT_EQ(SlotOf(&IUIWindow::SetFocusControl), 28);
    EXPECT_EQ(SlotOf(&IUIWindow::GetFocusControlId), 29);
    EXPECT_EQ(SlotOf(&IUIWindow::RegisterHandler), 30);
    EXPECT_EQ(SlotOf(&IUIWindow::UnregisterHandler), 31);
    EXPECT_EQ(SlotOf(&IUIWindow::GetProperty), 34);
    EXPECT_EQ(SlotOf(&IUIWindow::DeliverWindowMessage), 37);
    EXPECT_EQ(SlotOf(&IUIWindow::DeliverEvent), 39);
    EXPECT_EQ(SlotOf(&IUIWindow::SetOwnerWindow), 46);
    // The event sink is its own interface and is numbered on its own, so OnControlMessage sits at
    // 1 and not after the window's 46.
    EXPECT_EQ(SlotOf(&IControlEventSink::OnControlMessage), 1);
}

// Control slots are checked apart from the kind interfaces below, whose numbers begin above the
// control's last checked slot.
TEST(LayoutSlots, ControlOperations) {
    EXPECT_EQ(SlotOf(&IUIControl::SetPartner), 9);
    EXPECT_EQ(SlotOf(&IUIControl::SetProperties), 10);
    EXPECT_EQ(SlotOf(&IUIControl::GetParent), 12);
    EXPECT_EQ(SlotOf(&IUIControl::GetControlId), 13);
    EXPECT_EQ(SlotOf(&IUIControl::GetRect), 14);
    EXPECT_EQ(SlotOf(&IUIControl::IsVisible), 15);
    EXPECT_EQ(SlotOf(&IUIControl::SetRect), 20);
    EXPECT_EQ(SlotOf(&IUIControl::Show), 21);
    EXPECT_EQ(SlotOf(&IUIControl::Enable), 22);
    EXPECT_EQ(SlotOf(&IUIControl::SetHover), 23);
    EXPECT_EQ(SlotOf(&IUIControl::SetFocus), 25);
    EXPECT_EQ(SlotOf(&IUIControl::Destroy), 27);
    EXPECT_EQ(SlotOf(&IUIControl::BeginUpdate), 28);
    EXPECT_EQ(SlotOf(&IUIControl::EndUpdate), 29);
    EXPECT_EQ(SlotOf(&IUIControl::Redraw), 30);
    EXPECT_EQ(SlotOf(&IUIControl::GetFirstChild), 33);
    EXPECT_EQ(SlotOf(&IUIControl::GetNextSibling), 35);
    EXPECT_EQ(SlotOf(&IUIControl::GetIntTag), 40);
    EXPECT_EQ(SlotOf(&IUIControl::GetStringTag), 44);
    EXPECT_EQ(SlotOf(&IUIControl::GetName), 45);
    EXPECT_EQ(SlotOf(&IUIControl::GetControlType), 47);
    EXPECT_EQ(SlotOf(&IUIControl::GetWindowHandle), 59);
    // Reserved64 pins the control's last checked slot at 64. Several kinds below (dialog,
    // container, static, edit, check box, picture, progress) put their first checked operation at
    // 65, directly after it.
    EXPECT_EQ(SlotOf(&IUIControl::Reserved64), 64);
}

// Each kind counts upward from the same base, so one number means different operations in
// different kinds. For example, 65 is Create for a dialog, SetText for a static and GetText for an
// edit. One name can also sit at different slots, as SetText does at 65, 66 and 73.
TEST(LayoutSlots, KindOperations) {
    EXPECT_EQ(SlotOf(&IUIDialog::Create), 65);
    EXPECT_EQ(SlotOf(&IUIDialog::Minimize), 66);
    EXPECT_EQ(SlotOf(&IUIDialog::Restore), 68);
    EXPECT_EQ(SlotOf(&IUIDialog::DoModal), 69);
    EXPECT_EQ(SlotOf(&IUIDialog::EndModal), 70);
    EXPECT_EQ(SlotOf(&IUIDialog::SetWindowPos), 73);
    EXPECT_EQ(SlotOf(&IUIContainer::Create), 65);
    EXPECT_EQ(SlotOf(&IUIStatic::SetText), 65);
    EXPECT_EQ(SlotOf(&IUIStatic::GetText), 66);
    EXPECT_EQ(SlotOf(&IUIButton::SetText), 66);
    EXPECT_EQ(SlotOf(&IUIRichText::SetText), 66);
    EXPECT_EQ(SlotOf(&IUIRichText::Clear), 67);
    EXPECT_EQ(SlotOf(&IUIEdit::GetText), 65);
    EXPECT_EQ(SlotOf(&IUIEdit::SetText), 66);
    EXPECT_EQ(SlotOf(&IUIEdit::GetTextLength), 70);
    EXPECT_EQ(SlotOf(&IUIEdit::CopyText), 71);
    EXPECT_EQ(SlotOf(&IUICheckBox::GetCheck), 65);
    EXPECT_EQ(SlotOf(&IUICheckBox::SetCheck), 66);
    EXPECT_EQ(SlotOf(&IUIRadioGroup::GetSelectedId), 67);
    EXPECT_EQ(SlotOf(&IUIRadioGroup::SelectId), 68);
    EXPECT_EQ(SlotOf(&IUINumber::GetValue), 71);
    EXPECT_EQ(SlotOf(&IUINumber::SetValue), 72);
    // A text box's SetText and CopyText sit at 73 and 74, the same pair of numbers the combo box
    // uses below.
    EXPECT_EQ(SlotOf(&IUITextBox::SetText), 73);
    EXPECT_EQ(SlotOf(&IUITextBox::CopyText), 74);
    EXPECT_EQ(SlotOf(&IUIComboBox::AddItem), 67);
    EXPECT_EQ(SlotOf(&IUIComboBox::DeleteItem), 68);
    EXPECT_EQ(SlotOf(&IUIComboBox::RemoveAllItems), 69);
    EXPECT_EQ(SlotOf(&IUIComboBox::GetItemCount), 70);
    EXPECT_EQ(SlotOf(&IUIComboBox::GetCurSel), 71);
    EXPECT_EQ(SlotOf(&IUIComboBox::SetCurSel), 72);
    EXPECT_EQ(SlotOf(&IUIComboBox::SetText), 73);
    EXPECT_EQ(SlotOf(&IUIComboBox::CopyText), 74);
    EXPECT_EQ(SlotOf(&IUIComboBox::GetItemData), 79);
    EXPECT_EQ(SlotOf(&IUIComboBox::GetListControl), 84);
    // The list's numbers differ from the combo box's for operations of the same name. For example,
    // AddItem is 68 here and 67 there, so one kind's numbers cannot stand in for another's.
    EXPECT_EQ(SlotOf(&IUIList::AddItem), 68);
    EXPECT_EQ(SlotOf(&IUIList::RemoveAllItems), 70);
    EXPECT_EQ(SlotOf(&IUIList::GetItemCount), 71);
    EXPECT_EQ(SlotOf(&IUIList::GetCurSel), 72);
    EXPECT_EQ(SlotOf(&IUIList::SetCurSel), 73);
    EXPECT_EQ(SlotOf(&IUIList::CopyItemText), 75);
    EXPECT_EQ(SlotOf(&IUIList::GetItem), 86);
    EXPECT_EQ(SlotOf(&IUIBrowser::Navigate), 70);
    EXPECT_EQ(SlotOf(&IUIBrowser::GetBrowser), 71);
    EXPECT_EQ(SlotOf(&IUIPicture::SetBitmap), 65);
    EXPECT_EQ(SlotOf(&IUIProgress::SetRange), 65);
    EXPECT_EQ(SlotOf(&IUIProgress::SetPos), 67);
    EXPECT_EQ(SlotOf(&IUIProgress::ShowPercent), 75);
    EXPECT_EQ(SlotOf(&IUIKeyboard::ResetKeys), 67);
    // IWebBrowser2 is the Windows SDK interface, and its layout shows the numbers count from zero.
    // Invoke is its seventh method, after IUnknown's three and IDispatch's first three, so it sits
    // at 6. Navigate follows the four methods GoBack to GoSearch at 7 to 10, so it sits at 11.
    EXPECT_EQ(SlotOf(&IWebBrowser2::Invoke), 6);
    EXPECT_EQ(SlotOf(&IWebBrowser2::Navigate), 11);
    EXPECT_EQ(SlotOf(&IWebBrowser2::get_Document), 18);
    EXPECT_EQ(SlotOf(&IWebBrowser2::get_LocationURL), 30);
}

}  // namespace
}  // namespace layout_test
