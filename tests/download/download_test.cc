// The download manager "VabelDL.dll" and the file check's repair-tool download against a real
// nginx on loopback. The client directory is F:\client; nginx serves F:\www.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/control.h"
#include "check_core_test.h"
#include "factory_fixture.h"
#include "fake_update.h"
#include "framework/download_manager.h"
#include "framework/event_source.h"
#include "framework/file_hash.h"
#include "framework/log_client.h"
#include "framework/text_file.h"
#include "framework/vabel_ptr.h"
#include "nginx_server.h"
#include "plat/message.h"
#include "message_pump.h"
#include "recording_log.h"
#include "rogue_http_server.h"
#include "update_host_run.h"
#include "update/check_client.h"
#include "update/check_download.h"
#include "update/download_url.h"
#include "vabfact/hash.h"

namespace {

using kdrm_test::FakeUpdate;
using kdrm_test::Hex;
using kdrm_test::NginxServer;
using kdrm_test::RecordingLog;

using kdrm_test::PumpUntil;

// A sink that records what the manager says and may act inside a callback.
class RecordingSink : public IDownloadTaskSink {
public:
    // A sink for the manager's task events: it counts successes, keeps every error code and every
    // (total, done) progress pair, and can run onEnd from inside a success or error callback.
    std::int32_t GetVersion() override { return 1; }
    void OnDownloadSuccess(std::int32_t taskId, const void* record) override {
        ++successes;
        lastTask = taskId;
        if (record != nullptr) {
            // On success, the first file name is read from the task record at its fileNames
            // offset, bounded by kDownloadNameCount characters; a null record leaves fileName as
            // it was.
            fileName = GetRecordText(record, offsetof(DownloadTaskRecord, fileNames),
                                     kDownloadNameCount);
        }
        // onEnd runs after the counters are updated, so a callback that releases the manager still
        // leaves Ended() true for the waiting pump.
        if (onEnd) onEnd();
    }
    void OnDownloadError(std::int32_t taskId, std::int32_t code) override {
        errors.push_back(code);
        lastTask = taskId;
        if (onEnd) onEnd();
    }
    void OnDownloadProgress(std::int32_t, std::uint32_t total, std::uint32_t done, std::int32_t,
                            std::int32_t) override {
        progress.emplace_back(total, done);
    }
    void OnTaskEvent4() override {}
    void OnTaskEvent5() override {}
    void OnTaskEvent6() override {}
    void OnTaskEvent7() override {}
    void OnTaskEvent8() override {}

    bool Ended() const { return successes > 0 || !errors.empty(); }

    int successes = 0;
    std::int32_t lastTask = 0;
    std::u16string fileName;
    std::vector<std::int32_t> errors;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
    std::function<void()> onEnd;
};

// Fixture for the check core with the factory and the download module placed in the client
// directory, nginx serving www, a hash component for digests and a check client tied to a
// FakeUpdate.
class DownloadTest : public kdrm_test::CheckCoreTest {
protected:
    void SetUp() override {
        CheckCoreTest::SetUp();
        ASSERT_TRUE(kdrm_test::NginxAvailable()) << "nginx is not installed (scripts/setup)";
        ExchangeLogService(&m_log);
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Place(KDRM_DOWNLOAD_PATH, "client\\VabelDL.dll");
        // Vabel.ini maps section numbers to module files; the check download test that rewrites
        // this file without the VabelDL sections finds no manager and is refused.
        Write("client\\Vabel.ini",
              "[361]\r\nDLL=VabFact.dll\r\n[148]\r\nDLL=VabelDL.dll\r\n[140]\r\nDLL=VabelDL.dll\r\n");
        Write("client\\config\\commonconfig.cfg", "[checkclient]\r\n");
        std::filesystem::create_directories(Host("www/tools"));
        std::filesystem::create_directories(Host("www/slow"));
        m_factoryModule = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_factoryModule, nullptr);
        // The factory handle is set before any TVabelPtr or check core below is created.
        SetFactoryHandle(m_factoryModule);
        // The download module is loaded by the factory; the fixture keeps its own reference
        // so that its control stays reachable.
        m_downloadModule = Load(Win("client\\VabelDL.dll"));
        ASSERT_NE(m_downloadModule, nullptr);
        auto get = reinterpret_cast<PFN_DownloadControl>(
            plat::GetProcAddress(m_downloadModule, kDownloadControlExport));
        ASSERT_NE(get, nullptr);
        m_control = get();
        // The control keeps its state between tests, so observations and injected start failures
        // are reset here, leaving each test with none.
        m_control->ClearObservations();
        m_control->FailStarts(0);
        std::string error;
        ASSERT_TRUE(m_server.Start(Host("nginx"), Host("www"), &error)) << error;
        // Digests for the check's parameters come from this hash component, so a test's expected
        // digest matches what the check computes for the same bytes.
        m_md5 = std::make_unique<TVabelPtr<IFileHash>>();
        ASSERT_NE(m_md5->Get(), nullptr);
        m_check = static_cast<ICheckClient*>(CreateCheckcore());
        ASSERT_NE(m_check, nullptr);
    }

