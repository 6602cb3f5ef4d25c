// CCheckcore in a temporary client directory (F:\client, the game one level up in F:\) with
// the factory module's MD5 component and configuration store.

#include "update/check_client.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check_core_test.h"
#include "factory_fixture.h"
#include "fake_component.h"
#include "fake_update.h"
#include "framework/config_access.h"
#include "framework/download_manager.h"
#include "framework/file_hash.h"
#include "framework/log_client.h"
#include "framework/text_file.h"
#include "framework/vabel_ptr.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "plat/window.h"
#include "recording_log.h"
#include "slot_of.h"
#include "update/check_list.h"
#include "update/download_url.h"
#include "update/file_check.h"
#include "vabfact/hash.h"

namespace {

using kdrm_test::FakeUpdate;
using kdrm_test::Hex;
using kdrm_test::RecordingLog;

// The list's address carries an explicit port, so every accepted set that Use makes also passes
// through the port part of the address check.
constexpr char16_t kListUrl[] = u"http://updates.example:8080/game/check.lst";
// Its file name, repair.exe, is accepted while the configuration names no tool.
// TheRepairToolNameComesFromTheConfiguration shows that a configured name replaces it.
constexpr char16_t kRepairUrl[] = u"http://updates.example/tools/repair.exe";
// Thirty-two zero digits make a well-formed MD5 text, for calls where SetParams only looks at the
// digest's form and no file is compared against it.
constexpr char16_t kZeroMd5[] = u"00000000000000000000000000000000";

// Each test starts with the factory module copied into the client folder and loaded, a recording
// log, the shared check component in m_check, and an MD5 component of its own for the expected
// digests.
class CheckClientTest : public kdrm_test::CheckCoreTest {
protected:
    // Each step depends on the one before it. The module must be placed and registered in
    // Vabel.ini before Load, and its handle set before the component and the MD5 smart pointer are
    // made.
    void SetUp() override {
        CheckCoreTest::SetUp();
        // Swapped in first, so every line the component logs while it is created or used lands in
        // m_log. TearDown prints m_log when a test fails, and Logged searches it.
        ExchangeLogService(&m_log);
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        // Loads the copy in the client folder, the one Vabel.ini names, rather than the build's
        // own file.
        m_factoryModule = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_factoryModule, nullptr);
        SetFactoryHandle(m_factoryModule);
        // The hash control comes from an exported getter. Without it the fixture can neither read
        // which files were hashed nor check in TearDown that no MD5 component is left live.
        auto get = reinterpret_cast<PFN_VabFactHashControl>(
            plat::GetProcAddress(m_factoryModule, kVabFactHashControlExport));
        ASSERT_NE(get, nullptr);
        m_hashes = get();
        m_hashes->SetRecordFiles(1);  // these tests read which files were hashed, and where
        // An empty [checkclient] section, so every test starts from the defaults. Tests that need
        // workers or a tool name rewrite the whole file.
        WriteConfig("");
        // OneSharedInstanceSeenThroughEverySmartPointer shows that CreateCheckcore hands back the
        // same instance each time. It is cast to the client interface the tests call.
        m_check = static_cast<ICheckClient*>(CreateCheckcore());
        ASSERT_NE(m_check, nullptr);
        // The fixture's own MD5 component gives Md5Of its digests. It is reset in TearDown before
        // the live count is checked, so it is not counted there.
        m_md5 = std::make_unique<TVabelPtr<IFileHash>>();
        ASSERT_NE(m_md5->Get(), nullptr);
    }

    // Before asking whether any component is still live, TearDown releases every holder the
    // fixture controls: its own MD5 first, then the components the factory keeps for sharing.
    void TearDown() override {
        // The log is printed only for failing tests, one failure line per logged line, so a
        // passing run stays quiet.
        if (HasFailure()) {
            for (const auto& line : m_log.lines) ADD_FAILURE() << Utf8(line);
        }
        m_md5.reset();
        // After the shared components are dropped, GetLiveCount counts only MD5 components that
        // something else still holds.
        if (IComponentFactory* factory = GetComponentFactory()) factory->ReleaseSharedComponents();
        if (m_hashes != nullptr) {
            EXPECT_EQ(m_hashes->GetLiveCount(), 0);
        }
        // Unhooked before the base fixture tears down, because m_log is destroyed with this
        // fixture.
        ExchangeLogService(nullptr);
        CheckCoreTest::TearDown();
    }

    // Replaces the whole configuration file, so each call drops the settings of the previous one.
    // The body's lines need CRLF endings like the section header.
    void WriteConfig(const std::string& checkclient) {
        Write("client\\config\\commonconfig.cfg", "[checkclient]\r\n" + checkclient);
    }

    // Hashes the bytes in memory with the fixture's component and returns Hex's text of the
    // digest. Tests splice that text into list lines and replace it as 32 characters.
    std::string Md5Of(const std::string& bytes) {
        std::uint8_t digest[kFileHashDigestBytes];
        (*m_md5)->Hash(digest, bytes.data(), static_cast<std::int32_t>(bytes.size()));
        return Hex(digest);
    }

    // The same digest in UTF-16, the form SetParams takes.
    std::u16string Md5Text(const std::string& bytes) { return U16(Md5Of(bytes)); }

    // The factory module's file hash observations since the last clear.
    std::vector<VabFactHashObservation> FileHashes() const {
        // Only kHashFile events are kept, so in-memory hashes such as Md5Of calls are left out. An
        // observation that cannot be read fails the test, and the loop goes on to the next one.
        std::vector<VabFactHashObservation> out;
        for (std::int32_t i = 0; i < m_hashes->GetObservationCount(); ++i) {
            VabFactHashObservation o{};
            const bool got = m_hashes->GetObservation(i, &o) != 0;
            EXPECT_TRUE(got) << "observation " << i;
            if (got && o.event == kHashFile) out.push_back(o);
        }
        return out;
    }

    // A substring search over every recorded line. A test can match a line's fixed part while its
    // tail, a path or a digest, varies.
    bool Logged(const std::u16string& part) const {
        for (const auto& line : m_log.lines) {
            if (line.find(part) != std::u16string::npos) return true;
        }
        return false;
    }

    // Looks at the host path behind the test's relative name.
    bool Exists(std::string_view rel) const { return std::filesystem::exists(Host(rel)); }

    // A check list and its files in F:\ (the game folder); returns the list's MD5 text.
    std::u16string WriteList(const std::string& body) {
        // The list always goes to check.lst in the game folder, the name at the end of kListUrl.
        // The returned digest is what Use hands on when the list is meant to be accepted.
        Write("check.lst", body);
        return Md5Text(body);
    }

    // SetParams with a list of this body; the repair tool's MD5 is that of repairBytes.
    std::int32_t Use(std::int32_t flags, const std::u16string& listMd5,
                     const std::string& repairBytes = "tool") {
        // The list and repair addresses are fixed. Only the flags, the list's digest and the bytes
        // whose MD5 the repair tool must have vary. The result is SetParams' own answer.
        return m_check->SetParams(flags, kListUrl, listMd5.c_str(), kRepairUrl,
                                  Md5Text(repairBytes).c_str());
    }

    // Keeps a text for entries that point into it, for the fixture's life.
    std::u16string_view Kept(std::u16string text) {
        // A deque keeps its existing elements in place when one is appended, so views into earlier
        // texts, even short ones held inside the string object, stay valid for the fixture's life.
        m_kept.push_back(std::move(text));
        return m_kept.back();
    }

    RecordingLog m_log;
    std::deque<std::u16string> m_kept;
    // Kept so the module stays loaded while the component and the hash control it hands out are in
    // use.
    plat::HMODULE m_factoryModule = nullptr;
    IVabFactHashControl* m_hashes = nullptr;
    // Holds no reference of its own. It points at the shared instance, which outlives smart
    // pointers to it (see OneSharedInstanceSeenThroughEverySmartPointer).
    ICheckClient* m_check = nullptr;
    std::unique_ptr<TVabelPtr<IFileHash>> m_md5;
};

// ---- parameters ----------------------------------------------------------------------------

struct ParamsCase {
    const char* name;
    std::int32_t flags;
    std::u16string listUrl;
    std::u16string listMd5;
    std::u16string repairUrl;
    std::u16string repairMd5;
    // The answer SetParams must give for the five texts: 1 when accepted, 0 when refused.
    std::int32_t result;
};

// gtest calls this to print a parameter, so a failing instance shows the case's name rather than
// its raw bytes.
void PrintTo(const ParamsCase& c, std::ostream* out) { *out << c.name; }

std::vector<ParamsCase> ParamsCases() {
    // Mixed-case hex of the right length. The digest cases derive short, long, non-hex, prefixed
    // and padded texts from it.
    const std::u16string md5 = u"0123456789abcdef0123456789ABCDEF";
    const std::u16string list = kListUrl;
    const std::u16string tool = kRepairUrl;
    const std::u16string longUrl = u"http://h/" + std::u16string(255 - 9 - 4, u'a') + u".lst";
    // Digest room is counted with its blanks: 32 digits plus 95 blanks make 127 and are accepted,
    // while 96 blanks make 128 and are refused. With flag 2 the repair address must end in
    // repair.exe, and both address names are taken after the last backslash, so "a\..\..\x" and
    // "t/..\repair.exe" pass.
    return {
        {"Accepted", 3, list, md5, tool, md5, 1},
        {"FlagsZero", 0, list, md5, tool, md5, 0},
        {"ListUrlOf255Fits", 1, longUrl, md5, tool, md5, 1},
        {"ListUrlOf256DoesNotFit", 1, longUrl + u"x", md5, tool, md5, 0},
        {"Md5WithBlanksAround", 1, list, u"  " + md5 + u"  ", tool, md5, 1},
        {"Md5Of127WithBlanks", 1, list, md5 + std::u16string(95, u' '), tool, md5, 1},
        {"Md5Of128DoesNotFit", 1, list, md5 + std::u16string(96, u' '), tool, md5, 0},
        {"Md5Short", 1, list, md5.substr(1), tool, md5, 0},
        {"Md5Long", 1, list, md5 + u"0", tool, md5, 0},
        {"Md5NotHex", 1, list, md5.substr(1) + u"g", tool, md5, 0},
        {"Md5WithPrefix", 1, list, u"0x" + md5, tool, md5, 0},
        {"RepairMd5Blank", 1, list, md5, tool, u"   ", 0},
        {"SchemeInCapitals", 1, u"HTTP://h:81/a/check.lst", md5, u"Http://h/Repair.EXE", md5, 1},
        {"Https", 1, u"https://h/a/check.lst", md5, tool, md5, 0},
        {"NoScheme", 1, u"h/a/check.lst", md5, tool, md5, 0},
        {"NoHost", 1, u"http:///check.lst", md5, tool, md5, 0},
        {"NoSlashAfterHost", 1, u"http://check.lst", md5, tool, md5, 0},
        {"PortOutOfRange", 1, u"http://h:70000/check.lst", md5, tool, md5, 0},
        {"ListNameClimbs", 1, u"http://h/a/..", md5, tool, md5, 0},
        {"ListNameEmpty", 1, u"http://h/a/", md5, tool, md5, 0},
        {"ListNameWithColon", 1, u"http://h/a/c:check.lst", md5, tool, md5, 0},
        {"ListNameWithControl", 1, u"http://h/a/che\x01ck.lst", md5, tool, md5, 0},
        {"ListNameAfterTheLastBackslash", 1, u"http://h/a\\..\\..\\x", md5, tool, md5, 1},
        {"RepairIsAnotherFile", 2, list, md5, u"http://h/tools/game.exe", md5, 0},
        {"RepairNameAfterTheLastBackslash", 2, list, md5, u"http://h/t/..\\repair.exe", md5, 1},
    };
}

