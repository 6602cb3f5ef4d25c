// The quality-of-service client against the peer on loopback: the connd list and its faults,
// the single connd, speed tests, scores, reports and their addresses, and destroy.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "peer.h"
#include "plat/clock.h"
#include "qos/records.h"
#include "vqos/internal.h"
#include "vqos/vqos.h"

namespace {

using kdrm_test::QosPeer;

// dup returns the lowest free descriptor number, which is closed again at once. Comparing the
// number before and after a test shows whether any descriptor was left open.
int NextDescriptor() {
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

// Lowers the client's waits to a few hundred milliseconds for the test's lifetime.
class VqosTest : public ::testing::Test {
protected:
    // vqos_set_limits is process-wide, so TearDown passes nullptr to put the defaults back for
    // later tests.
    void SetUp() override {
        const vqos_limits fast = {300, 300, 300, 20, 10};
        vqos_set_limits(&fast);
    }
    void TearDown() override {
        // Called whether or not Create succeeded. DestroyClosesEveryDescriptor shows that
        // destroying an already destroyed handle returns 0.
        vqos_destroy_api_handle(&handle_);
        vqos_set_limits(nullptr);
    }

    int Create(const QosPeer& peer, const char* address = "127.0.0.1") {
        // err_ is cleared first, so after a success it reads "", which the fault cases compare
        // with.
        err_[0] = '\0';
        // A peer that did not start gives port 0.
        return vqos_create_api_handle(&handle_, 115, address, static_cast<std::uint16_t>(peer.port()), err_,
                                      sizeof err_);
    }

    vqos_handle* handle_ = nullptr;
    char err_[260] = {};
};

// Keeps the lines whose head.Cmd equals cmd. A line without that key reads as null, and asInt
// gives 0 for it.
std::vector<Json::Value> OfCmd(const std::vector<Json::Value>& lines, int cmd) {
    std::vector<Json::Value> out;
    for (const Json::Value& line : lines) {
        if (line["head"]["Cmd"].asInt() == cmd) out.push_back(line);
    }
    return out;
}

std::unique_ptr<QOSRep> SampleReport() {
    auto rep = std::make_unique<QOSRep>();
    rep->BusinessID = 115;
    // The peer receives 31 of these bytes, as HostNameIsTheOnlyConnd checks.
    std::memset(rep->CltID, 'c', sizeof rep->CltID);  // not terminated: the client cuts it
    rep->QosNum = 1;
    rep->QosList[0].QosID = 9;
    rep->QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
    QOSAppendDescComm& comm = rep->QosList[0].AppendDesc.Comm;
    comm.IntNum = 30;
    // Values run from −7 up to 29 × 1000 − 7 = 28993 at index 29.
    for (int i = 0; i < 30; ++i) comm.IntList[i] = i * 1000 - 7;
    comm.StrNum = 10;
    for (int i = 0; i < 10; ++i) std::snprintf(comm.StrList[i], sizeof comm.StrList[i], "text %d", i);
    rep->Flag = 1;
    return rep;
}

TEST_F(VqosTest, ListRequestIsTheTwentyFourByteExample) {
    QosPeer peer;
    ASSERT_GT(peer.port(), 0);
    ASSERT_EQ(Create(peer), 0) << err_;
    // Creating the handle sends one list request, 24 bytes long, which is 48 hex characters.
    const auto lines = peer.WaitLines(1);
    ASSERT_EQ(lines.size(), 1u);
    const std::string hex = lines[0]["hex"].asString();
    ASSERT_EQ(hex.size(), 48u);
    EXPECT_EQ(hex.substr(0, 24), "75720010000800030000000b");
    EXPECT_EQ(hex.substr(32), "0000006400180000");
    EXPECT_EQ(lines[0]["body"]["QosResFlag"].asInt(), 24);
    int score = -1;
    // Before any speed test there is no score: the call returns −1 and still sets score to 0.
    EXPECT_EQ(vqos_get_score(handle_, "127.0.0.1", &score), -1);  // no score asked yet
    EXPECT_EQ(score, 0);
}

TEST_F(VqosTest, HostNameIsTheOnlyConnd) {
    QosPeer peer;
    ASSERT_EQ(Create(peer, "localhost"), 0) << err_;
    // No list request: the first datagram the peer sees is the report.
    auto rep = SampleReport();
    EXPECT_GT(vqos_report(handle_, "203.0.113.9", rep.get()), 0);  // mask 0.0.0.0 matches all
    const auto lines = peer.WaitLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["head"]["Cmd"].asInt(), QOS_REP);
    const Json::Value& body = lines[0]["body"];
    // The unterminated CltID arrives cut to 31 characters.
    EXPECT_EQ(body["CltID"].asString(), std::string(31, 'c'));
    EXPECT_EQ(body["Flag"].asInt(), 1);
    const Json::Value& comm = body["QosList"][0]["Comm"];
    ASSERT_EQ(comm["IntList"].size(), 30u);
    EXPECT_EQ(comm["IntList"][29].asInt(), 28993);
    ASSERT_EQ(comm["StrList"].size(), 10u);
    EXPECT_EQ(comm["StrList"][9].asString(), "text 9");
}

// The list form asks for the connd list whatever the address; the plain form takes a host
// name as the only connd without asking.
TEST_F(VqosTest, ByListAlwaysAsksForTheList) {
    struct Case {
        const char* address;
        bool byList;
        std::size_t requests;
    };
    // An IP address asks for the list in both forms. A host name given to the plain form makes no
    // request.
    for (const Case& c : {Case{"127.0.0.1", true, 1}, Case{"127.0.0.1", false, 1},
                          Case{"localhost", false, 0}}) {
        SCOPED_TRACE(std::string(c.address) + (c.byList ? " by list" : ""));
        QosPeer peer;
        ASSERT_GT(peer.port(), 0);
        err_[0] = '\0';
        const auto port = static_cast<std::uint16_t>(peer.port());
        const int rc = c.byList
                           ? vqos_create_api_handle_by_list(&handle_, 115, c.address, port, err_, sizeof err_)
                           : vqos_create_api_handle(&handle_, 115, c.address, port, err_, sizeof err_);
        ASSERT_EQ(rc, 0) << err_;
        auto rep = SampleReport();
        EXPECT_GT(vqos_report(handle_, "203.0.113.9", rep.get()), 0);
        const auto lines = peer.WaitLines(c.requests + 1);
        EXPECT_EQ(OfCmd(lines, QOS_GET_REQ).size(), c.requests);
        EXPECT_EQ(OfCmd(lines, QOS_REP).size(), 1u);
        // Destroyed inside the loop, so each case's handle is gone before its peer is stopped.
        vqos_destroy_api_handle(&handle_);
    }
}

// options go to the peer, requests is the number of list requests expected, and an empty error
// means Create must succeed.
struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    std::size_t requests;
    const char* error;
};