    void TearDown() override {
        // Detaching the update first ends any running repair download; as the gone-core test
        // shows, this drops the task and the manager, so the live counts below can reach zero.
        if (m_check != nullptr) m_check->SetUpdate(nullptr);
        m_md5.reset();
        if (IComponentFactory* factory = GetComponentFactory()) factory->ReleaseSharedComponents();
        // A pump call whose condition is already true, made before the counts are read.
        PumpUntil([] { return true; });
        if (m_control != nullptr) {
            // Every test must leave no manager, no parameter object and no running task alive.
            EXPECT_EQ(m_control->GetLiveCount(CID_DOWNLOAD_MANAGER), 0);
            EXPECT_EQ(m_control->GetLiveCount(CID_DOWNLOAD_PARAM), 0);
            EXPECT_EQ(m_control->GetRunningTaskCount(), 0);
        }
        m_server.Stop();
        // The recorded log lines are shown only when the test failed, one failure message per
        // line.
        if (HasFailure()) {
            for (const auto& line : m_log.lines) ADD_FAILURE() << Utf8(line);
        }
        ExchangeLogService(nullptr);
        CheckCoreTest::TearDown();
    }

    std::string Md5Of(const std::string& bytes) {
        std::uint8_t digest[kFileHashDigestBytes];
        (*m_md5)->Hash(digest, bytes.data(), static_cast<std::int32_t>(bytes.size()));
        return Hex(digest);
    }

    // Builds a full URL on the running nginx, e.g. "tools/repair.exe" appended to BaseUrl(), as
    // UTF-16.
    std::u16string Url(const std::string& path) const { return U16(m_server.BaseUrl() + path); }

    // The repair tool is served at path with `served`; the check expects `expected`.
    void UseTool(const std::string& path, const std::string& expected) {
        // The list digest is of "l" and the tool digest is of `expected`, so a served body other
        // than `expected` reaches the digest-mismatch path; SetParams must return 1.
        ASSERT_EQ(m_check->SetParams(2, Url("lists/check.lst").c_str(), U16(Md5Of("l")).c_str(),
                                     Url(path).c_str(), U16(Md5Of(expected)).c_str()),
                  1);
        m_check->SetUpdate(&m_update);
        // With no repair tool in the client directory the check reports 0.
        EXPECT_EQ(m_check->CheckRepairEXE(), 0) << "no tool yet";
    }

    static std::string Bytes(std::size_t size) {
        std::string bytes(size, '\0');
        // Each byte is i*131 + i/7 truncated to a char, so neighbouring blocks differ: i=1 gives
        // 131, i=7 gives 918, stored as 150. A shifted or truncated copy fails the comparison.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
        return bytes;
    }

    std::string Read(std::string_view rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Scans every observation the control holds and keeps those of one event kind, in the order
    // the control returns them.
    std::vector<DownloadObservation> Observed(DownloadEvent event) {
        std::vector<DownloadObservation> found;
        for (std::int32_t i = 0; i < m_control->GetObservationCount(); ++i) {
            DownloadObservation o{};
            if (m_control->GetObservation(i, &o) && o.event == event) found.push_back(o);
        }
        return found;
    }

    RecordingLog m_log;
    plat::HMODULE m_factoryModule = nullptr;
    plat::HMODULE m_downloadModule = nullptr;
    IDownloadControl* m_control = nullptr;
    NginxServer m_server;
    std::unique_ptr<TVabelPtr<IFileHash>> m_md5;
    ICheckClient* m_check = nullptr;
    FakeUpdate m_update;
};

// ---- the repair tool through the file check ----------------------------------------------

TEST_F(DownloadTest, TheToolIsFetchedAndChecked) {
    const std::string tool = Bytes(300000);
    Write("www/tools/repair.exe", tool);
    UseTool("tools/repair.exe", tool);
    // A task id above zero means the start was accepted; the outcome arrives only through the
    // pump.
    const std::int32_t task = m_check->DownloadRepairEXE();
    EXPECT_GT(task, 0);
    EXPECT_FALSE(m_update.Ended()) << "nothing is reported from inside the start";
    ASSERT_TRUE(PumpUntil([&] { return m_update.Ended(); }));
    EXPECT_EQ(m_update.successes, 1);
    EXPECT_TRUE(m_update.failures.empty());
    EXPECT_EQ(Read("client/repair.exe"), tool);
    // The transfer writes to a .part file first; after success only the final name remains.
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe.part")));
    // The new copy can be started: the old one, deleted before, took its permission along.
    EXPECT_EQ(::access(Host("client/repair.exe").c_str(), X_OK), 0);
    // Every percent passed to the update lies in 1..99; 0 and 100 are never reported as progress.
    for (std::uint32_t percent : m_update.progress) {
        EXPECT_GE(percent, 1u);
        EXPECT_LE(percent, 99u);
    }
    // Exactly one transfer was observed, and its text is the full tool URL.
    const auto transfers = Observed(kDownloadTransfer);
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(std::u16string(transfers[0].text), Url("tools/repair.exe"));
    DownloadParamRecord record;
    ASSERT_EQ(m_control->GetLastParameters(&record), 1);
    // The last parameter record holds the loopback host, the server-side directory of the tool and
    // the client directory, which the repair path gives in lower case.
    EXPECT_EQ(GetRecordText(&record, 9252, 64), u"127.0.0.1");
    EXPECT_EQ(GetRecordText(&record, 0, 4096), u"tools/");
    EXPECT_EQ(GetRecordText(&record, 8192, 260), u"f:\\client");
}

TEST_F(DownloadTest, AToolWithAnotherDigestFailsWith263AndIsDeleted) {
    // The served body differs from the one whose digest the check expects.
    Write("www/tools/repair.exe", "something else");
    UseTool("tools/repair.exe", "the right tool");
    ASSERT_GT(m_check->DownloadRepairEXE(), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_update.Ended(); }));
    EXPECT_EQ(m_update.successes, 0);
    EXPECT_EQ(m_update.failures, (std::vector<std::int32_t>{kRepairDigestMismatch}));
    // The mismatching file is removed, not left under the tool's name.
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe")));
}