// Runs the shared fixture once per ParamsCase.
class CheckClientParams : public CheckClientTest,
                          public ::testing::WithParamInterface<ParamsCase> {};

TEST_P(CheckClientParams, StoresOnlyWhatItAccepts) {
    const ParamsCase& c = GetParam();
    // A first accepted set whose repair tool is present and intact.
    Write("client\\repair.exe", "tool");
    // The first set uses flag 2 and the intact tool written just above, so CheckRepairEXE answers
    // 1 for as long as that set stands.
    ASSERT_EQ(Use(2, Md5Text("list")), 1);
    // Every case changes all five texts at once. Only a case's result tells whether any of them
    // was stored.
    EXPECT_EQ(m_check->SetParams(c.flags, c.listUrl.c_str(), c.listMd5.c_str(),
                                 c.repairUrl.c_str(), c.repairMd5.c_str()),
              c.result);
    // A refused call leaves the stored values as they were. The old repair digest still matches
    // the tool, so CheckRepairEXE answers 1 and leaves the file in place.
    if (c.result == 0) {
        // Nothing changed: the first set's repair MD5 still holds.
        EXPECT_EQ(m_check->CheckRepairEXE(), 1);
        EXPECT_TRUE(Exists("client\\repair.exe"));
    } else {
        // No accepted case gives the MD5 of "tool" as its repair digest, so once the new set is
        // stored the same file no longer matches.
        EXPECT_EQ(m_check->CheckRepairEXE(), 0) << "the new repair MD5 is used";
    }
}

// Each instance is named by its case's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Table, CheckClientParams, ::testing::ValuesIn(ParamsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// SetParams checks the addresses without the split's log lines: those come when an address
// is used (the repair tool's download).
TEST_F(CheckClientTest, TheAddressesAreCheckedWithoutLogLines) {
    // Cleared so that only lines from this test's own calls are searched.
    m_log.Clear();
    ASSERT_EQ(Use(3, Md5Text("list")), 1);
    EXPECT_FALSE(Logged(u"SplitDownloadUrlString"));
    // An https list address is refused. The refusal is logged in the component's own words, not
    // through the split's lines.
    EXPECT_EQ(m_check->SetParams(1, u"https://h/check.lst", kZeroMd5, kRepairUrl, kZeroMd5), 0);
    EXPECT_FALSE(Logged(u"SplitDownloadUrlString"));
    EXPECT_TRUE(Logged(u"refused: an address is not http with a host"));
}

TEST_F(CheckClientTest, NullTextsAreRefused) {
    // A null list address and a null repair digest are each refused before anything else is looked
    // at.
    EXPECT_EQ(m_check->SetParams(1, nullptr, kZeroMd5, kRepairUrl, kZeroMd5), 0);
    EXPECT_EQ(m_check->SetParams(1, kListUrl, kZeroMd5, kRepairUrl, nullptr), 0);
}

TEST_F(CheckClientTest, TheRepairToolNameComesFromTheConfiguration) {
    // With checktoolname set, the repair address must end in that name. repair.exe is then refused
    // and fix.EXE accepted, so the name comparison ignores case.
    WriteConfig("checktoolname=Fix.exe\r\n");
    EXPECT_EQ(m_check->SetParams(2, kListUrl, kZeroMd5, kRepairUrl, kZeroMd5), 0);
    EXPECT_EQ(m_check->SetParams(2, kListUrl, kZeroMd5, u"http://h/t/fix.EXE", kZeroMd5), 1);
}

TEST_F(CheckClientTest, OneSharedInstanceSeenThroughEverySmartPointer) {
    // A second CreateCheckcore gives the very instance SetUp got.
    EXPECT_EQ(static_cast<IComponent*>(m_check), CreateCheckcore());
    Write("client\\repair.exe", "tool");
    {
        // A client smart pointer reaches the same instance. Ending its scope must not end the
        // instance, since the second pointer below still finds the parameters set through this
        // one.
        TVabelPtr<ICheckClient> first;
        ASSERT_EQ(first.Get(), m_check);
        ASSERT_EQ(first->SetParams(2, kListUrl, Md5Text("list").c_str(), kRepairUrl,
                                   Md5Text("tool").c_str()),
                  1);
    }
    TVabelPtr<ICheckClient> second;
    ASSERT_EQ(second.Get(), m_check) << "the first pointer's end did not end the instance";
    // The tool written above matches the digest set through the first pointer, so CheckRepairEXE
    // answers 1.
    EXPECT_EQ(second->CheckRepairEXE(), 1);
    // Pins the position SlotOf reports for each method in its interface's table. Moving or adding
    // a declaration before these methods changes a slot and fails here.
    EXPECT_EQ(SlotOf(&ICheckClient::SetUpdate), 8);
    EXPECT_EQ(SlotOf(&ICheckClient::SetParams), 9);
    EXPECT_EQ(SlotOf(&ICheckClient::Check), 10);
    EXPECT_EQ(SlotOf(&ICheckClient::CheckAutoListFile), 11);
    EXPECT_EQ(SlotOf(&ICheckClient::CheckRepairEXE), 12);
    EXPECT_EQ(SlotOf(&ICheckClient::DownloadRepairEXE), 13);
    EXPECT_EQ(SlotOf(&CCheckcore::Uninitialize), kCheckClientSlotReleaseDownloaders);
    EXPECT_EQ(SlotOf(&IFileHash::Hash), 8);
    EXPECT_EQ(SlotOf(&IFileHash::HashFile), 9);
    EXPECT_EQ(SlotOf(&IDownloadManager::StartDownload), 8);
    EXPECT_EQ(SlotOf(&IDownloadManager::StartTaskList), 9);
    EXPECT_EQ(SlotOf(&IDownloadManager::SetTaskParameters), 12);
    EXPECT_EQ(SlotOf(&IDownloadManager::CancelTask), 18);
    EXPECT_EQ(SlotOf(&IDownloadParams::SetParameters), 8);
    EXPECT_EQ(SlotOf(&IDownloadParams::SelectFile), 9);
    EXPECT_EQ(SlotOf(&IDownloadParams::GetLocalPath), 18);
    EXPECT_EQ(SlotOf(&IDownloadParams::GetPartialPath), 20);
    EXPECT_EQ(SlotOf(&IDownloadTaskSink::OnDownloadSuccess), 1);
    EXPECT_EQ(SlotOf(&IDownloadTaskSink::OnDownloadError), 2);
    EXPECT_EQ(SlotOf(&IDownloadTaskSink::OnDownloadProgress), 3);
    EXPECT_EQ(SlotOf(&IDownloadTaskSink::OnTaskEvent8), 8);
}

// ---- the checks ----------------------------------------------------------------------------

std::string Entry(const std::string& path, const std::string& md5, std::int64_t size = 0) {
    // Builds one list line: the quoted path, the digest, the listed size and a trailing 1. For
    // example, Entry("a.txt", d) gives "\"a.txt\" d 0 1" followed by CRLF.
    return "\"" + path + "\" " + md5 + " " + std::to_string(size) + " 1\r\n";
}

// An hour on: every write is long settled when the check looks at it, so that the parsed
// list is kept (see the racy case below).
struct LaterClock final : plat::ClockWrapper {
    LaterClock() : ClockWrapper(plat::RealClock()) {}
    // Only UnixMillis is shifted. Every other clock call still goes to the real clock the wrapper
    // holds.
    std::int64_t UnixMillis() override { return target()->UnixMillis() + 3600 * 1000; }
};

// The list's identity as the file gives it, but with this size (0: the file's own), as when
// the list grew after it was identified.
CCheckcore::ListIdentity IdentityOfSize(std::uint32_t size) {
    // Reads the list's real file information. For a nonzero size it replaces only the low word of
    // the size, so IdentityOfSize(40) makes a list of any length look 40 bytes long when it is
    // identified.
    return [size](const char16_t* path, plat::ByHandleFileInformation* info) {
        const plat::HANDLE file = plat::CreateFile(path, plat::GENERIC_READ, plat::OPEN_EXISTING);
        // A list that cannot be opened has no identity, and the lambda answers false.
        if (file == plat::INVALID_HANDLE_VALUE) return false;
        const bool ok = plat::GetFileInformationByHandle(file, info);
        // The handle is closed before the size is changed. Only the returned information is
        // altered, never the file.
        plat::CloseHandle(file);
        // Applied even when the read failed, in which case the answer is still false.
        if (size != 0) info->nFileSizeLow = size;
        return ok;
    };
}

// Flag 1 enables the KDRM_CheckList section, which Check(0) answers. Flag 2 enables AutoCheck,
// which Check(1) answers. Here only b.txt in AutoCheck is broken, so it shows up only under flag
// 2.
TEST_F(CheckClientTest, FlagsChooseTheSection) {
    Write("a.txt", "A");
    Write("b.txt", "B");
    const std::u16string listMd5 = WriteList("[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A")) +
                                             "[AutoCheck]\r\n" + Entry("b.txt", Md5Of("x")));
    ASSERT_EQ(Use(1, listMd5), 1);
    m_log.Clear();
    // With the list check alone on, CheckAutoListFile starts that section's parse, and the log
    // shows the section key being found.
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    EXPECT_TRUE(Logged(u"[CParseList::ParseCheckList]find key [KDRM_CheckList]"))
        << "the list check begins with the list's digest";
    EXPECT_FALSE(Logged(u"find key [AutoCheck]"));
    m_log.Clear();
    // The auto check is off, so Check(1) answers null without parsing anything.
    EXPECT_EQ(m_check->Check(1), nullptr);
    EXPECT_FALSE(Logged(u"Star to parse")) << "no parse without the auto-check flag";
    // Check(0) uses the parse CheckAutoListFile began instead of starting its own, and logs its
    // out value.
    EXPECT_EQ(m_check->Check(0), nullptr);
    EXPECT_FALSE(Logged(u"Star to parse")) << "the begun check is taken up";
    EXPECT_TRUE(Logged(u"[CCheckcore::CheckFileList]out lpBrokenFile="));

    // With flag 2 only, Check(0) answers null while Check(1) finds b.txt, listed with the MD5 of
    // "x". An unknown request such as 7 answers null.
    ASSERT_EQ(Use(2, listMd5), 1);
    EXPECT_EQ(m_check->Check(0), nullptr);
    const char16_t* broken = m_check->Check(1);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(std::u16string(broken), u"b.txt");
    EXPECT_EQ(m_check->Check(7), nullptr);
}

