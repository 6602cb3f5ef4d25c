// The launcher host as a caller meets it: its exit status (the application's quit code, or a
// status of its own that no quit code uses), one line naming the file at fault when a client
// cannot be loaded or configured, a damaged server list named in the server selection, no
// leak report left at the library's unload, and the command line it prints with every secret
// masked. Each case runs the real kdrm-launcher on its own copy of the assembled sample
// client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_run.h"
#include "temp_client.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRunBoundMs = 120000;

// Warnings of the common configuration shown before the line that counts the rest.
constexpr std::size_t kMaxConfigWarningsShown = 8;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every regular file below `dir` with its bytes, by path relative to it.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec)) {
            files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path().string());
        }
    }
    return files;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Where a byte of `text` (UTF-8) would act on a terminal or reorder or break a line as it is
// shown: a C0 control but the line feed and tab, DEL, a C1 control, a bidi control, a line
// or paragraph separator. "" when there is none.
std::string RawControl(const std::string& text) {
    const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = at(i);
        const bool next = i + 1 < text.size();
        const bool third = i + 2 < text.size();
        const bool raw =
            (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ||
            (c == 0xC2 && next && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) ||  // U+0080-U+009F
            (c == 0xD8 && next && at(i + 1) == 0x9C) ||                       // U+061C
            (c == 0xE2 && third && at(i + 1) == 0x80 &&
             (at(i + 2) == 0x8E || at(i + 2) == 0x8F ||      // U+200E, U+200F
              (at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE))) ||  // U+2028-U+202E
            (c == 0xE2 && third && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 &&
             at(i + 2) <= 0xA9);  // U+2066-U+2069
        if (raw) {
            const std::size_t from = i < 40 ? 0 : i - 40;
            return "byte " + std::to_string(c) + " at " + std::to_string(i) + " after \"" +
                   text.substr(from, i - from) + "\"";
        }
    }
    return "";
}

class LauncherExitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.ok());
        m_client = m_folder.Host("client");
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, m_client));
        std::error_code ec;
        fs::remove_all(m_client + "/log", ec);
    }

    // Runs the launcher with `args` (the client directory where "CLIENT" stands), the
    // command line on its standard input when `onInput`.
    kdrm_test::ProgramRun Run(std::vector<std::string> args, bool onInput = false) {
        for (std::string& a : args) {
            if (a.rfind("CLIENT", 0) == 0) a = m_client + a.substr(6);
        }
        const std::string output = m_folder.Host("output" + std::to_string(m_runs++) + ".txt");
        if (!onInput) {
            args.insert(args.begin(), KDRM_LAUNCHER_PATH);
            return kdrm_test::RunProgram(args, output, kRunBoundMs);
        }
        std::string input;
        for (const std::string& a : args) input += a + '\0';
        return kdrm_test::RunProgram({KDRM_LAUNCHER_PATH, "--command-line-fd", "-"}, output,
                                     kRunBoundMs, input);
    }

    kdrm_test::TempFolder m_folder{"launcher_exit"};
    std::string m_client;
    int m_runs = 0;
};

}  // namespace

// The host's own failures: each exits with its status, says what is wrong in one line, and
// (but for a run that reached the client) prints no peak memory line.
TEST_F(LauncherExitTest, HostFailuresHaveStatusesNoQuitCodeUses) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
        bool peak;
    } cases[] = {
        {"no client directory", {}, 64, "usage:", false},
        {"an unknown option", {"--frobnicate", "CLIENT"}, 64, "--frobnicate: unknown option", false},
        {"--answers without its value", {"--answers"}, 64, "a value must follow", false},
        {"no such directory", {"CLIENT/nowhere"}, 64, "is not a directory", false},
        {"a results file that is not there", {"--results", "CLIENT/none.txt", "CLIENT"}, 64,
         "cannot read the result records", false},
        {"an answers file that is not there", {"--answers", "CLIENT/none.json", "CLIENT"}, 64,
         "--answers", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kdrm_test::ProgramRun run = Run(c.args);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("\npeak memory: ") != std::string::npos, c.peak) << run.output;
    }
}

