// A log service for tests: keeps every line the log client hands over, without its
// "[P..][T..]" stamp and line feed, with its severity. Install it with
// ExchangeLogService(&log) and take it out again with ExchangeLogService(nullptr).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/log_service.h"
#include "fake_component.h"

namespace kdrm_test {

class RecordingLog : public FakeComponent<ILogService, CID_LOG> {
public:
    std::int32_t Write(std::int32_t, std::int32_t severity, const char16_t* text) override {
        std::u16string line(text);
        std::size_t stamp = line.find(u"][T");
        if (stamp != std::u16string::npos) line.erase(0, line.find(u']', stamp + 1) + 1);
        if (!line.empty() && line.back() == u'\n') line.pop_back();
        lines.push_back(line);
        severities.push_back(severity);
        return 1;
    }

    void Clear() {
        lines.clear();
        severities.clear();
    }

    std::vector<std::u16string> lines;
    std::vector<std::int32_t> severities;
};

}  // namespace kdrm_test
