// The user settings store (component 4) of the factory module: every record written through
// one store is read back unchanged by a later one; the file is owner-only and written whole;
// a damaged file is kept beside and replaced by the defaults.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "factory_fixture.h"
#include "framework/component_holder.h"
#include "framework/settings_store.h"
#include "framework_fixture.h"

namespace {

// Each test gets a client folder holding the factory module, registered in Vabel.ini under section
// 361. The module is loaded and its handle is given to SetFactoryHandle before any test calls
// NewStore. Every store made is listed in m_stores so it can be released later.
class SettingsStoreTest : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        plat::HMODULE factory = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(factory, nullptr);
        SetFactoryHandle(factory);
    }

    void TearDown() override {
        // Only stores still listed are released here. EndRun empties the list, so a store ended by
        // a test is not released a second time at teardown.
        for (ISettingsStore*& s : m_stores) {
            if (s != nullptr) m_holder.ReleaseChildComponent(&s);
        }
        ClientDirTest::TearDown();
    }

    // A new store, as a new run of the launcher makes one, initialised on "config".
    ISettingsStore* NewStore() {
        // A helper that returns a value cannot use ASSERT, so a failed creation is only EXPECTed
        // here; callers ASSERT_NE on the null this returns.
        ISettingsStore* store = nullptr;
        EXPECT_EQ(m_holder.CreateChildComponent(&store, nullptr), 1);
        if (store == nullptr) return nullptr;
        // The store is listed before Initialize runs, so it is released even if Initialize fails.
        m_stores.push_back(store);
        EXPECT_EQ(store->Initialize(Win("client\\config").c_str()), 1);
        return store;
    }

    // Ends every store made so far (the run is over).
    void EndRun() {
        for (ISettingsStore*& s : m_stores) {
            if (s != nullptr) m_holder.ReleaseChildComponent(&s);
        }
        m_stores.clear();
    }

    // The host path of the settings file, used with stat, chmod, exists and remove, which need the
    // host's form of the path rather than the Win form.
    std::string FileHost() const { return Host("client/config/settings.dat"); }

    CComponentHolder m_holder;
    std::vector<ISettingsStore*> m_stores;
};

// Zero-fills the whole fixed array before copying, so every character after the text is 0. The
// text must be shorter than N for the array to stay terminated.
template <std::size_t N>
void Set(char16_t (&dst)[N], std::u16string_view text) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, text.data(), text.size() * sizeof(char16_t));
}

ProxySettings Proxy(std::int32_t type, std::u16string_view address, std::uint16_t port) {
    // Starting from a value-initialised record leaves every byte that is not set at zero, which
    // the whole-record memcmp in the round-trip test depends on.
    ProxySettings p{};
    p.setFlag = 1;
    p.type = type;
    p.port = port;
    // Every text field is filled, so a round trip that dropped any of them would show up.
    Set(p.address, address);
    Set(p.user, u"player");
    Set(p.password, u"s3cret pass");
    Set(p.domain, u"CORP");
    return p;
}

AccountHistoryEntry Entry(std::u16string_view account) {
    AccountHistoryEntry e{};
    Set(e.account, account);
    return e;
}

TEST_F(SettingsStoreTest, InterfaceKeepsItsSlots) {
    // Each method's slot number is pinned (Initialize at 8 through GetMusicTrackIndex at 22), so
    // callers that rely on this order keep working.
    EXPECT_EQ(SlotOf(&ISettingsStore::Initialize), 8);
    EXPECT_EQ(SlotOf(&ISettingsStore::GetAccountHistory), 9);
    EXPECT_EQ(SlotOf(&ISettingsStore::GetLastAccount), 10);
    EXPECT_EQ(SlotOf(&ISettingsStore::SetLastAccount), 11);
    EXPECT_EQ(SlotOf(&ISettingsStore::GetProxySettings), 12);
    EXPECT_EQ(SlotOf(&ISettingsStore::RemoveRole), 13);
    EXPECT_EQ(SlotOf(&ISettingsStore::AddAccountHistory), 14);
    EXPECT_EQ(SlotOf(&ISettingsStore::SetProxySettings), 15);
    EXPECT_EQ(SlotOf(&ISettingsStore::Reserved16), 16);
    EXPECT_EQ(SlotOf(&ISettingsStore::SaveLoginOptions), 17);
    EXPECT_EQ(SlotOf(&ISettingsStore::GetLoginOptions), 18);
    EXPECT_EQ(SlotOf(&ISettingsStore::SetMusicEnabled), 19);
    EXPECT_EQ(SlotOf(&ISettingsStore::GetMusicEnabled), 20);
    EXPECT_EQ(SlotOf(&ISettingsStore::SetMusicTrackIndex), 21);
    EXPECT_EQ(SlotOf(&ISettingsStore::GetMusicTrackIndex), 22);
}