TEST_F(CheckClientTest, MissingFilesAndDigestCase) {
    Write("Data\\Present.dat", "present");
    // Upper-casing the listed digest shows that the comparison accepts either case.
    std::string upper = Md5Of("present");
    for (char& c : upper) c = static_cast<char>(toupper(c));
    // A missing file listed with 32 zeros is not broken. Here the same holds for the "0x"-prefixed
    // zeros of also-zero.dat.
    const std::string zero(32, '0');
    std::u16string listMd5 = WriteList("[KDRM_CheckList]\r\n" + Entry("Data\\Present.dat", upper) +
                                       Entry("gone-but-zero.dat", zero) +
                                       Entry("also-zero.dat", "0x" + zero));
    ASSERT_EQ(Use(1, listMd5), 1);
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    EXPECT_EQ(m_check->Check(0), nullptr) << "upper-case digest, missing files with zero digests";

    // A missing file listed with a real digest is broken, and the log gives its hash as 32 zeros.
    listMd5 = WriteList("[KDRM_CheckList]\r\n" + Entry("Data\\Present.dat", upper) +
                        Entry("z-missing.dat", Md5Of("z")));
    ASSERT_EQ(Use(1, listMd5), 1);
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    const char16_t* broken = m_check->Check(0);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(std::u16string(broken), u"z-missing.dat");
    EXPECT_TRUE(Logged(u"[CCheckcore::CheckFileCore] file z-missing.dat broken md5 " +
                       std::u16string(32, u'0')));

    // A directory under a listed name counts as present; its hash is zero.
    std::filesystem::create_directories(Host("adir"));
    // adir exists as a directory and is listed with zeros, so it is intact. bdir is listed with
    // the MD5 of "b".
    listMd5 = WriteList("[KDRM_CheckList]\r\n" + Entry("adir", zero) + Entry("bdir", Md5Of("b")));
    // Made after its list is written. As a present directory it hashes to zero, which differs from
    // the MD5 of "b", so bdir is the answer.
    std::filesystem::create_directories(Host("bdir"));
    ASSERT_EQ(Use(1, listMd5), 1);
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    broken = m_check->Check(0);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(std::u16string(broken), u"bdir");
}

// The files are hashed while the list is read, so an entry before the refused one may have
// been hashed by then; from the refusal on, nothing more is.
TEST_F(CheckClientTest, RefusedEntriesAreBrokenAndNothingAfterThemIsHashed) {
    Write("a.txt", "A");
    Write("c.txt", "C");
    // Among an unparsable line, a path that climbs out of the folder and a five-digit digest, the
    // climbing path is the reported one. c.txt after them is intact, so it could only turn up as a
    // hash.
    const std::u16string listMd5 =
        WriteList("[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A")) + "not an entry\r\n" +
                  Entry("..\\..\\etc\\passwd", Md5Of("x")) + Entry("b.txt", "12345") +
                  Entry("c.txt", Md5Of("C")));
    // Run with one worker and with four, since hashing must stop at the refusal either way.
    for (const char* workers : {"1", "4"}) {
        SCOPED_TRACE(std::string(workers) + " workers");
        WriteConfig(std::string("hashworkers=") + workers + "\r\n");
        ASSERT_EQ(Use(1, listMd5), 1);
        // Cleared after Use and before the check, so only this check's hashes are read.
        m_hashes->ClearObservations();
        ASSERT_EQ(m_check->CheckAutoListFile(), 1);
        const char16_t* broken = m_check->Check(0);
        ASSERT_NE(broken, nullptr);
        EXPECT_EQ(std::u16string(broken), u"..\\..\\etc\\passwd");
        // Each recorded file hash must be of a.txt, the only entry before the refusal. With no
        // hash at all the loop checks nothing, which is also allowed.
        for (const VabFactHashObservation& o : FileHashes()) {
            EXPECT_EQ(std::u16string(o.path), u"a.txt") << "only what came before the refusal";
        }
    }
}

TEST_F(CheckClientTest, MismatchingListAndToolAreDeleted) {
    const std::u16string listMd5 = WriteList("[KDRM_CheckList]\r\n");
    // Flag 3 enables both checks, and the expected tool is the MD5 of "tool".
    ASSERT_EQ(Use(3, listMd5, "tool"), 1);
    EXPECT_EQ(m_check->CheckAutoListFile(), 1);
    EXPECT_EQ(m_check->CheckRepairEXE(), 0) << "no tool yet";
    // The log gives the tool's path in lower case.
    EXPECT_TRUE(Logged(u"[CheckClient][CCheckClient::CheckRepairEXE]repair:f:\\client\\repair.exe不存在"));

    Write("client\\repair.exe", "tool");
    EXPECT_EQ(m_check->CheckRepairEXE(), 1);
    // Bytes other than "tool" fail the stored digest. The tool is deleted and CheckRepairEXE
    // answers 0.
    Write("client\\repair.exe", "tampered");
    EXPECT_EQ(m_check->CheckRepairEXE(), 0);
    EXPECT_FALSE(Exists("client\\repair.exe"));
    // Either the full line or its fixed part is accepted, so the test holds whether or not the
    // path and digest are printed as expected.
    EXPECT_TRUE(Logged(u"[CheckClient][CCheckClient::CheckRepairEXE]repair:f:\\client\\repair.exe错误，MD5 = " +
                       Md5Text("tampered")) ||
                Logged(u"错误，MD5 = "));

    // Rewriting the list after SetParams makes its digest differ. CheckAutoListFile answers 0 and
    // deletes it, and the next call logs that the list is absent.
    Write("check.lst", "[KDRM_CheckList]\r\nchanged\r\n");
    EXPECT_EQ(m_check->CheckAutoListFile(), 0);
    EXPECT_FALSE(Exists("check.lst"));
    EXPECT_TRUE(Logged(u"[CheckClient][CCheckClient::CheckAutoListFile]autolist:f:\\check.lst错误，MD5 = "));
    EXPECT_EQ(m_check->CheckAutoListFile(), 0);
    EXPECT_TRUE(Logged(u"[CheckClient][CCheckClient::CheckAutoListFile]autolist:f:\\check.lst不存在"));
}

// With the list check alone on, CheckAutoListFile begins that check: the list is read once
// for its digest and its parse, the workers hash while it is read, and Check(0) takes up what
// was begun without parsing again. With the auto check on too it begins nothing, so the
// launch window's path (CheckAutoListFile, then Check(1)) parses the list once and hashes only
// the auto check's files. Anything that makes the begun check another's stops it unused, and
// no thread of the component is left once a check has answered.
TEST_F(CheckClientTest, TheListCheckBeginsWithTheListsDigest) {
    // The parse and thread counters belong to the concrete class, so the shared instance is used
    // through it.
    auto* core = static_cast<CCheckcore*>(m_check);
    // Every write then counts as settled, so a kept parse can be reused and the counts below are
    // exact.
    LaterClock later;
    plat::ScopedClock useLater(&later);
    Write("a.txt", "A");
    Write("b.txt", "B");
    // KDRM_CheckList breaks b.txt and AutoCheck breaks a.txt. The answer therefore tells which
    // section was checked.
    const std::string list = "[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A")) +
                             Entry("b.txt", Md5Of("x")) + "[AutoCheck]\r\n" +
                             Entry("a.txt", Md5Of("y"));
    // Both listed files match, so a check of this list answers null.
    const std::string mended = "[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A")) +
                               Entry("b.txt", Md5Of("B"));
    struct Case {
        const char* name;
        std::int32_t flags;
        std::function<void()> between;  // after CheckAutoListFile, before the check
        std::int32_t request;
        bool begun;              // CheckAutoListFile began a check
        const char16_t* broken;  // null: none
        int parses;              // from before CheckAutoListFile to after the check
        int hashed;              // files hashed in that time (-1: as the stopped workers got)
    } cases[] = {
        {"taken up", 1, [] {}, 0, true, u"b.txt", 1, 2},
        {"the auto check alone begins nothing", 2, [] {}, 1, false, u"a.txt", 1, 1},
        {"both on, the auto check asked", 3, [] {}, 1, false, u"a.txt", 1, 1},
        {"both on, the list check asked", 3, [] {}, 0, false, u"b.txt", 1, 2},
        {"the list changed in between: read again", 1,
         [&] { Write("check.lst", mended); }, 0, true, nullptr, 2, -1},
        {"new parameters in between", 1, [&] { Use(1, Md5Text(list)); }, 0, true, u"b.txt", 2,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is rewritten and its digest set every round, so each case starts from the same
        // list and the same parameters.
        ASSERT_EQ(Use(c.flags, WriteList(list)), 1);
        // Both counters are read before CheckAutoListFile, so the parse and hashes it begins count
        // toward the case's totals.
        const std::int64_t start = core->GetListParseCount();
        const std::int64_t hashedBefore = m_hashes->GetFileHashCount();
        ASSERT_EQ(m_check->CheckAutoListFile(), 1);
        // Exactly one parse, and threads held, when the check was begun; none otherwise.
        EXPECT_EQ(core->GetListParseCount() - start, c.begun ? 1 : 0);
        EXPECT_EQ(core->HoldsThreads(), c.begun);
        // Runs after the check was begun and before it is asked for, the window in which a change
        // must make the begun check unusable.
        c.between();
        const char16_t* broken = m_check->Check(c.request);
        EXPECT_EQ(broken != nullptr ? std::u16string(broken) : u"(none)",
                  c.broken != nullptr ? c.broken : u"(none)");
        EXPECT_EQ(core->GetListParseCount() - start, c.parses);
        // Skipped for -1, where the stopped workers may have hashed any number of files before
        // they stopped.
        if (c.hashed >= 0) EXPECT_EQ(m_hashes->GetFileHashCount() - hashedBefore, c.hashed);
        EXPECT_FALSE(core->HoldsThreads()) << "no thread is left behind";
    }
    // A list with another digest: nothing is left running, and the list goes.
    ASSERT_EQ(Use(1, Md5Text("other")), 1);
    WriteList(list);
    EXPECT_EQ(m_check->CheckAutoListFile(), 0);
    EXPECT_FALSE(core->HoldsThreads());
    EXPECT_FALSE(Exists("check.lst"));
}