// --help lists every status the host exits with and what it means, and prints no peak memory.
TEST_F(LauncherExitTest, HelpListsTheExitStatuses) {
    const kdrm_test::ProgramRun run = Run({"--help"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.find("\npeak memory: "), std::string::npos) << run.output;
    const std::size_t table = run.output.find("Exit status:");
    ASSERT_NE(table, std::string::npos) << run.output;
    for (const char* row : {"    0  the application ended without a quit code",
                            "    2  the flow ended", "    3  the client updated itself",
                            "    9  the login window", "   10  the update window",
                            "   11  the game and the repair tool", "   12  the player declined",
                            "   13  the repair failed", "  101  the player closed the update",
                            "  102  the player closed the update", "   64  usage error",
                            "   69  the display went away", "   70  the library or the factory",
                            "   78  the client directory could not be loaded"}) {
        EXPECT_NE(run.output.find(row, table), std::string::npos) << row << "\n" << run.output;
    }
    // The files the user must find, as the shell names them.
    EXPECT_NE(run.output.find("\"config/commonconfig.cfg\""), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("config\\"), std::string::npos) << run.output;
}

// A client that cannot be configured: one line naming the file, status 78, and nothing of the
// client written (no application ran). The file is named as the shell shows it, under the
// client directory as the user typed it ("CLIENT" stands for it), in the line and in the log.
TEST_F(LauncherExitTest, AClientThatCannotBeConfiguredNamesTheFile) {
    struct Case {
        const char* what;
        void (*breakIt)(const std::string& client);
        const char* says;
    } cases[] = {
        {"no framework ini", [](const std::string& c) { fs::remove(c + "/Vabel.ini"); },
         "has no framework ini \"Vabel.ini\" (CLIENT/Vabel.ini)"},
        {"no factory module", [](const std::string& c) { fs::remove(c + "/VabFact.dll"); },
         "cannot load the factory module"},
        {"no common configuration",
         [](const std::string& c) { fs::remove(c + "/config/commonconfig.cfg"); },
         "the common configuration CLIENT/config/commonconfig.cfg: the file is missing"},
        {"a common configuration that cannot be read",
         [](const std::string& c) {
             fs::remove(c + "/config/commonconfig.cfg");
             fs::create_directory(c + "/config/commonconfig.cfg");
         },
         "the common configuration CLIENT/config/commonconfig.cfg: the file cannot be read"},
        // Bytes that read as nothing: the store would answer every key with its default.
        {"a common configuration of random bytes",
         [](const std::string& c) {
             std::string bytes(3000, '\0');
             std::uint32_t x = 54;
             for (char& b : bytes) {
                 x = x * 1664525u + 1013904223u;
                 b = static_cast<char>(x >> 24);
             }
             WriteFile(c + "/config/commonconfig.cfg", bytes);
         },
         "the common configuration CLIENT/config/commonconfig.cfg: the file is not text"},
        {"a common configuration of UTF-16 without its mark",
         [](const std::string& c) {
             const std::string text = "[client]\r\nmodules=a\r\n";
             std::string wide;
             for (char ch : text) wide += std::string{ch, '\0'};
             WriteFile(c + "/config/commonconfig.cfg", wide);
         },
         "the common configuration CLIENT/config/commonconfig.cfg: the file is not text "
         "(character 0x00 at byte 1)"},
        {"a common configuration of comments only",
         [](const std::string& c) {
             WriteFile(c + "/config/commonconfig.cfg", "; settings\r\n\r\n  ;[client]\r\n");
         },
         "the common configuration CLIENT/config/commonconfig.cfg: the file holds no section "
         "and no key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(m_client, ec);
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, m_client));
        c.breakIt(m_client);
        fs::remove_all(m_client + "/log", ec);
        const auto before = Snapshot(m_client);
        const kdrm_test::ProgramRun run = Run({"CLIENT"});
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 78) << run.output;
        EXPECT_EQ(Count(run.output, "kdrm-launcher: "), 1u) << run.output;
        std::string says = c.says;
        if (const std::size_t at = says.find("CLIENT"); at != std::string::npos) {
            says.replace(at, 6, m_client);
        }
        const std::size_t at = run.output.find("kdrm-launcher: ");
        const std::string line =
            at == std::string::npos ? "" : run.output.substr(at, run.output.find('\n', at) - at);
        EXPECT_NE(line.find(says), std::string::npos) << run.output;
        // No path in the platform's drive letters.
        EXPECT_EQ(line.find(":\\"), std::string::npos) << line;
        if (says.find("common configuration") != std::string::npos) {
            std::string log;
            for (const auto& [name, bytes] : Snapshot(m_client + "/log")) log += bytes;
            EXPECT_NE(log.find(says), std::string::npos) << log;
        }
        EXPECT_EQ(run.output.find("Load VabFact.dll Fail"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("application: run"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Found leak"), std::string::npos) << run.output;
        auto after = Snapshot(m_client);
        after.erase("log/launcher.log");  // the host's own line of the fault, when logged
        for (auto it = after.begin(); it != after.end();) {
            it = it->first.rfind("log/", 0) == 0 ? after.erase(it) : std::next(it);
        }
        EXPECT_TRUE(after == before) << "the client's files changed";
    }
}

// An empty common configuration is no fault: the client runs on its defaults, as it does on
// a file whose only text is a key (here in UTF-16 with its mark); neither is named as a fault.
// On defaults the client waits in the update's view for the player: each run is ended once it
// has had time to get there. Files that hold control characters or lost sections run too,
// read as the check says: the values printed are the store's, escaped for the terminal, and
// the warnings say what is lost, the first few of them, on the error output and in the log.
TEST_F(LauncherExitTest, AnEmptyCommonConfigurationRunsOnDefaults) {
    const std::string wideKey = std::string("\xFF\xFE") + std::string("k\0=\0""1\0", 6);
    // The shipped file as a DOS editor leaves it, with a stray control character: it runs,
    // and the stray is said with its place.
    const std::string shipped = ReadFile(m_client + "/config/commonconfig.cfg");
    ASSERT_EQ(shipped.rfind("\xEF\xBB\xBF", 0), 0u);  // its mark stays in front
    const std::string strayed = shipped.substr(0, 3) + "\x01\f" + shipped.substr(3) + "\x1A";
    const auto replaced = [&shipped](const std::string& what, const std::string& by) {
        std::string text = shipped;
        const std::size_t at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? text : text.replace(at, what.size(), by);
    };
    const std::string modules = "0x2000009,0x200000E,0x55e,0x560,0x2000005,0x200000A";
    constexpr std::size_t kSome = ~std::size_t{0};
    const struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> says;  // in the output, in this order
        // Warning lines on the error output (and the log); kSome: as many as the shipped file's
        // keys make, at most the shown ones and the line that counts the rest.
        std::size_t warnings;
    } cases[] = {
        {"empty", "", {"configuration: [client] modules = \n"}, 0},
        {"a key alone", wideKey, {"line 1: key k stands outside any section"}, 1},
        {"strayed", strayed,
         {"line 1, column 1 (byte 3): control character 0x01 before a comment: the line reads as "
          "a key (nothing is lost)",
          "configuration: [client] modules = " + modules + "\n"},
         1},
        // Blanks where the check skips them, and an end-of-file mark after the last value.
        {"form feeds and an end-of-file mark",
         "\xEF\xBB\xBF; settings\r\n\f[client]\r\n\vmodules=\f0x2000009\r\n"
         "uimodules=1,0x200000C;\x1A",
         {"configuration: [client] modules = 0x2000009\n",
          "configuration: [client] uimodules = 1,0x200000C;\n"},
         0},
        // A terminal's title escape in a value reaches the terminal only escaped.
        {"an escape in a value", replaced("modules=", "modules=\x1B]0;PWNED\x07"),
         {"control character 0x1B in the value of key modules of [client], which is read with "
          "it",
          "configuration: [client] modules = \\x1B]0;PWNED\\x07" + modules + "\n"},
         2},
        // A lost section is said, and so are its keys.
        {"DEL before the section header", replaced("[client]", "\x7F[client]"),
         {"control character 0x7F before a section header: section [client] is not read",
          "key modules stands outside any section", "configuration: [client] modules = \n"},
         kSome},
        {"a comment of control characters",
         shipped.substr(0, 3) + "; " + std::string(65536, '\x01') + "\n" + shipped.substr(3),
         {"line 1, column 3 (byte 5): control character 0x01 in a comment: read past",
          std::to_string(65536 - kMaxConfigWarningsShown) + " more warnings like these not shown",
          "configuration: [client] modules = " + modules + "\n"},
         kMaxConfigWarningsShown + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_client + "/config/commonconfig.cfg", c.content);
        std::error_code ec;
        fs::remove_all(m_client + "/log", ec);
        const std::string output = m_folder.Host("defaults" + std::to_string(m_runs++));
        // The launcher runs until it is stopped: once the application runs, it has passed
        // the configuration's check.
        const kdrm_test::ProgramRun run = kdrm_test::RunProgram(
            {KDRM_LAUNCHER_PATH, "--headless", m_client}, output, 20000, "", "application: run");
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(run.timedOut || run.exitCode != 78) << run.output;
        EXPECT_EQ(run.output.find("kdrm-launcher: the common configuration"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("application: run"), std::string::npos) << run.output;
        std::size_t from = 0;
        for (const std::string& part : c.says) {
            const std::size_t at = run.output.find(part, from);
            EXPECT_NE(at, std::string::npos) << part << "\n" << run.output;
            if (at != std::string::npos) from = at + part.size();
        }
        const std::string warning =
            "kdrm-launcher: warning: the common configuration " + m_client + "/config/";
        const std::size_t said = Count(run.output, warning + "commonconfig.cfg: ");
        std::string log;
        for (const auto& [name, bytes] : Snapshot(m_client + "/log")) log += bytes;
        const std::size_t logged = Count(log, "warning: the common configuration " + m_client);
        if (c.warnings == kSome) {
            EXPECT_GE(said, 2u) << run.output;
            EXPECT_LE(said, kMaxConfigWarningsShown + 1) << run.output;
        } else {
            EXPECT_EQ(said, c.warnings) << run.output;
        }
        EXPECT_EQ(logged, said) << log;
        EXPECT_EQ(run.output.find('\x1B'), std::string::npos) << "an escape reached the terminal";
        EXPECT_EQ(run.output.find("at byte 4 "), std::string::npos) << run.output;
    }
}

// Texts from the client's files reach the terminal, the debug output and the log shown, never
// as they are (a title escape, C1 and bidi controls), and the host names files as the shell
// does, or says whose words it gives. Each case changes files of its own copy of the client;
// the debug output goes to the error output as well (KDRM_DEBUG_OUTPUT=stderr), so that it is
// checked with the rest. A run that gets to the application ends when the player closes the
// server choice (its list is damaged), or is stopped once it runs.
TEST_F(LauncherExitTest, TextsOfTheClientAreShownEscapedAndFilesNamedAsTheShellDoes) {
    const std::string vabel = ReadFile(m_client + "/Vabel.ini");
    const std::string config = ReadFile(m_client + "/config/commonconfig.cfg");
    const std::string windowsClient = [this] {
        std::string path = "Z:" + fs::canonical(m_client).string();
        for (char& c : path) c = c == '/' ? '\\' : c;
        return path;
    }();
    const auto replaced = [](std::string text, const std::string& what, const std::string& by) {
        const std::size_t at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? text : text.replace(at, what.size(), by);
    };
    // A UTF-16 file (with its mark) of the text `ascii` with `wide` put in place of "@".
    const auto utf16 = [](const std::string& ascii, const std::u16string& wide) {
        std::string bytes = "\xFF\xFE";
        for (char c : ascii) {
            if (c != '@') {
                bytes += std::string{c, '\0'};
                continue;
            }
            for (char16_t w : wide) {
                bytes += static_cast<char>(w & 0xFF);
                bytes += static_cast<char>(w >> 8);
            }
        }
        return bytes;
    };
    // A framework ini in UTF-8 that redirects to itself, under a name with U+202E and U+009B.
    const std::string loop = "loop\xE2\x80\xAEgol\xC2\x9B.ini";
    const std::string redirected =
        "\xEF\xBB\xBF" + replaced(vabel, "Path=\n", "Path=" + windowsClient + "\\" + loop + "\n");
    constexpr int kAny = -1;  // a run stopped once the application runs
    const struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // of the client, written before the run
        int status;
        std::vector<std::string> says;    // in the output; CLIENT: the directory as typed
        std::vector<std::string> logged;  // in the log files
    } cases[] = {
        {"the shipped client",
         {},
         2,
         {"library: CLIENT/libkdrm.so\n", "framework ini: CLIENT/Vabel.ini\n",
          "factory module path: CLIENT/VabFact.dll\n",
          "factory: component 0x00000169 of CLIENT/VabFact.dll\n",
          "registry path: CLIENT/Vabel.ini\n"},
         {}},
        {"a title escape in the factory module's name",
         {{"Vabel.ini",
           replaced(vabel, "DLL=VabFact.dll", "DLL=Vab\x1B]0;PWNED\x07\x1B[31mFact.dll")}},
         78,
         {"factory module path: " + windowsClient +
              "\\Vab\\x1B]0;PWNED\\x07\\x1B[31mFact.dll (as the library sees it: not a valid "
              "path)\n",
          "kdrm-launcher: cannot load the factory module " + windowsClient +
              "\\Vab\\x1B]0;PWNED\\x07\\x1B[31mFact.dll (as the library sees it: not a valid "
              "path) that CLIENT/Vabel.ini names: "},
         {}},
        {"a factory module on a drive the platform does not map",
         {{"Vabel.ini", replaced(vabel, "DLL=VabFact.dll", "DLL=Q:\\nowhere\\VabFact.dll")}},
         78,
         {"kdrm-launcher: cannot load the factory module Q:\\nowhere\\VabFact.dll (as the "
          "library sees it: on no mapped drive) that CLIENT/Vabel.ini names: "},
         {}},
        // A redirect loop through a file whose name reverses what follows it: the loader's
        // debug line names it, on the error output and among the run's debug lines.
        {"a redirect loop through a file named with bidi and C1 controls",
         {{"Vabel.ini", redirected}, {loop, redirected}},
         2,
         {"[Vabel_Error] Redirect loop: stopped after 8 redirects at " + windowsClient +
              "\\loop\\u202Egol\\u009B.ini",
          "framework ini: CLIENT/loop\\u202Egol\\u009B.ini\n",
          "  debug: [Vabel_Error] Redirect loop"},
         {}},
        {"an empty framework ini",
         {{"Vabel.ini", ""}},
         78,
         {"kdrm-launcher: CLIENT/Vabel.ini names no factory module ([361] DLL)\n"},
         {}},
        {"a control byte before [361]",
         {{"Vabel.ini", replaced(vabel, "[361]", "\x01[361]")}},
         78,
         {"kdrm-launcher: CLIENT/Vabel.ini names no factory module ([361] DLL)\n"},
         {}},
        {"[361] without DLL",
         {{"Vabel.ini", replaced(vabel, "DLL=VabFact.dll\n", "")}},
         78,
         {"kdrm-launcher: CLIENT/Vabel.ini names no factory module ([361] DLL)\n"},
         {}},
        {"a blank DLL",
         {{"Vabel.ini", replaced(vabel, "DLL=VabFact.dll", "DLL= \t ")}},
         78,
         {"kdrm-launcher: CLIENT/Vabel.ini names no factory module ([361] DLL)\n"},
         {}},
        // C1 and bidi controls in a value: the client refuses the module list and ends; its
        // log lines are shown at the end.
        {"C1 and bidi controls in the module list",
         {{"config/commonconfig.cfg",
           utf16("[client]\r\nmodules=0x2000009,@\r\n", u"\u009B\u202E\u2066")}},
         0,
         {"configuration: [client] modules = 0x2000009,\\u009B\\u202E\\u2066\n",
          "[Launcher][main]configured modules: 0x2000009,\\u009B\\u202E\\u2066\n"},
         {"configured modules: 0x2000009,\\u009B\\u202E\\u2066\n"}},
        {"an escape sequence before [client]",
         {{"config/commonconfig.cfg", replaced(config, "[client]", "\x1B[31m[client]")}},
         kAny,
         {"control character 0x1B before a section header: section [31m[client] is not read",
          "; the line: \\x1B[31m[client]\n"},
         {"; the line: \\x1B[31m[client]\n"}},
        {"a form feed in a section name",
         {{"config/commonconfig.cfg", replaced(config, "[client]", "[cli\fent]")}},
         kAny,
         {"control character 0x0C in a section name: section [client] is not read\n"},
         {"control character 0x0C in a section name: section [client] is not read\n"}},
        {"a vertical tab in a key name",
         {{"config/commonconfig.cfg", replaced(config, "\nmodules=", "\nmod\vules=")}},
         kAny,
         {"control character 0x0B in a key name: key modules of [client] is not read\n",
          "configuration: [client] modules = \n"},
         {}},
        {"a key behind a lone CR",
         {{"config/commonconfig.cfg",
           replaced(config, "\nmodules=", "\n; the modules are below\rmodules=")}},
         kAny,
         {"control character 0x0D without a line feed: the store ends the line there",
          "configuration: [client] modules = 0x2000009,"},
         {"control character 0x0D without a line feed"}},
    };
    WriteFile(m_folder.Host("answers.json"), R"({"answers": [
  {"layout": "Dlg_ServerSelect.tpf", "close": true, "times": 1}
]})");
    const char* debug = std::getenv("KDRM_DEBUG_OUTPUT");
    const std::string debugBefore = debug != nullptr ? debug : "";
    setenv("KDRM_DEBUG_OUTPUT", "stderr", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(m_client, ec);
        ASSERT_TRUE(kdrm_test::CopyTree(KDRM_CLIENT_DIR, m_client));
        fs::remove_all(m_client + "/log", ec);
        WriteFile(m_client + "/config/servers.json", "{\"servers\": [");
        for (const auto& [name, bytes] : c.files) WriteFile(m_client + "/" + name, bytes);
        const std::string output = m_folder.Host("shown" + std::to_string(m_runs++));
        const kdrm_test::ProgramRun run = kdrm_test::RunProgram(
            {KDRM_LAUNCHER_PATH, "--headless", "--answers", m_folder.Host("answers.json"), m_client,
             "-q", "10001"},
            output, kRunBoundMs, "", c.status == kAny ? "application: run" : "");
        ASSERT_TRUE(run.started);
        if (c.status != kAny) {
            EXPECT_EQ(run.exitCode, c.status) << run.output;
        }
        EXPECT_NE(run.output.find("debug output: stderr\n"), std::string::npos) << run.output;
        for (std::string part : c.says) {
            for (std::size_t at; (at = part.find("CLIENT")) != std::string::npos;) {
                part.replace(at, 6, m_client);
            }
            EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        }
        EXPECT_EQ(RawControl(run.output), "") << run.output;
        std::string log;
        for (const auto& [name, bytes] : Snapshot(m_client + "/log")) log += bytes;
        for (const std::string& part : c.logged) {
            EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
        }
        EXPECT_EQ(RawControl(log), "") << log;
    }
    if (debug != nullptr) {
        setenv("KDRM_DEBUG_OUTPUT", debugBefore.c_str(), 1);
    } else {
        unsetenv("KDRM_DEBUG_OUTPUT");
    }
}