// Makes gtest print a case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class VqosFaultTest : public VqosTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VqosFaultTest, ConndList) {
    const FaultCase& c = GetParam();
    const int before = NextDescriptor();
    QosPeer peer(c.options);
    ASSERT_GT(peer.port(), 0);
    const int rc = Create(peer);
    EXPECT_STREQ(err_, c.error);
    // Create returns 0 exactly when the expected error is empty. The handle stays null exactly
    // when Create fails.
    EXPECT_EQ(rc, c.error[0] == '\0' ? 0 : -1);
    EXPECT_EQ(handle_ == nullptr, rc != 0);
    // Each try is a new request with the next Seq.
    const auto requests = OfCmd(peer.WaitLines(c.requests), QOS_GET_REQ);
    ASSERT_EQ(requests.size(), c.requests);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i]["head"]["Seq"].asUInt(), requests[i - 1]["head"]["Seq"].asUInt() + 1);
    }
    vqos_destroy_api_handle(&handle_);
    // A failing Create must leave no descriptor open.
    EXPECT_EQ(NextDescriptor(), before);
}

// Each failing list query shows three requests before giving up. Each success, and the
// other-address failure, shows one request. Test names come from each case's name.
INSTANTIATE_TEST_SUITE_P(
    Faults, VqosFaultTest,
    ::testing::Values(FaultCase{"WrongSeq", {"--wrong-seq"}, 3, "vqos_get_qosconnd_iplist fail"},
                      FaultCase{"WrongCmd", {"--wrong-cmd"}, 3, "vqos_get_qosconnd_iplist fail"},
                      FaultCase{"Silence", {"--silent"}, 3, "vqos_get_qosconnd_iplist fail"},
                      FaultCase{"EmptyList", {"--empty-list"}, 3, "vqos_get_qosconnd_iplist fail"},
                      // A datagram that does not unpack is dropped like any stray one: the try
                      // waits on, and the query fails only when every try has passed.
                      FaultCase{"Malformed", {"--malformed"}, 3, "vqos_get_qosconnd_iplist fail"},
                      FaultCase{"Version9", {"--answer-version", "9"}, 3, "vqos_get_qosconnd_iplist fail"},
                      FaultCase{"GarbageBeforeTheAnswer", {"--garbage-first", "--answer-delay-ms", "50"}, 1, ""},
                      FaultCase{"OtherAddressFirst", {"--other-first", "127.0.0.2"}, 1,
                                "vqos_find_connd_by_ip fail"},
                      FaultCase{"Version10", {"--answer-version", "10"}, 1, ""},
                      FaultCase{"SlowButInTime", {"--answer-delay-ms", "100"}, 1, ""}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(VqosTest, TheFirstSequenceIsNotTheClocks) {
    // Two clients started in the same second (here: on a clock that stands still) must not
    // open with the same sequence number, or another sender could answer in their place.
    plat::VirtualClock clock;
    // The virtual clock never moves during this test.
    plat::ScopedClock use(&clock);
    QosPeer peer;
    ASSERT_GT(peer.port(), 0);
    ASSERT_EQ(Create(peer), 0) << err_;
    vqos_destroy_api_handle(&handle_);
    ASSERT_EQ(Create(peer), 0) << err_;
    const auto requests = OfCmd(peer.WaitLines(2), QOS_GET_REQ);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0]["head"]["Seq"].asUInt(), requests[1]["head"]["Seq"].asUInt());
}