// The progress window hears one check at a time: CheckAutoListFile posts nothing (for a list
// then refused neither), and each Check that is enabled posts its section's progress (every
// tenth entry) and one end message, whether its parse was begun with the list's digest, made
// by itself, or made by an earlier Check of the unchanged list.
TEST_F(CheckClientTest, TheProgressWindowHearsEachCheckOnce) {
    LaterClock later;
    plat::ScopedClock useLater(&later);
    // Each file holds its own name as its bytes, so every entry is intact and every enabled Check
    // answers null.
    std::string list = "[KDRM_CheckList]\r\n";
    for (int i = 0; i < 25; ++i) {  // progress at the 1st, 11th and 21st
        const std::string name = "l" + std::to_string(i) + ".txt";
        Write(name, name);
        list += Entry(name, Md5Of(name));
    }
    list += "[AutoCheck]\r\n";
    for (int i = 0; i < 12; ++i) {  // at the 1st and 11th
        const std::string name = "a" + std::to_string(i) + ".txt";
        Write(name, name);
        list += Entry(name, Md5Of(name));
    }
    // The component's progress messages arrive on this window, so each step reads them back from
    // its queue.
    const plat::HWND wnd = plat::CreateWindowEx(0, kCheckListProgressClass,
                                                kCheckListProgressTitle, 0, 0, 0, 0, 0, 0,
                                                nullptr, nullptr, nullptr);
    ASSERT_NE(wnd, 0u);
    struct Step {
        char call;  // 'A' CheckAutoListFile, '0' Check(0), '1' Check(1), 'W' the list rewritten
        int progress;
        int ends;
    };
    struct Case {
        const char* name;
        std::int32_t flags;
        bool listIntact;
        std::vector<Step> steps;
    } cases[] = {
        {"list check: begun with the digest, then kept", 1, true,
         {{'A', 0, 0}, {'0', 3, 1}, {'0', 3, 1}, {'1', 0, 0}}},
        {"list check: the list changed after its digest", 1, true,
         {{'A', 0, 0}, {'W', 0, 0}, {'0', 3, 1}}},
        {"list check: the list refused", 1, false, {{'A', 0, 0}}},
        {"auto check", 2, true, {{'A', 0, 0}, {'1', 2, 1}, {'1', 2, 1}, {'0', 0, 0}}},
        {"both on: the launch window's path", 3, true, {{'A', 0, 0}, {'1', 2, 1}}},
        {"both on: the update's path, then the launch window's", 3, true,
         {{'A', 0, 0}, {'0', 3, 1}, {'A', 0, 0}, {'1', 2, 1}}},
        {"both on: the list refused", 3, false, {{'A', 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string listMd5 = WriteList(list);
        // An intact case hands the list's own digest. A refused one hands another text's digest,
        // so CheckAutoListFile refuses the list.
        ASSERT_EQ(Use(c.flags, c.listIntact ? listMd5 : Md5Text("another list")), 1);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.call));
            switch (step.call) {
                case 'A':
                    EXPECT_EQ(m_check->CheckAutoListFile(), c.listIntact ? 1 : 0);
                    break;
                case 'W':
                    // The extra CRLF changes the file after its digest was taken, so the next
                    // Check(0) parses afresh. It must still post three progress messages and one
                    // end.
                    Write("check.lst", list + "\r\n");
                    break;
                default: {
                    // Turns '0' or '1' into the request number 0 or 1.
                    const char16_t* broken = m_check->Check(step.call - '0');
                    EXPECT_EQ(broken, nullptr) << Utf8(broken != nullptr ? broken : u"");
                }
            }
            int progress = 0;
            int ends = 0;
            plat::MSG msg;
            // Drains the queue after each step, so messages are credited to the step that posted
            // them. An end has lParam 1 and wParam 0. Progress has lParam 0 and a nonzero wParam,
            // and progress after an end fails the test.
            while (plat::PeekMessage(&msg, wnd, 0, 0, plat::PM_REMOVE)) {
                EXPECT_EQ(msg.message, CHECKLIST_PROGRESS_MSG);
                if (msg.lParam == 1 && msg.wParam == 0) {
                    ++ends;
                } else if (msg.lParam == 0 && msg.wParam != 0) {
                    EXPECT_EQ(ends, 0) << "progress after the end";
                    ++progress;
                }
            }
            EXPECT_EQ(progress, step.progress);
            EXPECT_EQ(ends, step.ends);
        }
    }
    plat::DestroyWindow(wnd);
}

// The factory module's count of file hashes is of the listed files (whichever MD5 component
// of whichever worker hashed them, released or not): the list's own digest is no file hash.
TEST_F(CheckClientTest, TheFileHashCountIsOfTheListedFilesOnly) {
    std::string list = "[KDRM_CheckList]\r\n";
    for (int i = 0; i < 12; ++i) {
        // Twelve files of 100 to 111 bytes, each listed with its own digest.
        const std::string bytes(100 + i, 'c');
        Write("c\\f" + std::to_string(i), bytes);
        list += Entry("c\\f" + std::to_string(i), Md5Of(bytes));
    }
    // Four workers, so the hashes come from several MD5 components.
    WriteConfig("hashworkers=4\r\n");
    ASSERT_EQ(Use(1, WriteList(list)), 1);
    const std::int64_t before = m_hashes->GetFileHashCount();
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    EXPECT_EQ(m_check->Check(0), nullptr);
    // Exactly the 12 listed files are counted. The digest CheckAutoListFile takes of the list
    // itself adds nothing.
    EXPECT_EQ(m_hashes->GetFileHashCount() - before, 12);
    {
        // A component the test creates itself, outside the check. Its one file hash raises the
        // count to 13, and releasing it leaves the count at 13.
        TVabelPtr<IFileHash> held;
        std::uint8_t digest[kFileHashDigestBytes];
        ASSERT_NE(held.Get(), nullptr);
        held->HashFile(digest, Win("c\\f0").c_str());
        EXPECT_EQ(m_hashes->GetFileHashCount() - before, 13) << "a live component's hash counts";
    }
    EXPECT_EQ(m_hashes->GetFileHashCount() - before, 13) << "and still does once it is released";
}

TEST_F(CheckClientTest, AFailedReadHashesAsZero) {
    Write("a.txt", "A");
    const std::u16string listMd5 = WriteList("[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A")));
    ASSERT_EQ(Use(1, listMd5), 1);
    // The test expects only the first check to see a failed read: the second check below finds
    // a.txt intact.
    m_hashes->FailFileHashes(1);
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    // A failed read hashes as zero, which differs from the MD5 of "A", so a.txt is reported
    // broken.
    const char16_t* broken = m_check->Check(0);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(std::u16string(broken), u"a.txt");
    EXPECT_EQ(m_check->Check(0), nullptr);
}

// The parsed list is kept while the list file stays the same file with the same size and
// times; the files themselves are hashed at every check.
TEST_F(CheckClientTest, TheParsedListIsKeptUntilTheListFileChanges) {
    auto* core = static_cast<CCheckcore*>(m_check);
    LaterClock later;
    plat::ScopedClock useLater(&later);
    Write("a.txt", "A");
    Write("b.txt", "B");
    // b.txt appears in both sections with its right digest, so breaking b.txt shows up in either
    // check.
    const std::string intact = "[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A")) +
                               Entry("b.txt", Md5Of("B")) + "[AutoCheck]\r\n" +
                               Entry("b.txt", Md5Of("B"));
    ASSERT_EQ(Use(3, WriteList(intact)), 1);
    const std::int64_t start = core->GetListParseCount();
    // With both flags on, CheckAutoListFile begins nothing, so the first Check does the first
    // parse.
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    struct Step {
        const char* what;
        std::function<void()> change;
        std::int32_t request;
        const char16_t* broken;  // null: none
        int parses;              // since the start
    };
    // The new file keeps the old write time and the same length. Only its being another file,
    // renamed over check.lst, tells the change.
    const auto sameSizeOtherFile = [&](const std::string& body) {
        // Same size and write time, another file renamed over it.
        const auto old = std::filesystem::last_write_time(Host("check.lst"));
        Write("check.new", body);
        std::filesystem::last_write_time(Host("check.new"), old);
        std::filesystem::rename(Host("check.new"), Host("check.lst"));
    };
    // A broken file is found on a kept list because the files are hashed at every check. A grown
    // list, another file, a switch of section and a missing list each cost a parse. "back again"
    // finds b.txt, which still holds "b".
    const Step steps[] = {
        {"first check parses", [] {}, 0, nullptr, 1},
        {"same list: kept", [] {}, 0, nullptr, 1},
        {"a file breaks: kept, still found", [&] { Write("b.txt", "b"); }, 0, u"b.txt", 1},
        {"the list grows in place",
         [&] { Write("check.lst", intact + Entry("c.txt", Md5Of("C"))); }, 0, u"b.txt", 2},
        {"another file of the same size and time",
         [&] {
             std::string body = intact;
             // The MD5 of "B" is swapped for that of "b", both 32 characters, so the list keeps
             // its size. It now matches the broken b.txt and answers null.
             body.replace(body.find(Md5Of("B")), 32, Md5Of("b"));
             sameSizeOtherFile(body);
         },
         0, nullptr, 3},
        {"the other section parses", [] {}, 1, u"b.txt", 4},
        {"and back", [] {}, 0, nullptr, 5},
        {"the list goes: nothing to check, nothing kept",
         [&] { std::filesystem::remove(Host("check.lst")); }, 0, nullptr, 6},
        {"still gone", [] {}, 0, nullptr, 7},
        {"back again", [&] { Write("check.lst", intact); }, 0, u"b.txt", 8},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const char16_t* broken = m_check->Check(step.request);
        EXPECT_EQ(broken != nullptr ? std::u16string(broken) : u"(none)",
                  step.broken != nullptr ? step.broken : u"(none)");
        // Counted from before the first check, so each step states the running total.
        EXPECT_EQ(core->GetListParseCount() - start, step.parses);
    }
}

// A file system with coarse times (FAT, ext2) gives a list rewritten in place at the same
// size within one tick the identity it had: the list is not trusted while its times are
// less than kCheckListRacyMillis older than the moment it was looked at.
TEST_F(CheckClientTest, AListWhoseTimesAreRacyIsParsedAgain) {
    auto* core = static_cast<CCheckcore*>(m_check);
    // Every write lands in the same tick: the times stand still at the virtual clock's start.
    constexpr std::int64_t kTick = plat::VirtualClock::kDefaultStartUnixMillis;
    // Converts that tick to Windows FILETIME: 100-nanosecond steps since 1601. 116444736000000000
    // is 1970's start in those steps, and each millisecond is 10000 of them.
    constexpr std::uint64_t kTickFileTime =
        116444736000000000ull + static_cast<std::uint64_t>(kTick) * 10000;
    // Both times of the list are pinned to that tick whatever the file system reports, so a
    // rewrite at the same size leaves the identity unchanged.
    core->SetListIdentity([](const char16_t* path, plat::ByHandleFileInformation* info) {
        const plat::HANDLE file = plat::CreateFile(path, plat::GENERIC_READ, plat::OPEN_EXISTING);
        if (file == plat::INVALID_HANDLE_VALUE) return false;
        const bool ok = plat::GetFileInformationByHandle(file, info);
        plat::CloseHandle(file);
        info->ftLastWriteTime = kTickFileTime;
        info->ftCreationTime = kTickFileTime;
        return ok;
    });
    // From here on the virtual clock gives the moment the list is looked at. Each step sets it
    // relative to the list's pinned times.
    plat::VirtualClock clock;
    plat::ScopedClock useClock(&clock);
    Write("a.txt", "A");
    const std::string intact = "[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A"));
    std::string changed = intact;
    // One 32-digit digest replaced by another, so changed has exactly intact's size.
    changed.replace(changed.find(Md5Of("A")), 32, Md5Of("a"));
    ASSERT_EQ(Use(1, WriteList(intact)), 1);
    const std::int64_t start = core->GetListParseCount();
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    struct Step {
        const char* what;
        std::int64_t at;  // the clock, after the tick of the list's times
        const char* body;  // rewritten in place before the check (null: left alone)
        const char16_t* broken;
        int parses;  // since the start
    };
    // The steps hold only if a list looked at 1999 ms after its times is still not trusted and one
    // looked at 2000 ms after is. At 2000 it is parsed once more, because the kept parse came from
    // the untrusted look at 1999, and that new parse is kept at 2500.
    const Step steps[] = {
        {"first check parses", 1000, nullptr, nullptr, 1},
        {"rewritten in the same tick: parsed again", 1500, "changed", u"a.txt", 2},
        {"mended with the clock set back before the times: parsed again", -5000, "intact",
         nullptr, 3},
        {"times after the clock are never trusted", -4000, nullptr, nullptr, 4},
        {"looked at within the tick", 1999, nullptr, nullptr, 5},
        {"looked at a tick later: parsed again, then settled", 2000, nullptr, nullptr, 6},
        {"settled: kept", 2500, nullptr, nullptr, 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The clock is set before the rewrite and the check, so each step's look happens at its
        // own moment.
        clock.SetUnixMillis(kTick + step.at);
        if (step.body != nullptr) {
            const std::string& body = std::string(step.body) == "changed" ? changed : intact;
            // Guards that the rewrite keeps the list's size, leaving nothing but the contents to
            // differ.
            ASSERT_EQ(body.size(), intact.size());
            Write("check.lst", body);
        }
        const char16_t* broken = m_check->Check(0);
        EXPECT_EQ(broken != nullptr ? std::u16string(broken) : u"(none)",
                  step.broken != nullptr ? step.broken : u"(none)");
        EXPECT_EQ(core->GetListParseCount() - start, step.parses);
    }
    // Takes the pinned identity off the shared component once the steps are done.
    core->SetListIdentity(nullptr);
}

