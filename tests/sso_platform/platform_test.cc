// "SSOPlatform.dll" through its COM interfaces: slots, reference counts, typed gets,
// registrations and their keys, the account store in the owner-only state file, answers
// through the registering thread's loop, cancellation and the journal.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "slot_of.h"
#include "sso_fixture.h"
#include "sso_state_seal.h"
#include "sso_value.h"

namespace kdrm_test {
namespace {

using SSOPlatformTest = SSOPlatformFixture;

// Checks each named operation's position in its interface's vtable, counted by SlotOf. Callers
// reach methods by these positions, so moving a declaration would break them.
TEST(SSOPlatformSlots, OperationsSitAtTheirPositions) {
    EXPECT_EQ(SlotOf(&ISSOPlatform::Initialize), 8);
    EXPECT_EQ(SlotOf(&ISSOPlatform::GetAccountList), 10);
    EXPECT_EQ(SlotOf(&ISSOPlatform::RegisterApp), 13);
    EXPECT_EQ(SlotOf(&ISSOPlatform::UnRegisterApp), 14);
    EXPECT_EQ(SlotOf(&ISSOPlatform::GetApp), 15);
    EXPECT_EQ(SlotOf(&ISSOPlatform::CreateData), 18);
    EXPECT_EQ(SlotOf(&ISSOPlatform::CreateArray), 20);
    EXPECT_EQ(SlotOf(&ISSOApp::RequestServiceTicket), 8);
    EXPECT_EQ(SlotOf(&ISSOApp::CancelLogin), 9);
    EXPECT_EQ(SlotOf(&ISSOApp::LogoutAccount), 10);
    EXPECT_EQ(SlotOf(&ISSOApp::EnterVerifyCode), 11);
    EXPECT_EQ(SlotOf(&ISSOApp::RenewVerifyPic), 13);
    EXPECT_EQ(SlotOf(&ISSOApp::PasswordGuard), 15);
    EXPECT_EQ(SlotOf(&ISSOApp::GetAccountStore), 17);
    EXPECT_EQ(SlotOf(&ISSOData::GetBool), 7);
    EXPECT_EQ(SlotOf(&ISSOData::GetByte), 8);
    EXPECT_EQ(SlotOf(&ISSOData::GetDword), 12);
    EXPECT_EQ(SlotOf(&ISSOData::GetInt), 13);
    EXPECT_EQ(SlotOf(&ISSOData::GetString), 14);
    EXPECT_EQ(SlotOf(&ISSOData::GetBuffer), 15);
    EXPECT_EQ(SlotOf(&ISSOData::PutBool), 29);
    EXPECT_EQ(SlotOf(&ISSOData::PutByte), 30);
    EXPECT_EQ(SlotOf(&ISSOData::PutWord), 32);
    EXPECT_EQ(SlotOf(&ISSOData::PutDword), 34);
    EXPECT_EQ(SlotOf(&ISSOData::PutString), 36);
    EXPECT_EQ(SlotOf(&ISSOData::PutBuffer), 37);
    EXPECT_EQ(SlotOf(&ISSOData::PutData), 40);
    EXPECT_EQ(SlotOf(&ISSOData::PutArray), 42);
    EXPECT_EQ(SlotOf(&ISSOData::LoadFromBuffer), 45);
    EXPECT_EQ(SlotOf(&ISSOData::GetData), 47);
    EXPECT_EQ(SlotOf(&ISSOData::GetArray), 48);
    EXPECT_EQ(SlotOf(&ISSOBuffer::GetNativeBuf), 12);
    EXPECT_EQ(SlotOf(&ISSOBuffer::GetSize), 13);
    EXPECT_EQ(SlotOf(&ISSOBuffer::SetData), 14);
    EXPECT_EQ(SlotOf(&ISSOBuffer::Append), 20);
    EXPECT_EQ(SlotOf(&ISSOArray::GetString), 14);
    EXPECT_EQ(SlotOf(&ISSOArray::GetCount), 22);
    EXPECT_EQ(SlotOf(&ISSOArray::Add), 37);
    EXPECT_EQ(SlotOf(&ISSOArray::Insert), 53);
    EXPECT_EQ(SlotOf(&ISSOArray::RemoveAt), 60);
    EXPECT_EQ(SlotOf(&ISSOArray::GetItem), 62);
    EXPECT_EQ(SlotOf(&ISSOAccountStore::GetList), 18);
    EXPECT_EQ(SlotOf(&ISSOAccountStore::SetList), 20);
    EXPECT_EQ(SlotOf(&ISSOAccountStore::SetData), 24);
    EXPECT_EQ(SlotOf(&ISSOAccountStore::GetData), 25);
}

// Only the platform interface can be made through the class factory. An unsupported interface,
// aggregation, or an interface ID used as a class ID are each refused, and the live platform count
// stays at its baseline.
TEST_F(SSOPlatformTest, FactoryGivesOnlyThePlatformInterface) {
    plat::ComPtr<plat::IClassFactory> factory;
    ASSERT_EQ(plat::LoadClassObject(module_, kClsidSSOPlatform, plat::IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.Put())),
              plat::S_OK);
    // out starts as its own address, a non-null marker, so the next check proves the failed call
    // set it to null.
    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidSSOData, &out), plat::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(factory.Get(), kIidSSOPlatform, &out),
              plat::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(plat::LoadClassObject(module_, kIidSSOPlatform, plat::IID_IClassFactory, &out),
              plat::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(control_->GetLiveCount(SSOObjectKind::kPlatform), baseline_[0]);
}

TEST_F(SSOPlatformTest, ValueObjectsCountReferencesAndAnswerTypedGets) {
    // Built without initialising, which is enough for the value objects tested here.
    auto platform = MakePlatform(false);
    ASSERT_TRUE(platform);
    plat::ComPtr<ISSOData> data;
    ASSERT_EQ(platform->CreateData(data.Put()), plat::S_OK);
    // The ComPtr already holds one reference, so AddRef reports 2 and Release brings it back to 1.
    EXPECT_EQ(data->AddRef(), 2u);
    EXPECT_EQ(data->Release(), 1u);
    // One new data object is alive on top of the fixture's baseline for that kind.
    EXPECT_EQ(control_->GetLiveCount(SSOObjectKind::kData), baseline_[2] + 1);
    // Unnamed slots answer E_NOTIMPL.
    EXPECT_EQ(CallSlot<plat::HRESULT>(data.Get(), 9), plat::E_NOTIMPL);
    EXPECT_EQ(CallSlot<plat::HRESULT>(platform.Get(), 9), plat::E_NOTIMPL);

    ASSERT_EQ(data->PutDword(u"dwValue", 7), plat::S_OK);
    ASSERT_EQ(data->PutWord(u"wPort", 8080), plat::S_OK);
    ASSERT_EQ(data->PutString(u"strText", u"abc"), plat::S_OK);
    // Each out value is preset to 99 (or a marker) and must stay on failure.
    std::int32_t b = 99;
    std::uint8_t u8 = 99;
    std::uint32_t u32 = 99;
    std::int32_t i32 = 99;
    // Each get below fails on a type mismatch, a missing name or a null name. Here a dword is read
    // as a bool, a word as a byte, and a dword as a signed int.
    EXPECT_EQ(data->GetBool(u"dwValue", &b), plat::E_INVALIDARG);
    EXPECT_EQ(data->GetByte(u"wPort", &u8), plat::E_INVALIDARG);
    EXPECT_EQ(data->GetInt(u"dwValue", &i32), plat::E_INVALIDARG);
    EXPECT_EQ(data->GetDword(u"missing", &u32), plat::E_INVALIDARG);
    EXPECT_EQ(data->GetDword(nullptr, &u32), plat::E_INVALIDARG);
    EXPECT_EQ(b, 99);
    EXPECT_EQ(u8, 99);
    EXPECT_EQ(u32, 99u);
    EXPECT_EQ(i32, 99);
    plat::BSTR text = nullptr;
    EXPECT_EQ(data->GetString(u"dwValue", &text), plat::E_INVALIDARG);
    EXPECT_EQ(text, nullptr);
    ISSOBuffer* buffer = nullptr;
    EXPECT_EQ(data->GetBuffer(u"strText", &buffer), plat::E_INVALIDARG);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(data->GetDword(u"dwValue", &u32), plat::S_OK);
    EXPECT_EQ(u32, 7u);
    ASSERT_EQ(data->GetString(u"strText", &text), plat::S_OK);
    EXPECT_EQ(std::u16string(text), u"abc");
    // The BSTR's stored length is 3, matching the text.
    EXPECT_EQ(plat::SysStringLen(text), 3u);
    plat::SysFreeString(text);

    // Records put into records are copies.
    plat::ComPtr<ISSOData> outer;
    ASSERT_EQ(platform->CreateData(outer.Put()), plat::S_OK);
    ASSERT_EQ(outer->PutData(u"inner", data.Get()), plat::S_OK);
    // Changing data after it was put into outer leaves the nested copy at 7.
    ASSERT_EQ(data->PutDword(u"dwValue", 8), plat::S_OK);
    plat::ComPtr<ISSOData> copy;
    ASSERT_EQ(outer->GetData(u"inner", copy.Put()), plat::S_OK);
    ASSERT_EQ(copy->GetDword(u"dwValue", &u32), plat::S_OK);
    EXPECT_EQ(u32, 7u);
}

TEST_F(SSOPlatformTest, ArraysAndBuffers) {
    auto platform = MakePlatform(false);
    plat::ComPtr<ISSOArray> array;
    ASSERT_EQ(platform->CreateArray(array.Put()), plat::S_OK);
    for (std::uint32_t i = 0; i < 3; ++i) {
        plat::ComPtr<ISSOData> item;
        ASSERT_EQ(platform->CreateData(item.Put()), plat::S_OK);
        item->PutDword(u"dwAccoutUin", 100 + i);
        // Items 100 and 101 are appended and item 102 is inserted at the front, so the order is
        // 102, 100, 101.
        ASSERT_EQ(i == 2 ? array->Insert(0, item.Get()) : array->Add(item.Get()), plat::S_OK);
    }
    std::uint32_t count = 0;
    ASSERT_EQ(array->GetCount(&count), plat::S_OK);
    EXPECT_EQ(count, 3u);
    std::uint32_t order[3] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        plat::ComPtr<ISSOData> item;
        ASSERT_EQ(array->GetItem(i, item.Put()), plat::S_OK);
        item->GetDword(u"dwAccoutUin", &order[i]);
    }
    EXPECT_EQ(order[0], 102u);
    EXPECT_EQ(order[1], 100u);
    EXPECT_EQ(order[2], 101u);
    // Index 3 is out of range for three items. After one is removed only two remain, so index 2 is
    // out of range too. A null item is refused with E_POINTER, and GetString on an entry that is a
    // record is refused.
    EXPECT_EQ(array->RemoveAt(3), plat::E_INVALIDARG);
    EXPECT_EQ(array->RemoveAt(0), plat::S_OK);
    ISSOData* none = nullptr;
    EXPECT_EQ(array->GetItem(2, &none), plat::E_INVALIDARG);
    EXPECT_EQ(array->Insert(3, nullptr), plat::E_POINTER);
    plat::BSTR text = nullptr;
    EXPECT_EQ(array->GetString(0, &text), plat::E_INVALIDARG);

