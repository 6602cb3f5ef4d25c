// A temporary folder with a configuration file, the log under it, and a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/clock.h"
#include "temp_client.h"
#include "vsigapi/vsigapi.h"

namespace vsigtest {

inline constexpr std::int64_t kSigTime = 1577836800;  // the time of the generated signatures

class VsigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        dir_ = folder_.path();
        clock_.SetUnixMillis(kSigTime * 1000);
    }
    void TearDown() override {
        if (handle_ != nullptr) vsigapi_destroy(&handle_);
    }

    // Writes `text` as the configuration file and returns its path.
    std::string WriteConfig(const std::string& text, const std::string& name = "vsig.ini") {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string LogDir() const { return dir_ + "/log"; }

    // A complete configuration; `general` lines are appended to [General].
    std::string Config(const std::string& general, const std::string& protocol = "0xDE",
                       const std::string& level = "debug") const {
        return "[Log]\nLogDir=" + LogDir() + "\nLogLevel=" + level +
               "\n[General]\nGameName=TestGame\nGameProtocol=" + protocol +
               "\nWhetherEncyptSigPassword=0\nSignatureDecodePSW=SigKey0123456789\n"
               "IIGWDecodePSW=NetBarKey0123456\nCheckServiceID=1\nApplicationId=7\n"
               "CheckCltver=1\nCheckSigTime=1\nTimeOutValue=300\nCheckUin=1\nCheckCltIP=1\n"
               "AllowedTimeGap=0\nNetMaskBitCount=24\n" +
               general;
    }

    int Init(const std::string& text) {
        if (handle_ != nullptr) vsigapi_destroy(&handle_);
        return vsigapi_init(&handle_, WriteConfig(text).c_str());
    }

    // Everything written to the log tree.
    std::string ReadLog() const {
        std::string all;
        if (!std::filesystem::exists(LogDir())) return all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(LogDir())) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }

    kdrm_test::TempFolder folder_{"vsigapi_test"};  // removed after TearDown
    std::string dir_;
    plat::VirtualClock clock_;
    plat::ScopedClock scoped_{&clock_};
    VsigHandle* handle_ = nullptr;
};

}  // namespace vsigtest