// A check list's line in the table tests: the path of a file that holds its name's first
// letter in capitals, whether the line gives that file's digest, and the size it lists.
struct ListLine {
    const char* path;
    // Whether the line gives the file's real MD5 or that of "other".
    bool right;
    // Used only where the list is built by hand; Entry's lines in the component tests list 0.
    std::int64_t listedSize = 0;
};

// The list is checked in the order it is written, unsorted: the answer is still the first
// broken path in ascending order, and of a path listed twice the last digest counts, whoever
// hashes what first.
TEST_F(CheckClientTest, AnUnsortedListGivesTheFirstBrokenPathAndTheLastDigestOfARepeatedOne) {
    Write("a.txt", "A");
    Write("b.txt", "B");
    Write("c.txt", "C");
    struct Case {
        const char* name;
        std::vector<ListLine> lines;
        const char16_t* broken;  // null: none
    } cases[] = {
        {"IntactOutOfOrder", {{"c.txt", true}, {"a.txt", true}, {"b.txt", true}}, nullptr},
        {"OneBrokenLast", {{"c.txt", false}, {"b.txt", true}, {"a.txt", true}}, u"c.txt"},
        {"TheSmallestPathWins", {{"c.txt", false}, {"a.txt", false}, {"b.txt", true}}, u"a.txt"},
        {"ARepeatedPathMended", {{"a.txt", false}, {"b.txt", true}, {"a.txt", true}}, nullptr},
        {"ARepeatedPathBroken", {{"a.txt", true}, {"c.txt", false}, {"a.txt", false}}, u"a.txt"},
        {"MendedLaterBrokenBehindIt",
         {{"a.txt", false}, {"c.txt", false}, {"a.txt", true}, {"b.txt", true}}, u"c.txt"},
    };
    // Each worker count runs every case, so the answer must not depend on which worker hashes
    // first.
    for (const char* workers : {"1", "4"}) {
        WriteConfig(std::string("hashworkers=") + workers + "\r\n");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with " + workers + " workers");
            std::string list = "[KDRM_CheckList]\r\n";
            for (const ListLine& line : c.lines) {
                // A file holds the upper-cased first letter of its name, so "a.txt" holds "A", and
                // a right line gives the MD5 of that letter.
                const std::string bytes(1, static_cast<char>(std::toupper(line.path[0])));
                list += Entry(line.path, Md5Of(line.right ? bytes : "other"));
            }
            ASSERT_EQ(Use(1, WriteList(list)), 1);
            ASSERT_EQ(m_check->CheckAutoListFile(), 1);
            const char16_t* broken = m_check->Check(0);
            EXPECT_EQ(broken != nullptr ? std::u16string(broken) : u"(none)",
                      c.broken != nullptr ? c.broken : u"(none)");
        }
    }
}

// The files are hashed while the list is read, in room made from the list's size when it was
// identified. A list that holds more than that size allows (it grew in between) is read again
// and checked whole: the answer is the same.
TEST_F(CheckClientTest, AListLargerThanItsIdentifiedSizeIsReadAgainAndCheckedWhole) {
    auto* core = static_cast<CCheckcore*>(m_check);
    // Eight files, a.txt to h.txt, each holding its own letter.
    for (char c = 'a'; c <= 'h'; ++c) Write(std::string(1, c) + ".txt", std::string(1, c));
    struct Case {
        const char* name;
        std::uint32_t identifiedSize;  // 0: as the file is
        char broken;                   // the file listed with another digest, 0: none
        const char16_t* answer;
    } cases[] = {
        {"room for all", 0, 'g', u"g.txt"},
        {"room for one entry", 40, 'g', u"g.txt"},
        {"room for one entry, intact", 40, 0, nullptr},
        {"no room", 1, 'b', u"b.txt"},
    };
    for (const char* workers : {"1", "4"}) {
        WriteConfig(std::string("hashworkers=") + workers + "\r\n");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with " + workers + " workers");
            core->SetListIdentity(IdentityOfSize(c.identifiedSize));
            std::string list = "[KDRM_CheckList]\r\n";
            // Listed from h down to a, so the stream meets the entries in descending order. The
            // answer still depends on ranking by path.
            for (char f = 'h'; f >= 'a'; --f) {
                list += Entry(std::string(1, f) + ".txt",
                              Md5Of(f == c.broken ? "x" : std::string(1, f)));
            }
            ASSERT_EQ(Use(1, WriteList(list)), 1);
            ASSERT_EQ(m_check->CheckAutoListFile(), 1);
            m_log.Clear();
            const char16_t* broken = m_check->Check(0);
            EXPECT_EQ(broken != nullptr ? std::u16string(broken) : u"(none)",
                      c.answer != nullptr ? c.answer : u"(none)");
            // The re-read is logged exactly when the identity was given a false size.
            EXPECT_EQ(Logged(u"changed while it was read; read again"), c.identifiedSize != 0);
        }
    }
    core->SetListIdentity(nullptr);
}

// Opening a FIFO for reading without O_NONBLOCK waits for a writer. The check must still finish
// with one and with four workers and report b.pipe, listed with the MD5 of no bytes.
TEST_F(CheckClientTest, AListedFifoIsBrokenAndHoldsNoWorker) {
    Write("a.txt", "A");
    Write("c.txt", "C");
    ASSERT_EQ(mkfifo(Host("b.pipe").c_str(), 0600), 0);
    const std::u16string listMd5 =
        WriteList("[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A")) + Entry("b.pipe", Md5Of("")) +
                  Entry("c.txt", Md5Of("C")));
    for (const char* workers : {"1", "4"}) {
        WriteConfig(std::string("hashworkers=") + workers + "\r\n");
        ASSERT_EQ(Use(1, listMd5), 1);
        ASSERT_EQ(m_check->CheckAutoListFile(), 1);
        const char16_t* broken = m_check->Check(0);
        ASSERT_NE(broken, nullptr) << workers;
        EXPECT_EQ(std::u16string(broken), u"b.pipe") << workers;
    }
}

// ---- the parallel check equals the sequential one -----------------------------------------

void SetExpected(FileCheckEntry* entry, const std::string& md5) {
    for (int i = 0; i < kFileHashDigestBytes; ++i) {
        entry->expected[i] = static_cast<std::uint8_t>(
            std::stoi(md5.substr(static_cast<std::size_t>(2 * i), 2), nullptr, 16));
    }
}

struct Tree {
    std::vector<FileCheckEntry> entries;  // ascending path order
    std::vector<std::string> names;
};

// Runs once for each worker count given to INSTANTIATE_TEST_SUITE_P.
class ParallelCheck : public CheckClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(ParallelCheck, EqualsThePlainWalkAndMd5sum) {
    const int workers = GetParam();
    auto* core = static_cast<CCheckcore*>(m_check);
    LaterClock later;  // the component keeps the parsed list for the second check
    plat::ScopedClock useLater(&later);
    WriteConfig("hashworkers=" + std::to_string(workers) + "\r\n");
    // Seeded by the worker count, so each instance is repeatable yet builds different trees.
    std::mt19937 random(1234 + static_cast<unsigned>(workers));
    for (int round = 0; round < 6; ++round) {
        // Odd rounds list their last few entries as large files (handed out first) and break
        // only those; the others list sizes at random.
        const bool largeLast = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (largeLast ? ", large files last" : ""));
        const std::string dir = "tree" + std::to_string(round);
        // Keyed by name, so iterating the map gives the entries in ascending path order, the order
        // the check ranks by.
        std::map<std::string, std::string> files;  // name -> expected md5
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i) {
            // Forty files spread over subfolders d0 to d3, each with up to 69999 random bytes.
            const std::string name = "d" + std::to_string(random() % 4) + "/f" + std::to_string(i);
            std::string bytes(random() % 70000, '\0');
            for (char& b : bytes) b = static_cast<char>(random());
            Write(dir + "/" + name, bytes);
            files[name] = Md5Of(bytes);
        }
        for (auto& [name, md5] : files) names.push_back(name);
        // In odd rounds the last 1 to 4 names are the large ones; in even rounds none are.
        const std::size_t large = largeLast ? 1 + random() % 4 : 0;
        const auto pick = [&] {
            // In odd rounds only the last `large` names can be picked, so only entries listed as
            // large break.
            return largeLast ? names[names.size() - 1 - random() % large]
                             : names[random() % names.size()];
        };
        // Several broken files: changed, missing, missing with a zero digest (intact).
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < changes; ++k) Write(dir + "/" + pick(), "x");
        // Two removals may hit the same name or a file already changed, so a round holds at most
        // two missing files.
        for (int k = 0; k < 2; ++k) std::filesystem::remove(Host(dir + "/" + pick()));
        const std::string zeroName = pick();
        // If the picked file is gone, its digest becomes zeros, making it an intact entry. If it
        // is present, its digest stays, and it is broken only if a change hit it.
        if (!Exists(dir + "/" + zeroName)) files[zeroName] = std::string(32, '0');
        // Round 4 overwrites every file, so the first entry is the answer.
        if (round == 4) {
            for (const auto& name : names) Write(dir + "/" + name, "all broken");
        }

        std::vector<FileCheckEntry> entries;
        std::string md5sumList;
        std::string list = "[KDRM_CheckList]\r\n";
        for (const auto& [name, md5] : files) {
            FileCheckEntry entry;
            entry.relativePath = Kept(U16(name));
            SetExpected(&entry, md5);
            // The list's sizes only order the work, and may be wrong: some large, some none.
            const unsigned size = random() % 4;
            if (largeLast) {
                // entries.size() is this entry's index, so an index plus large of at least 40
                // picks the tail. The tail is listed at 5 to 64 MiB (a shift by 20 is MiB); the
                // rest below 70000 bytes.
                entry.listedSize = entries.size() + large >= names.size()
                                       ? static_cast<std::int64_t>(5 + random() % 60) << 20
                                       : static_cast<std::int64_t>(random() % 70000);
            } else {
                // About a quarter of the entries are listed at up to 63 MiB, a quarter at -1 and
                // the rest below 70000 bytes. None matches the file's real size.
                entry.listedSize = size == 0   ? static_cast<std::int64_t>(random() % 64) << 20
                                   : size == 1 ? -1
                                               : static_cast<std::int64_t>(random() % 70000);
            }
            entries.push_back(entry);
            std::string listed = dir + "\\" + name;
            std::replace(listed.begin(), listed.end(), '/', '\\');
            // The list text cannot carry -1, so such entries are listed at 0.
            list += Entry(listed, md5, std::max<std::int64_t>(entry.listedSize, 0));
            // md5sum would report a missing file as failed. Missing files with a zero digest,
            // which the check counts as intact, are left out of its list.
            if (md5 != std::string(32, '0') || Exists(dir + "/" + name)) {
                md5sumList += md5 + "  " + name + "\n";
            }
        }
        std::vector<std::unique_ptr<TVabelPtr<IFileHash>>> owned;
        std::vector<IFileHash*> hashers;
        for (int i = 0; i < workers; ++i) {
            owned.push_back(std::make_unique<TVabelPtr<IFileHash>>());
            hashers.push_back(owned.back()->Get());
        }
        const std::u16string folder = Win(dir);
        // The parallel and in-order checks must agree on the broken index and on the result's
        // digest.
        const FileCheckResult parallel = CheckFilesInParallel(folder, entries, hashers);
        const FileCheckResult plain = CheckFilesInOrder(folder, entries, hashers[0]);
        EXPECT_EQ(parallel.brokenIndex, plain.brokenIndex);
        EXPECT_EQ(Hex(parallel.digest), Hex(plain.digest));
        // The same entries handed in one by one, as while a list is read.
        FileCheckStream stream(folder, hashers, entries.size(), 4096);
        for (const FileCheckEntry& entry : entries) {
            ASSERT_TRUE(stream.Add(entry.relativePath, entry.expected, entry.listedSize));
        }
        const FileCheckResult streamed = stream.Finish();
        EXPECT_EQ(streamed.brokenIndex, plain.brokenIndex);
        EXPECT_EQ(Hex(streamed.digest), Hex(plain.digest));

        // md5sum -c over the same list in the same order: its first FAILED line.
        Write(dir + "/list.md5", md5sumList);
        // md5sum -c runs in the tree's folder with errors dropped. Its lines read "name: OK" or
        // "name: FAILED…", in list order.
        const std::string command = "cd '" + Host(dir) + "' && md5sum -c list.md5 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string firstFailed;
        char line[4096];
        while (fgets(line, sizeof(line), pipe) != nullptr) {
            const std::string text(line);
            // rfind finds the last ": ", so the name before it is taken whole.
            const std::size_t colon = text.rfind(": ");
            if (firstFailed.empty() && colon != std::string::npos &&
                text.find("FAILED", colon) != std::string::npos) {
                firstFailed = text.substr(0, colon);
            }
        }
        pclose(pipe);
        // Our answer as the entry's relative path, with '/' as the separator, the same spelling
        // md5sum prints.
        const std::string ours =
            parallel.brokenIndex < 0
                ? std::string()
                : Utf8(std::u16string(entries[static_cast<std::size_t>(parallel.brokenIndex)].relativePath));
        EXPECT_EQ(ours, firstFailed);

        // The component over the same list: the first check while the list is read, the
        // second on the list it kept.
        std::string expected = firstFailed.empty() ? "(none)" : dir + "\\" + firstFailed;
        std::replace(expected.begin(), expected.end(), '/', '\\');
        ASSERT_EQ(Use(1, WriteList(list)), 1);
        const std::int64_t parses = core->GetListParseCount();
        ASSERT_EQ(m_check->CheckAutoListFile(), 1);
        // The first check runs while the list is read and the second on the kept parse. Both must
        // give the same answer.
        for (const char* check : {"first check", "second check"}) {
            const char16_t* broken = m_check->Check(0);
            EXPECT_EQ(broken != nullptr ? Utf8(broken) : "(none)", expected) << check;
        }
        EXPECT_EQ(core->GetListParseCount() - parses, 1) << "the second check kept the list";
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, ParallelCheck, ::testing::Values(1, 2, 8));