    plat::ComPtr<ISSOBuffer> buffer;
    ASSERT_EQ(platform->CreateBuffer(buffer.Put()), plat::S_OK);
    // bytes starts as its own address, so a null result proves an empty buffer hands back null.
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&bytes);
    ASSERT_EQ(buffer->GetNativeBuf(&bytes), plat::S_OK);
    EXPECT_EQ(bytes, nullptr);
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // SetData stores "ab" and Append adds "c", so the buffer then holds "abc".
    ASSERT_EQ(buffer->SetData(abc, 2), plat::S_OK);
    ASSERT_EQ(buffer->Append(abc + 2, 1, 0), plat::S_OK);
    std::uint32_t size = 0;
    ASSERT_EQ(buffer->GetSize(&size), plat::S_OK);
    ASSERT_EQ(buffer->GetNativeBuf(&bytes), plat::S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "abc");
    EXPECT_EQ(buffer->Append(nullptr, 1, 0), plat::E_POINTER);
}

TEST_F(SSOPlatformTest, LoadFromBufferIsAllOrNothing) {
    auto platform = MakePlatform(false);
    plat::ComPtr<ISSOData> data;
    ASSERT_EQ(platform->CreateData(data.Put()), plat::S_OK);
    data->PutDword(u"dwKept", 1);
    sso::Record record;
    record.Put(u"dwNew", sso::Value::U32(2));
    std::string good;
    ASSERT_TRUE(sso::Encode(record, &good));
    plat::ComPtr<ISSOBuffer> buffer;
    ASSERT_EQ(platform->CreateBuffer(buffer.Put()), plat::S_OK);
    // One trailing byte after a valid encoding makes the whole buffer invalid.
    const std::string bad = good + "x";
    buffer->SetData(reinterpret_cast<const std::uint8_t*>(bad.data()),
                    static_cast<std::uint32_t>(bad.size()));
    // A failed load leaves the record as it was: dwKept is still there and dwNew was not added.
    EXPECT_EQ(data->LoadFromBuffer(buffer.Get()), plat::E_INVALIDARG);
    std::uint32_t value = 0;
    EXPECT_EQ(data->GetDword(u"dwKept", &value), plat::S_OK);
    EXPECT_EQ(data->GetDword(u"dwNew", &value), plat::E_INVALIDARG);
    buffer->SetData(reinterpret_cast<const std::uint8_t*>(good.data()),
                    static_cast<std::uint32_t>(good.size()));
    // A successful load replaces the record's contents, so dwKept is gone.
    EXPECT_EQ(data->LoadFromBuffer(buffer.Get()), plat::S_OK);
    EXPECT_EQ(data->GetDword(u"dwKept", &value), plat::E_INVALIDARG);
    EXPECT_EQ(data->GetDword(u"dwNew", &value), plat::S_OK);
    EXPECT_EQ(value, 2u);
}

