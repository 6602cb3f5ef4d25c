// The download engine "VabelDE.dll" against its contract (modules/dlengine/include/dlengine/
// control.h): a real nginx on loopback serves trees that the update server tool builds; faults
// come from the server (missing, short and mis-described files, a stopped, killed or slow
// server) and from the disk; tinyproxy and microsocks carry updates through each proxy type.
// The client directory is F:\client with the game in F:\client\game.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dlengine/control.h"
#include "factory_fixture.h"
#include "framework/event_source.h"
#include "local_files.h"
#include "manifest.h"
#include "nginx_server.h"
#include "plat/message.h"
#include "proxy_servers.h"
#include "rogue_http_server.h"
#include "message_pump.h"
#include "update/download_engine.h"
#include "update_host_run.h"
#include "update_tree.h"

namespace {

using kdrm_test::NginxServer;

using kdrm_test::PumpUntil;

// Returns the characters of a fixed-size UTF-16 field up to its first zero or up to `count`,
// whichever comes first, so a field that fills its buffer with no terminator still gives a bounded
// string; for example {'1','.','0',0,'x'} with count 5 gives u"1.0".
std::u16string Field(const char16_t* text, std::size_t count) {
    std::size_t n = 0;
    while (n < count && text[n] != 0) ++n;
    return std::u16string(text, n);
}

// Builds `size` bytes of repeatable content from `seed`. Different seeds give different files of
// the same size, which lets a test tell a fetched file from a stale one byte for byte.
std::string Bytes(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    // Each byte is (i * 131 + i / 7 + seed) cut to a char; for example with seed 1, byte 0 is 1
    // and byte 7 is 7 * 131 + 1 + 1 = 919, which wraps to 151.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7 + seed);
    return bytes;
}

// What the engine told its sink, in order.
struct Call {
    // Number of the sink callback that made the call, from 1 (OnUpdateSuccess) to 21
    // (OnEngineFlag), as RecordingSink assigns them; `a` holds that callback's first integer
    // argument where it has one, and `text` its text or an empty string.
    int slot;
    std::int32_t a = 0;
    std::u16string text;
};

// Sink that turns each engine callback into a numbered Call in `calls`, keeps copies of the
// records and the last UpdateInfo, and reads three provider values when the config arrives. Tests
// compare the sequence of slot numbers and use `onCall` to react, for example by pausing the
// server, the moment a callback arrives.
class RecordingSink : public IDownloadEngineEventSink {
public:
    std::int32_t GetVersion() override { return 1; }
    void OnUpdateSuccess(const UpdateInfo* info, const char16_t* text) override {
        Keep(info);
        Add(1, 0, text);
    }
    void OnUpdateFail(const UpdateInfo* info, std::int32_t code, const char16_t* text) override {
        Keep(info);
        Add(2, code, text);
    }
    void OnUpToDate() override { Add(3); }
    void OnUpdateNeeded() override { Add(4); }
    void OnVersionUpdateInfo(const VersionUpdateInfo* record) override {
        if (record != nullptr) records.push_back(*record);
        Add(5, record != nullptr ? record->phase : -1);
    }
    void OnDownloadStart() override { Add(6); }
    void OnDownloadEnd() override { Add(7); }
    void OnUpdateText(const char16_t* text) override { Add(8, 0, text); }
    void OnQueryContinue() override { Add(9); }
    void OnPreDownload(std::int32_t kind) override { Add(10, kind); }
    void OnProgress(std::int32_t a, std::int32_t) override { Add(11, a); }
    void OnNeedSelfUpdate() override { Add(12); }
    void OnText13(const char16_t* text) override { Add(13, 0, text); }
    void OnValue14(std::int32_t v) override { Add(14, v); }
    void OnText15(const char16_t* text) override { Add(15, 0, text); }
    void OnValue16(std::int32_t v) override { Add(16, v); }
    // Answers the engine through `out` with the value plus one, so the engine always gets a reply;
    // a null `out` is only recorded.
    void OnTaskStrategy(std::int32_t v, std::int32_t* out) override {
        Add(17, v);
        if (out != nullptr) *out = v + 1;
    }
    void OnSpeedInfo(const char16_t* file, std::int32_t seconds) override {
        Add(18, seconds, file);
    }
    void OnNotify19(std::int32_t a, std::int32_t, std::int32_t) override { Add(19, a); }
    // Queries the config's provider for the values under ids 1003, 1009 and 1010 and stores them
    // in checkFlags, checkListUrl and checkListMd5 before the call is recorded. The provider is
    // released here, and the test of a provider that outlives the engine depends on that reference
    // count.
    void OnRecvConfigData(IVersionConfig* config, std::int32_t value) override {
        if (config != nullptr) {
            IInfoProvider* p = config->GetInfoProvider();
            if (p != nullptr) {
                p->GetValue(1003, 0, &checkFlags);
                char16_t buffer[256] = {};
                std::int32_t size = 256;
                if (p->GetString(1009, 0, buffer, &size)) checkListUrl = buffer;
                // The size is an in/out argument that the first GetString may have changed, so it
                // is set again before the second query; 128 still fits the 256-element buffer.
                size = 128;
                if (p->GetString(1010, 0, buffer, &size)) checkListMd5 = buffer;
                p->Release();
            }
        }
        Add(20, value);
    }
    void OnEngineFlag(std::int32_t v) override { Add(21, v); }

    // A run counts as ended at its first success (1), failure (2) or need for a self-update (12).
    // Every PumpUntil that waits for a run uses this as its stop condition.
    bool Ended() const {
        for (const Call& c : calls) {
            if (c.slot == 1 || c.slot == 2 || c.slot == 12) return true;
        }
        return false;
    }
    // Gives the call sequence in the form the tests compare. Records (slot 5) are left out, and a
    // run of speed-info calls (slot 18) shrinks to one. For example, calls 20,5,6,18,5,18,18,7,1
    // give 20,6,18,7,1, because the dropped 5 between two 18s leaves the earlier 18 last in the
    // list.
    std::vector<int> Slots() const {
        std::vector<int> s;
        for (const Call& c : calls) {
            // Only a repeated 18 is merged; any other repeated slot is kept, so two successes in a
            // row still count twice.
            if (c.slot != 5 && (s.empty() || s.back() != c.slot || c.slot != 18))
                s.push_back(c.slot);
        }
        return s;
    }
    int Count(int slot) const {
        int n = 0;
        for (const Call& c : calls) n += c.slot == slot ? 1 : 0;
        return n;
    }
    const Call* Find(int slot) const {
        for (const Call& c : calls) {
            if (c.slot == slot) return &c;
        }
        return nullptr;
    }

    // Each callback in arrival order, records included; the tests clear this between runs of one
    // engine.
    std::vector<Call> calls;
    std::vector<VersionUpdateInfo> records;
    // Copy of the last UpdateInfo passed to a success or failure; null until one of them carries a
    // non-null info.
    std::unique_ptr<UpdateInfo> info;
    std::int32_t checkFlags = -1;
    std::u16string checkListUrl, checkListMd5;
    // Runs after each call is recorded (the engine's commands may be given here).
    std::function<void(int slot)> onCall;

private:
    // Copies the whole struct bytewise into memory the sink owns, because the engine's pointer is
    // only known to be valid during the callback; each call replaces the previous copy.
    void Keep(const UpdateInfo* i) {
        if (i == nullptr) return;
        info = std::make_unique<UpdateInfo>();
        std::memcpy(info.get(), i, sizeof(UpdateInfo));
    }
    // Records the call before running `onCall`, so a handler that reads `calls` or `records`
    // already sees the call that triggered it.
    void Add(int slot, std::int32_t a = 0, const char16_t* text = nullptr) {
        calls.push_back(Call{slot, a, text != nullptr ? text : u""});
        if (onCall) onCall(slot);
    }
};

// Fixture for one client directory with the engine module loaded, one engine advised to a
// RecordingSink and an nginx server on loopback. Tests serve a game tree with ServeGame, write
// downloadengine.ini with WriteSettings, set the local version with LocalVersion and then run.
// TearDown checks that no worker, engine or provider is left alive.
class EngineTest : public ClientDirTest {
protected:
    // The order matters here: the module is placed and the common config written before the load,
    // and the control is taken before the engine is created, so its observations and start
    // failures are reset before any call the test makes.
    void SetUp() override {
        ClientDirTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(kdrm_test::NginxAvailable()) << "nginx is not installed (scripts/setup)";
        // The engine reads commonconfig.cfg below: main branch 100 lives in the folder "game", the
        // same branch id ServeGame builds, and that folder is where tests look for fetched files.
        Place(KDRM_DLENGINE_PATH, "client\\VabelDE.dll");
        Write("client\\config\\commonconfig.cfg",
              "[client]\r\nmainbranch=100\r\n[branch100]\r\npath=game\r\nname=Main\r\n"
              "[checkclient]\r\ngamepath=game\\\r\n");
        m_module = Load(Win("client\\VabelDE.dll"));
        ASSERT_NE(m_module, nullptr);
        auto get = reinterpret_cast<PFN_EngineControl>(
            plat::GetProcAddress(m_module, kEngineControlExport));
        ASSERT_NE(get, nullptr);
        m_control = get();
        m_control->ClearObservations();
        // Zeros, where the refusal test's FailStarts(1, code, branch) makes Start return 0 with
        // that code and branch id; each test starts from the zero setting whatever an earlier test
        // in this module left.
        m_control->FailStarts(0, 0, 0);
        auto create = reinterpret_cast<PFN_CreateComponent>(
            plat::GetProcAddress(m_module, "CreateComponent"));
        ASSERT_NE(create, nullptr);
        m_engine = static_cast<IDownloadEngine*>(create(CID_DOWNLOAD_ENGINE, 0));
        ASSERT_NE(m_engine, nullptr);
        // Advised before `onCall` is set, and no run is started yet, so no callback can arrive
        // without the default handler in place.
        EventSourceOf(m_engine)->Advise(&m_sink, 0);
        // The engine's defaults: go on after the pre-download step and an advised question.
        m_sink.onCall = [this](int slot) { DefaultCommands(slot); };
        // nginx is started on the `www` folder, so the folder has to exist first; ServeGame fills
        // it later, and nginx serves whatever is there at request time.
        std::filesystem::create_directories(Host("www"));
        std::string error;
        ASSERT_TRUE(m_server.Start(Host("nginx"), Host("www"), &error)) << error;
    }