TEST_F(DownloadTest, AMissingToolFailsWithTheHttpStatus) {
    UseTool("tools/repair.exe", "tool");
    // The stale copy is removed inside DownloadRepairEXE, before any pumping, as the check right
    // after the start shows.
    Write("client/repair.exe", "stale");  // an old copy goes before the download
    ASSERT_GT(m_check->DownloadRepairEXE(), 0);
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe")));
    ASSERT_TRUE(PumpUntil([&] { return m_update.Ended(); }));
    // An HTTP status from the server is passed on unchanged as the failure code.
    EXPECT_EQ(m_update.failures, (std::vector<std::int32_t>{404}));
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe")));
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe.part")));
    EXPECT_NE(m_log.lines.end(),
              std::find(m_log.lines.begin(), m_log.lines.end(),
                        u"[CheckClient][CCheckClient::OnDownloadError]404"));
}

TEST_F(DownloadTest, ProgressCarriesOneToNinetyNineUntilTheEnd) {
    // One and a half times NginxServer::kSlowBytesPerSecond, fetched through the slow route, so
    // the transfer is still running when progress is reported.
    const std::string tool = Bytes(3 * NginxServer::kSlowBytesPerSecond / 2);
    Write("www/slow/repair.exe", tool);
    UseTool("slow/repair.exe", tool);
    ASSERT_GT(m_check->DownloadRepairEXE(), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_update.Ended(); }));
    EXPECT_EQ(m_update.successes, 1);
    ASSERT_FALSE(m_update.progress.empty());
    for (std::uint32_t percent : m_update.progress) {
        EXPECT_GE(percent, 1u);
        EXPECT_LE(percent, 99u);
    }
}

TEST_F(DownloadTest, AServerKilledMidTransferLeavesNothingUnderTheFinalName) {
    // Four times the slow route's byte count, so the transfer is still running when the server is
    // killed after the first progress.
    const std::string tool = Bytes(4 * NginxServer::kSlowBytesPerSecond);
    Write("www/slow/repair.exe", tool);
    UseTool("slow/repair.exe", tool);
    ASSERT_GT(m_check->DownloadRepairEXE(), 0);
    ASSERT_TRUE(PumpUntil([&] { return !m_update.progress.empty() || m_update.Ended(); }));
    // If the download ended before any progress, the kill would test nothing.
    ASSERT_FALSE(m_update.Ended());
    m_server.Kill();
    ASSERT_TRUE(PumpUntil([&] { return m_update.Ended(); }));
    EXPECT_EQ(m_update.successes, 0);
    ASSERT_EQ(m_update.failures.size(), 1u);
    // Transfer errors are kDownloadErrorTransfer plus a curl code, so a killed server gives a code
    // strictly between that base and kDownloadErrorLocalFile.
    EXPECT_GT(m_update.failures[0], kDownloadErrorTransfer) << "a transfer error";
    EXPECT_LT(m_update.failures[0], kDownloadErrorLocalFile);
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe")));
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe.part")));
}

TEST_F(DownloadTest, AGoneCoreHearsNothingAndTheDownloadStops) {
    const std::string tool = Bytes(4 * NginxServer::kSlowBytesPerSecond);
    Write("www/slow/repair.exe", tool);
    UseTool("slow/repair.exe", tool);
    ASSERT_GT(m_check->DownloadRepairEXE(), 0);
    ASSERT_TRUE(PumpUntil([&] { return !m_update.progress.empty(); }));
    // Detaching mid-transfer stops the task and releases the manager at once, before any further
    // pumping.
    m_check->SetUpdate(nullptr);
    EXPECT_EQ(m_control->GetRunningTaskCount(), 0);
    EXPECT_EQ(m_control->GetLiveCount(CID_DOWNLOAD_MANAGER), 0);
    // 200 ms of pumping with a condition that never holds, to let any late callback show up.
    PumpUntil([] { return false; }, 200);
    EXPECT_FALSE(m_update.Ended());
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe")));
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe.part")));
}