TEST_F(SSOPlatformTest, RegistrationsHaveFreshHandlesAndKeys) {
    auto platform = MakePlatform();
    ASSERT_TRUE(platform);
    const Registration first = Register(platform.Get());
    const Registration second = Register(platform.Get());
    EXPECT_NE(first.handle, second.handle);
    // Each key is 32 characters, and no two registrations share a handle or a key.
    EXPECT_EQ(first.key.size(), 32u);
    EXPECT_NE(first.key, second.key);

    plat::ComPtr<ISSOApp> app;
    // A wrong key or a null key is denied, and the out pointer stays empty.
    EXPECT_EQ(platform->GetApp(first.handle, second.key.c_str(), app.Put()), plat::E_ACCESSDENIED);
    EXPECT_FALSE(app);
    EXPECT_EQ(platform->GetApp(first.handle, nullptr, app.Put()), plat::E_ACCESSDENIED);
    ASSERT_EQ(platform->GetApp(first.handle, first.key.c_str(), app.Put()), plat::S_OK);

    EXPECT_EQ(platform->UnRegisterApp(first.handle, first.key.c_str()), plat::S_OK);
    // Unregistering a second time with the same pair is denied.
    EXPECT_EQ(platform->UnRegisterApp(first.handle, first.key.c_str()), plat::E_ACCESSDENIED);
    // The old pair is refused by every operation, also through an app object made before.
    plat::ComPtr<ISSOApp> gone;
    EXPECT_EQ(platform->GetApp(first.handle, first.key.c_str(), gone.Put()), plat::E_ACCESSDENIED);
    EXPECT_EQ(app->RequestServiceTicket(first.handle, first.key.c_str(), 26, u"10001", 2, nullptr,
                                        nullptr),
              plat::E_ACCESSDENIED);
    plat::ComPtr<ISSOAccountStore> store;
    EXPECT_EQ(app->GetAccountStore(first.handle, first.key.c_str(), store.Put()),
              plat::E_ACCESSDENIED);
    EXPECT_EQ(platform->UnRegisterApp(second.handle, second.key.c_str()), plat::S_OK);

    // Not initialised: nothing registers.
    auto fresh = MakePlatform(false);
    plat::ComPtr<ISSOData> out;
    // On a platform that was never initialised, RegisterApp fails with E_UNEXPECTED before
    // registering anything.
    EXPECT_EQ(fresh->RegisterApp(1, u"x", window_, 256, nullptr, out.Put()), plat::E_UNEXPECTED);
    // The journal never shows a key.
    EXPECT_EQ(Journal().find(std::string(first.key.begin(), first.key.end())), std::string::npos);
}