    // Releases the engine and then waits for every worker, because a worker still running could
    // touch the client folder after ClientDirTest removes it. The counts of live engines and
    // providers must be back to zero, so a test that keeps an extra reference has to release it
    // itself.
    void TearDown() override {
        // A test may end with the server paused; it is resumed before the engine is released and
        // the workers are waited for.
        m_server.Resume();
        ReleaseEngine();
        if (m_control != nullptr) {
            EXPECT_TRUE(PumpUntil([this] { return m_control->GetRunningWorkerCount() == 0; }));
            EXPECT_EQ(m_control->GetLiveEngineCount(), 0);
            EXPECT_EQ(m_control->GetLiveProviderCount(), 0);
        }
        m_server.Stop();
        ClientDirTest::TearDown();
    }

    // Default answers to the engine's questions: ContinueVersionDownload after the pre-download
    // callback (10) unless m_autoContinue is false, and Command11 or Command13 after
    // OnQueryContinue (9) as m_answer says; with an m_answer of 0 the question goes unanswered.
    // Nothing is sent once the engine is released.
    void DefaultCommands(int slot) {
        if (m_engine == nullptr) return;
        if (slot == 10 && m_autoContinue) m_engine->ContinueVersionDownload();
        if (slot == 9 && m_answer != 0) {
            if (m_answer == 11) m_engine->Command11();
            if (m_answer == 13) m_engine->Command13();
        }
    }

    // Unadvises before releasing, and clears m_engine before Release, so a callback delivered
    // during the release finds no engine to command. A second call does nothing, which lets
    // TearDown call it after a test already has.
    void ReleaseEngine() {
        if (m_engine == nullptr) return;
        EventSourceOf(m_engine)->Unadvise(&m_sink);
        IDownloadEngine* engine = m_engine;
        m_engine = nullptr;
        engine->Release(0);
    }

    // The game's source files of version `version`, served under <served>/.
    void ServeGame(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::string& version, const std::string& served = "",
                   const std::function<void(update_tree::TreeSource&)>& more = nullptr) {
        // Each version gets its own source folder, cleared first, so files from an earlier
        // ServeGame of the same version never end up in the tree.
        const std::string src = Host("src/game" + version);
        std::filesystem::remove_all(src);
        std::filesystem::create_directories(src);
        for (const auto& [name, bytes] : files) WriteHost("src/game" + version + "/" + name, bytes);
        update_tree::TreeSource source;
        update_tree::BranchSource branch;
        branch.id = 100;
        branch.name = "Main";
        branch.version = version;
        branch.demo = version + " (demo)";
        branch.folder = src;
        source.branches.push_back(branch);
        if (more) more(source);
        std::string error;
        // The tree goes under www plus `served`, so "/slow" or "/norange" puts it under a path
        // that nginx serves differently. The manifest built here is kept in m_manifest so that
        // tests can change it and write it out again.
        ASSERT_TRUE(update_tree::BuildTree(source, Host("www" + served), &m_manifest, &error))
            << error;
    }

    // Time-outs of about a second: a stall bound of 2 s keeps a loaded machine's pauses apart
    // from a stopped server.
    void WriteSettings(const std::string& path = "", int port = 0, const std::string& extra = "",
                       int stallMs = 2000) {
        Write("client\\config\\downloadengine.ini",
              "[server]\r\nurl=http://127.0.0.1:" +
                  std::to_string(port != 0 ? port : m_server.Port()) + "/" + path +
                  "\r\n[timeouts]\r\nconnectms=1000\r\nstallms=" + std::to_string(stallMs) +
                  "\r\nretries=1\r\n" + extra);
    }

    void LocalVersion(const std::string& version) {
        // Version and demo string are both `version`, so the local file says the game is at that
        // version; without it the tests treat the game as not installed.
        WriteHost("client/game/mmog_data.xml", dlengine::VersionFileText(version, version));
    }

    // Starts a run and serves messages until it ends.
    void RunToEnd(UpdateStartResult* out = nullptr) {
        // Start takes the given result struct when there is one; with none, a local struct gives
        // the failure message the engine's text.
        UpdateStartResult result{};
        ASSERT_EQ(m_engine->Start(1, 2, 3, 4, 5, 6, out != nullptr ? out : &result), 1)
            << Utf8(Field(result.text, 260));
        // Checked right after Start returns, before any pumping: callbacks have to come through
        // the message loop and never from inside Start.
        EXPECT_TRUE(m_sink.calls.empty()) << "a callback from inside Start";
        ASSERT_TRUE(PumpUntil([this] { return m_sink.Ended(); }));
    }

    // Zeroes the struct first, so any field GetFailureInfo leaves alone reads as empty or zero.
    DownloadFailureInfo Failure() {
        auto info = std::make_unique<DownloadFailureInfo>();
        std::memset(info.get(), 0, sizeof(DownloadFailureInfo));
        m_engine->GetFailureInfo(info.get());
        return *info;
    }

    // Looks up the entry of a branch in the last UpdateInfo. It gives -1 when there is no info or
    // no entry with that id, which lets tests tell "no entry" from an entry code of 0. The loop
    // never goes past kUpdateInfoEntryCount, whatever count the engine reports.
    std::int32_t EntryCode(std::int32_t branchId) const {
        if (!m_sink.info) return -1;
        for (int i = 0; i < m_sink.info->count && i < kUpdateInfoEntryCount; ++i) {
            if (m_sink.info->entries[i].branchId == branchId)
                return m_sink.info->entries[i].errorCode;
        }
        return -1;
    }

    plat::HMODULE m_module = nullptr;
    IEngineControl* m_control = nullptr;
    IDownloadEngine* m_engine = nullptr;
    RecordingSink m_sink;
    NginxServer m_server;
    dlengine::Manifest m_manifest;
    // When false, a run stops at the pre-download callback until the test calls
    // ContinueVersionDownload itself.
    bool m_autoContinue = true;
    // 11 answers an advised update with Command11, 13 with Command13, 0 leaves it unanswered.
    int m_answer = 11;
};

// Three files, two of them in subfolders, of 70000 + 1234 + 5000 = 76234 bytes in all; the tests
// check the totals the engine reports against these sizes.
const std::vector<std::pair<std::string, std::string>> kThreeFiles = {
    {"data/a.pak", Bytes(70000, 1)},
    {"data/sub/b.pak", Bytes(1234, 2)},
    {"game.exe", Bytes(5000, 3)}};

// ---- runs --------------------------------------------------------------------------------

TEST_F(EngineTest, UpToDateRunSaysSoAndEnds) {
    ServeGame(kThreeFiles, "1.0");
    LocalVersion("1.0");
    WriteSettings();
    RunToEnd();
    // Config data (20), up to date (4 is absent) and success (1): with matching versions no
    // pre-download or download callback comes at all.
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 3, 1}));
    ASSERT_TRUE(m_sink.info);
    EXPECT_EQ(m_sink.info->count, 1);
    EXPECT_EQ(EntryCode(100), 0);
    EXPECT_EQ(Field(m_sink.info->entries[0].branchName, 260), u"Main");
    EXPECT_EQ(Field(m_sink.info->entries[0].version, 260), u"1.0");
    EXPECT_FALSE(HostExists("client/game/game.exe")) << "nothing is fetched";
}

TEST_F(EngineTest, UpdateFetchesEveryFileVerifiedWithRecordsAndWritesTheVersionFile) {
    // The check list's content is compared byte for byte once it has been fetched into the game
    // folder.
    const std::string list = "[KDRM_CheckList]\r\n";
    ServeGame(kThreeFiles, "2.0", "", [&](update_tree::TreeSource& s) {
        WriteHost("src/kdrm.lst", list);
        s.checkList = Host("src/kdrm.lst");
        // The pre-download text is expected back in OnUpdateText (slot 8) before the pre-download
        // callback.
        s.preDownload = "prefetch 3.0";
    });
    LocalVersion("1.0");
    WriteHost("client/game/game.exe", "old");
    WriteSettings();
    bool listBeforePreDownload = false;
    bool unverifiedAtFinalName = false;
    m_sink.onCall = [&](int slot) {
        // Checks at the pre-download callback that the check list is already in place, before any
        // game file is fetched.
        if (slot == 10) listBeforePreDownload = ReadHost("client/game/kdrm.lst") == list;
        // Whenever we look, a final name holds nothing, the old file or the verified one.
        for (const auto& [name, bytes] : kThreeFiles) {
            const std::string now = ReadHost("client/game/" + name);
            if (!now.empty() && now != "old" && now != bytes) unverifiedAtFinalName = true;
        }
        DefaultCommands(slot);
    };
    RunToEnd();
    // Needed (4), text (8), pre-download (10), start (6), speed info for files (18, merged), end
    // (7), success (1); the 18 stands for one OnSpeedInfo per file, as the count below checks.
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 4, 8, 10, 6, 18, 7, 1}));
    EXPECT_EQ(m_sink.Count(18), 3);
    EXPECT_EQ(m_sink.Find(8)->text, u"prefetch 3.0");
    EXPECT_TRUE(listBeforePreDownload);
    EXPECT_FALSE(unverifiedAtFinalName);
    for (const auto& [name, bytes] : kThreeFiles) {
        EXPECT_EQ(ReadHost("client/game/" + name), bytes) << name;
        EXPECT_FALSE(HostExists("client/game/" + name + ".part")) << name;
    }
    // The version file: Version inside VersionData, before VersionDemoStr; the old one kept.
    EXPECT_EQ(dlengine::ReadLocalVersion(Host("client/game/mmog_data.xml")), "2.0");
    const std::string xml = ReadHost("client/game/mmog_data.xml");
    EXPECT_LT(xml.find("<VersionData>"), xml.find("<VersionDemoStr>2.0 (demo)</VersionDemoStr>"));
    EXPECT_EQ(dlengine::ReadLocalVersion(Host("client/game/mmog_data.xml.backup")), "1.0");
    // Records: each file's start and end, the last of phase 1 at 100 %, then phase 2.
    int phase1 = 0, phase2 = 0;
    bool full = false;
    for (const VersionUpdateInfo& r : m_sink.records) {
        EXPECT_EQ(r.branchId, 100);
        EXPECT_EQ(Field(r.targetVersion, 128), u"2.0");
        EXPECT_EQ(Field(r.branchName, 260), u"Main");
        EXPECT_EQ(r.totalBytes, 70000 + 1234 + 5000);
        // Whole KiB, rounded up: (76234 + 1023) / 1024 = 77257 / 1024 = 75.
        EXPECT_EQ(r.requiredKiB, (70000 + 1234 + 5000 + 1023) / 1024);
        if (r.phase == kVersionPhaseDownload) {
            ++phase1;
            EXPECT_EQ(phase2, 0) << "phase 1 after phase 2";
            full = full || r.percent == 100;
            EXPECT_EQ(r.cancelState, 0);
        } else {
            EXPECT_EQ(r.phase, kVersionPhaseInstall);
            EXPECT_EQ(r.cancelState, 1000);
            ++phase2;
        }
    }
    // At least a start and an end record for each of the three files in phase 1; phase 2 is
    // expected at least four times.
    EXPECT_GE(phase1, 6);
    EXPECT_GE(phase2, 4);
    EXPECT_TRUE(full);
    // The provider answers from the manifest.
    EXPECT_EQ(m_sink.checkFlags, 1);
    EXPECT_EQ(Utf8(m_sink.checkListUrl), m_server.BaseUrl() + "lists/kdrm.lst");
    EXPECT_EQ(Utf8(m_sink.checkListMd5), m_manifest.checkListMd5);
    char16_t versions[260] = {};
    m_engine->Command12(versions, 260);
    // Command12 writes one branch change: branch id, old version, "->", new version, then ";".
    EXPECT_EQ(std::u16string(versions), u"100:1.0->2.0;");
    // The file count and the byte total from kThreeFiles: 3 files and 70000 + 1234 + 5000 = 76234
    // bytes.
    EXPECT_EQ(std::u16string(m_engine->GetResultText()), u"3 files, 76234 bytes");
}

