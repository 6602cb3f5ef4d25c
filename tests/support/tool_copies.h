// kdrm-testtool copies standing in a client directory as the programs the library starts
// ("BackgroundDownloader.exe", the assistant, the game...), each with the steps it runs, and
// what a copy recorded when it started. A copy, not a link: the system reports a process's
// executable with links resolved.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace kdrm_test {

// Copies the tool at `toolPath` to `hostFile` (folders made, an older copy replaced) and
// writes `steps` to "<hostFile>.steps". False when the copy fails.
inline bool PlaceToolCopy(const std::string& toolPath, const std::string& hostFile,
                          const std::string& steps) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(hostFile).parent_path(), ec);
    std::filesystem::copy_file(toolPath, hostFile,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    std::ofstream(hostFile + ".steps") << steps;
    return true;
}

// The value of one item ("cmdline", "cwd", "exe", ...) of the record a copy wrote to
// "<hostFile>.record", its hexadecimal decoded; nullopt while there is no record (real time,
// up to boundMs) or no such item.
inline std::optional<std::string> RecordedItem(const std::string& hostFile,
                                               const std::string& item, int boundMs = 20000) {
    const std::string path = hostFile + ".record";
    for (int waited = 0; !std::filesystem::exists(path); waited += 20) {
        if (waited >= boundMs) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(item + " ", 0) != 0) continue;
        const std::string hex = line.substr(item.size() + 1);
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }
    return std::nullopt;
}

}  // namespace kdrm_test