TEST_F(SSOPlatformTest, InjectedFailuresFailOneCall) {
    auto platform = MakePlatform(false);
    // FailNext fails only the next call of that name with the given result; the call after it runs
    // normally.
    control_->FailNext("Initialize", plat::E_FAIL);
    EXPECT_EQ(platform->Initialize(0, 0), plat::E_FAIL);
    EXPECT_EQ(platform->Initialize(0, 0), plat::S_OK);
    control_->FailNext("CreateData", plat::E_OUTOFMEMORY);
    ISSOData* data = nullptr;
    // A failed CreateData leaves the out pointer null.
    EXPECT_EQ(platform->CreateData(&data), plat::E_OUTOFMEMORY);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(Journal().find("Initialize -> injected failure"), std::string::npos);
}

TEST_F(SSOPlatformTest, AccountStoreLivesInAnOwnerOnlyStateFile) {
    {
        auto platform = MakePlatform();
        const Registration reg = Register(platform.Get());
        plat::ComPtr<ISSOApp> app;
        ASSERT_EQ(platform->GetApp(reg.handle, reg.key.c_str(), app.Put()), plat::S_OK);
        plat::ComPtr<ISSOAccountStore> store;
        ASSERT_EQ(app->GetAccountStore(reg.handle, reg.key.c_str(), store.Put()), plat::S_OK);
        plat::ComPtr<ISSOArray> list;
        // Nothing has been stored yet for these two arguments, so GetList fails.
        EXPECT_EQ(store->GetList(3, 26, list.Put()), plat::E_FAIL);  // none yet
        ASSERT_EQ(platform->CreateArray(list.Put()), plat::S_OK);
        plat::ComPtr<ISSOData> entry;
        platform->CreateData(entry.Put());
        entry->PutString(u"strAccountValue", u"10001");
        entry->PutDword(u"dwAccoutUin", 10001);
        list->Add(entry.Get());
        ASSERT_EQ(store->SetList(3, 26, list.Get()), plat::S_OK);
        plat::ComPtr<ISSOData> service;
        platform->CreateData(service.Put());
        service->PutDword(u"dwServiceTGTPriority", 1500);
        ASSERT_EQ(store->SetData(2, 26, service.Get()), plat::S_OK);
        // The same record is accepted with first argument 2 and refused with 3.
        EXPECT_EQ(store->SetData(3, 26, service.Get()), plat::E_INVALIDARG);
        platform->UnRegisterApp(reg.handle, reg.key.c_str());
    }
    const std::string state = root_.Host("appdata/KdrmSSO/SSOState.dat");
    struct stat info{};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    // The state file is readable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second platform object (as after a restart) reads it back.
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    plat::ComPtr<ISSOApp> app;
    ASSERT_EQ(platform->GetApp(reg.handle, reg.key.c_str(), app.Put()), plat::S_OK);
    plat::ComPtr<ISSOAccountStore> store;
    ASSERT_EQ(app->GetAccountStore(reg.handle, reg.key.c_str(), store.Put()), plat::S_OK);
    plat::ComPtr<ISSOArray> list;
    ASSERT_EQ(store->GetList(3, 26, list.Put()), plat::S_OK);
    std::uint32_t count = 0;
    list->GetCount(&count);
    EXPECT_EQ(count, 1u);
    plat::ComPtr<ISSOData> service;
    ASSERT_EQ(store->GetData(2, 26, service.Put()), plat::S_OK);
    std::uint32_t priority = 0;
    service->GetDword(u"dwServiceTGTPriority", &priority);
    EXPECT_EQ(priority, 1500u);
    // A list is stored for 26 only, so asking for 27 fails.
    EXPECT_EQ(store->GetList(3, 27, list.Put()), plat::E_FAIL);

    // Sealed with this user's key; a file in the clear, as older builds left it, is read and
    // sealed on its first reading.
    const auto contents = [&state] {
        std::ifstream in(state, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(sso::IsSealed(contents()));
    std::string plain, why;
    // Unseals the file with this user's key and writes it back in the clear. The next GetList must
    // read it, return the list, and seal it again.
    ASSERT_TRUE(sso::Unseal(contents(), &plain, &why)) << why;
    std::ofstream(state, std::ios::binary | std::ios::trunc) << plain;
    ASSERT_EQ(store->GetList(3, 26, list.Put()), plat::S_OK);
    list->GetCount(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(sso::IsSealed(contents()));
    EXPECT_NE(Journal().find("was in the clear; sealed"), std::string::npos);
    // The file sealed again still reads back.
    ASSERT_EQ(store->GetList(3, 26, list.Put()), plat::S_OK);

    // A damaged file is refused and never overwritten.
    std::ofstream(state, std::ios::binary) << "SSO1garbage";
    EXPECT_EQ(store->GetList(3, 26, list.Put()), plat::E_FAIL);
    plat::ComPtr<ISSOArray> empty;
    platform->CreateArray(empty.Put());
    // Writes are refused too, so the damaged file survives; the comparison below checks it byte
    // for byte.
    EXPECT_EQ(store->SetList(3, 26, empty.Get()), plat::E_FAIL);
    std::ifstream in(state, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "SSO1garbage");
    EXPECT_NE(Journal().find("is damaged"), std::string::npos);
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

TEST_F(SSOPlatformTest, AnswersComeThroughTheLoopNeverInsideTheCall) {
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    plat::ComPtr<ISSOApp> app;
    ASSERT_EQ(platform->GetApp(reg.handle, reg.key.c_str(), app.Put()), plat::S_OK);
    plat::ComPtr<ISSOBuffer> digest;
    platform->CreateBuffer(digest.Put());
    const std::uint8_t sixteen[16] = {1, 2, 3};
    digest->SetData(sixteen, 16);

    // Bad arguments are refused at once, nothing queued.
    EXPECT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, u"", 2, digest.Get(),
                                        nullptr),
              plat::E_INVALIDARG);
    EXPECT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, nullptr, 2, digest.Get(),
                                        nullptr),
              plat::E_INVALIDARG);

    // Without a server the request fails with a network failure, delivered later.
    ASSERT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, u"10001", 2,
                                        digest.Get(), nullptr),
              plat::S_OK);
    // The call returns before any answer; the answer arrives only when the loop is pumped.
    EXPECT_TRUE(Events().empty());
    ASSERT_TRUE(PumpUntil([] { return !Events().empty(); }));
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].kind, kSSOEventTicket);
    sso::Record answer;
    ASSERT_TRUE(sso::Decode(Events()[0].payload, &answer));
    bool succeeded = true;
    sso::GetBool(answer, u"bSSO_Result_bSucceed", &succeeded);
    EXPECT_FALSE(succeeded);
    std::uint32_t uin = 0, service = 0;
    sso::GetU32(answer, u"dwSSO_Account_dwAccountUin", &uin);
    sso::GetU32(answer, u"dwSSO_In_Params_dwInServiceID", &service);
    EXPECT_EQ(uin, 10001u);
    EXPECT_EQ(service, 26u);
    const sso::Value* type = answer.Find(u"nSSO_Result_nErrorType");
    ASSERT_NE(type, nullptr);
    // No server is configured in this fixture, so the answer is error type 1, the network failure.
    EXPECT_EQ(type->number, 1u);

    // The journal names the request with the credential masked.
    const std::string journal = Journal();
    // The journal names the credential only by type and size, never by its bytes.
    EXPECT_NE(journal.find("RequestServiceTicket service=26 account=\"10001\" type=2 "
                           "credential=buffer(16)"),
              std::string::npos)
        << journal;
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