TEST_F(EngineTest, OnlyChangedFilesAreFetched) {
    ServeGame(kThreeFiles, "2.0");
    LocalVersion("1.0");
    WriteHost("client/game/data/a.pak", kThreeFiles[0].second);
    WriteSettings();
    RunToEnd();
    // a.pak already holds the served bytes, so only the other two files end with a speed info and
    // a.pak never appears in nginx's access log.
    EXPECT_EQ(m_sink.Count(18), 2);
    EXPECT_EQ(m_server.AccessLog().find("a.pak"), std::string::npos);
}

// A file the update replaces keeps the permission bits of the one it replaces: a program
// stays runnable, an owner-only file stays owner-only, and nothing gets wider; a file with no
// predecessor is created as before.
TEST_F(EngineTest, ReplacedFilesKeepTheModeOfTheFileTheyReplace) {
    // Three of these files replace old ones with known modes; data/new.pak has no predecessor and
    // shows the mode for new files.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"game.exe", Bytes(5000, 3)},
        {"bin/tool.exe", Bytes(3000, 4)},
        {"data/a.pak", Bytes(7000, 1)},
        {"data/new.pak", Bytes(900, 2)}};
    // Executable, owner-only and plain modes, so a copy that kept only some of the bits shows up.
    const std::vector<std::pair<std::string, mode_t>> old = {
        {"game.exe", 0755}, {"bin/tool.exe", 0700}, {"data/a.pak", 0644}};
    ServeGame(files, "2.0", "", [&](update_tree::TreeSource& s) {
        WriteHost("src/kdrm.lst", "[KDRM_CheckList]\r\n");
        s.checkList = Host("src/kdrm.lst");
        WriteHost("src/launcher/assistant.exe", "new assistant");
        s.launcherFolder = Host("src/launcher");
    });
    LocalVersion("1.0");
    for (const auto& [name, mode] : old) {
        WriteHost("client/game/" + name, "old");
        ASSERT_EQ(chmod(Host("client/game/" + name).c_str(), mode), 0);
    }
    WriteHost("client/game/kdrm.lst", "old list");
    ASSERT_EQ(chmod(Host("client/game/kdrm.lst").c_str(), 0600), 0);
    // The client's own new files go to the backup folder first: one waits there already.
    WriteHost("client/ClientBack/assistant.exe", "old");
    ASSERT_EQ(chmod(Host("client/ClientBack/assistant.exe").c_str(), 0750), 0);
    WriteSettings();
    RunToEnd();
    // The launcher folder holds assistant.exe, which differs from the client's copy, so the first
    // run ends with a self-update (12) before the game is touched.
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 4, 12}));
    EXPECT_EQ(ReadHost("client/ClientBack/assistant.exe"), "new assistant");
    EXPECT_EQ(kdrm_test::HostFileMode(Host("client/ClientBack/assistant.exe")), 0750u);

    // The client is current now: the game's own run.
    WriteHost("client/assistant.exe", "new assistant");
    std::filesystem::remove_all(Host("client/ClientBack"));
    m_sink.calls.clear();
    RunToEnd();
    ASSERT_EQ(m_sink.Slots().back(), 1) << "the run succeeded";
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadHost("client/game/" + name), bytes);
    for (const auto& [name, mode] : old) {
        EXPECT_EQ(kdrm_test::HostFileMode(Host("client/game/" + name)), mode) << name;
    }
    EXPECT_EQ(kdrm_test::HostFileMode(Host("client/game/kdrm.lst")), 0600u);
    // umask can only be read by setting it, so it is set to 0 and put straight back. A new file is
    // expected at 0644 less that mask; with a mask of 022 that is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(kdrm_test::HostFileMode(Host("client/game/data/new.pak")), 0644u & ~mask);
}

TEST_F(EngineTest, SlowServerGivesRecordsWithSpeedWhileTheFileComes) {
    // One file of kNginxServer::kSlowBytesPerSecond bytes served under /slow, so that records are
    // sent while the file is still coming.
    ServeGame({{"big.pak", Bytes(NginxServer::kSlowBytesPerSecond, 4)}}, "2.0", "/slow");
    WriteSettings("slow/");
    RunToEnd();
    ASSERT_EQ(m_sink.Slots().back(), 1);
    int moving = 0;
    for (const VersionUpdateInfo& r : m_sink.records) {
        if (r.phase == kVersionPhaseDownload && r.percent > 0 && r.percent < 100 && r.speed > 0)
            ++moving;
    }
    EXPECT_GE(moving, 1);
    ASSERT_NE(m_sink.Find(18), nullptr);
    EXPECT_EQ(m_sink.Find(18)->text, u"big.pak");
}

TEST_F(EngineTest, StalledServerGivesSpeedZeroThenTheRunGoesOn) {
    ServeGame({{"big.pak", Bytes(2 * NginxServer::kSlowBytesPerSecond, 5)}}, "2.0", "/slow");
    // A stall bound of 5000 ms here leaves room for a pause that is long enough to show a speed of
    // 0 without the run timing out.
    WriteSettings("slow/", 0, "", 5000);
    bool paused = false;
    m_sink.onCall = [&](int slot) {
        // Pauses the server only once, at the first record past 5 %, so the stall comes in the
        // middle of the file.
        if (slot == 5 && !paused && m_sink.records.back().percent > 5) {
            paused = true;
            m_server.Pause();
        }
        DefaultCommands(slot);
    };
    UpdateStartResult result{};
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, &result), 1);
    // The first wait is for the pause; the second is for a record that reports speed 0, which must
    // come while the server is paused and before Resume.
    ASSERT_TRUE(PumpUntil([&] { return paused; }));
    ASSERT_TRUE(
        PumpUntil([&] { return !m_sink.records.empty() && m_sink.records.back().speed == 0; }));
    m_server.Resume();
    ASSERT_TRUE(PumpUntil([this] { return m_sink.Ended(); }));
    EXPECT_EQ(m_sink.Slots().back(), 1);
    EXPECT_EQ(ReadHost("client/game/big.pak"), Bytes(2 * NginxServer::kSlowBytesPerSecond, 5));
}

// ---- faults: each to its code and failure information --------------------------------------

struct FaultCase {
    // The case name, which also becomes the gtest parameter name.
    const char* name;
    std::function<void(EngineTest*)> arrange;  // after the tree is served
    std::int32_t code;
    // The letters after these fields name the failure-information fields being checked: the HTTP
    // status, whether the transfer timed out, and whether the information names data/a.pak.
    std::int32_t entry;   // UpdateInfo entry code of branch 100 (-1: not checked)
    std::int32_t status;  // L
    bool timedOut;        // T
    bool hasFile;         // F names data/a.pak
};

// The using-declarations make the fixture's protected members public here, so that the case
// lambdas, which get an EngineTest* and cast it, can reach the server, files and settings.
class EngineFaultTest : public EngineTest, public ::testing::WithParamInterface<FaultCase> {
public:
    using EngineTest::m_server;
    // Changes the digest of the first file of branch 100, which the test's expectations name as
    // data/a.pak, and writes the manifest over the served one.
    void SetManifestMd5(const std::string& md5) {
        m_manifest.branches[100].files[0].md5 = md5;
        std::string error;
        ASSERT_TRUE(update_tree::WriteManifestFile(m_manifest, Host("www"), &error)) << error;
    }
    using EngineTest::Host;
    using EngineTest::WriteHost;
    using EngineTest::WriteSettings;
};

// Each fault is set up after a normal update is served and before the run starts. The run must
// fail with the case's code and entry code, leave the version file at 1.0 and leave no unverified
// file at its final name.
TEST_P(EngineFaultTest, ServerOrDiskFaultEndsTheRunWithItsCode) {
    const FaultCase& c = GetParam();
    ServeGame(kThreeFiles, "2.0");
    LocalVersion("1.0");
    WriteSettings();
    // Runs after WriteSettings, so a case that writes its own settings replaces the defaults.
    c.arrange(this);
    RunToEnd();
    const Call* fail = m_sink.Find(2);
    ASSERT_NE(fail, nullptr) << "no failure";
    EXPECT_EQ(fail->a, c.code);
    if (c.entry >= 0) {
        EXPECT_EQ(EntryCode(100), c.entry);
    }
    const DownloadFailureInfo info = Failure();
    EXPECT_EQ(info.httpStatus, c.status);
    EXPECT_EQ(info.timedOut != 0, c.timedOut);
    if (c.hasFile) {
        EXPECT_EQ(Field(info.file, 260), u"data/a.pak");
        EXPECT_EQ(fail->text, u"data\\a.pak");
        EXPECT_NE(Utf8(Field(info.url, kFailureUrlCount)).find("/branch100/data/a.pak"),
                  std::string::npos);
        EXPECT_NE(Utf8(Field(info.localPath, 260)).find("game/data/a.pak"), std::string::npos);
        EXPECT_EQ(Utf8(Field(info.host, 260)), "127.0.0.1:" + std::to_string(m_server.Port()));
    }
    // Never an unverified file at its final name, and no partial file after a bad digest.
    EXPECT_NE(ReadHost("client/game/data/a.pak"), "wrong");
    // A wrong digest must remove the partial file too, so a later run cannot resume from bytes
    // that are known to be wrong.
    if (c.code == kEngineErrorDigest) {
        EXPECT_FALSE(HostExists("client/game/data/a.pak.part"));
    }
    // A failed rename and a failed version-file write come after a file was verified, so only in
    // those two cases may a.pak exist at its final name.
    if (c.code != kEngineErrorRename && c.entry != kBranchVersionFile) {
        EXPECT_FALSE(HostExists("client/game/data/a.pak"));
    }
    EXPECT_EQ(dlengine::ReadLocalVersion(Host("client/game/mmog_data.xml")), "1.0");
    if (c.hasFile) {
        // A failure after OnDownloadStart ends the download first.
        const std::vector<int> slots = m_sink.Slots();
        ASSERT_GE(slots.size(), 2u);
        EXPECT_EQ(slots[slots.size() - 2], 7);
    }
}

