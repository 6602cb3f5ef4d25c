// The quality-of-service peer (qos_peer.py) for a test: started on a free loopback port
// with its fault options, its datagram log read back as JSON, stopped when the test ends.
#pragma once

#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_server.h"

namespace kdrm_test {

class QosPeer {
public:
    explicit QosPeer(const std::vector<std::string>& options = {}) {
        char pattern[] = "/tmp/qos_peer_XXXXXX";
        if (::mkdtemp(pattern) != nullptr) dir_ = pattern;
        log_ = dir_ + "/peer.log";
        std::vector<std::string> argv = {"python3", std::string(KDRM_TEST_SOURCE_DIR) + "/tests/qos_peer/qos_peer.py",
                                         "--listen", "127.0.0.1:0", "--log", log_};
        argv.insert(argv.end(), options.begin(), options.end());
        child_ = std::make_unique<ChildServer>(argv);
        // Python starts slowly on a loaded machine: wait long for the line, which comes at once
        // when the machine is quiet.
        const std::string line = child_->ReadLine(60000);
        const std::string prefix = "qos-peer listening 127.0.0.1:";
        if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
    }
    ~QosPeer() {
        child_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // 0 when the peer did not start.
    int port() const { return port_; }

    // The datagrams logged so far, each a JSON object.
    std::vector<Json::Value> Lines() const {
        std::vector<Json::Value> lines;
        std::ifstream in(log_);
        std::string text;
        while (std::getline(in, text)) {
            Json::Value value;
            std::istringstream stream(text);
            Json::CharReaderBuilder builder;
            std::string errors;
            if (Json::parseFromStream(builder, stream, &value, &errors)) lines.push_back(value);
        }
        return lines;
    }

    // Waits (real time, generously) until at least n datagrams are logged.
    std::vector<Json::Value> WaitLines(std::size_t n, int timeout_ms = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            std::vector<Json::Value> lines = Lines();
            if (lines.size() >= n || std::chrono::steady_clock::now() > end) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::string dir_;
    std::string log_;
    std::unique_ptr<ChildServer> child_;
    int port_ = 0;
};

}  // namespace kdrm_test