TEST_F(DownloadTest, InjectedFailuresErrorsAndProgress) {
    UseTool("slow/repair.exe", "tool");
    Write("www/slow/repair.exe", Bytes(4 * NginxServer::kSlowBytesPerSecond));
    // Only the next start fails: the first call returns 0 and the second gets a task.
    m_control->FailStarts(1);
    EXPECT_EQ(m_check->DownloadRepairEXE(), 0);
    const std::int32_t task = m_check->DownloadRepairEXE();
    ASSERT_GT(task, 0);
    // A progress record is injected with total 0 and done 10; the same injection for an unknown
    // task id is refused with 0.
    ASSERT_EQ(m_control->InjectProgress(task, 0, 10), 1);
    ASSERT_EQ(m_control->InjectProgress(task + 100, 10, 5), 0);
    // The real transfer may report before the injected record on a loaded machine: look for
    // the injected one (a total of 0) among everything fired.
    const auto injected = [&] {
        for (const DownloadObservation& o : Observed(kDownloadFiredProgress)) {
            if (o.a == 0 && o.b == 10) return true;
        }
        return false;
    };
    ASSERT_TRUE(PumpUntil(injected)) << "the injected progress is fired";
    const auto fired = Observed(kDownloadFiredProgress);
    std::size_t calls = 0;
    for (const DownloadObservation& o : fired) {
        // Percent is done*100/total, taken as 0 when total is 0: total 0 with done 10 gives 0 and
        // no call, while total 200 with done 50 gives 25.
        const std::int64_t percent = o.a > 0 ? o.b * 100 / o.a : 0;
        if (percent >= 1 && percent <= 99) ++calls;
    }
    // Only fired records whose percent falls in 1..99 reach the update, so its progress count must
    // equal that filtered count.
    EXPECT_EQ(m_update.progress.size(), calls) << "a total of 0 makes no call";
    ASSERT_EQ(m_control->InjectError(task, 777), 1);
    ASSERT_TRUE(PumpUntil([&] { return m_update.Ended(); }));
    // An injected error code is passed through unchanged, and the task is removed and its .part
    // file deleted.
    EXPECT_EQ(m_update.failures, (std::vector<std::int32_t>{777}));
    EXPECT_EQ(m_control->GetRunningTaskCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(Host("client/repair.exe.part")));
}

// ---- the manager on its own ----------------------------------------------------------------

class ManagerTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        // A skipped or fatally failed base setup leaves nothing to build on.
        if (IsSkipped() || HasFatalFailure()) return;
        m_manager = std::make_unique<TVabelPtr<IDownloadManager>>();
        m_params = std::make_unique<TVabelPtr<IDownloadParams>>();
        ASSERT_NE(m_manager->Get(), nullptr);
        ASSERT_NE(m_params->Get(), nullptr);
        // The sink is advised on the manager's event source; TearDown unadvises it before the
        // manager is released.
        EventSourceOf(m_manager->Get())->Advise(&m_sink, 0);
    }
    void TearDown() override {
        if (m_manager && m_manager->Get() != nullptr) {
            // The manager may already be gone if a callback released it.
            EventSourceOf(m_manager->Get())->Unadvise(&m_sink);
        }
        m_manager.reset();
        m_params.reset();
        DownloadTest::TearDown();
    }

    // Builds a repair parameter record for loopback, the given server path and the nginx port
    // unless another port is passed, with F:\client as the target, and binds it to task name "T".
    void Give(const std::string& serverPath, int port = 0) {
        auto record = std::make_unique<DownloadParamRecord>();
        BuildRepairParamRecord(record.get(), u"127.0.0.1", U16(serverPath),
                               static_cast<std::uint16_t>(port != 0 ? port : m_server.Port()),
                               u"F:\\client");
        ASSERT_EQ((*m_params)->SetParameters(record.get()), 1);
        ASSERT_EQ((*m_manager)->SetTaskParameters(u"T", m_params->Get()), 1);
    }

    RecordingSink m_sink;
    std::unique_ptr<TVabelPtr<IDownloadManager>> m_manager;
    std::unique_ptr<TVabelPtr<IDownloadParams>> m_params;
};

TEST_F(ManagerTest, RefusedStarts) {
    // Without parameters for "T" the start is refused.
    EXPECT_EQ((*m_manager)->StartDownload(u"T", u"a.bin", -1, 0, 4, 1), 0) << "no parameters";
    Give("tools/");
    // Names that are empty, "..", contain a separator, a drive prefix or a control character are
    // each refused.
    for (const char16_t* name : {u"", u"..", u"a/b", u"..\\a", u"c:a", u"a\x01"}) {
        EXPECT_EQ((*m_manager)->StartDownload(u"T", name, -1, 0, 4, 1), 0);
    }
    // A task name with no parameters is refused, and a null parameter object cannot be bound.
    EXPECT_EQ((*m_manager)->StartDownload(u"other", u"a.bin", -1, 0, 4, 1), 0);
    EXPECT_EQ((*m_manager)->SetTaskParameters(u"T", nullptr), 0);
    PumpUntil([] { return false; }, 50);
    // No refused start produced a callback.
    EXPECT_FALSE(m_sink.Ended());
}