TEST_F(SettingsStoreTest, WithoutAFileEverythingIsDefaultAndNothingIsWritten) {
    ISettingsStore* store = NewStore();
    ASSERT_NE(store, nullptr);
    ProxySettings proxy;
    // Filling the record with 0x55 first proves that GetProxySettings writes setFlag and the
    // address itself instead of leaving them as they were.
    std::memset(&proxy, 0x55, sizeof proxy);
    EXPECT_EQ(store->GetProxySettings(&proxy), 1);
    EXPECT_EQ(proxy.setFlag, 0);
    EXPECT_EQ(proxy.address[0], u'\0');
    AccountHistory history;
    EXPECT_EQ(store->GetAccountHistory(&history), 1);
    EXPECT_EQ(history.count, 0);
    LoginOptions options;
    EXPECT_EQ(store->GetLoginOptions(&options), 1);
    // The defaults without a file: resolutionIndex -1, music enabled (1), track 0, and an empty
    // last account.
    EXPECT_EQ(options.resolutionIndex, -1);
    EXPECT_EQ(store->GetMusicEnabled(), 1);
    EXPECT_EQ(store->GetMusicTrackIndex(), 0);
    char16_t last[kSettingsTextCount];
    EXPECT_EQ(store->GetLastAccount(last), 1);
    EXPECT_EQ(last[0], u'\0');
    // Reading the defaults must not create the file.
    EXPECT_FALSE(std::filesystem::exists(FileHost()));
}