// The large files are handed to the workers before the small ones: entries listed after the
// last small one count as much as the others.
class EntriesListedAfterTheSmallOnes : public CheckClientTest,
                                       public ::testing::WithParamInterface<int> {};

TEST_P(EntriesListedAfterTheSmallOnes, CountInTheAnswer) {
    // Shifting 10 by 20 gives 10 MiB as listed, although each file holds one byte.
    constexpr std::int64_t kLarge = 10 << 20;  // as listed; the files hold one byte
    Write("d/a.txt", "A");
    Write("d/b.txt", "B");
    Write("d/z.pak", "Z");
    const struct Case {
        const char* name;
        std::vector<ListLine> lines;
        int broken;
    } cases[] = {
        {"ALargeBrokenFileLast", {{"a.txt", true, 1}, {"z.pak", false, kLarge}}, 1},
        {"TheSmallerPathListedLargeAndLast", {{"b.txt", false, 1}, {"a.txt", false, kLarge}}, 1},
        {"TheLastDigestOfAPathListedLargeAndLast",
         {{"a.txt", false, 1}, {"b.txt", true, 1}, {"a.txt", true, kLarge}}, -1},
    };
    // One MD5 component per worker, held by owned for the whole test.
    std::vector<std::unique_ptr<TVabelPtr<IFileHash>>> owned;
    std::vector<IFileHash*> hashers;
    for (int w = 0; w < GetParam(); ++w) {
        owned.push_back(std::make_unique<TVabelPtr<IFileHash>>());
        hashers.push_back(owned.back()->Get());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileCheckEntry> entries;
        for (const ListLine& line : c.lines) {
            FileCheckEntry entry;
            entry.relativePath = Kept(U16(line.path));
            const std::string bytes(1, static_cast<char>(std::toupper(line.path[0])));
            SetExpected(&entry, Md5Of(line.right ? bytes : "other"));
            entry.listedSize = line.listedSize;
            entries.push_back(entry);
        }
        EXPECT_EQ(CheckFilesInParallel(Win("d"), entries, hashers).brokenIndex, c.broken);
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, EntriesListedAfterTheSmallOnes, ::testing::Values(1, 2, 8));

// The same through the component: a large broken file listed last is found by the first
// check, by a second one on the kept list, and when the list is read again because it grew.
TEST_F(CheckClientTest, ALargeBrokenFileListedLastIsFoundByEveryCheck) {
    auto* core = static_cast<CCheckcore*>(m_check);
    LaterClock later;
    plat::ScopedClock useLater(&later);
    Write("a.txt", "A");
    Write("z.pak", "Z");
    // z.pak is listed at 10 MiB with a wrong digest and a.txt at 1 byte with its right one.
    const std::u16string listMd5 = WriteList("[KDRM_CheckList]\r\n" + Entry("a.txt", Md5Of("A"), 1) +
                                             Entry("z.pak", Md5Of("other"), 10 << 20));
    for (const char* workers : {"1", "2", "8"}) {
        for (const bool grew : {false, true}) {
            SCOPED_TRACE(std::string(workers) + " workers" + (grew ? ", the list grew" : ""));
            WriteConfig(std::string("hashworkers=") + workers + "\r\n");
            // An identified size of 1 leaves no room, so the list is read again and checked whole.
            // A size of 0 keeps the file's own.
            core->SetListIdentity(IdentityOfSize(grew ? 1 : 0));
            ASSERT_EQ(Use(1, listMd5), 1);
            const std::int64_t parses = core->GetListParseCount();
            ASSERT_EQ(m_check->CheckAutoListFile(), 1);
            m_log.Clear();
            for (const char* check : {"first", "second"}) {
                SCOPED_TRACE(check);
                const char16_t* broken = m_check->Check(0);
                EXPECT_EQ(broken != nullptr ? std::u16string(broken) : u"(none)", u"z.pak");
            }
            EXPECT_EQ(Logged(u"changed while it was read; read again"), grew);
            // The identity changes between the rounds; the second check is on the kept list.
            EXPECT_EQ(core->GetListParseCount() - parses, 1);
        }
    }
    core->SetListIdentity(nullptr);
}

// A stream takes no more than it has room for, copies the paths it is given, and a stop ends
// it without an answer whether its workers wait for entries or hash.
TEST_F(CheckClientTest, AStreamKeepsToItsRoomAndStopsWithoutAnAnswer) {
    Write("s/a.txt", "A");
    Write("s/b.txt", "B");
    std::vector<std::unique_ptr<TVabelPtr<IFileHash>>> owned;
    std::vector<IFileHash*> hashers;
    for (int i = 0; i < 3; ++i) {
        owned.push_back(std::make_unique<TVabelPtr<IFileHash>>());
        hashers.push_back(owned.back()->Get());
    }
    // Only the first byte is 1, the rest zero. Every entry added with it is expected to be broken
    // here.
    std::uint8_t wrong[kFileHashDigestBytes] = {1};
    {
        // Room for two entries and 12 characters of text. "b.txt" and "a.txt" take five characters
        // plus a terminator each, so 6 + 6 = 12: the long name is refused for its text and "c" for
        // the count.
        FileCheckStream stream(Win("s"), hashers, 2, 12);
        std::u16string path = u"b.txt";
        EXPECT_TRUE(stream.Add(path, wrong, 1));
        path = u"overwritten";  // the stream keeps its own copy
        EXPECT_FALSE(stream.Add(u"this-name-is-too-long.txt", wrong, 1)) << "no room for its text";
        EXPECT_TRUE(stream.Add(u"a.txt", wrong, 1));
        EXPECT_FALSE(stream.Add(u"c", wrong, 1)) << "no room for a third entry";
        const FileCheckResult result = stream.Finish();
        // Both are broken. a.txt was added second but ranks first by path.
        EXPECT_EQ(result.brokenIndex, 1) << "a.txt ranks first";
        EXPECT_FALSE(stream.Add(u"c", wrong, 1)) << "ended";
        std::u16string text;
        std::vector<FileCheckEntry> entries;
        stream.TakeEntries(&text, &entries);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].relativePath, u"b.txt");
        EXPECT_EQ(entries[1].relativePath, u"a.txt");
        // a.txt's text starts right after b.txt's five characters and the terminator at index 5.
        EXPECT_EQ(entries[1].relativePath.data(), text.data() + 6) << "a terminator after each";
        EXPECT_EQ(text[5], u'\0');
    }
    for (const bool added : {false, true}) {
        SCOPED_TRACE(added ? "stopped with entries" : "stopped while the workers wait");
        FileCheckStream stream(Win("s"), hashers, 4, 100);
        if (added) {
            EXPECT_TRUE(stream.Add(u"a.txt", wrong, 1));
            EXPECT_TRUE(stream.Add(u"b.txt", wrong, 1));
        }
        // Stopped before Finish: the answer is -1 whether or not entries were added.
        stream.Stop();
        EXPECT_EQ(stream.Finish().brokenIndex, -1);
    }
    // Destroyed without an end: the workers are stopped and joined.
    FileCheckStream unfinished(Win("s"), hashers, 4, 100);
    EXPECT_TRUE(unfinished.Add(u"a.txt", wrong, 1));
}

// A hasher whose digests come from a table by file name. On its first hash of `giveUpOn`
// it sets the abandon flag it was given and gives up, as when a worker that has just found
// a broken file sees this worker's previous (higher) index and flags it after the flag was
// cleared for this file.
class GivingUpHash final : public kdrm_test::FakeComponent<IFileHash, CID_MD5> {
public:
    // Read without a lock, so the test fills it before the hashers are handed to any worker.
    std::map<std::u16string, std::array<std::uint8_t, kFileHashDigestBytes>> digests;
    std::u16string giveUpOn;
    // Counts every hash of giveUpOn that came with an abandon flag. A count of two or more shows
    // the file was asked for again.
    std::atomic<int> gaveUp{0};