TEST_F(ManagerTest, ParameterObjectPaths) {
    EXPECT_EQ((*m_params)->SelectFile(u"a.bin"), 0) << "no parameters yet";
    Give("tools/");
    char16_t path[260];
    // A refused name leaves no selected file, so no local path can be read.
    EXPECT_EQ((*m_params)->SelectFile(u"..\\a"), 0);
    EXPECT_EQ((*m_params)->GetLocalPath(path, 260), 0);
    ASSERT_EQ((*m_params)->SelectFile(u"a.bin"), 1);
    ASSERT_EQ((*m_params)->GetLocalPath(path, 260), 1);
    EXPECT_EQ(std::u16string(path), u"F:\\client\\a.bin");
    ASSERT_EQ((*m_params)->GetPartialPath(path, 260), 1);
    // The partial path is the local path plus ".part".
    EXPECT_EQ(std::u16string(path), u"F:\\client\\a.bin.part");
    // "F:\client\a.bin.part" needs 21 characters with its terminator, so a buffer of 10 is refused
    // with 0.
    EXPECT_EQ((*m_params)->GetPartialPath(path, 10), 0);
}

TEST_F(ManagerTest, ReleasedInsideItsOwnSuccessCallback) {
    Write("www/tools/a.bin", "payload");
    Write("www/tools/b.bin", "payload b");
    Give("tools/");
    const std::int32_t first = (*m_manager)->StartDownload(u"T", u"a.bin", -1, 0, 4, 1);
    const std::int32_t second = (*m_manager)->StartDownload(u"T", u"b.bin", -1, 0, 4, 1);
    ASSERT_GT(first, 0);
    // Task ids grow with each start.
    ASSERT_GT(second, first);
    int calls = 0;
    m_sink.onEnd = [&] {
        ++calls;
        // The listener ends the manager while it is being called.
        EventSourceOf(m_manager->Get())->Unadvise(&m_sink);
        m_manager.reset();
    };
    ASSERT_TRUE(PumpUntil([&] { return m_sink.Ended(); }));
    PumpUntil([] { return false; }, 300);
    // The second task would have reported too; after the release inside the first callback nothing
    // more arrives.
    EXPECT_EQ(calls, 1) << "nothing reaches anyone after the release";
    EXPECT_EQ(m_control->GetLiveCount(CID_DOWNLOAD_MANAGER), 0);
    EXPECT_EQ(m_control->GetRunningTaskCount(), 0);
}

TEST_F(ManagerTest, ATaskListFetchesEveryFile) {
    Write("www/tools/one.txt", "1");
    Write("www/tools/two words.txt", "2");
    Give("tools/");
    DownloadTaskRecord record;
    std::memset(&record, 0, sizeof(record));
    record.fileCount = 2;
    // Each entry in the record is 260 UTF-16 characters, 520 bytes, so the second name is written
    // 520 bytes past the first.
    PutRecordText(&record, offsetof(DownloadTaskRecord, taskNames), 260, u"T");
    PutRecordText(&record, offsetof(DownloadTaskRecord, fileNames), 260, u"one.txt");
    PutRecordText(&record, offsetof(DownloadTaskRecord, fileNames) + 520, 260, u"two words.txt");
    const std::int32_t task = (*m_manager)->StartTaskList(&record, 0, 1);
    ASSERT_GT(task, 0);
    ASSERT_TRUE(PumpUntil([&] { return m_sink.Ended(); }));
    // A whole list ends in one success carrying the list's task id.
    EXPECT_EQ(m_sink.successes, 1);
    EXPECT_EQ(m_sink.lastTask, task);
    EXPECT_EQ(Read("client/one.txt"), "1");
    EXPECT_EQ(Read("client/two words.txt"), "2");
}

// A download that replaces a file keeps that file's permission bits: a program stays
// runnable, an owner-only file stays owner-only, and nothing gets wider; a file with no
// predecessor is created as before.
TEST_F(ManagerTest, ReplacedFilesKeepTheModeOfTheFileTheyReplace) {
    // A mode of 0 marks a file with no local predecessor.
    const std::vector<std::pair<std::string, mode_t>> old = {
        {"run.exe", 0755}, {"own.exe", 0700}, {"data.txt", 0644}, {"new.txt", 0}};
    DownloadTaskRecord record;
    std::memset(&record, 0, sizeof(record));
    record.fileCount = static_cast<std::int32_t>(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
        const auto& [name, mode] = old[i];
        Write("www/tools/" + name, "new " + name);
        if (mode != 0) {
            Write("client/" + name, "old");
            ASSERT_EQ(chmod(Host("client/" + name).c_str(), mode), 0);
        }
        // Every entry gets the task name and its file name at the 520-byte stride.
        PutRecordText(&record, offsetof(DownloadTaskRecord, taskNames) + 520 * i, 260, u"T");
        PutRecordText(&record, offsetof(DownloadTaskRecord, fileNames) + 520 * i, 260,
                      U16(name).c_str());
    }
    Give("tools/");
    ASSERT_GT((*m_manager)->StartTaskList(&record, 0, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_sink.Ended(); }));
    EXPECT_EQ(m_sink.successes, 1);
    // umask can only be read by setting it, so it is set to 0 and put back right away.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& [name, mode] : old) {
        EXPECT_EQ(Read("client/" + name), "new " + name);
        // Replaced files keep their old mode; a new file gets 0644 less the umask, e.g. 0644 with
        // umask 022, 0600 with umask 077.
        EXPECT_EQ(kdrm_test::HostFileMode(Host("client/" + name)), mode != 0 ? mode : 0644 & ~mask)
            << name;
    }
}