// The last line is the peak the host reached over its whole run, taken at its last exit
// handler: never above the kernel's final figure of the process (wait4's ru_maxrss), and below
// it only by what the kernel still counts after it (the C library's and the loader's teardown,
// per-CPU counts folded late: well under 4 MB). Runs that load the library and show a window,
// and one that stops before the library.
TEST_F(LauncherExitTest, PeakMemoryLineIsTheFinalPeak) {
    WriteFile(m_folder.Host("answers.json"), R"({"answers": [
  {"layout": "Dlg_ServerSelect.tpf", "close": true, "times": 1}
]})");
    WriteFile(m_client + "/config/servers.json", "{\"servers\": [");
    // A sanitizer's leak check at exit is no part of the host: it would add its own peak.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
    const std::vector<std::vector<std::string>> runs = {
        {"--answers", m_folder.Host("answers.json"), "CLIENT", "-q", "10001"},
        {"--answers", "CLIENT/none.json", "CLIENT"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[1]);
        const kdrm_test::ProgramRun run = Run(args);
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.timedOut) << run.output;
        const std::size_t at = run.output.rfind("\npeak memory: ");
        ASSERT_NE(at, std::string::npos) << run.output;
        long printed = -1;
        ASSERT_EQ(std::sscanf(run.output.c_str() + at + 1, "peak memory: %ld kB", &printed), 1)
            << run.output;
        EXPECT_EQ(run.output.substr(at + 1), "peak memory: " + std::to_string(printed) + " kB\n");
        EXPECT_LE(printed, run.maxRssKb) << run.output;
        EXPECT_GE(printed, run.maxRssKb - 4096) << run.output;
    }
    if (sanitizer != nullptr) {
        setenv("ASAN_OPTIONS", sanitizer, 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

// A damaged server list: the server selection names the file (its path as the shell shows it)
// and why, and refuses to go on (the game would start without its server); the player closes
// it. The run ends as the
// player's close ends it (quit code 2), and the library unloads with no component left: the
// file check core, which the factory shares, is let go before its module goes. The command
// line the launcher prints masks every secret however it is written (a key, a signature glued
// to its option, a proxy password).
TEST_F(LauncherExitTest, ADamagedServerListIsNamedAndNothingLeaks) {
    WriteFile(m_client + "/config/servers.json", "{\"servers\": [{\"name\": \"North\"");
    const auto before = ReadFile(m_client + "/config/servers.json");
    const std::string list = fs::canonical(m_client).string() + "/config/servers.json";
    WriteFile(m_folder.Host("answers.json"), R"({"answers": [
  {"layout": "Dlg_ServerSelect.tpf", "expect": ")" + list + R"( 已损坏", "close": true,
   "times": 1}
]})");
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string signature = "51c0ffee51c0ffee";
    const std::string password = "Pa55w0rdXyz";
    const kdrm_test::ProgramRun run =
        Run({"--answers", m_folder.Host("answers.json"), "CLIENT", "-q", "10001", "-k", key,
             "-s", "0a0b0c0d0e0f", "-t", std::to_string(std::time(nullptr)), "-v", "1.0.0",
             "-j" + signature, "-p", "http://user:" + password + "@127.0.0.1:9"},
            true);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    // Next is disabled with no server to choose: the player closes the window.
    EXPECT_NE(run.output.find("modal run: Dlg_ServerSelect.tpf"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("(failed)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[ServerSelect][CServerSelectUI::Prepare]The server list " + list +
                              " is damaged"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFile(m_client + "/config/servers.json"), before);
    // Debug and log lines are whole lines: no line end shows as an escaped "\n".
    EXPECT_NE(run.output.find("debug: VabFact[Error]: damaged server list"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("\\n\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\\n  Missing"), std::string::npos) << run.output;
    // The parser's own words stay in the log; the window says where, in its language.
    EXPECT_NE(run.output.find("is damaged: it is not JSON: * Line 1, Column "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Found leak"), std::string::npos) << run.output;

    // What the library sees, said so.
    EXPECT_NE(run.output.find("\nexecutable directory (as the library sees it): "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\ncommand line (as the library sees it): "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" -k ****** "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" -j****** "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("http://user:******@127.0.0.1:9"), std::string::npos) << run.output;
    for (const std::string& secret : {key, signature, password}) {
        EXPECT_EQ(run.output.find(secret), std::string::npos) << secret << "\n" << run.output;
    }
}