    std::int32_t Hash(std::uint8_t* digest, const void*, std::int32_t) override {
        std::memset(digest, 0, kFileHashDigestBytes);
        return 0;
    }
    std::int32_t HashFile(std::uint8_t* digest, const char16_t* path) override {
        return HashFileUnless(digest, path, nullptr);
    }
    std::int32_t HashFileAtUnless(std::uint8_t* digest, plat::HANDLE, const char16_t* relative,
                                  const std::atomic<std::int32_t>* abandon) override {
        return HashFileUnless(digest, relative, abandon);
    }
    std::int32_t HashFileUnless(std::uint8_t* digest, const char16_t* path,
                                const std::atomic<std::int32_t>* abandon) override {
        std::memset(digest, 0, kFileHashDigestBytes);
        const std::u16string full(path);
        // The name after the last backslash. A path with none is taken whole, since npos + 1 wraps
        // to 0.
        const std::u16string name = full.substr(full.find_last_of(u'\\') + 1);
        // Only the first such hash gives up; later ones fall through to the table.
        if (name == giveUpOn && abandon != nullptr && gaveUp.fetch_add(1) == 0) {
            // The interface passes the flag as const. This fake writes through it to stand for
            // another worker raising the flag.
            const_cast<std::atomic<std::int32_t>*>(abandon)->store(1);
            return 0;
        }
        const auto found = digests.find(name);
        // A name not in the table hashes as zero and reports failure.
        if (found == digests.end()) return 0;
        std::memcpy(digest, found->second.data(), kFileHashDigestBytes);
        return 1;
    }
};

TEST_F(CheckClientTest, AHashGivenUpForALaterBrokenFileIsDoneAgain) {
    // A small broken file first, a 6 MiB broken one, a 7 MiB intact one: the large files
    // are hashed first, so the 6 MiB file is found broken before the small one is compared.
    const std::vector<std::pair<std::string, std::int64_t>> files = {
        {"a.small", 1000}, {"b.six", 6 << 20}, {"c.seven", 7 << 20}};
    std::vector<FileCheckEntry> entries;
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        std::vector<std::unique_ptr<GivingUpHash>> owned;
        std::vector<IFileHash*> hashers;
        for (int w = 0; w < workers; ++w) {
            owned.push_back(std::make_unique<GivingUpHash>());
            hashers.push_back(owned.back().get());
        }
        entries.clear();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& [name, size] = files[i];
            Write("big/" + name, "");
            // Each file is sized as listed, so the order by size is real on disk too.
            std::filesystem::resize_file(Host("big/" + name), static_cast<std::uintmax_t>(size));
            FileCheckEntry entry;
            entry.relativePath = Kept(U16(name));
            entry.listedSize = size;  // as the list gives it: the large files go first
            // Expects byte 0 to be 1, 2 and 3 for the three files in turn.
            entry.expected[0] = static_cast<std::uint8_t>(i + 1);
            entries.push_back(entry);
            std::array<std::uint8_t, kFileHashDigestBytes> digest{};
            // Only c.seven's table digest matches its expectation (3). The others get 0xEE, so
            // a.small and b.six are broken.
            digest[0] = static_cast<std::uint8_t>(name == "c.seven" ? i + 1 : 0xEE);
            for (auto& hasher : owned) {
                hasher->digests[U16(name)] = digest;
                hasher->giveUpOn = u"a.small";
            }
        }
        const FileCheckResult result = CheckFilesInParallel(Win("big"), entries, hashers);
        int gaveUp = 0;
        for (auto& hasher : owned) gaveUp += hasher->gaveUp.load();
        EXPECT_GE(gaveUp, 2) << "the small file was hashed again after it was given up";
        // a.small is the answer, and its digest starts with 0xEE. It therefore came from a real
        // second hash, not from the zeros of the abandoned one.
        EXPECT_EQ(result.brokenIndex, 0);
        EXPECT_EQ(result.digest[0], 0xEE);
        EXPECT_EQ(result.brokenIndex, CheckFilesInOrder(Win("big"), entries, hashers[0]).brokenIndex);
    }
}

// A missing first entry is the answer whatever else the list holds: it is met before any file
// above 4 MiB is hashed (by the calling thread, which takes the small files in list order).
TEST_F(CheckClientTest, AMissingFirstEntryIsAnsweredBeforeAnyLargeFileIsHashed) {
    // Just over 4 MiB, 4 MiB plus 4096 bytes.
    constexpr std::int64_t kLarge = (4 << 20) + 4096;
    // The first line lists a file that does not exist, at 10 bytes.
    std::string list = "[KDRM_CheckList]\r\n\"big\\a-missing.dat\" " + Md5Of("gone") + " 10 1\r\n";
    std::vector<FileCheckEntry> entries(1);
    entries[0].relativePath = u"a-missing.dat";
    entries[0].listedSize = 10;
    entries[0].expected[0] = 1;  // a missing file hashes as zero: broken
    for (int i = 0; i < 8; ++i) {
        const std::string name = "l" + std::to_string(i) + ".pak";
        Write("big/" + name, "");
        // Eight files of that size, each listed with a digest their bytes do not have.
        std::filesystem::resize_file(Host("big/" + name), static_cast<std::uintmax_t>(kLarge));
        list += "\"big\\" + name + "\" " + Md5Of("not these bytes") + " " +
                std::to_string(kLarge) + " 1\r\n";
        FileCheckEntry entry;
        entry.relativePath = Kept(U16(name));
        entry.listedSize = kLarge;
        entries.push_back(entry);
    }
    Write("big/s.txt", "small");
    list += Entry("big\\s.txt", Md5Of("small"));
    FileCheckEntry small;
    small.relativePath = u"s.txt";
    entries.push_back(small);

    // One hasher, the fixture's own MD5 component.
    const FileCheckResult one = CheckFilesInParallel(Win("big"), entries, {m_md5->Get()});
    EXPECT_EQ(one.brokenIndex, 0);
    EXPECT_EQ(one.filesHashed, 1) << "only the missing entry's hash was tried";

    // The component's check with one worker must stop as early.
    WriteConfig("hashworkers=1\r\n");
    ASSERT_EQ(Use(1, WriteList(list)), 1);
    m_hashes->ClearObservations();
    ASSERT_EQ(m_check->CheckAutoListFile(), 1);
    const char16_t* broken = m_check->Check(0);
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(std::u16string(broken), u"big\\a-missing.dat");
    // No recorded hash may be of a path containing "\l", the large files' prefix.
    for (const VabFactHashObservation& o : FileHashes()) {
        EXPECT_EQ(std::u16string(o.path).find(u"\\l"), std::u16string::npos) << Utf8(o.path);
    }
}

// The factory module's MD5 behind a wait of its own per file name, so that the workers meet
// the broken files in an order the case chooses.
class WaitingHash final : public kdrm_test::FakeComponent<IFileHash, CID_MD5> {
public:
    // Holds the real component and the waits without owning either. Both must outlive this object.
    WaitingHash(IFileHash* real, const std::map<std::u16string, int>* waits)
        : m_real(real), m_waits(waits) {}

    std::int32_t Hash(std::uint8_t* digest, const void* data, std::int32_t length) override {
        return m_real->Hash(digest, data, length);
    }
    std::int32_t HashFile(std::uint8_t* digest, const char16_t* path) override {
        return HashFileUnless(digest, path, nullptr);
    }
    std::int32_t HashFileUnless(std::uint8_t* digest, const char16_t* path,
                                const std::atomic<std::int32_t>* abandon) override {
        Wait(path);
        return m_real->HashFileUnless(digest, path, abandon);
    }
    std::int32_t HashFileAtUnless(std::uint8_t* digest, plat::HANDLE directory,
                                  const char16_t* relative,
                                  const std::atomic<std::int32_t>* abandon) override {
        Wait(relative);
        return m_real->HashFileAtUnless(digest, directory, relative, abandon);
    }

private:
    // The name after the last backslash or slash picks the wait. Names not in the map are hashed
    // without delay.
    void Wait(const char16_t* path) {
        std::u16string name(path);
        name = name.substr(name.find_last_of(u"\\/") + 1);
        const auto found = m_waits->find(name);
        if (found != m_waits->end()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(found->second));
        }
    }

    IFileHash* m_real;
    const std::map<std::u16string, int>* m_waits;
};

// kMissingZero is missing and listed with zeros. kOtherCase is on disk with the extension in other
// case. kDirectory is a directory under the listed name.
enum class Kind { kIntact, kChanged, kMissing, kMissingZero, kDirectory, kOtherCase, kFifo };

struct ListedFile {
    const char* name;  // as listed, in ascending order
    Kind kind;
    int waitMs = 0;  // before its hash
};

struct BrokenCase {
    const char* name;
    std::vector<ListedFile> files;
    int expected;  // index of the first broken file, -1 for none
};

TEST_F(CheckClientTest, TheFirstBrokenFileInListOrderWinsWhoeverFindsIt) {
    using K = Kind;
    // A delay on an early broken file lets later ones be found first, yet the earliest still wins.
    // A missing file with zeros and a name in other case on disk are intact. A directory or FIFO
    // is present but broken.
    const BrokenCase cases[] = {
        {"AllIntact", {{"a", K::kIntact}, {"b", K::kOtherCase}, {"c", K::kMissingZero}}, -1},
        {"EarlyBrokenFoundLast",
         {{"a", K::kChanged, 60}, {"b", K::kIntact}, {"c", K::kChanged}, {"d", K::kChanged}},
         0},
        {"LaterBrokenFoundFirst",
         {{"a", K::kIntact}, {"b", K::kIntact, 10}, {"c", K::kChanged, 50}, {"d", K::kChanged},
          {"e", K::kMissing}},
         2},
        {"MissingBeforeChanged",
         {{"a", K::kIntact, 30}, {"b", K::kMissing}, {"c", K::kChanged}, {"d", K::kIntact}},
         1},
        {"ChangedBeforeMissing",
         {{"a", K::kIntact}, {"b", K::kChanged, 40}, {"c", K::kMissing}, {"d", K::kChanged}},
         1},
        {"ZeroDigestMissingIsIntact",
         {{"a", K::kMissingZero}, {"b", K::kIntact}, {"c", K::kDirectory}, {"d", K::kChanged}},
         2},
        {"OtherCaseOnDiskIsFound",
         {{"a", K::kOtherCase, 20}, {"b", K::kOtherCase}, {"c", K::kChanged}}, 2},
        {"FifoIsPresentAndBroken",
         {{"a", K::kIntact}, {"b", K::kFifo}, {"c", K::kChanged}}, 1},
    };
    int round = 0;
    for (const BrokenCase& c : cases) {
        for (int workers : {1, 3, 8}) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(workers) + " workers");
            // A fresh folder for each case and worker count, so no file carries over.
            const std::string dir = "broken" + std::to_string(round++);
            std::vector<FileCheckEntry> entries;
            std::map<std::u16string, int> waits;
            for (const ListedFile& f : c.files) {
                // Listed as "Sub\Name": the folder below the list's folder is looked up too.
                const std::string listed = std::string("Sub\\") + f.name + ".Dat";
                const std::string onDisk = dir + "/Sub/" + f.name + ".Dat";
                const std::string bytes = std::string("bytes of ") + f.name;
                FileCheckEntry entry;
                entry.relativePath = Kept(U16(listed));
                // kMissingZero entries list 32 zeros. Every other kind lists the MD5 of "bytes of"
                // and the name.
                const std::string md5 = f.kind == K::kMissingZero ? std::string(32, '0') : Md5Of(bytes);
                SetExpected(&entry, md5);
                entries.push_back(entry);
                // Keyed by the leaf name, the part Wait takes from the path.
                waits[U16(std::string(f.name) + ".Dat")] = f.waitMs;
                switch (f.kind) {
                    case K::kIntact:
                        Write(onDisk, bytes);
                        break;
                    case K::kChanged:
                        Write(onDisk, bytes + "!");
                        break;
                    case K::kMissing:
                    case K::kMissingZero:
                        // Another file in Sub makes the folder exist while the listed name does
                        // not.
                        Write(dir + "/Sub/other", "");
                        break;
                    case K::kDirectory:
                        std::filesystem::create_directories(Host(onDisk));
                        break;
                    case K::kOtherCase:
                        // Only the extension's case differs, so the entry is intact only if the
                        // lookup ignores case.
                        Write(dir + "/Sub/" + f.name + ".dAT", bytes);
                        break;
                    case K::kFifo:
                        std::filesystem::create_directories(Host(dir + "/Sub"));
                        ASSERT_EQ(mkfifo(Host(onDisk).c_str(), 0600), 0);
                        break;
                }
            }
            std::vector<std::unique_ptr<TVabelPtr<IFileHash>>> real;
            std::vector<std::unique_ptr<WaitingHash>> owned;
            std::vector<IFileHash*> hashers;
            for (int w = 0; w < workers; ++w) {
                real.push_back(std::make_unique<TVabelPtr<IFileHash>>());
                // Each worker gets its own real component behind its own wait wrapper, all sharing
                // one table of waits.
                owned.push_back(std::make_unique<WaitingHash>(real.back()->Get(), &waits));
                hashers.push_back(owned.back().get());
            }
            const FileCheckResult parallel = CheckFilesInParallel(Win(dir), entries, hashers);
            const FileCheckResult plain = CheckFilesInOrder(Win(dir), entries, hashers[0]);
            EXPECT_EQ(parallel.brokenIndex, c.expected);
            EXPECT_EQ(plain.brokenIndex, c.expected);
            EXPECT_EQ(Hex(parallel.digest), Hex(plain.digest));
        }
    }
}