TEST_F(ManagerTest, CancelledTasksSayNothingMore) {
    Write("www/slow/big.bin", Bytes(4 * NginxServer::kSlowBytesPerSecond));
    Give("slow/");
    const std::int32_t task = (*m_manager)->StartDownload(u"T", u"big.bin", -1, 0, 4, 1);
    ASSERT_GT(task, 0);
    ASSERT_TRUE(PumpUntil([&] { return !m_sink.progress.empty(); }));
    // The first cancel succeeds; a second for the same task returns 0.
    EXPECT_EQ((*m_manager)->CancelTask(task), 1);
    EXPECT_EQ((*m_manager)->CancelTask(task), 0);
    PumpUntil([] { return false; }, 200);
    EXPECT_FALSE(m_sink.Ended());
    EXPECT_FALSE(std::filesystem::exists(Host("client/big.bin")));
    // A cancelled transfer leaves neither the final file nor its .part.
    EXPECT_FALSE(std::filesystem::exists(Host("client/big.bin.part")));
}

// A server past the module's bounds: a body longer than the bound (its length declared or
// not) or a trickle ends the transfer with its code, leaves no file, and the server is cut off
// long before the end of what it offered.
struct TransferBoundCase {
    // Test name, the rogue server's route for the file, download.ini text and the single expected
    // error code.
    const char* name;
    kdrm_test::RogueHttpServer::Route route;
    std::string settings;  // config\download.ini
    std::int32_t code;
};

class TransferBoundTest : public ManagerTest,
                          public ::testing::WithParamInterface<TransferBoundCase> {};

// Each case runs against a rogue server on its own port, with download.ini written before the
// manager starts.
TEST_P(TransferBoundTest, ServerPastTheBoundIsCutOff) {
    const TransferBoundCase& c = GetParam();
    kdrm_test::RogueHttpServer rogue;
    ASSERT_TRUE(rogue.Start());
    rogue.Serve("/tools/big.bin", c.route);
    Write("client\\config\\download.ini", c.settings);
    Give("tools/", rogue.Port());
    ASSERT_GT((*m_manager)->StartDownload(u"T", u"big.bin", -1, 0, 4, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_sink.Ended(); }));
    EXPECT_EQ(m_sink.successes, 0);
    EXPECT_EQ(m_sink.errors, (std::vector<std::int32_t>{c.code}));
    EXPECT_FALSE(std::filesystem::exists(Host("client/big.bin")));
    EXPECT_FALSE(std::filesystem::exists(Host("client/big.bin.part")));
    // 8u << 20 is 8 MiB, an eighth of the 64 MiB the routes offer, so the transfer must stop well
    // before the body ends.
    EXPECT_LT(rogue.MostBodyBytesSent(), 8u << 20);
}

// maxkib=1 sets a 1 KiB bound against a 64 MiB body; the curl code is added to
// kDownloadErrorTransfer just as for other transfer errors.
INSTANTIATE_TEST_SUITE_P(
    Bounds, TransferBoundTest,
    ::testing::Values(
        TransferBoundCase{"LongerThanTheBoundWithItsLength",
                          {"", 64ull << 20, kdrm_test::RogueHttpServer::Length::kDeclared},
                          "[limits]\r\nmaxkib=1\r\n",
                          kDownloadErrorTransfer + CURLE_FILESIZE_EXCEEDED},
        TransferBoundCase{"LongerThanTheBoundWithoutALength",
                          {"", 64ull << 20, kdrm_test::RogueHttpServer::Length::kNone},
                          "[limits]\r\nmaxkib=1\r\n",
                          kDownloadErrorTransfer + CURLE_FILESIZE_EXCEEDED},
        // An error page past the bound is still the server's refusal.
        TransferBoundCase{"RefusalWithAPageLongerThanTheBound",
                          {"", 64ull << 20, kdrm_test::RogueHttpServer::Length::kDeclared, 0,
                           404},
                          "[limits]\r\nmaxkib=1\r\n",
                          404},
        TransferBoundCase{"Trickle",
                          {std::string(1000, 't'), 0, kdrm_test::RogueHttpServer::Length::kDeclared,
                           50},
                          "[limits]\r\nminspeed=1024\r\nspeedwindowms=300\r\n",
                          kDownloadErrorTransfer + CURLE_OPERATION_TIMEDOUT}),
    [](const ::testing::TestParamInfo<TransferBoundCase>& info) {
        // gtest uses the case's name as the test suffix.
        return std::string(info.param.name);
    });

