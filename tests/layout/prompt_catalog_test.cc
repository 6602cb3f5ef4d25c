// The sample client's "config\prompt.ini" holds a text for every numbered prompt the code can
// show: a prompt without one reaches the player as "澜帆平台错误：<code>". The numbers come from
// the sources: the prompt constants, the login panel's input tips, literal codes handed to
// GetPromptText or the login window's Prompt, the direct account's 60 + failure codes and the
// branch errors' prompts. (The shipped layouts name no prompt numbers.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kSource = KDRM_TEST_SOURCE_DIR;

std::int64_t Number(const std::string& text) {
    return text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? std::stoll(text, nullptr, 16)
                                                                : std::stoll(text);
}

// The prompt numbers one source file uses. (Only lines that name a prompt are matched: the
// patterns are slow on whole files.)
std::set<std::int64_t> PromptCodes(const std::string& source) {
    std::set<std::int64_t> codes;
    static const std::string number = R"((0[xX][0-9A-Fa-f]+|\d+))";
    // Named prompt constants (not the buffer's capacity).
    static const std::regex constant(R"(constexpr[^=;]*\b(k\w*Prompt\w*)\s*=\s*)" + number +
                                     R"(\s*;)");
    // The login panel's input tips are shown as the prompt of their number (0: valid).
    static const std::regex tip(R"(constexpr[^=;]*\bkLoginTip\w*\s*=\s*)" + number + R"(\s*;)");
    static const std::regex literal(R"(\b(?:GetPromptText|Prompt)\()" + number + R"(\))");
    // A base plus a failure code of one decimal digit.
    static const std::regex based(R"(\bGetPromptText\()" + number + R"(\s*\+\s*\w+\))");
    static const std::regex returned(R"(return\s+)" + number + R"(\s*;)");
    auto each = [](const std::string& line, const std::regex& re, auto add) {
        for (auto it = std::sregex_iterator(line.begin(), line.end(), re);
             it != std::sregex_iterator(); ++it) {
            add(*it);
        }
    };
    std::istringstream lines(source);
    std::string line;
    bool branch_map = false;  // inside the branch errors' prompt map
    while (std::getline(lines, line)) {
        if (line.find("MapBranchErrorToPrompt(std::int32_t code) {") != std::string::npos) {
            branch_map = true;
        } else if (branch_map && line.rfind("}", 0) == 0) {
            branch_map = false;
        }
        if (branch_map) {
            each(line, returned, [&](const auto& m) { codes.insert(Number(m[1])); });
        }
        if (line.find("Prompt") == std::string::npos &&
            line.find("kLoginTip") == std::string::npos) {
            continue;
        }
        each(line, constant, [&](const auto& m) {
            if (m[1].str().find("Capacity") == std::string::npos) codes.insert(Number(m[2]));
        });
        each(line, tip, [&](const auto& m) {
            if (Number(m[1]) != 0) codes.insert(Number(m[1]));
        });
        each(line, literal, [&](const auto& m) { codes.insert(Number(m[1])); });
        each(line, based, [&](const auto& m) {
            for (int i = 0; i < 10; ++i) codes.insert(Number(m[1]) + i);
        });
    }
    return codes;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The sections of an ini file that have a non-empty "text".
std::set<std::string> SectionsWithText(const std::string& ini) {
    std::set<std::string> sections;
    std::istringstream lines(ini);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (line.rfind("text=", 0) == 0 && line.size() > 5 && !section.empty()) {
            sections.insert(section);
        }
    }
    return sections;
}

TEST(PromptCatalog, TheCollectorFindsEveryKindOfUse) {
    const std::string planted = R"(
constexpr std::int32_t kPromptCaption = 905;
inline constexpr int kPromptTextCapacity = 520;
inline constexpr std::int32_t kUpdatePromptRestartTimeout = 0x38D;
inline constexpr std::int32_t kLoginTipValid = 0;
inline constexpr std::int32_t kLoginTipPassword = 2;
    StringCopy(text, 520, GetPromptText(68));
    ShowTip(Prompt(7));
    StringCopy(text, 520, GetPromptText(60 + code));
    GetPromptText(code);
std::int32_t MapBranchErrorToPrompt(std::int32_t code) {
    switch (code) {
        case 100: return 0x2C0001C0;
        default: return 0x2C0001E9;
    }
}
)";
    std::set<std::int64_t> expected{905, 909, 2, 68, 7, 0x2C0001C0, 0x2C0001E9};
    for (int i = 60; i < 70; ++i) expected.insert(i);
    EXPECT_EQ(PromptCodes(planted), expected);
    EXPECT_EQ(SectionsWithText("\xEF\xBB\xBF[1]\r\ntext=a\r\n[2]\ntext=\n[x]\n; c\ntext=b\n"),
              (std::set<std::string>{"1", "x"}));
}

TEST(PromptCatalog, TheSampleHasEveryPromptTheCodeShows) {
    std::set<std::int64_t> codes;
    std::size_t files = 0;
    for (const char* folder : {"app", "update", "login", "launch", "account", "framework",
                               "modules", "programs", "library"}) {
        const std::filesystem::path root = kSource + "/" + folder;
        if (!std::filesystem::is_directory(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
            ++files;
            for (std::int64_t code : PromptCodes(ReadAll(entry.path()))) codes.insert(code);
        }
    }
    ASSERT_GT(files, 0u);
    // The codes the panels show most often must be among those found.
    for (std::int64_t known : {2, 4, 905, 921, 0x2C0001C0}) EXPECT_TRUE(codes.count(known)) << known;
    const auto sections = SectionsWithText(ReadAll(kSource + "/client/config/prompt.ini"));
    for (std::int64_t code : codes) {
        EXPECT_TRUE(sections.count(std::to_string(code)))
            << "client/config/prompt.ini has no text for prompt " << code;
    }
}

}  // namespace