TEST_F(CheckClientTest, TheComponentUsesTheConfiguredWorkers) {
    std::string list = "[KDRM_CheckList]\r\n";
    for (int i = 0; i < 30; ++i) {
        // Thirty files of 1000 to 1029 bytes. f17 and f25 are listed with the MD5 of "other", and
        // f17 ranks first.
        const std::string bytes(1000 + i, static_cast<char>('a' + i % 26));
        Write("w/f" + std::to_string(i), bytes);
        list += Entry("w\\f" + std::to_string(i), i == 17 || i == 25 ? Md5Of("other") : Md5Of(bytes));
    }
    const std::u16string listMd5 = WriteList(list);
    for (const char* workers : {"1", "2", "8"}) {
        WriteConfig(std::string("hashworkers=") + workers + "\r\n");
        ASSERT_EQ(Use(1, listMd5), 1);
        m_hashes->ClearObservations();
        ASSERT_EQ(m_check->CheckAutoListFile(), 1);
        const char16_t* broken = m_check->Check(0);
        ASSERT_NE(broken, nullptr);
        EXPECT_EQ(std::u16string(broken), u"w\\f17") << workers;
        // Counts the distinct threads that hashed files. It must not exceed the configured
        // workers.
        std::set<std::uint32_t> threads;
        for (const VabFactHashObservation& o : FileHashes()) threads.insert(o.threadId);
        EXPECT_LE(threads.size(), static_cast<std::size_t>(std::stoi(workers)));
    }
}

TEST(FileCheck, WorkerCount) {
    // A count in range is kept, 0 gives at least one worker, and -1 gives at most 64.
    EXPECT_EQ(HashWorkerCount(3), 3);
    EXPECT_GE(HashWorkerCount(0), 1);
    EXPECT_LE(HashWorkerCount(-1), 64);
    // 65 is out of range and is treated like 0.
    EXPECT_EQ(HashWorkerCount(65), HashWorkerCount(0));
}

// ---- URL splitting and the parameter record -----------------------------------------------

struct UrlCase {
    const char* name;
    std::u16string url;
    int result;
    std::u16string host;
    std::u16string path;
    std::uint16_t port;
};

TEST(DownloadUrl, SplitTable) {
    // Without a scheme, "host:81/d/f" is accepted. A file at the root gives an empty path, and the
    // path runs up to the last slash, even past a later "://".
    const UrlCase cases[] = {
        {"PortAndPath", u"http://update.example:8080/a/b/repair.exe", 1, u"update.example", u"a/b/", 8080},
        {"NoSlashAfterHost", u"http://update.example", 0, u"", u"", 80},
        {"NoSlashAfterPort", u"http://update.example:8080", 0, u"", u"", 80},
        {"SchemeInCapitals", u"HTTP://Host/x/f.lst", 1, u"Host", u"x/", 80},
        {"ColonInThePath", u"http://host/a:b/f.lst", 1, u"host", u"a:b/", 80},
        {"PortOutOfRange", u"http://host:70000/f", 0, u"", u"", 80},
        {"PortZero", u"http://host:0/f", 0, u"", u"", 80},
        {"PortNotDecimal", u"http://host:8o/f", 0, u"", u"", 80},
        {"PortEmpty", u"http://host:/f", 0, u"", u"", 80},
        {"Https", u"https://host/f", 0, u"", u"", 80},
        {"Ftp", u"ftp://host/f", 0, u"", u"", 80},
        {"NoScheme", u"host:81/d/f", 1, u"host", u"d/", 81},
        {"FileAtTheRoot", u"http://host/f", 1, u"host", u"", 80},
        {"EmptyHost", u"http:///f", 0, u"", u"", 80},
        {"SchemeLaterInTheText", u"http://host/a?u=ftp://x/y", 1, u"host", u"a?u=ftp://x/", 80},
    };
    for (const UrlCase& c : cases) {
        // Started as junk, so a refused split shows it left host and path empty.
        std::u16string host = u"junk";
        std::u16string path = u"junk";
        std::uint16_t port = 80;
        // With a tag the split logs under it. Without one the same answer comes unlogged.
        EXPECT_EQ(SplitDownloadUrlString(u"CFreshUiProxy", c.url.c_str(), &host, &path, &port),
                  c.result)
            << c.name;
        EXPECT_EQ(host, c.host) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
        // Without a tag: the same answer, unlogged.
        std::u16string quietHost = u"junk";
        std::u16string quietPath = u"junk";
        std::uint16_t quietPort = 80;
        EXPECT_EQ(SplitDownloadUrlString(nullptr, c.url.c_str(), &quietHost, &quietPath,
                                         &quietPort),
                  c.result)
            << c.name;
        EXPECT_EQ(quietHost, c.host) << c.name;
        EXPECT_EQ(quietPath, c.path) << c.name;
        EXPECT_EQ(quietPort, c.port) << c.name;
    }
    std::u16string host;
    std::u16string path;
    std::uint16_t port = 80;
    // A null address is refused.
    EXPECT_EQ(SplitDownloadUrlString(u"X", nullptr, &host, &path, &port), 0);
}

TEST(DownloadUrl, NamesAndRecords) {
    // The name is the text after the last slash or backslash.
    EXPECT_EQ(UrlFileName(u"http://h/a/b.exe"), u"b.exe");
    EXPECT_EQ(UrlFileName(u"a\\b\\c"), u"c");
    EXPECT_EQ(IsPlainFileName(u"repair.exe"), 1);
    // Refused: empty, blank only, dot names, any separator, a colon, a control character and, just
    // below, a 260-character name.
    for (const char16_t* bad : {u"", u"  ", u".", u"..", u"a/b", u"a\\b", u"c:x", u"a\tb"}) {
        EXPECT_EQ(IsPlainFileName(bad), 0);
    }
    EXPECT_EQ(IsPlainFileName(std::u16string(260, u'a').c_str()), 0);

    auto record = std::make_unique<DownloadParamRecord>();
    // Filled with 0xEE first, so every check below shows a byte the builder wrote, cleared bytes
    // included.
    std::memset(record.get(), 0xEE, sizeof(*record));
    BuildRepairParamRecord(record.get(), u"127.0.0.1", u"a/b/", 8080, u"F:\\client");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record.get());
    // memcpy reads at offsets that need not be aligned for the type.
    auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    };
    EXPECT_EQ(GetRecordText(bytes, 0, 4096), u"a/b/");
    EXPECT_EQ(GetRecordText(bytes, 8192, 260), u"F:\\client");
    EXPECT_EQ(GetRecordText(bytes, 8712, 260), u"F:\\client");
    EXPECT_EQ(i32(9232), 0);
    EXPECT_EQ(i32(9240), 5000);
    EXPECT_EQ(u16(9248), 1);
    EXPECT_EQ(GetRecordText(bytes, 9252, 64), u"127.0.0.1");
    // The dotted host text is also stored as four bytes, 127 first and 1 last.
    EXPECT_EQ(bytes[9380], 127);
    EXPECT_EQ(bytes[9383], 1);
    EXPECT_EQ(u16(9384), 8080);
    EXPECT_EQ(u16(17964 + 64), 443);
    EXPECT_EQ(u16(17964 + 66 + 64), 8000);
    EXPECT_EQ(u16(17964 + 132 + 64), 8000);
    EXPECT_EQ(GetRecordText(bytes, 17964, 32), u"") << "no built-in service host";
    EXPECT_EQ(u16(18162 + 512), 8000);
    EXPECT_EQ(u16(18676 + 512), 80);
    EXPECT_EQ(u16(19190 + 512), 8000);
    EXPECT_EQ(u16(19190 + 514), 443);
    EXPECT_EQ(u16(19706 + 512), 443);
    EXPECT_EQ(u16(20734 + 512), 443);
    EXPECT_EQ(i32(21248), 1);
    EXPECT_EQ(i32(21252), 0);
    EXPECT_EQ(bytes[23307], 0) << "cleared first";

    // A 64-character host and a 4096-character path fill their 64- and 4096-character fields with
    // no room for a terminator, and both come back empty.
    BuildRepairParamRecord(record.get(), std::u16string(64, u'h'), std::u16string(4096, u'p'), 80,
                           u"F:\\client");
    EXPECT_EQ(GetRecordText(bytes, 9252, 64), u"") << "a host that does not fit stays empty";
    EXPECT_EQ(GetRecordText(bytes, 0, 4096), u"");
    // A host given as a name rather than a dotted address leaves the four address bytes zero.
    EXPECT_EQ(i32(9380), 0) << "a name has no address";

    // The check record stores the whole address in the text field the repair record left empty,
    // and writes 0 where the repair record wrote 1.
    BuildCheckDownloadParamRecord(record.get(), u"h", u"d/", 81, u"F:\\save",
                                  u"http://h:81/d/list.txt");
    EXPECT_EQ(GetRecordText(bytes, 17964, 1024), u"http://h:81/d/list.txt");
    EXPECT_EQ(i32(21248), 0);
}

}  // namespace
