// The account contract: every position another module calls, and the records' layouts.

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "account/account_contract.h"
#include "account/account_impl.h"
#include "slot_of.h"
#include "login/login_core.h"

namespace {

// Pins the byte layout of the two records other modules share. The text fields of LoginProxyInfo
// start 520 bytes apart (4, 524, 1044, 1564), and 1564 + 520 = 2084 is the whole record.
// AccountEntry is two 520-byte halves: displayName at 520, size 1040. Reordering or resizing a
// field moves these numbers and breaks callers built against the old layout.
TEST(AccountContract, RecordsHaveTheirSizesAndOffsets) {
    EXPECT_EQ(sizeof(AccountEntry), 1040u);
    EXPECT_EQ(offsetof(AccountEntry, displayName), 520u);
    EXPECT_EQ(sizeof(LoginProxyInfo), 2084u);
    EXPECT_EQ(offsetof(LoginProxyInfo, wProxy_Port), 2u);
    EXPECT_EQ(offsetof(LoginProxyInfo, strProxy_Addr), 4u);
    EXPECT_EQ(offsetof(LoginProxyInfo, strProxy_UserName), 524u);
    EXPECT_EQ(offsetof(LoginProxyInfo, strProxy_Password), 1044u);
    EXPECT_EQ(offsetof(LoginProxyInfo, strProxy_Domain), 1564u);
    // Both records must stay trivially copyable, because callers copy them bytewise, as Entry in
    // the core tests does with memcpy.
    static_assert(std::is_trivially_copyable_v<AccountEntry>);
    static_assert(std::is_trivially_copyable_v<LoginProxyInfo>);
}

// Sinks are called by position across modules. With no virtual destructor there are no destructor
// entries in the table, so GetVersion stays at position 0 and each event keeps its number.
TEST(AccountContract, SinkPositions) {
    static_assert(!std::has_virtual_destructor_v<IAccountEventSink>);
    static_assert(!std::has_virtual_destructor_v<ILoginEventSink>);
    EXPECT_EQ(SlotOf(&IAccountEventSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnLoginSuccess), 1);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnLoginFail), 2);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnVerifyPicture), 3);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnMatrixPicture), 4);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnPasswordGuardMethods), 5);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnPasswordGuardFail), 6);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnSavedAccounts), 7);
    EXPECT_EQ(SlotOf(&IAccountEventSink::OnNewPicVerify), 8);
    EXPECT_EQ(SlotOf(&ILoginEventSink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&ILoginEventSink::OnLoginSuccess), 1);
    // Tying the last event to kSignInSinkSlotCount - 1 keeps the count constant in step with the
    // interface when an event is added.
    EXPECT_EQ(SlotOf(&ILoginEventSink::OnNewPicVerify), kSignInSinkSlotCount - 1);
}

// sizeof equal to one pointer means IAccount holds only its table pointer and no data, so a bare
// interface pointer is all another module needs.
TEST(AccountContract, AccountPositions) {
    static_assert(!std::has_virtual_destructor_v<IAccount>);
    static_assert(sizeof(IAccount) == sizeof(void*));
    EXPECT_EQ(SlotOf(&IAccount::GetComponentID), 0);
    EXPECT_EQ(SlotOf(&IAccount::Reserved7), 7);
    EXPECT_EQ(SlotOf(&IAccount::Initialize), 8);
    EXPECT_EQ(SlotOf(&IAccount::SetEventSink), 9);
    EXPECT_EQ(SlotOf(&IAccount::VerifyAccount), 10);
    EXPECT_EQ(SlotOf(&IAccount::EnterVerify), 11);
    EXPECT_EQ(SlotOf(&IAccount::RenewVerifyPic), 12);
    EXPECT_EQ(SlotOf(&IAccount::SetProxyInfo), 13);
    EXPECT_EQ(SlotOf(&IAccount::AnswerPasswordGuard), 14);
    EXPECT_EQ(SlotOf(&IAccount::CancelLoglin), 15);
    EXPECT_EQ(SlotOf(&IAccount::BeginAutoLogin), 16);
    EXPECT_EQ(SlotOf(&IAccount::ResetLogin), 17);
    EXPECT_EQ(SlotOf(&IAccount::GetPGMobileInfo), 18);
    EXPECT_EQ(SlotOf(&IAccount::AnswerPasswordGuardItems), 19);
    EXPECT_EQ(SlotOf(&IAccount::AnswerPasswordGuardList), 20);
    EXPECT_EQ(SlotOf(&IAccount::GetPGCoorContent), 21);
    EXPECT_EQ(SlotOf(&IAccount::GetPGServerTime), 22);
    EXPECT_EQ(SlotOf(&IAccount::GetPasswordGuardItem), 23);
    EXPECT_EQ(SlotOf(&IAccount::HasSavedPassword), 24);
    EXPECT_EQ(SlotOf(&IAccount::DeleteSavedAccount), 25);
    EXPECT_EQ(SlotOf(&IAccount::verify_by_web_pict), 26);
    // An account on the account base: the release hook, the registry path, the message sink
    // and the "Empty" message follow, the last of the contract's positions.
    using AccountBase = TAccountImpl<CID_AP_ACCOUNT>;
    // The account base's own calls continue directly after verify_by_web_pict at 26. These checks
    // tie each base method to its named constant.
    EXPECT_EQ(SlotOf(&AccountBase::Uninitialize), kAccountSlotShutdown);
    EXPECT_EQ(SlotOf(&AccountBase::GetRegistryPath), kAccountSlotGetRegistryPath);
    EXPECT_EQ(SlotOf(&AccountBase::SetMessageSink), kAccountSlotSetMessageSink);
    EXPECT_EQ(SlotOf(&AccountBase::PostEmptyMessage), kAccountSlotPostEmptyMessage);
    // The static_assert fixes the constants themselves at 27 to 30, with 31 as the count, so
    // changing a constant fails the build rather than silently moving a position.
    static_assert(kAccountSlotShutdown == 27 && kAccountSlotGetRegistryPath == 28 &&
                  kAccountSlotSetMessageSink == 29 && kAccountSlotPostEmptyMessage == 30 &&
                  kAccountSlotCount == 31);
}