// A slow but real line keeps a floor below its speed, and a file within the bound comes whole.
TEST_F(ManagerTest, SlowLineAboveTheFloorAndWithinTheBoundFinishes) {
    const std::string bytes = Bytes(2 * NginxServer::kSlowBytesPerSecond);
    Write("www/slow/big.bin", bytes);
    Write("client\\config\\download.ini",
          "[limits]\r\nmaxkib=" + std::to_string(bytes.size() / 1024) +
              "\r\nminspeed=2048\r\nspeedwindowms=1500\r\n");
    Give("slow/");
    ASSERT_GT((*m_manager)->StartDownload(u"T", u"big.bin", -1, 0, 4, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_sink.Ended(); }));
    EXPECT_EQ(m_sink.errors, std::vector<std::int32_t>{});
    EXPECT_EQ(m_sink.successes, 1);
    // The whole body must arrive byte for byte.
    EXPECT_TRUE(Read("client/big.bin") == bytes);
}

// ---- the check download --------------------------------------------------------------------

class RecordingResults : public ICheckDownloadSink {
public:
    // A sink for the check download's results, keeping counts, codes, texts and percents.
    std::int32_t GetVersion() override { return 1; }
    void OnCheckDownloadSuccess() override { ++successes; }
    void OnCheckDownloadError(std::int32_t code, const char16_t* text) override {
        errors.push_back(code);
        // A null error text is stored as "(null)" so it can be told from an empty one.
        texts.emplace_back(text != nullptr ? text : u"(null)");
    }
    void OnCheckDownloadProgress(const void* record) override {
        std::int32_t percent = 0;
        // The percent is a 4-byte integer at kCheckProgressPercentOffset in the record, copied out
        // with memcpy rather than read through a cast pointer.
        std::memcpy(&percent, static_cast<const unsigned char*>(record) + kCheckProgressPercentOffset,
                    4);
        percents.push_back(percent);
    }
    bool Ended() const { return successes > 0 || !errors.empty(); }

    int successes = 0;
    std::vector<std::int32_t> errors;
    std::vector<std::u16string> texts;
    std::vector<std::int32_t> percents;
};

class CheckDownloadTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        // A skipped or fatally failed base setup leaves nothing to build on.
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directories(Host("client/save"));
        std::filesystem::create_directories(Host("www/lists"));
        // The results sink is set before any start, so no outcome is missed.
        m_download.SetResultSink(&m_results);
    }
    void TearDown() override {
        // Releasing the download's objects before the base TearDown lets its live-count checks
        // reach zero.
        m_download.ReleaseAll();
        DownloadTest::TearDown();
    }

    bool LoggedLine(const std::u16string& line) const {
        return std::find(m_log.lines.begin(), m_log.lines.end(), line) != m_log.lines.end();
    }

    CDownload m_download;
    RecordingResults m_results;
};

TEST_F(CheckDownloadTest, ATaskListTakesAtMostTwentyNames) {
    std::vector<std::u16string> names;
    for (int i = 0; i < 22; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        Write("www/lists/" + name, "file " + std::to_string(i));
        names.push_back(U16(name));
    }
    const std::u16string url = Url("lists/index.txt");
    // 22 names are given, but only the first 20 go into the task list.
    const std::int32_t task = m_download.StartFileListDownload(names, url.c_str(), u"save");
    ASSERT_GT(task, 0);
    EXPECT_EQ(m_download.GetTaskId(), task);
    ASSERT_TRUE(PumpUntil([&] { return m_results.Ended(); }));
    EXPECT_EQ(m_results.successes, 1);
    // Once the task ends, the task id reads -1.
    EXPECT_EQ(m_download.GetTaskId(), -1);
    for (int i = 0; i < 22; ++i) {
        const std::string rel = "client/save/f" + std::to_string(i) + ".txt";
        if (i < 20) {
            EXPECT_EQ(Read(rel), "file " + std::to_string(i));
        } else {
            EXPECT_FALSE(std::filesystem::exists(Host(rel))) << rel;
        }
    }
    const auto starts = Observed(kDownloadStart);
    ASSERT_EQ(starts.size(), 1u);
    // A single start was observed, and it carried 20 files.
    EXPECT_EQ(starts[0].a, 20);
    DownloadParamRecord record;
    ASSERT_EQ(m_control->GetLastParameters(&record), 1);
    // The last parameters hold the full list URL, the loopback host, the server directory and the
    // save directory, which appears at two offsets.
    EXPECT_EQ(GetRecordText(&record, 17964, 1024), url);
    EXPECT_EQ(GetRecordText(&record, 9252, 64), u"127.0.0.1");
    EXPECT_EQ(GetRecordText(&record, 0, 4096), u"lists/");
    EXPECT_EQ(GetRecordText(&record, 8192, 260), u"F:\\client\\save");
    EXPECT_EQ(GetRecordText(&record, 8712, 260), u"F:\\client\\save");
    EXPECT_TRUE(LoggedLine(u"[CDownload::OnDownloadSuccess][ " + U16(std::to_string(task)) +
                           u" ]任务成功"));
}