TEST_F(SSOPlatformTest, NothingOfACancelledOrUnregisteredRequestIsDelivered) {
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    plat::ComPtr<ISSOApp> app;
    ASSERT_EQ(platform->GetApp(reg.handle, reg.key.c_str(), app.Put()), plat::S_OK);
    ASSERT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, u"10001", 2, nullptr,
                                        nullptr),
              plat::S_OK);
    // The cancelled request for 10001 must not deliver anything.
    ASSERT_EQ(app->CancelLogin(reg.handle, reg.key.c_str(), 26, u"10001"), plat::S_OK);
    // A request of another account goes on and marks the end of the worker's queue.
    ASSERT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, u"10002", 2, nullptr,
                                        nullptr),
              plat::S_OK);
    // The 10002 answer is queued after any 10001 answer, so one more pump drains the queue;
    // exactly one event means 10001 delivered nothing.
    ASSERT_TRUE(PumpUntil([] { return !Events().empty(); }));
    Pump();
    ASSERT_EQ(Events().size(), 1u);
    sso::Record answer;
    ASSERT_TRUE(sso::Decode(Events()[0].payload, &answer));
    std::uint32_t uin = 0;
    sso::GetU32(answer, u"dwSSO_Account_dwAccountUin", &uin);
    EXPECT_EQ(uin, 10002u) << Journal();
    Events().clear();

    // Unregistering right after queuing the 10003 request must drop its answer.
    ASSERT_EQ(app->RequestServiceTicket(reg.handle, reg.key.c_str(), 26, u"10003", 2, nullptr,
                                        nullptr),
              plat::S_OK);
    ASSERT_EQ(platform->UnRegisterApp(reg.handle, reg.key.c_str()), plat::S_OK);
    // A control delivery to a live registration shows the loop is served after it.
    const Registration other = Register(platform.Get());
    const std::uint8_t raw[] = {1, 2};
    // DeliverRaw returns 1 here, and the raw bytes arrive unchanged as event kind 6530. Because it
    // is the only event, the dropped request's answer never came.
    EXPECT_EQ(control_->DeliverRaw(other.handle, 6530, raw, 2), 1);
    ASSERT_TRUE(PumpUntil([] { return !Events().empty(); }));
    Pump();
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].kind, 6530u);
    EXPECT_EQ(Events()[0].payload, std::string("\x01\x02", 2));
    platform->UnRegisterApp(other.handle, other.key.c_str());
}

TEST_F(SSOPlatformTest, ControlPostsAccountsChanged) {
    auto platform = MakePlatform();
    const Registration reg = Register(platform.Get());
    // The accounts-changed message is posted to the registration and reaches it through the pumped
    // loop.
    EXPECT_EQ(control_->PostAccountsChanged(), 1);
    ASSERT_TRUE(PumpUntil([] { return !Events().empty(); }));
    EXPECT_EQ(Events()[0].kind, kSSOMessageAccountsChanged);
    platform->UnRegisterApp(reg.handle, reg.key.c_str());
}

}  // namespace
}  // namespace kdrm_test