// ILogin's calls are checked from position 8 on. The reserved entries at 13, 15 and 16 keep later
// calls such as SetEventSink at 17 from shifting.
TEST(AccountContract, LoginPositions) {
    static_assert(!std::has_virtual_destructor_v<ILogin>);
    static_assert(sizeof(ILogin) == sizeof(void*));
    EXPECT_EQ(SlotOf(&ILogin::GetModuleType), 8);
    EXPECT_EQ(SlotOf(&ILogin::Initialize), 9);
    EXPECT_EQ(SlotOf(&ILogin::SetMessageSink), 10);
    EXPECT_EQ(SlotOf(&ILogin::OnCommand), 11);
    EXPECT_EQ(SlotOf(&ILogin::Stop), 12);
    EXPECT_EQ(SlotOf(&ILogin::Reserved13), 13);
    EXPECT_EQ(SlotOf(&ILogin::Reserved15), 15);
    EXPECT_EQ(SlotOf(&ILogin::Reserved16), 16);
    EXPECT_EQ(SlotOf(&ILogin::SetEventSink), 17);
    EXPECT_EQ(SlotOf(&ILogin::InitLoginAPI), 18);
    EXPECT_EQ(SlotOf(&ILogin::VerifyAccount), 19);
    EXPECT_EQ(SlotOf(&ILogin::EnterVerify), 20);
    EXPECT_EQ(SlotOf(&ILogin::RenewVerifyPic), 21);
    EXPECT_EQ(SlotOf(&ILogin::SetProxyInfo), 22);
    EXPECT_EQ(SlotOf(&ILogin::AnswerPasswordGuard), 23);
    EXPECT_EQ(SlotOf(&ILogin::CancelLoglin), 24);
    EXPECT_EQ(SlotOf(&ILogin::BeginAutoLogin), 25);
    EXPECT_EQ(SlotOf(&ILogin::ResetLogin), 26);
    EXPECT_EQ(SlotOf(&ILogin::GetPGMobileInfo), 27);
    EXPECT_EQ(SlotOf(&ILogin::AnswerPasswordGuardItems), 28);
    EXPECT_EQ(SlotOf(&ILogin::AnswerPasswordGuardList), 29);
    EXPECT_EQ(SlotOf(&ILogin::GetPGCoorContent), 30);
    EXPECT_EQ(SlotOf(&ILogin::GetPGServerTime), 31);
    EXPECT_EQ(SlotOf(&ILogin::GetPasswordGuardItem), 32);
    EXPECT_EQ(SlotOf(&ILogin::HasSavedPassword), 33);
    EXPECT_EQ(SlotOf(&ILogin::DeleteSavedAccount), 34);
    EXPECT_EQ(SlotOf(&ILogin::MarkTime), 35);
    EXPECT_EQ(SlotOf(&ILogin::ReportElapsed), 36);
    EXPECT_EQ(SlotOf(&ILogin::Report), 37);
    EXPECT_EQ(SlotOf(&ILogin::verify_by_web_pict), 38);
    // CLogin's own Uninitialize and GetRegistryPath must land exactly on the positions the login
    // contract names, since other modules reach them by number.
    EXPECT_EQ(SlotOf(&CLogin::Uninitialize), kLoginSlotUninitialize);
    EXPECT_EQ(SlotOf(&CLogin::GetRegistryPath), kLoginSlotGetRegistryPath);
}

}  // namespace