// One instance for each way a server or the disk can fail, each named after its case.
INSTANTIATE_TEST_SUITE_P(
    Faults, EngineFaultTest,
    ::testing::Values(
        FaultCase{"MissingFile",
                  [](EngineTest* t) {
                      // The file is removed after the manifest lists it, so the server answers 404
                      // for a file it declared.
                      std::filesystem::remove(
                          static_cast<EngineFaultTest*>(t)->Host("www/branch100/data/a.pak"));
                  },
                  kEngineErrorHttpStatus, kBranchFetch, 404, false, true},
        FaultCase{"ShortFile",
                  [](EngineTest* t) {
                      // The served file is cut to 1000 of its 70000 bytes. The server still
                      // answers 200, but what arrives does not match the manifest's digest.
                      std::filesystem::resize_file(
                          static_cast<EngineFaultTest*>(t)->Host("www/branch100/data/a.pak"), 1000);
                  },
                  kEngineErrorDigest, kBranchDigest, 200, false, true},
        FaultCase{"WrongDigest",
                  [](EngineTest* t) {
                      static_cast<EngineFaultTest*>(t)->SetManifestMd5(std::string(32, '0'));
                  },
                  kEngineErrorDigest, kBranchDigest, 200, false, true},
        FaultCase{"RefusedConnection",
                  [](EngineTest* t) {
                      // A free port with nothing listening on it refuses the connection, so no
                      // HTTP status or file is recorded.
                      static_cast<EngineFaultTest*>(t)->WriteSettings("", proxy_test::FreePort());
                  },
                  kEngineErrorConnection, 0, 0, false, false},
        FaultCase{"StoppedServer",
                  [](EngineTest* t) {
                      auto* f = static_cast<EngineFaultTest*>(t);
                      // A stall bound of 1000 ms lets the paused server time the run out fast;
                      // TearDown resumes the server.
                      f->WriteSettings("", 0, "", 1000);
                      f->m_server.Pause();
                  },
                  kEngineErrorTimeout, 0, 0, true, false},
        FaultCase{"UnreadableManifest",
                  [](EngineTest* t) {
                      // A file path that climbs out of the tree makes the manifest unusable, so
                      // the run fails while reading the manifest, with the server's status 200.
                      static_cast<EngineFaultTest*>(t)->WriteHost(
                          "www/manifest.ini",
                          "[update]\nformat=1\n[branch100]\ncount=1\nfile1=../../etc/"
                          "passwd|1|00000000000000000000000000000000\n");
                  },
                  kEngineErrorManifest, 0, 200, false, false},
        FaultCase{"OversizedManifest",
                  [](EngineTest* t) {
                      // The "[update]" header plus kManifestMaxBytes filler characters is more
                      // than the manifest bound.
                      static_cast<EngineFaultTest*>(t)->WriteHost(
                          "www/manifest.ini",
                          "[update]\n" + std::string(dlengine::kManifestMaxBytes, ';'));
                  },
                  kEngineErrorManifest, 0, 200, false, false},
        FaultCase{"BranchNotOnServer",
                  [](EngineTest* t) {
                      // Branch 200 is asked for but the served manifest holds only branch 100.
                      static_cast<EngineFaultTest*>(t)->WriteSettings(
                          "", 0, "[branches]\r\nlist=100,200\r\n");
                  },
                  kEngineErrorBranch, 0, 0, false, false},
        FaultCase{"PartialFileCannotBeWritten",
                  [](EngineTest* t) {
                      // A folder already sits at the partial file's path, so the partial file
                      // cannot be opened for writing.
                      std::filesystem::create_directories(
                          static_cast<EngineFaultTest*>(t)->Host("client/game/data/a.pak.part/x"));
                  },
                  kEngineErrorWrite, kBranchWrite, 0, false, true},
        FaultCase{"BranchFolderIsAFile",
                  [](EngineTest* t) {
                      // Branch 100's folder is redirected to "blocked", which is an ordinary file,
                      // so no folder can be made there.
                      auto* f = static_cast<EngineFaultTest*>(t);
                      f->WriteHost("client/blocked", "a file");
                      f->WriteSettings("", 0, "[folders]\r\nbranch100=blocked\r\n");
                  },
                  kEngineErrorWrite, kBranchFolder, 0, false, false},
        FaultCase{"VersionFileCannotBeWritten",
                  [](EngineTest* t) {
                      // A folder at the backup's path makes the version-file step fail after all
                      // game files have arrived.
                      std::filesystem::create_directories(static_cast<EngineFaultTest*>(t)->Host(
                          "client/game/mmog_data.xml.backup/x"));
                  },
                  kEngineErrorWrite, kBranchVersionFile, 0, false, false},
        FaultCase{"FileCannotBeMovedIn",
                  [](EngineTest* t) {
                      // A folder at the final name makes the move of the verified partial file
                      // fail, which is why the fault test lets a.pak exist in this case.
                      std::filesystem::create_directories(
                          static_cast<EngineFaultTest*>(t)->Host("client/game/data/a.pak/x"));
                  },
                  kEngineErrorRename, kBranchWrite, 0, false, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// ---- bounds: what a server sends is bounded before it reaches the disk ---------------------

// A server that sends far more than the manifest declares (its length declared or not), a
// check list past its bound, a server that trickles: each run ends with its code, the partial
// file gone where the bytes were wrong, and the server cut off long before the end of what it
// offered.
struct BoundCase {
    const char* name;
    kdrm_test::RogueHttpServer::Route file;  // what data/a.pak answers
    kdrm_test::RogueHttpServer::Route list;  // what the check list answers (empty: no list)
    std::string settings;                    // more of downloadengine.ini
    std::int32_t code;
    std::int32_t entry;
    bool timedOut;
    int fileRequests;  // GETs of data/a.pak
};

// 64 MiB (64 << 20 = 67108864 bytes) offered by the rogue server, eight times the 8 MiB limit on
// what may leave it.
constexpr std::uint64_t kFlood = 64ull << 20;
// Every case declares this 1000-byte file in the manifest, so any byte past the 1000th is more
// than declared.
const std::string kBoundFile = Bytes(1000, 7);  // what the manifest declares

// Runs against RogueHttpServer instead of nginx, because the routes can send more, or slower, than
// any real file.
class EngineBoundTest : public EngineTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(EngineBoundTest, ServerPastItsBoundIsCutOff) {
    const BoundCase& c = GetParam();
    using Route = kdrm_test::RogueHttpServer::Route;
    kdrm_test::RogueHttpServer rogue;
    ASSERT_TRUE(rogue.Start());
    ServeGame({{"data/a.pak", kBoundFile}}, "2.0");
    // A check list is declared only when the case has one; its declared digest is not that of the
    // served list, so a list that arrived in full would still fail.
    if (!c.list.body.empty() || c.list.padding != 0) {
        m_manifest.checkList = "lists/kdrm.lst";
        m_manifest.checkListMd5 = std::string(32, 'a');
        rogue.Serve("/lists/kdrm.lst", c.list);
    }
    // The manifest that ServeGame built, with any check list added, is served by the rogue server,
    // so the declared sizes and digests come from the real tree.
    rogue.Serve("/manifest.ini", Route{dlengine::WriteManifest(m_manifest)});
    rogue.Serve("/branch100/data/a.pak", c.file);
    LocalVersion("1.0");
    // Points the engine at the rogue server's port and adds the case's limits.
    WriteSettings("", rogue.Port(), c.settings);
    RunToEnd();
    const Call* fail = m_sink.Find(2);
    ASSERT_NE(fail, nullptr) << "no failure";
    EXPECT_EQ(fail->a, c.code);
    EXPECT_EQ(EntryCode(100), c.entry);
    const DownloadFailureInfo info = Failure();
    EXPECT_EQ(info.timedOut != 0, c.timedOut);
    // With retries=1 from WriteSettings, the flood cases expect two GETs of the file, the
    // check-list case none and the trickle one.
    EXPECT_EQ(rogue.Requests("/branch100/data/a.pak"), c.fileRequests);
    if (c.fileRequests > 0) {
        EXPECT_EQ(Field(info.file, 260), u"data/a.pak");
        EXPECT_NE(Utf8(Field(info.url, kFailureUrlCount)).find("/branch100/data/a.pak"),
                  std::string::npos);
    } else {
        EXPECT_EQ(Field(info.file, 260), u"kdrm.lst");
    }
    if (c.code == kEngineErrorDigest) {
        EXPECT_FALSE(HostExists("client/game/data/a.pak.part"));
        EXPECT_FALSE(HostExists("client/game/kdrm.lst.part"));
    }
    EXPECT_FALSE(HostExists("client/game/data/a.pak"));
    EXPECT_FALSE(HostExists("client/game/kdrm.lst"));
    // What the sockets' buffers hold at most, far below what was offered.
    EXPECT_LT(rogue.MostBodyBytesSent(), 8u << 20);
}

// The two flood cases differ only in whether a length is declared. The check-list case floods the
// list under a 1 KiB bound. The trickle route sends the real file with a fourth route value of 50
// against a floor of 1024 per 300 ms window.
INSTANTIATE_TEST_SUITE_P(
    Bounds, EngineBoundTest,
    ::testing::Values(
        BoundCase{"MoreThanDeclaredWithItsLength",
                  {"", kFlood, kdrm_test::RogueHttpServer::Length::kDeclared},
                  {},
                  "",
                  kEngineErrorDigest,
                  kBranchDigest,
                  false,
                  2},
        BoundCase{"MoreThanDeclaredWithoutALength",
                  {"", kFlood, kdrm_test::RogueHttpServer::Length::kNone},
                  {},
                  "",
                  kEngineErrorDigest,
                  kBranchDigest,
                  false,
                  2},
        BoundCase{"CheckListPastItsBound",
                  {kBoundFile},
                  {"list", kFlood, kdrm_test::RogueHttpServer::Length::kNone},
                  "[limits]\r\nchecklistkib=1\r\n",
                  kEngineErrorDigest,
                  0,
                  false,
                  0},
        BoundCase{"Trickle",
                  {kBoundFile, 0, kdrm_test::RogueHttpServer::Length::kDeclared, 50},
                  {},
                  "minspeed=1024\r\nspeedwindowms=300\r\n",
                  kEngineErrorTimeout,
                  kBranchFetch,
                  true,
                  1}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// A slow but real line keeps a floor below its speed and the run ends well.
TEST_F(EngineTest, SlowLineAboveTheSpeedFloorFinishes) {
    ServeGame({{"big.pak", Bytes(2 * NginxServer::kSlowBytesPerSecond, 6)}}, "2.0", "/slow");
    // minspeed and speedwindowms land in [timeouts] because they come after the retries line; a
    // 2048 floor over a 1500 ms window is expected to stay below what /slow delivers.
    WriteSettings("slow/", 0, "minspeed=2048\r\nspeedwindowms=1500\r\n");
    RunToEnd();
    ASSERT_EQ(m_sink.Slots().back(), 1) << "failed with " << std::hex << m_sink.Find(2)->a;
    EXPECT_TRUE(ReadHost("client/game/big.pak") == Bytes(2 * NginxServer::kSlowBytesPerSecond, 6));
}

TEST_F(EngineTest, BranchMissingOnTheServerIsNamedInTheInformation) {
    ServeGame(kThreeFiles, "2.0");
    // No LocalVersion here: branch 100 is still reported with entry code 0 while branch 200
    // carries kBranchNotOnServer.
    WriteSettings("", 0, "[branches]\r\nlist=100,200\r\n");
    RunToEnd();
    EXPECT_EQ(m_sink.Find(2)->a, kEngineErrorBranch);
    EXPECT_EQ(EntryCode(100), 0);
    EXPECT_EQ(EntryCode(200), kBranchNotOnServer);
    EXPECT_EQ(m_sink.info->count, 2);
}

// ---- resume --------------------------------------------------------------------------------

TEST_F(EngineTest, RunCutByAKilledServerIsResumedWithARange) {
    const std::string big = Bytes(2 * NginxServer::kSlowBytesPerSecond, 6);
    ServeGame({{"big.pak", big}}, "2.0", "/slow");
    WriteSettings("slow/");
    bool killed = false;
    m_sink.onCall = [&](int slot) {
        // The server is killed once, at the first record of 20 % or more, so the partial file
        // holds a real prefix when the connection goes.
        if (slot == 5 && !killed && m_sink.records.back().percent >= 20) {
            killed = true;
            m_server.Kill();
        }
        DefaultCommands(slot);
    };
    RunToEnd();
    ASSERT_TRUE(killed);
    ASSERT_NE(m_sink.Find(2), nullptr);
    EXPECT_EQ(m_sink.Find(2)->a, kEngineErrorConnection);
    const std::int64_t have = dlengine::SizeOfFile(Host("client/game/big.pak.part"));
    ASSERT_GT(have, 0);
    EXPECT_FALSE(HostExists("client/game/big.pak"));

    std::string error;
    // A new nginx with its own folder serves the same www tree, so the second run meets the same
    // files but a fresh server.
    ASSERT_TRUE(m_server.Start(Host("nginx2"), Host("www"), &error)) << error;
    WriteSettings("slow/");
    m_sink.calls.clear();
    m_sink.onCall = [this](int slot) { DefaultCommands(slot); };
    RunToEnd();
    EXPECT_EQ(m_sink.Slots().back(), 1);
    EXPECT_EQ(ReadHost("client/game/big.pak"), big);
    const std::string log = m_server.AccessLog();
    // The second request has to ask for the rest. For example, with a 200000-byte file and 50000
    // bytes in the part, the log must show "206 150000 range="bytes=50000-"".
    EXPECT_NE(log.find("big.pak HTTP/1.1 206 " +
                       std::to_string(big.size() - static_cast<std::size_t>(have)) +
                       " range=\"bytes=" + std::to_string(have) + "-\""),
              std::string::npos)
        << log;
}

// What arrived reaches the ".part" soon even when the line then goes quiet: a block held for
// more bytes goes to the file on its own time, so a kill in the pause loses none of it.
TEST_F(EngineTest, BytesBeforeAPauseReachThePartialFileWithinThePause) {
    using Route = kdrm_test::RogueHttpServer::Route;
    // 300000 bytes, of which the rogue server sends the first 100000 and then holds the rest until
    // Release.
    const std::string file = Bytes(300000, 8);
    kdrm_test::RogueHttpServer rogue;
    ASSERT_TRUE(rogue.Start());
    ServeGame({{"big.pak", file}}, "2.0");
    rogue.Serve("/manifest.ini", Route{dlengine::WriteManifest(m_manifest)});
    Route held{file};
    held.holdAfter = 100000;
    rogue.Serve("/branch100/big.pak", held);
    LocalVersion("1.0");
    // A 60 s stall bound keeps the engine from giving up while the server holds, so the only way
    // to reach 100000 is to write out what it already received.
    WriteSettings("", rogue.Port(), "", 60000);
    UpdateStartResult result{};
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, &result), 1);
    const std::string part = Host("client/game/big.pak.part");
    // Exactly 100000 bytes: everything sent before the hold must be in the partial file while the
    // transfer is still open.
    EXPECT_TRUE(PumpUntil([&] { return dlengine::SizeOfFile(part) == 100000; }))
        << "the .part holds " << dlengine::SizeOfFile(part)
        << " bytes while the server holds the rest";
    EXPECT_FALSE(m_sink.Ended());
    // The rest of the file follows on the same request, so one GET is expected.
    rogue.Release();
    ASSERT_TRUE(PumpUntil([this] { return m_sink.Ended(); }));
    EXPECT_EQ(m_sink.Slots().back(), 1);
    EXPECT_EQ(ReadHost("client/game/big.pak"), file);
    EXPECT_EQ(rogue.Requests("/branch100/big.pak"), 1);
}

TEST_F(EngineTest, WholeAnswerToARangeRestartsTheFile) {
    const std::string file = Bytes(30000, 7);
    ServeGame({{"a.pak", file}}, "2.0", "/norange");
    // The 25-byte part ("garbage that is no prefix") makes the engine ask for bytes=25-; the
    // /norange server answers 200 with all 30000 bytes, and the engine has to start the file over.
    WriteHost("client/game/a.pak.part", "garbage that is no prefix");
    WriteSettings("norange/");
    RunToEnd();
    EXPECT_EQ(m_sink.Slots().back(), 1);
    EXPECT_EQ(ReadHost("client/game/a.pak"), file);
    const std::string log = m_server.AccessLog();
    // Status 200 with the full 30000 bytes for a range request is what tells the engine to restart
    // rather than append.
    EXPECT_NE(log.find("a.pak HTTP/1.1 200 30000 range=\"bytes=25-\""), std::string::npos) << log;
}

// A resumed file's digest covers the bytes it already held, and a whole answer to its range
// starts the digest again: either way the file is verified on its one request, never fetched
// a second time for a digest that missed its first part.
struct ResumeCase {
    // Name of the case, also used as the gtest parameter name.
    const char* name;
    const char* served;  // "" or "/norange"
    bool rightPrefix;    // the partial file holds the file's first bytes (else other bytes)
    const char* status;  // what nginx answered the range
};

class EngineResumeTest : public EngineTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(EngineResumeTest, ResumedFileIsVerifiedOnItsOneRequest) {
    const ResumeCase& c = GetParam();
    const std::string file = Bytes(300000, 9);
    ServeGame({{"a.pak", file}}, "2.0", c.served);
    WriteHost("client/game/a.pak.part",
              c.rightPrefix ? file.substr(0, 120000) : std::string(120000, 'x'));
    // A `served` of "/norange" becomes the settings path "norange/" by skipping its leading slash;
    // "" stays "".
    WriteSettings(std::string(c.served).empty() ? "" : std::string(c.served + 1) + "/");
    RunToEnd();
    ASSERT_EQ(m_sink.Slots().back(), 1) << "failed with " << std::hex << m_sink.Find(2)->a;
    EXPECT_EQ(ReadHost("client/game/a.pak"), file);
    const std::string log = m_server.AccessLog();
    std::size_t requests = 0;
    // Counts every logged request for a.pak: a second one would mean the digest missed the bytes
    // the part already held.
    for (std::size_t at = log.find("a.pak HTTP"); at != std::string::npos;
         at = log.find("a.pak HTTP", at + 1)) {
        ++requests;
    }
    EXPECT_EQ(requests, 1u) << log;
    EXPECT_NE(log.find(std::string("a.pak HTTP/1.1 ") + c.status + " "), std::string::npos) << log;
    EXPECT_NE(log.find("range=\"bytes=120000-\""), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Resume, EngineResumeTest,
    ::testing::Values(ResumeCase{"RangeAnswered", "", true, "206"},
                      ResumeCase{"WholeAnswerToARightPrefix", "/norange", true, "200"},
                      ResumeCase{"WholeAnswerToOtherBytes", "/norange", false, "200"}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// ---- several transfers at once -------------------------------------------------------------

// One request of nginx's access log.
struct Served {
    // Fields of one access-log line; start is derived from the logged end time less the logged
    // duration.
    std::string path;
    int status = 0;
    std::uint64_t bytes = 0;
    std::string connection;
    double start = 0, end = 0;  // seconds
};

// Each line starts with method, path, HTTP version, status and byte count, followed by key=value
// fields; conn, end and took are read from these. For example, "took=0.5 end=12.0" gives start
// 11.5 and end 12.0. A missing key reads as empty and becomes 0.
std::vector<Served> ServedRequests(const std::string& log) {
    std::vector<Served> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string method, version, range;
        Served s;
        in >> method >> s.path >> version >> s.status >> s.bytes;
        // Takes the value after " key=" up to the next space; for the last field of a line, find
        // gives npos and substr keeps the rest of the line.
        auto field = [&](const std::string& key) {
            const std::size_t at = line.find(" " + key + "=");
            if (at == std::string::npos) return std::string();
            const std::size_t from = at + key.size() + 2;
            return line.substr(from, line.find(' ', from) - from);
        };
        s.connection = field("conn");
        s.end = std::atof(field("end").c_str());
        s.start = s.end - std::atof(field("took").c_str());
        out.push_back(s);
    }
    return out;
}

// The most requests that nginx served at one moment.
int MostAtOnce(const std::vector<Served>& requests) {
    // For each request's start, counts the requests whose [start, end) holds it; the largest count
    // is the result. For example, [0,2), [1,3) and [2.5,4) give 2 at time 1 and 2 at time 2.5, so
    // 2.
    int most = 0;
    for (const Served& r : requests) {
        int at = 0;
        for (const Served& o : requests) at += o.start <= r.start && r.start < o.end ? 1 : 0;
        most = std::max(most, at);
    }
    return most;
}

// `count` files named data/f0.pak upward, each `seconds` times kSlowBytesPerSecond bytes, with
// seeds 20 + i so every file differs.
std::vector<std::pair<std::string, std::string>> SlowFiles(int count, double seconds) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
        files.emplace_back(
            "data/f" + std::to_string(i) + ".pak",
            Bytes(static_cast<std::size_t>(seconds * NginxServer::kSlowBytesPerSecond), 20 + i));
    }
    return files;
}

class EngineParallelTest : public EngineTest, public ::testing::WithParamInterface<int> {};

// The files come `transfers` at once, over no more connections than that, each connection
// serving file after file; the records still name one file at a time, changing only when it
// has ended.
TEST_P(EngineParallelTest, FilesComeSideBySideOverAPoolOfConnections) {
    // 2 or 4 transfers; 4 writes no limit, so that case checks the engine's own default.
    const int transfers = GetParam();
    const auto files = SlowFiles(6, 1);
    ServeGame(files, "2.0", "/slow");
    WriteSettings(
        "slow/", 0,
        transfers == 4 ? "" : "[limits]\r\ntransfers=" + std::to_string(transfers) + "\r\n");
    RunToEnd();
    ASSERT_EQ(m_sink.Slots().back(), 1) << "failed with " << std::hex << m_sink.Find(2)->a;
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadHost("client/game/" + name), bytes);
    const std::vector<Served> served = ServedRequests(m_server.AccessLog());
    std::vector<Served> branch;
    std::set<std::string> connections;
    for (const Served& r : served) {
        connections.insert(r.connection);
        if (r.path.find("/branch100/") != std::string::npos) branch.push_back(r);
    }
    ASSERT_EQ(branch.size(), files.size()) << m_server.AccessLog();
    // With six files of equal size, exactly `transfers` requests must overlap at some moment,
    // neither fewer nor more.
    EXPECT_EQ(MostAtOnce(branch), transfers) << m_server.AccessLog();
    // Counts every request in the log, the manifest included, so the manifest has to share the
    // same pool of connections too.
    EXPECT_LE(connections.size(), static_cast<std::size_t>(transfers)) << m_server.AccessLog();
    // Each file named by the records until it ended: a name never comes back once left.
    EXPECT_EQ(m_sink.Count(18), 6);
    std::vector<std::u16string> names;
    for (const VersionUpdateInfo& r : m_sink.records) {
        if (r.phase != kVersionPhaseDownload) continue;
        const std::u16string name = Field(r.file, 260);
        // Only a change of file name is looked at: a name already seen coming back would mean the
        // records switched away from a file before it ended.
        if (names.empty() || names.back() != name) {
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 0)
                << Utf8(name) << " named again after another file";
            names.push_back(name);
        }
    }
    EXPECT_GE(names.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Transfers, EngineParallelTest, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "AtOnce" + std::to_string(info.param);
                         });

// A file the server refuses while others come: that failure is the run's, the others stop at
// once without a word (no record, no OnSpeedInfo, no second failure), their parts kept.
TEST_F(EngineTest, FirstFailureWinsAndTheOtherTransfersStopSilently) {
    // Three slow files of about four seconds each at the /slow rate, and one file the server will
    // not find, so the 404 comes while the others are still coming.
    auto files = SlowFiles(3, 4);
    files.emplace_back("data/missing.pak", Bytes(1000, 3));
    ServeGame(files, "2.0", "/slow");
    std::filesystem::remove(Host("www/slow/branch100/data/missing.pak"));
    LocalVersion("1.0");
    WriteSettings("slow/");
    RunToEnd();
    const std::vector<int> slots = m_sink.Slots();
    // No 18 in the sequence: none of the slow files may end, and the end of the download (7) comes
    // just before the one failure (2).
    EXPECT_EQ(slots, (std::vector<int>{20, 4, 10, 6, 7, 2}));
    EXPECT_EQ(m_sink.Count(2), 1);
    EXPECT_EQ(m_sink.Find(2)->a, kEngineErrorHttpStatus);
    EXPECT_EQ(m_sink.Find(2)->text, u"data\\missing.pak");
    EXPECT_EQ(m_sink.calls.back().slot, 2);
    EXPECT_EQ(m_sink.calls[m_sink.calls.size() - 2].slot, 7) << "a record after the end";
    const DownloadFailureInfo info = Failure();
    EXPECT_EQ(Field(info.file, 260), u"data/missing.pak");
    EXPECT_EQ(info.httpStatus, 404);
    EXPECT_EQ(EntryCode(100), kBranchFetch);
    // Waits for the workers before looking at the disk, so a stopped transfer cannot still write
    // after the checks.
    ASSERT_TRUE(PumpUntil([this] { return m_control->GetRunningWorkerCount() == 0; }));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "client/game/data/f" + std::to_string(i) + ".pak";
        EXPECT_FALSE(HostExists(name)) << name;
        // Each slow file's part holds fewer bytes than the file: the transfers stopped rather than
        // ran to the end.
        EXPECT_LT(dlengine::SizeOfFile(Host(name + ".part")),
                  static_cast<std::int64_t>(files[i].second.size()))
            << name;
    }
    EXPECT_EQ(dlengine::ReadLocalVersion(Host("client/game/mmog_data.xml")), "1.0");
}