// Each proxy type, and every other record, comes back unchanged in a later run; the file is
// owner-only, and the run after that (which only reads) leaves its bytes as they were.
TEST_F(SettingsStoreTest, EveryRecordIsReadBackUnchangedByALaterRun) {
    struct Case {
        std::int32_t type;
        const char16_t* address;
        std::uint16_t port;
    };
    // The None case uses an empty address and port 0; the other two types use real addresses and
    // ports.
    const Case cases[] = {{kProxySettingsNone, u"", 0},
                          {kProxySettingsSocks5, u"10.1.2.3", 1080},
                          {kProxySettingsHttp, u"proxy.example", 3128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const ProxySettings proxy = Proxy(c.type, c.address, c.port);
        LoginOptions options{};
        options.rememberAccount = 1;
        options.rememberPassword = 1;
        options.resolutionIndex = 2;
        options.fullScreen = 2;
        Set(options.screenSize, u"1024*768");
        {
            ISettingsStore* store = NewStore();
            ASSERT_NE(store, nullptr);
            ASSERT_EQ(store->SetProxySettings(&proxy), 1);
            ASSERT_EQ(store->SaveLoginOptions(&options), 1);
            AccountHistoryEntry first = Entry(u"10001");
            AccountHistoryEntry second = Entry(u"10002");
            ASSERT_EQ(store->AddAccountHistory(&first), 1);
            ASSERT_EQ(store->AddAccountHistory(&second), 1);
            ASSERT_EQ(store->SetLastAccount(u"10002"), 1);
            ASSERT_EQ(store->SetMusicEnabled(0), 1);
            // The track index differs per case (type + 4), so a value left over from another case
            // would not pass.
            ASSERT_EQ(store->SetMusicTrackIndex(c.type + 4), 1);
            // The store is released before the file is checked, so stat and ReadHost see what is
            // on disk once the run is over.
            EndRun();
        }
        struct stat st {};
        ASSERT_EQ(::stat(FileHost().c_str(), &st), 0);
        // Masking with 0777 keeps only the permission bits, which must be owner read/write only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string written = ReadHost("client/config/settings.dat");

        ISettingsStore* store = NewStore();
        ASSERT_NE(store, nullptr);
        ProxySettings back{};
        ASSERT_EQ(store->GetProxySettings(&back), 1);
        // The comparison covers the whole record, padding and unused characters included. This
        // holds because both records started zeroed.
        EXPECT_EQ(std::memcmp(&back, &proxy, sizeof proxy), 0);
        LoginOptions optionsBack{};
        ASSERT_EQ(store->GetLoginOptions(&optionsBack), 1);
        EXPECT_EQ(std::memcmp(&optionsBack, &options, sizeof options), 0);
        AccountHistory history{};
        ASSERT_EQ(store->GetAccountHistory(&history), 1);
        ASSERT_EQ(history.count, 2);
        // History is newest first: 10002, added second, comes back at index 0.
        EXPECT_EQ(std::u16string(history.entries[0].account), u"10002");
        EXPECT_EQ(std::u16string(history.entries[1].account), u"10001");
        char16_t last[kSettingsTextCount];
        ASSERT_EQ(store->GetLastAccount(last), 1);
        EXPECT_EQ(std::u16string(last), u"10002");
        EXPECT_EQ(store->GetMusicEnabled(), 0);
        EXPECT_EQ(store->GetMusicTrackIndex(), c.type + 4);
        EndRun();
        // The second run only reads, so the file's bytes must be unchanged after it ends.
        EXPECT_EQ(ReadHost("client/config/settings.dat"), written);
        // Removing the file lets the next case start again from the defaults.
        std::filesystem::remove(FileHost());
    }
}

TEST_F(SettingsStoreTest, HistoryKeepsTheNewestTwentyWithoutDuplicatesAndRemovesRoles) {
    ISettingsStore* store = NewStore();
    ASSERT_NE(store, nullptr);
    // Adds accounts 20000 to 20024, five more than fit, so the oldest five (20000 to 20004) drop
    // out.
    for (int i = 0; i < 25; ++i) {
        const std::string n = std::to_string(20000 + i);
        AccountHistoryEntry e = Entry(std::u16string(n.begin(), n.end()));
        ASSERT_EQ(store->AddAccountHistory(&e), 1);
    }
    // Adding 20010 again moves it to the front instead of adding a duplicate. The list becomes
    // 20010, then 20024 down to 20011, then 20009 down to 20005: twenty entries, with 20005 last
    // at index 19.
    AccountHistoryEntry again = Entry(u"20010");
    ASSERT_EQ(store->AddAccountHistory(&again), 1);
    char16_t last[kSettingsTextCount];
    ASSERT_EQ(store->GetLastAccount(last), 1);
    EXPECT_EQ(std::u16string(last), u"20010");  // the account added last is the last account
    AccountHistory history{};
    ASSERT_EQ(store->GetAccountHistory(&history), 1);
    ASSERT_EQ(history.count, kAccountHistoryCapacity);
    EXPECT_EQ(std::u16string(history.entries[0].account), u"20010");
    EXPECT_EQ(std::u16string(history.entries[1].account), u"20024");
    EXPECT_EQ(std::u16string(history.entries[19].account), u"20005");  // 20010 moved up

    // The spaces around the account still match 20024. Its removal shifts 20023 up to index 1 and
    // leaves the last slot empty.
    EXPECT_EQ(store->RemoveRole(u"  20024 "), 1);
    ASSERT_EQ(store->GetAccountHistory(&history), 1);
    ASSERT_EQ(history.count, kAccountHistoryCapacity - 1);
    EXPECT_EQ(std::u16string(history.entries[1].account), u"20023");
    EXPECT_EQ(history.entries[19].account[0], u'\0');
}

TEST_F(SettingsStoreTest, RefusesTextsThatDoNotFitAndKeepsWhatWasStored) {
    ISettingsStore* store = NewStore();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->SetLastAccount(u"kept"), 1);
    // Text of kSettingsTextCount characters leaves no room for the terminator, so it is refused.
    const std::u16string longText(kSettingsTextCount, u'x');
    EXPECT_EQ(store->SetLastAccount(longText.c_str()), 0);
    ProxySettings unterminated = Proxy(kProxySettingsHttp, u"h", 1);
    // A password with no terminator anywhere in its field makes the whole proxy record refused.
    for (char16_t& c : unterminated.password) c = u'p';
    EXPECT_EQ(store->SetProxySettings(&unterminated), 0);
    EXPECT_EQ(store->SetProxySettings(nullptr), 0);
    EXPECT_EQ(store->Reserved16(), 0);
    char16_t last[kSettingsTextCount];
    ASSERT_EQ(store->GetLastAccount(last), 1);
    // None of the refused calls changed what was stored: the last account is still "kept" and the
    // proxy is still unset.
    EXPECT_EQ(std::u16string(last), u"kept");
    ProxySettings proxy{};
    ASSERT_EQ(store->GetProxySettings(&proxy), 1);
    EXPECT_EQ(proxy.setFlag, 0);
}