TEST_F(VqosTest, NothingListening) {
    int port = 0;
    {
        QosPeer peer;
        // The peer stops at the end of this block, so nothing listens on the port it had.
        port = peer.port();
    }
    ASSERT_EQ(vqos_create_api_handle(&handle_, 115, "127.0.0.1", static_cast<std::uint16_t>(port), err_, 8), -1);
    // With an 8-byte buffer the message keeps 7 characters plus its terminator.
    EXPECT_STREQ(err_, "vqos_ge");  // cut to the buffer
}

TEST_F(VqosTest, SpeedTestSendsItsStatisticsAndTakesTheScore) {
    // Probe delays cycle through 0, 30, 60 and 90, and the peer answers the list request and the
    // later score request with score 77.
    QosPeer peer({"--probe-delays", "0,30,60,90", "--lose-probes", "5", "--score", "77"});
    ASSERT_EQ(Create(peer), 0) << err_;
    ASSERT_EQ(vqos_speed_test(8, handle_), 0);
    const auto lines = peer.WaitLines(1 + 7 + 1);
    const auto probes = OfCmd(lines, QOS_SPDTST_REQ);
    EXPECT_EQ(probes.size(), 8u);
    for (std::size_t i = 1; i < probes.size(); ++i) {
        EXPECT_NE(probes[i]["head"]["Seq"], probes[i - 1]["head"]["Seq"]);
    }
    const auto requests = OfCmd(lines, QOS_GET_REQ);
    ASSERT_EQ(requests.size(), 2u);
    const Json::Value& req = requests[1]["body"];
    EXPECT_EQ(req["QosResFlag"].asInt(), 2);
    ASSERT_EQ(req["SpdFlag"].asInt(), 1);
    const Json::Value& spd = req["SpdData"][0];
    // 1 lost probe of 8 is 12.5 %, which arrives as 12.
    EXPECT_EQ(spd["LostRate"].asInt(), 12);  // 1 of 8
    // Delays 0, 30, 60, 90, 0, lost (3000), 60, 90: a mean of at least 416 ms.
    EXPECT_GE(spd["Rtt"].asInt(), 416);
    EXPECT_LT(spd["Rtt"].asInt(), 3000);
    EXPECT_GT(spd["StdDev"].asInt(), 900);
    int score = 0;
    ASSERT_EQ(vqos_get_score(handle_, "127.0.0.1", &score), 0);
    EXPECT_EQ(score, 77);
}

TEST_F(VqosTest, UnansweredScoreIsComputedLocally) {
    // The list is answered, the score request after the probes is not.
    QosPeer peer({"--answer-gets", "1", "--probe-delays", "100"});
    ASSERT_EQ(Create(peer), 0) << err_;
    ASSERT_EQ(vqos_speed_test(3, handle_), 0);
    EXPECT_NE(handle_->connds[0].flags & kVqosFlagNoAnswer, 0u);
    const auto requests = OfCmd(peer.WaitLines(1 + 3 + 1), QOS_GET_REQ);
    ASSERT_EQ(requests.size(), 2u);
    const Json::Value& spd = requests[1]["body"]["SpdData"][0];
    const QOSSpdData sent = {static_cast<std::uint16_t>(spd["Rtt"].asUInt()),
                             static_cast<std::uint16_t>(spd["StdDev"].asUInt()),
                             static_cast<std::uint16_t>(spd["LostRate"].asUInt()), 0};
    EXPECT_GE(sent.Rtt, 100);
    EXPECT_EQ(sent.LostRate, 0);
    int score = -1;
    ASSERT_EQ(vqos_get_score(handle_, "127.0.0.1", &score), 0);
    // The locally computed score equals vqos_calc_score applied to the statistics that were sent.
    EXPECT_EQ(score, vqos_calc_score(sent));
    // Without a game-server list no score is given, even though one exists.
    handle_->connds[0].flags &= ~kVqosFlagGameSvr;
    EXPECT_EQ(vqos_get_score(handle_, "127.0.0.1", &score), -1);
    EXPECT_EQ(score, 0);
    // A null out pointer is also refused with −1.
    EXPECT_EQ(vqos_get_score(handle_, "127.0.0.1", nullptr), -1);
}