// Files hashed side by side on their lanes, several with a wrong digest in the manifest:
// whichever the worker hears of first is the run's one failure, its information names that
// same file, nothing after it is reported, and no wrong file reaches its name or keeps a part.
TEST_F(EngineTest, WrongDigestsHashedSideBySideGiveOneFailureNamingItsFile) {
    std::vector<std::pair<std::string, std::string>> files;
    // 40 files of different sizes, 3000 + 7919 * i bytes, so they finish hashing at different
    // times; f3 for example holds 3000 + 23757 = 26757 bytes.
    for (int i = 0; i < 40; ++i) {
        files.emplace_back("data/f" + std::to_string(i) + ".pak",
                           Bytes(static_cast<std::size_t>(3000 + 7919 * i), 40 + i));
    }
    ServeGame(files, "2.0");
    std::set<std::string> wrong;
    // Four wrong digests, two of them next to each other, so more than one lane may find a bad
    // file at nearly the same time.
    for (std::size_t i : {3u, 17u, 18u, 33u}) {
        dlengine::ManifestFile& f = m_manifest.branches[100].files[i];
        f.md5 = std::string(32, 'f');
        wrong.insert(f.path);
    }
    std::string error;
    ASSERT_TRUE(update_tree::WriteManifestFile(m_manifest, Host("www"), &error)) << error;
    LocalVersion("1.0");
    WriteSettings("", 0, "[limits]\r\ntransfers=4\r\n");
    RunToEnd();
    ASSERT_EQ(m_sink.Count(2), 1);
    const Call* fail = m_sink.Find(2);
    EXPECT_EQ(fail->a, kEngineErrorDigest);
    std::string failed = Utf8(fail->text);
    // The failure's text uses backslashes, while manifest paths use slashes, so it is converted
    // before comparing.
    std::replace(failed.begin(), failed.end(), '\\', '/');
    EXPECT_EQ(wrong.count(failed), 1u) << failed;
    const DownloadFailureInfo info = Failure();
    EXPECT_EQ(Utf8(Field(info.file, 260)), failed);
    EXPECT_EQ(EntryCode(100), kBranchDigest);
    EXPECT_EQ(m_sink.calls.back().slot, 2);
    EXPECT_EQ(m_sink.calls[m_sink.calls.size() - 2].slot, 7) << "a callback after the end";
    for (const Call& c : m_sink.calls) {
        if (c.slot != 18) continue;
        for (const std::string& w : wrong) {
            // The speed info's text is compared with the base name of each wrong file, so a wrong
            // file reported as finished fails here.
            EXPECT_NE(Utf8(c.text), w.substr(w.find_last_of('/') + 1)) << "a wrong file ended well";
        }
    }
    ASSERT_TRUE(PumpUntil([this] { return m_control->GetRunningWorkerCount() == 0; }));
    for (const std::string& w : wrong) {
        EXPECT_FALSE(HostExists("client/game/" + w)) << w;
    }
    EXPECT_FALSE(HostExists("client/game/" + failed + ".part"));
    EXPECT_EQ(dlengine::ReadLocalVersion(Host("client/game/mmog_data.xml")), "1.0");
}