// A damaged file (each kind of damage) is kept beside under a new name, byte for byte, and
// the settings are the defaults from then on; an older damaged copy is not overwritten.
TEST_F(SettingsStoreTest, DamagedFileIsKeptBesideAndReplacedByDefaults) {
    {
        ISettingsStore* store = NewStore();
        ASSERT_NE(store, nullptr);
        const ProxySettings proxy = Proxy(kProxySettingsHttp, u"127.0.0.1", 8080);
        ASSERT_EQ(store->SetProxySettings(&proxy), 1);
        EndRun();
    }
    const std::string good = ReadHost("client/config/settings.dat");
    std::string flipped = good;
    // Each kind of damage is derived from the good file: a single bit flipped at byte 200, the
    // file cut short by one byte, and a changed count with its checksum left as it was.
    flipped[200] ^= 0x01;
    std::string badCount = good;
    badCount[20 + 8 + 520 + 84 + 1038 + 2] = 21;  // history count, checksum left stale
    const std::string damages[] = {flipped, good.substr(0, good.size() - 1), badCount,
                                   "not settings at all"};
    int copies = 0;
    for (const std::string& damaged : damages) {
        SCOPED_TRACE(copies);
        WriteHost("client/config/settings.dat", damaged);
        // Clears the debug output so that the report found below comes from this store's read.
        plat::ClearDebugOutput();
        ISettingsStore* store = NewStore();
        ASSERT_NE(store, nullptr);
        ProxySettings proxy{};
        ASSERT_EQ(store->GetProxySettings(&proxy), 1);
        EXPECT_EQ(proxy.setFlag, 0);
        EndRun();
        // Earlier copies stay in the folder, so the first is named .damaged and later ones get a
        // number: the fourth pass (copies 3) expects .damaged.3.
        const std::string kept = copies == 0 ? "client/config/settings.dat.damaged"
                                             : "client/config/settings.dat.damaged." +
                                                   std::to_string(copies);
        ASSERT_TRUE(std::filesystem::exists(Host(kept))) << kept;
        EXPECT_EQ(ReadHost(kept), damaged);
        struct stat st {};
        ASSERT_EQ(::stat(Host(kept).c_str(), &st), 0);
        // Masking with 077 checks that the kept copy has no group or other permission bits.
        EXPECT_EQ(st.st_mode & 077, 0u);
        bool reported = false;
        for (const std::u16string& line : DebugLines()) {
            reported |= line.find(u"damaged settings file") != std::u16string::npos;
        }
        EXPECT_TRUE(reported);
        // The defaults replaced it: a later run reads them without another complaint.
        ISettingsStore* later = NewStore();
        ASSERT_NE(later, nullptr);
        // Music enabled (1) is a default, which shows that the defaults replaced the damaged file.
        EXPECT_EQ(later->GetMusicEnabled(), 1);
        EndRun();
        EXPECT_TRUE(DebugLines().empty());
        ++copies;
    }
}

// A settings file that was readable by others becomes owner-only at the next write.
TEST_F(SettingsStoreTest, WideFileBecomesOwnerOnlyOnWrite) {
    ISettingsStore* store = NewStore();
    ASSERT_NE(store, nullptr);
    // This first write creates the file, so chmod has something to widen.
    ASSERT_EQ(store->SetMusicEnabled(1), 1);
    ASSERT_EQ(::chmod(FileHost().c_str(), 0644), 0);
    // The next write rewrites the file, and that brings its mode back to 0600 even though it was
    // 0644.
    ASSERT_EQ(store->SetMusicTrackIndex(3), 1);
    struct stat st {};
    ASSERT_EQ(::stat(FileHost().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store->GetMusicTrackIndex(), 3);
}

}  // namespace