TEST_F(CheckDownloadTest, StaleCopiesGoFirstAndTheResultSaysWhetherBothWereThere) {
    // a.txt: only the local copy is there; b.txt: both.
    Write("client/save/a.txt", "stale");
    Write("client/save/b.txt", "stale");
    Write("client/save/b.txt.part", "stale part");
    std::vector<std::u16string> names{u"a.txt", u"b.txt"};
    const std::u16string url = Url("lists/index.txt");
    ASSERT_GT(m_download.StartFileListDownload(names, url.c_str(), u"save"), 0);
    // The stale local copies and .part files are deleted inside the start, before any pumping.
    EXPECT_FALSE(std::filesystem::exists(Host("client/save/a.txt")));
    EXPECT_FALSE(std::filesystem::exists(Host("client/save/b.txt")));
    EXPECT_FALSE(std::filesystem::exists(Host("client/save/b.txt.part")));
    // With a.txt there was no .part, so the deletion result is 0; with c.txt below both copies
    // exist and it is 1.
    EXPECT_TRUE(LoggedLine(u"[CDownload::DeleteResourceList], result( 0 )"));
    ASSERT_TRUE(PumpUntil([&] { return m_results.Ended(); }));
    // a.txt is not on the server, so the list fails with 404 and an empty error text.
    EXPECT_EQ(m_results.errors, (std::vector<std::int32_t>{404}));
    EXPECT_EQ(m_results.texts, (std::vector<std::u16string>{u""}));

    Write("www/lists/c.txt", "c");
    Write("client/save/c.txt", "stale");
    Write("client/save/c.txt.part", "stale part");
    m_log.Clear();
    ASSERT_GT(m_download.StartFileDownload(u"c.txt", url.c_str(), u"save", 0, 0), 0);
    EXPECT_TRUE(LoggedLine(u"[CDownload::DeleteResourceList], result( 1 )"));
    ASSERT_TRUE(PumpUntil([&] { return m_results.successes > 0; }));
    EXPECT_EQ(Read("client/save/c.txt"), "c");
}

TEST_F(CheckDownloadTest, ProgressWithoutATotalMakesNoCall) {
    Write("www/slow/big.bin", Bytes(4 * NginxServer::kSlowBytesPerSecond));
    const std::u16string url = Url("slow/index.txt");
    const std::int32_t task = m_download.StartFileDownload(u"big.bin", url.c_str(), u"save", 0, 0);
    ASSERT_GT(task, 0);
    // Injects a record with total 0, which must make no call, and one with total 200 and done 50,
    // which gives 25 percent.
    ASSERT_EQ(m_control->InjectProgress(task, 0, 100), 1);
    ASSERT_EQ(m_control->InjectProgress(task, 200, 50), 1);
    ASSERT_TRUE(PumpUntil([&] {
        for (const DownloadObservation& o : Observed(kDownloadFiredProgress)) {
            if (o.a == 200) return true;
        }
        return false;
    }));
    std::size_t withTotal = 0;
    // Counts the fired records with a nonzero total; each of those, and only those, must have
    // reached the results sink.
    for (const DownloadObservation& o : Observed(kDownloadFiredProgress)) withTotal += o.a > 0;
    EXPECT_EQ(m_results.percents.size(), withTotal) << "a total of 0 makes no call";
    EXPECT_NE(std::find(m_results.percents.begin(), m_results.percents.end(), 25),
              m_results.percents.end());
    // Cancelling clears the task id at once, and no end or running task follows.
    m_download.CancelTask();
    EXPECT_EQ(m_download.GetTaskId(), -1);
    PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(m_results.Ended());
    EXPECT_EQ(m_control->GetRunningTaskCount(), 0);
}

TEST_F(CheckDownloadTest, RefusedStarts) {
    const std::u16string url = Url("lists/index.txt");
    const std::string ini = Read("client/Vabel.ini");
    // Without the download sections in Vabel.ini no manager can be made, and the start returns -1.
    Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
    EXPECT_EQ(m_download.StartFileDownload(u"x.txt", url.c_str(), u"save", 0, 0), -1)
        << "no manager";
    Write("client\\Vabel.ini", ini);
    // With the file restored, one start failure is injected; that start, a traversal name and an
    // ftp URL each return 0.
    m_control->FailStarts(1);
    EXPECT_EQ(m_download.StartFileDownload(u"x.txt", url.c_str(), u"save", 0, 0), 0);
    EXPECT_EQ(m_download.StartFileDownload(u"..\\x.txt", url.c_str(), u"save", 0, 0), 0);
    EXPECT_EQ(m_download.StartFileDownload(u"x.txt", u"ftp://h/x", u"save", 0, 0), 0);
    PumpUntil([] { return false; }, 50);
    // None of the refused starts reported an outcome.
    EXPECT_FALSE(m_results.Ended());
}

}  // namespace