// Releasing the engine while files come ends every transfer at once: the server sees each
// connection close long before its file is through.
TEST_F(EngineTest, ReleaseMidRunEndsEveryTransferAtOnce) {
    // Four files of about eight seconds each at the /slow rate, so every transfer is surely open
    // when the engine is released at 2 %.
    const auto files = SlowFiles(4, 8);
    ServeGame(files, "2.0", "/slow");
    WriteSettings("slow/");
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
    // Waits for a record of at least 2 %, so transfers are running when the engine is released.
    ASSERT_TRUE(PumpUntil(
        [this] { return !m_sink.records.empty() && m_sink.records.back().percent >= 2; }));
    ReleaseEngine();
    ASSERT_TRUE(PumpUntil([this] { return m_control->GetRunningWorkerCount() == 0; }));
    std::vector<Served> branch;
    ASSERT_TRUE(PumpUntil([&] {
        branch.clear();
        for (const Served& r : ServedRequests(m_server.AccessLog())) {
            if (r.path.find("/branch100/") != std::string::npos) branch.push_back(r);
        }
        return branch.size() == files.size();
    })) << m_server.AccessLog();
    // Each logged request sent fewer bytes than the whole file, so the connections were closed and
    // not drained.
    for (const Served& r : branch) EXPECT_LT(r.bytes, files[0].second.size()) << r.path;
}

// Cancel while an advised update comes (Command13 after Command11): every transfer stops,
// the parts stay for the next run, and the run ends as declined, the version unchanged.
TEST_F(EngineTest, Command13WhileTheAdvisedUpdateComesEndsTheRunAsDeclined) {
    const auto files = SlowFiles(3, 8);
    // kind 2 makes the update an advised one, so the run asks (9) before downloading.
    ServeGame(files, "2.0", "/slow", [](update_tree::TreeSource& s) { s.kind = 2; });
    LocalVersion("1.0");
    WriteSettings("slow/");
    m_answer = 11;
    bool cancelled = false;
    // The default answer runs first, so the cancel can come only after Command11 and during the
    // download.
    m_sink.onCall = [&](int slot) {
        DefaultCommands(slot);
        if (slot == 5 && !cancelled && m_sink.records.back().percent >= 2) {
            cancelled = true;
            m_engine->Command13();
        }
    };
    RunToEnd();
    ASSERT_TRUE(cancelled);
    // The run ends with success (1) after the download end (7), and with no speed info, since no
    // file finished.
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 4, 10, 9, 6, 7, 1}));
    EXPECT_EQ(std::u16string(m_engine->GetResultText()), u"the advised update was declined");
    ASSERT_TRUE(m_sink.info);
    EXPECT_EQ(Field(m_sink.info->entries[0].version, 260), u"1.0");
    EXPECT_EQ(dlengine::ReadLocalVersion(Host("client/game/mmog_data.xml")), "1.0");
    for (const auto& [name, bytes] : files) {
        EXPECT_FALSE(HostExists("client/game/" + name)) << name;
        EXPECT_GT(dlengine::SizeOfFile(Host("client/game/" + name + ".part")), 0) << name;
    }
    // A later Command13 of the same run changes nothing.
    m_engine->Command13();
    // Still one success: the second Command13, after the run has ended, makes no new callback.
    EXPECT_EQ(m_sink.Count(1), 1);
}