// Only the answer to the request counts: one under another Seq (here 777777 further, score
// 99) is dropped, and the score is the connd's own answer, or computed locally when that
// never comes.
TEST_F(VqosTest, AnAnswerWithAnotherSequenceIsDropped) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool answered;
    } cases[] = {
        {"stray alone", {"--stray-after", "1", "--answer-gets", "1", "--probe-delays", "20"}, false},
        {"stray first", {"--stray-after", "1", "--score", "77", "--probe-delays", "20"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QosPeer peer(c.options);
        ASSERT_GT(peer.port(), 0);
        ASSERT_EQ(Create(peer), 0) << err_;
        ASSERT_EQ(vqos_speed_test(2, handle_), 0);
        const auto requests = OfCmd(peer.WaitLines(1 + 2 + 1), QOS_GET_REQ);
        ASSERT_EQ(requests.size(), 2u);
        const Json::Value& spd = requests[1]["body"]["SpdData"][0];
        const QOSSpdData sent = {static_cast<std::uint16_t>(spd["Rtt"].asUInt()),
                                 static_cast<std::uint16_t>(spd["StdDev"].asUInt()),
                                 static_cast<std::uint16_t>(spd["LostRate"].asUInt()), 0};
        // The no-answer flag is set only in the case where the peer never sends the real answer.
        EXPECT_EQ(handle_->connds[0].flags & kVqosFlagNoAnswer, c.answered ? 0u : kVqosFlagNoAnswer);
        int score = -1;
        ASSERT_EQ(vqos_get_score(handle_, "127.0.0.1", &score), 0);
        EXPECT_EQ(score, c.answered ? 77 : vqos_calc_score(sent));
        EXPECT_NE(score, 99);
        vqos_destroy_api_handle(&handle_);
    }
}

TEST_F(VqosTest, ReportAddressesByMaskAndGameServer) {
    QosPeer peer({"--mask", "255.255.255.0", "--gamesvr", "10.9.8.7", "--gamesvr", "10.9.8.8"});
    ASSERT_EQ(Create(peer), 0) << err_;
    // The connd record keeps the mask and the two game servers that the peer announced.
    EXPECT_STREQ(handle_->connds[0].mask, "255.255.255.0");
    ASSERT_EQ(handle_->connds[0].gamesvr_count, 2);
    auto rep = SampleReport();
    struct Case {
        const char* address;
        bool sent;
    };
    int sent = 0;
    for (const Case& c : {Case{"127.0.0.99", true}, Case{"10.9.8.7", true}, Case{"10.9.8.8", true},
                          Case{"10.9.8.6", false}, Case{"127.0.1.1", false}, Case{nullptr, true}}) {
        const int rc = vqos_report(handle_, c.address, rep.get());
        if (c.sent) {
            EXPECT_GT(rc, 0) << (c.address ? c.address : "null");
            ++sent;
        } else {
            EXPECT_EQ(rc, -1) << c.address;
        }
    }
    // The peer is waited on for the list request plus every report sent.
    EXPECT_EQ(OfCmd(peer.WaitLines(1 + sent), QOS_REP).size(), static_cast<std::size_t>(sent));
}

TEST_F(VqosTest, DestroyClosesEveryDescriptor) {
    QosPeer peer;
    const int before = NextDescriptor();
    ASSERT_EQ(Create(peer), 0) << err_;
    // Create holds at least one descriptor while the handle is alive.
    EXPECT_NE(NextDescriptor(), before);
    EXPECT_EQ(vqos_destroy_api_handle(&handle_), 0);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(NextDescriptor(), before);
    EXPECT_EQ(vqos_destroy_api_handle(&handle_), 0);
}

// Writes one "rtt dev lost" line per case to a temporary file and feeds it to local_score.py. One
// integer is read back per line. If the script does not run, fewer scores come back, which the
// caller's size assertion catches.
std::vector<int> PythonScores(const std::vector<QOSSpdData>& cases) {
    std::string input;
    for (const QOSSpdData& d : cases) {
        input += std::to_string(d.Rtt) + " " + std::to_string(d.StdDev) + " " + std::to_string(d.LostRate) + "\n";
    }
    char path[] = "/tmp/vqos_scores_XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fd);
    const std::string command = "python3 '" KDRM_TEST_SOURCE_DIR "/tests/qos_peer/local_score.py' < " + std::string(path);
    std::vector<int> scores;
    if (FILE* out = ::popen(command.c_str(), "r"); out != nullptr) {
        int value = 0;
        while (std::fscanf(out, "%d", &value) == 1) scores.push_back(value);
        ::pclose(out);
    }
    ::unlink(path);
    return scores;
}

TEST(VqosScore, LocalScoresAgainstPython) {
    struct Known {
        QOSSpdData data;
        int score;
    };
    // Fixed expectations first, then a grid compared with the Python scores.
    for (const Known& k : {Known{{50, 10, 0, 0}, 100}, Known{{75, 20, 5, 0}, 73}, Known{{100, 30, 2, 0}, 64},
                           Known{{300, 100, 10, 0}, 38}, Known{{1000, 300, 30, 0}, 12},
                           Known{{3000, 3000, 100, 0}, 0}}) {
        EXPECT_EQ(vqos_calc_score(k.data), k.score) << k.data.Rtt;
    }
    std::vector<QOSSpdData> cases;
    // The grid has 17 × 14 × 14 = 3332 cases, with values on both sides of each threshold.
    const int rtts[] = {0, 49, 50, 51, 99, 100, 101, 299, 300, 301, 999, 1000, 1001, 1999, 2000, 2001, 65535};
    const int devs[] = {0, 10, 11, 29, 30, 31, 99, 100, 101, 300, 301, 499, 500, 501};
    const int losts[] = {0, 1, 2, 3, 9, 10, 11, 29, 30, 31, 59, 60, 61, 100};
    for (const int r : rtts) {
        for (const int s : devs) {
            for (const int l : losts) {
                cases.push_back({static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(s),
                                 static_cast<std::uint16_t>(l), 0});
            }
        }
    }
    const std::vector<int> expected = PythonScores(cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(vqos_calc_score(cases[i]), expected[i])
            << cases[i].Rtt << " " << cases[i].StdDev << " " << cases[i].LostRate;
    }
}

TEST(VqosScore, StatisticsOfLostAndExcludedProbes) {
    vqos_sample samples[4] = {};
    samples[0] = {1, {}, 100, VQOS_SAMPLE_ANSWERED};
    samples[1] = {2, {}, 0, VQOS_SAMPLE_LOST};
    samples[2] = {3, {}, 7000, VQOS_SAMPLE_ANSWERED};
    samples[3] = {4, {}, 200, VQOS_SAMPLE_ANSWERED};
    vqos_connection conn{};
    conn.samples = samples;
    QOSSpdData data{};
    ASSERT_EQ(vqos_calc_spd_data(conn, 4, &data), 0);
    EXPECT_EQ(data.LostRate, 25);
    EXPECT_EQ(data.Rtt, 1100);      // (100 + 3000 + 200) / 3
    EXPECT_EQ(data.StdDev, 1344);   // sqrt(9050000 / 3 - 1100^2)
    samples[0].rtt = -1;
    samples[1].state = VQOS_SAMPLE_ANSWERED;
    samples[1].rtt = 6001;
    samples[3].rtt = 7000;
    EXPECT_EQ(vqos_calc_spd_data(conn, 4, &data), -1);  // every probe excluded
    EXPECT_EQ(vqos_calc_spd_data(conn, 0, &data), -1);

    // 60 probes of 6000 ms: the sum of squares needs more than 32 bits.
    std::vector<vqos_sample> slow(60, vqos_sample{1, {}, 6000, VQOS_SAMPLE_ANSWERED});
    conn.samples = slow.data();
    ASSERT_EQ(vqos_calc_spd_data(conn, 60, &data), 0);
    EXPECT_EQ(data.Rtt, 6000);
    EXPECT_EQ(data.StdDev, 0);
    EXPECT_EQ(data.LostRate, 0);
}

TEST(VqosScore, ElapsedWholeMilliseconds) {
    // The result is truncated to whole milliseconds: 1 µs gives 0, and 1.999 s gives 1999. An end
    // before the start gives a negative result.
    EXPECT_EQ(vqos_elapsed_ms({10, 999999}, {11, 0}), 0);
    EXPECT_EQ(vqos_elapsed_ms({10, 500000}, {12, 499000}), 1999);
    EXPECT_EQ(vqos_elapsed_ms({12, 0}, {10, 0}), -2000);
}

}  // namespace