// ---- self-update -----------------------------------------------------------------------------

TEST_F(EngineTest, ChangedLauncherFilesGoVerifiedIntoTheBackupFolder) {
    WriteHost("src/launcher/kdrm.cfg", "new config");
    WriteHost("src/launcher/bin/tool.dll", Bytes(9000, 8));
    WriteHost("client/kdrm.cfg", "old config");
    // Same bytes as the launcher copy, so this file is not fetched and never appears in the backup
    // folder.
    WriteHost("client/bin/tool.dll", Bytes(9000, 8));  // unchanged: not fetched
    ServeGame(kThreeFiles, "2.0", "",
              [&](update_tree::TreeSource& s) { s.launcherFolder = Host("src/launcher"); });
    WriteSettings();
    RunToEnd();
    // A changed launcher file stops the run with a self-update (12) before any game file is
    // fetched.
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 4, 12}));
    EXPECT_EQ(ReadHost("client/ClientBack/kdrm.cfg"), "new config");
    EXPECT_FALSE(HostExists("client/ClientBack/kdrm.cfg.part"));
    EXPECT_FALSE(HostExists("client/ClientBack/bin/tool.dll"));
    EXPECT_EQ(ReadHost("client/kdrm.cfg"), "old config") << "the client's own file stays";
}

TEST_F(EngineTest, LauncherFileWithAWrongDigestNeverReachesTheBackupFolder) {
    WriteHost("src/launcher/kdrm.cfg", "new config");
    ServeGame(kThreeFiles, "2.0", "",
              [&](update_tree::TreeSource& s) { s.launcherFolder = Host("src/launcher"); });
    // A digest the served kdrm.cfg does not have, written over the served manifest.
    m_manifest.launcher[0].md5 = std::string(32, 'a');
    std::string error;
    ASSERT_TRUE(update_tree::WriteManifestFile(m_manifest, Host("www"), &error));
    WriteSettings();
    RunToEnd();
    EXPECT_EQ(m_sink.Find(2)->a, kEngineErrorDigest);
    EXPECT_EQ(m_sink.Count(12), 0);
    EXPECT_FALSE(HostExists("client/ClientBack/kdrm.cfg"));
    EXPECT_FALSE(HostExists("client/ClientBack/kdrm.cfg.part"));
}

// ---- pauses and questions ----------------------------------------------------------------

TEST_F(EngineTest, RunWaitsForContinueVersionDownload) {
    ServeGame(kThreeFiles, "2.0");
    WriteSettings();
    // The run has to stop at the pre-download callback until the test itself gives the go-ahead.
    m_autoContinue = false;
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
    ASSERT_TRUE(PumpUntil([this] { return m_sink.Find(10) != nullptr; }));
    // PumpUntil with a predicate that never holds serves messages for 200 ms, time in which a
    // download start would have come.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(m_sink.Find(6), nullptr) << "the download began without the go-ahead";
    m_engine->ContinueVersionDownload();
    ASSERT_TRUE(PumpUntil([this] { return m_sink.Ended(); }));
    EXPECT_EQ(m_sink.Slots().back(), 1);
}

TEST_F(EngineTest, AdvisedUpdateAsksAndCommand13LeavesItOut) {
    // The advised update is declined by Command13: success (1) without a download, and no game
    // file written.
    ServeGame(kThreeFiles, "2.0", "", [](update_tree::TreeSource& s) { s.kind = 2; });
    WriteSettings();
    m_answer = 13;
    RunToEnd();
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 4, 10, 9, 1}));
    EXPECT_FALSE(HostExists("client/game/game.exe"));
}

TEST_F(EngineTest, AdvisedUpdateAsksAndCommand11FetchesIt) {
    // kind 9 also asks first, and the kind reaches the records unchanged.
    ServeGame(kThreeFiles, "2.0", "", [](update_tree::TreeSource& s) { s.kind = 9; });
    WriteSettings();
    m_answer = 11;
    RunToEnd();
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 4, 10, 9, 6, 18, 7, 1}));
    EXPECT_EQ(m_sink.records.front().kind, 9);
}

// ---- proxies -------------------------------------------------------------------------------

struct ProxyCase {
    const char* name;
    proxy_test::ProxyServer::Kind kind;
    std::int32_t type;
};

class EngineProxyTest : public EngineTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(EngineProxyTest, UpdateGoesThroughTheProxy) {
    proxy_test::ProxyServer proxy;
    std::string error;
    // The proxy process gets Host("") as its folder; a failed start reports why in `error`.
    ASSERT_TRUE(proxy.Start(GetParam().kind, Host(""), &error)) << error;
    ServeGame(kThreeFiles, "2.0");
    WriteSettings();
    ProxyInfo info{};
    info.type = GetParam().type;
    const std::u16string host = u"127.0.0.1";
    // Each string is copied with its terminating zero, two bytes per char16_t.
    std::memcpy(info.host, host.c_str(), (host.size() + 1) * 2);
    info.port = static_cast<std::uint16_t>(proxy.Port());
    const std::u16string user = U16(proxy_test::kUser), password = U16(proxy_test::kPassword);
    std::memcpy(info.user, user.c_str(), (user.size() + 1) * 2);
    std::memcpy(info.password, password.c_str(), (password.size() + 1) * 2);
    m_engine->SetProxy(&info);
    RunToEnd();
    EXPECT_EQ(m_sink.Slots().back(), 1);
    EXPECT_EQ(ReadHost("client/game/game.exe"), kThreeFiles[2].second);
    if (GetParam().type == kProxyHttp) {
        EXPECT_NE(m_server.AccessLog().find("(tinyproxy/"), std::string::npos)
            << m_server.AccessLog();
    }
    // The proxy gone, the same engine cannot reach the server: the proxy was in the way.
    proxy.Stop();
    m_sink.calls.clear();
    // The local version goes back to 1.0 so this run has to fetch again; with the proxy stopped
    // and still set on the engine, the connection fails.
    LocalVersion("1.0");
    RunToEnd();
    ASSERT_NE(m_sink.Find(2), nullptr);
    EXPECT_EQ(m_sink.Find(2)->a, kEngineErrorConnection);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, EngineProxyTest,
    ::testing::Values(ProxyCase{"Http", proxy_test::ProxyServer::Kind::kHttp, kProxyHttp},
                      ProxyCase{"Socks5", proxy_test::ProxyServer::Kind::kSocks5, kProxySocks5}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// ---- Start's refusals, the control, release inside callbacks ------------------------------

TEST_F(EngineTest, StartRefusesSynchronouslyWithACode) {
    // Each refusal comes back from Start itself, with 0 and a code in the result, and no callback
    // follows.
    UpdateStartResult out{};
    EXPECT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, &out), 0) << "no settings file";
    EXPECT_EQ(out.errorCode, kEngineErrorSettings);
    Write("client\\config\\downloadengine.ini", "[server]\r\nurl=ftp://127.0.0.1:21/\r\n");
    out = UpdateStartResult{};
    EXPECT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, &out), 0);
    EXPECT_EQ(out.errorCode, kEngineErrorSettings);
    WriteSettings();
    // Makes the next start fail with the given code and branch id; no worker may be started for
    // it.
    m_control->FailStarts(1, 0x2C000999, 100);
    out = UpdateStartResult{};
    EXPECT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, &out), 0);
    EXPECT_EQ(out.errorCode, 0x2C000999);
    EXPECT_EQ(out.branchId, 100);
    EXPECT_EQ(m_control->GetRunningWorkerCount(), 0);
    // Pumps 100 ms so that any callback queued by a refused start would have come.
    PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(m_sink.calls.empty());
}

TEST_F(EngineTest, SecondStartWhileRunningIsRefused) {
    ServeGame(kThreeFiles, "2.0");
    WriteSettings();
    // Holds the first run at the pre-download step, so it is surely still running at the second
    // Start.
    m_autoContinue = false;
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
    UpdateStartResult out{};
    EXPECT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, &out), 0);
    EXPECT_EQ(out.errorCode, kEngineErrorBusy);
}

TEST_F(EngineTest, InjectedCallbacksReachTheSinkInOrderAndCallsAreObserved) {
    // No answer to the injected question (9), so only the two calls made below are counted as
    // commands.
    m_answer = 0;
    for (int slot = 1; slot <= 21; ++slot) {
        auto in = std::make_unique<EngineInjection>();
        std::memset(in.get(), 0, sizeof(EngineInjection));
        in->slot = slot;
        in->a = slot * 10;
        const std::u16string text = u"t" + U16(std::to_string(slot));
        // The text "t" plus the slot number, with its terminating zero, so slot 18's text reads
        // "t18".
        std::memcpy(in->text, text.c_str(), (text.size() + 1) * 2);
        // Only slot 5 carries a record; its percent of 42 must reach the sink's copy.
        if (slot == 5) {
            VersionUpdateInfo r{};
            r.percent = 42;
            r.phase = 1;
            in->recordSize = sizeof(r);
            std::memcpy(in->record, &r, sizeof(r));
        }
        ASSERT_EQ(m_control->Inject(in.get()), 1);
    }
    EXPECT_TRUE(m_sink.calls.empty()) << "injected callbacks come through the message loop";
    // All 21 injected callbacks come through the message loop, in the order they were injected.
    ASSERT_TRUE(PumpUntil([this] { return m_sink.calls.size() == 21; }));
    for (int slot = 1; slot <= 21; ++slot)
        EXPECT_EQ(m_sink.calls[static_cast<std::size_t>(slot - 1)].slot, slot);
    EXPECT_EQ(m_sink.calls[1].a, 20);
    EXPECT_EQ(m_sink.calls[17].text, u"t18");
    ASSERT_EQ(m_sink.records.size(), 1u);
    EXPECT_EQ(m_sink.records[0].percent, 42);
    m_engine->Command11();
    m_engine->SetHostWorkMode(3);
    int calls = 0, callbacks = 0;
    for (std::int32_t i = 0; i < m_control->GetObservationCount(); ++i) {
        EngineObservation o{};
        ASSERT_EQ(m_control->GetObservation(i, &o), 1);
        // Picks out the two calls made just above: call slot 11, and call slot 20 with an argument
        // of 3.
        if (o.event == kEngineCall && (o.slot == 11 || (o.slot == 20 && o.a == 3))) ++calls;
        if (o.event == kEngineCallback) ++callbacks;
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(callbacks, 21);
}

TEST_F(EngineTest, ReleaseInsideACallbackStopsTheRunWithoutWaiting) {
    ServeGame({{"big.pak", Bytes(2 * NginxServer::kSlowBytesPerSecond, 9)}}, "2.0", "/slow");
    WriteSettings("slow/");
    // The first record past 0 % releases the engine from inside the callback; every other callback
    // gets the default answers.
    m_sink.onCall = [this](int slot) {
        if (slot == 5 && m_sink.records.back().percent > 0)
            ReleaseEngine();
        else
            DefaultCommands(slot);
    };
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
    // The release inside the callback clears m_engine, so this waits for that callback to have
    // run.
    ASSERT_TRUE(PumpUntil([this] { return m_engine == nullptr; }));
    const std::size_t seen = m_sink.calls.size();
    EXPECT_EQ(m_control->GetLiveEngineCount(), 0);
    ASSERT_TRUE(PumpUntil([this] { return m_control->GetRunningWorkerCount() == 0; }));
    PumpUntil([] { return false; }, 100);
    // After the workers stop and 100 ms more of pumping, the count has not moved, so nothing
    // queued before the release was delivered.
    EXPECT_EQ(m_sink.calls.size(), seen) << "a callback after the release";
    EXPECT_FALSE(HostExists("client/game/big.pak"));
}

TEST_F(EngineTest, UnadviseInsideACallbackDropsWhatIsQueued) {
    ServeGame(kThreeFiles, "2.0");
    WriteSettings();
    m_sink.onCall = [this](int slot) {
        // Unadvised from inside the first callback (20), so everything the engine queued after it
        // must be dropped.
        if (slot == 20) EventSourceOf(m_engine)->Unadvise(&m_sink);
    };
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
    ASSERT_TRUE(PumpUntil([this] { return !m_sink.calls.empty(); }));
    ASSERT_TRUE(PumpUntil([this] { return m_control->GetRunningWorkerCount() == 0; }));
    PumpUntil([] { return false; }, 100);
    // Only the config callback that did the unadvising was recorded.
    EXPECT_EQ(m_sink.calls.size(), 1u);
}

TEST_F(EngineTest, RunStartedInsideTheLastCallbackIsHeardToo) {
    ServeGame(kThreeFiles, "1.0");
    LocalVersion("1.0");
    WriteSettings();
    int starts = 0;
    // Only the first success starts a second run, and the nested pump runs while the first run's
    // last callback is still on the stack.
    m_sink.onCall = [&](int slot) {
        if (slot == 1 && starts++ == 0) {
            EXPECT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
            // A nested loop inside the callback, as a message box would run.
            PumpUntil([] { return false; }, 200);
        }
    };
    ASSERT_EQ(m_engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
    ASSERT_TRUE(PumpUntil([this] { return m_sink.Count(1) == 2; }));
    // The run started inside the callback gets all its own callbacks, the same three as the first.
    EXPECT_EQ(m_sink.Slots(), (std::vector<int>{20, 3, 1, 20, 3, 1}));
}

TEST_F(EngineTest, ProviderHeldAfterTheEngineKeepsTheModuleLoaded) {
    ServeGame(kThreeFiles, "1.0");
    LocalVersion("1.0");
    WriteSettings();
    IInfoProvider* kept = nullptr;
    IDownloadEngine* engine = m_engine;
    // A sink that keeps the provider without releasing it, so the provider lives on after the
    // engine.
    struct Keeper : RecordingSink {
        IInfoProvider** out;
        void OnRecvConfigData(IVersionConfig* config, std::int32_t) override {
            *out = config->GetInfoProvider();
        }
    } keeper;
    keeper.out = &kept;
    EventSourceOf(engine)->Unadvise(&m_sink);
    EventSourceOf(engine)->Advise(&keeper, 0);
    ASSERT_EQ(engine->Start(0, 0, 0, 0, 0, 0, nullptr), 1);
    ASSERT_TRUE(PumpUntil([&] { return kept != nullptr; }));
    EventSourceOf(engine)->Unadvise(&keeper);
    m_engine = nullptr;
    engine->Release(0);
    auto canUnload = reinterpret_cast<PFN_VabelDllCanUnloadNow>(
        plat::GetProcAddress(m_module, "VabelDllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    // The provider still held keeps the module in use; the module may unload only after the
    // provider's Release.
    EXPECT_EQ(canUnload(), 0) << "the provider's code would go with the module";
    std::int32_t flags = -1;
    kept->GetValue(1003, 0, &flags);
    EXPECT_EQ(flags, 0);
    kept->Release();
    EXPECT_EQ(canUnload(), 1);
}

TEST(EngineManifestTest, ParserRefusesUnsafeAndMalformedManifests) {
    // Manifests that ParseManifest must refuse: empty text, no [update] section, unsafe or
    // malformed file paths, a size that is not a number, a short digest, a count that does not
    // match the files, a branch without a version, and a format other than 1.
    const char* bad[] = {
        "",
        "[branch100]\nversion=1\n",
        "[update]\n[branch100]\nversion=1\nfile1=/etc/passwd|1|00000000000000000000000000000000\n",
        "[update]\n[branch100]\nversion=1\nfile1=a/../b|1|00000000000000000000000000000000\n",
        "[update]\n[branch100]\nversion=1\nfile1=a\\b|1|00000000000000000000000000000000\n",
        "[update]\n[branch100]\nversion=1\nfile1=a|x|00000000000000000000000000000000\n",
        "[update]\n[branch100]\nversion=1\nfile1=a|1|0000\n",
        "[update]\n[branch100]\nversion=1\ncount=2\nfile1=a|1|00000000000000000000000000000000\n",
        "[update]\n[branch100]\nfile1=a|1|00000000000000000000000000000000\n",
        "[update]\n[other]\n",
        "[update]\nformat=2\n",
    };
    for (const char* text : bad) {
        dlengine::Manifest m;
        std::string error;
        EXPECT_FALSE(dlengine::ParseManifest(text, &m, &error)) << text;
    }
    dlengine::Manifest m;
    // A manifest written by WriteManifest must parse back with the same flags and file paths.
    m.checkFlags = 3;
    m.branches[7].id = 7;
    m.branches[7].version = "1.2";
    m.branches[7].files.push_back({"d/x.pak", 12, std::string(32, 'f')});
    dlengine::Manifest back;
    std::string error;
    ASSERT_TRUE(dlengine::ParseManifest(dlengine::WriteManifest(m), &back, &error)) << error;
    EXPECT_EQ(back.checkFlags, 3);
    EXPECT_EQ(back.branches.at(7).files.at(0).path, "d/x.pak");
}

// A manifest of the parser's own limits: as many files in one section as its byte bound
// takes. A check of each file against every earlier one would keep the update worker busy
// for many seconds here; a listed-twice file is still found, in any section.
TEST(EngineManifestTest, ManifestAtTheParsersLimitsIsReadWhole) {
    const std::string md5(32, 'a');
    std::string head = "[update]\n[launcher]\nfile1=same|1|" + md5 + "\n[branch100]\nversion=1\n";
    std::string text = head;
    std::int32_t count = 0;
    // Adds file lines until the next one would pass the byte bound, or until the files, the
    // launcher's one counted, would pass kManifestMaxFiles; count + 2 is the total after the next
    // line.
    for (;;) {
        const std::string line = "file" + std::to_string(count) + "=d/" + std::to_string(count) +
                                 "|1|" + md5 + "\n";
        // Either bound may be hit first, so both are checked before each line is added.
        if (text.size() + line.size() > dlengine::kManifestMaxBytes ||
            count + 2 > dlengine::kManifestMaxFiles) {
            break;
        }
        text += line;
        ++count;
    }
    ASSERT_GT(count, 60000);
    dlengine::Manifest m;
    std::string error;
    ASSERT_TRUE(dlengine::ParseManifest(text, &m, &error)) << error;
    EXPECT_EQ(m.branches.at(100).files.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(m.launcher.size(), 1u);

    // The same path in another section is another file; twice in one section it is refused.
    const std::string twice[] = {"[update]\n[branch100]\nversion=1\nfile1=x|1|" + md5 +
                                     "\nfile2=y|1|" + md5 + "\nfile3=x|1|" + md5 + "\n",
                                 "[update]\n[launcher]\nfile1=x|1|" + md5 +
                                     "\n[launcher]\nfile2=x|1|" + md5 + "\n"};
    // A path twice in one branch, or twice in [launcher] even across two headers, is refused with
    // "file listed twice".
    for (const std::string& t : twice) {
        dlengine::Manifest bad;
        EXPECT_FALSE(dlengine::ParseManifest(t, &bad, &error)) << t;
        EXPECT_NE(error.find("file listed twice"), std::string::npos) << error;
    }
    // The same path in [launcher] and in a branch is accepted, since the two sections are
    // different files.
    dlengine::Manifest other;
    ASSERT_TRUE(dlengine::ParseManifest(
        "[update]\n[launcher]\nfile1=x|1|" + md5 + "\n[branch100]\nversion=1\nfile1=x|1|" + md5 +
            "\n",
        &other, &error))
        << error;
}

// A cancelled run does not wait for the parser to reach the end of a large manifest.
TEST(EngineManifestTest, ParserStopsOnCancel) {
    std::string text = "[update]\n[branch100]\nversion=1\n";
    for (int i = 0; i < 20000; ++i)
        text += "file" + std::to_string(i) + "=d/" + std::to_string(i) + "|1|" +
                std::string(32, 'b') + "\n";
    // Set before the call, so the parser must notice the cancel and stop early with "cancelled";
    // cleared, the same text parses to all 20000 files.
    std::atomic<bool> cancel{true};
    dlengine::Manifest m;
    std::string error;
    EXPECT_FALSE(dlengine::ParseManifest(text, &m, &error, &cancel));
    EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
    cancel = false;
    EXPECT_TRUE(dlengine::ParseManifest(text, &m, &error, &cancel)) << error;
    EXPECT_EQ(m.branches.at(100).files.size(), 20000u);
}

}  // namespace
