// kdrm-launcher: the launcher host. It runs the library's application from a client
// directory, as the game client's launcher process does.
//
// Usage: kdrm-launcher [--results FILE] [--answers FILE] [--screenshots DIR] [--headless]
//                      [--] <client directory> [launcher options...]
//        kdrm-launcher --command-line-fd N|-
//        kdrm-launcher --help
//
// --command-line-fd reads the whole command line from an inherited descriptor (or standard
// input), zero-ended arguments, instead of the argument list that other local users can read
// (command_line_channel.h); secrets that do come as arguments are warned of, once, when /proc
// shows them to others.
// --answers FILE answers the layout engine's modal runs from FILE (README of modules/layout),
// so that a run needs no one at the screen; --screenshots DIR saves a picture of each window
// each time it is shown or changes visibly. With a display (DISPLAY) the windows are shown on
// it and used with the mouse and keyboard; --headless keeps them off any display.
//
// First the host keeps its arguments and clears them from its argument memory, so that
// other users reading /proc/<pid>/cmdline see only the program name. The client directory
// becomes the executable's directory for the platform (every relative file of the system
// resolves against it). The launcher loads "libkdrm.so" from there through the platform's
// module loader and reports what its entry points answer; loads the factory module the way
// the library does (the framework ini "Vabel.ini" of the client directory names it), hands
// it to the library, creates a component through the factory and gives it back; reads the
// common configuration and writes its own log lines through the log component. Then it sets
// the library's registry path, creates the application (0x200000F), hands it a report sink
// that prints every report and serves the result records of --results, and runs it with a
// command line made of the launcher's path and the words after the client directory (ticket
// "-s", key "-k" and signature "-j" are never printed, nor a proxy password). Last it shows
// the debug output and the lines the run added to the log files of the client directory
// ("log\*.log").
//
// The last line of every run that got as far as the client directory: "peak memory: <kB> kB",
// the most memory the host process had resident (the benchmark of the whole flow reads it);
// --help and usage errors print none.
//
// Exit status: the application's quit code (report 10; the system keeps its low 8 bits), or
// one of the host's own (exit_status.h).
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "framework/bounded_string.h"
#include "framework/component_ids.h"
#include "framework/config_access.h"
#include "framework/factory_loader.h"
#include "framework/log_client.h"
#include "framework/module_exports.h"
#include "framework/report_sink.h"
#include "command_line_channel.h"
#include "config_text.h"
#include "exit_status.h"
#include "hidden_arguments.h"
#include "launcher_sink.h"
#include "layout/driver.h"
#include "plat/cmdline.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/printable_text.h"
#include "plat/screen.h"
#include "plat/sysinfo.h"
#include "shown_command_line.h"
#include "vabfact/services.h"
#include "vabfact/vabfact.h"

namespace {

// The library file in the client directory.
constexpr char16_t kLibraryFile[] = u"libkdrm.so";

// What the launcher creates through the factory: a component the library serves, which the
// framework ini routes to it.
constexpr std::int32_t kFactoryDemoComponentId = CID_TEXT_FILE;

// A text for the terminal (or the log): what it holds is shown, never sent to the terminal
// as commands (plat/printable_text.h). Every text the host prints that it did not write
// itself goes through one of these: file contents, paths, what modules and the system say.
std::string Shown(std::u16string_view text) {
    return plat::PrintableText(text);
}

std::string Shown(std::string_view utf8) {
    return plat::PrintableText(plat::Utf8ToUtf16(utf8, plat::ConvertMode::kSubstitute).value());
}

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--results FILE] [--answers FILE] [--screenshots DIR] [--headless]\n"
                 "          [--] <client directory> [launcher options...]\n"
                 "       %s --command-line-fd N|-\n"
                 "       %s --help\n",
                 Shown(program).c_str(), Shown(program).c_str(), Shown(program).c_str());
    return launcher::kExitUsage;
}

// The exit statuses and what each means, for --help.
void PrintExitStatuses() {
    std::printf("Exit status: the application's quit code, or the host's own failure:\n");
    for (const launcher::ExitStatusMeaning& e : launcher::kExitStatuses) {
        // Wrapped at 76 columns under a 7-column status.
        std::printf("  %3d  ", e.status);
        std::string_view text = e.meaning;
        int column = 7;
        while (!text.empty()) {
            const std::size_t space = text.find(' ');
            const std::string_view word = text.substr(0, space);
            if (column > 7 && column + 1 + static_cast<int>(word.size()) > 76) {
                std::printf("\n       ");
                column = 7;
            } else if (column > 7) {
                std::printf(" ");
                ++column;
            }
            std::printf("%.*s", static_cast<int>(word.size()), word.data());
            column += static_cast<int>(word.size());
            text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        }
        std::printf("\n");
    }
    std::printf("  Any other status is the quit code a module of the client gave.\n");
}

void Help(const char* program) {
    std::printf(
        "usage: %s [--results FILE] [--answers FILE] [--screenshots DIR] [--headless]\n"
        "          [--] <client directory> [launcher options...]\n"
        "       %s --command-line-fd N|-\n"
        "\n"
        "Runs the application of libkdrm.so in the client directory with the launcher\n"
        "options as its command line (-q account, -k key, -s ticket, -j signature,\n"
        "-t time, -p proxy, -v version, -c command, -g launch data), and prints what\n"
        "happens. The key, ticket, signature and proxy password are never printed, and\n"
        "the arguments are cleared from /proc/<pid>/cmdline once the host has started.\n"
        "\n"
        "  --results FILE  result records to hand the application (the update window\n"
        "                  reads them for its statistics); without it none are kept.\n"
        "                  FILE is UTF-8 text, one record a line, five fields separated\n"
        "                  by tabs: id (decimal), path, name, version, version file (may\n"
        "                  be left out); each text at most 259 characters, at most %zu\n"
        "                  records; empty lines and lines beginning with # are skipped.\n"
        "  --answers FILE  answer the windows' modal runs from FILE, a JSON file of\n"
        "                  rules (modules/layout/README.md), so that the run needs no\n"
        "                  one at the screen.\n"
        "  --screenshots DIR  save a PNG picture of each window each time it is shown\n"
        "                  or changes visibly.\n"
        "  --command-line-fd N|-  read the whole command line (everything the usage\n"
        "                  above puts after the program name) from inherited descriptor\n"
        "                  N, or standard input for -: the arguments one after another,\n"
        "                  each ended by a zero byte (printf '%%s\\0' ARGS... writes\n"
        "                  them), at most %zu bytes; taken exactly as arguments. This\n"
        "                  is the way to pass the key, ticket, signature and proxy\n"
        "                  password: arguments can be read by every local user in\n"
        "                  /proc/<pid>/cmdline from the start until the host hides them.\n"
        "  --headless      show no window even when DISPLAY names a display (as\n"
        "                  KDRM_SCREEN=none does); pictures and answers work the same.\n"
        "  --help          this text.\n"
        "\n"
        "The last line of a run is \"peak memory: <kB> kB\", the most memory the host\n"
        "had resident.\n"
        "\n",
        Shown(program).c_str(), Shown(program).c_str(), launcher::kMaxResultRecords,
        launcher::kMaxCommandLineBytes);
    PrintExitStatuses();
}

// Secrets that came as arguments were readable by other local users from exec until they
// were hidden, unless /proc hides other users' processes: one line says so, never the secret.
void WarnOfSecretsInArguments(const std::vector<std::string>& launcherWords) {
    if (!launcher::HoldsSecrets(launcherWords)) return;
    std::string mountinfo;
    if (std::FILE* f = std::fopen("/proc/self/mountinfo", "re")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            mountinfo.append(buffer, got);
        std::fclose(f);
    }
    if (launcher::ProcHidesProcesses(mountinfo)) return;
    std::fprintf(stderr,
                 "kdrm-launcher: warning: the login secrets came as arguments, which other "
                 "local users could read in /proc/<pid>/cmdline until they were hidden (/proc "
                 "is mounted without hidepid); pass them with %s\n",
                 launcher::kCommandLineFdOption);
}

// What the host was told on its command line.
struct HostOptions {
    std::string resultsFile;    // empty: no result records
    std::string answersFile;    // empty: modal runs wait for real input
    std::string screenshotDir;  // empty: no window pictures
    std::vector<ReportResultRecord> results;
    std::vector<std::string> launcherWords;  // after the client directory
    std::string clientDirectory;             // as typed, for messages
    std::string resolvedDirectory;           // as the kernel resolves it
};

std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}

// A file of the client directory named as the shell shows it: under the directory as the
// user typed it, not by the drive the platform mapped it to.
std::string InClientDirectory(const HostOptions& options, std::string_view relative) {
    std::string dir = options.clientDirectory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + (dir == "/" ? "" : "/") + std::string(relative);
}

// The host path of a file the system names in Windows form, for messages that send the user
// to the file (inside the client directory as InClientDirectory says), shown for the
// terminal. A path that names no host file (on a drive the platform does not map, or with a
// character no Windows file name holds) is the library's text, and says so.
std::string HostPathForUser(const HostOptions& options, std::u16string_view windowsPath) {
    std::string host;
    if (!plat::WindowsPathToHost(windowsPath, &host)) {
        const bool unmapped = plat::GetLastError() == plat::ERROR_PATH_NOT_FOUND;
        return Shown(windowsPath) + (unmapped ? " (as the library sees it: on no mapped drive)"
                                              : " (as the library sees it: not a valid path)");
    }
    const std::string& dir = options.resolvedDirectory;
    if (!dir.empty() && host.size() > dir.size() && host.compare(0, dir.size(), dir) == 0 &&
        (host[dir.size()] == '/' || dir == "/")) {
        return Shown(InClientDirectory(options, host.substr(dir.size() + (dir == "/" ? 0 : 1))));
    }
    return Shown(host);
}

// Prints the debug output captured since the last call, one message a line: the line end a
// message closes with is dropped, a line break inside one shows as "\n", and every other
// control character escaped as the debug output's destinations show it (tabs kept).
void PrintDebugOutput() {
    for (const std::u16string& message : plat::TakeDebugOutput()) {
        std::u16string_view line = message;
        while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) continue;
        std::printf("  debug: %s\n", plat::PrintableText(line, plat::kPrintableKeepTab |
                                                                   plat::kPrintableBreaksByLetter)
                                         .c_str());
    }
}

template <class F>
F FindEntry(plat::HMODULE module, int ordinal) {
    return reinterpret_cast<F>(plat::GetProcAddress(module, kExportNames[ordinal]));
}

// The file name of a loaded module, or "?".
std::string ModuleName(plat::HMODULE module) {
    const std::u16string path = plat::GetModuleFileName(module);
    if (path.empty()) return "?";
    const std::size_t slash = path.find_last_of(u"\\/");
    return Shown(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

// The module that holds an object's class (its table).
plat::HMODULE ModuleOfObject(const void* object) {
    return plat::GetModuleFromAddress(*static_cast<const void* const*>(object));
}

// Prints what the factory module observed, one line each.
void PrintObservations(IVabFactControl* control) {
    static const char* const kSources[] = {"refused",   "the factory", "an injected failure",
                                           "shared",    "configured",  "the factory module",
                                           "the caller"};
    const std::int32_t count = control->GetObservationCount();
    for (std::int32_t i = 0; i < count; ++i) {
        VabFactObservation o{};
        if (!control->GetObservation(i, &o)) continue;
        const auto module = reinterpret_cast<plat::HMODULE>(static_cast<std::uintptr_t>(o.module));
        const std::string text = Shown(std::u16string_view(o.text));
        switch (o.event) {
            case kVabFactFactoryHandedOut:
                std::printf("  factory saw: factory component %s\n",
                            o.result ? "handed out" : "refused");
                break;
            case kVabFactCreate:
                std::printf(
                    "  factory saw: CreateComponent(0x%08x) served by %s%s%s\n",
                    static_cast<std::uint32_t>(o.componentId),
                    o.source >= 0 && o.source <= kVabFactSourceCaller ? kSources[o.source] : "?",
                    o.module ? ", a component of " : "",
                    o.module ? ModuleName(module).c_str() : "");
                break;
            case kVabFactReleaseOffered:
                std::printf("  factory saw: ReleaseComponent(0x%08x): %s\n",
                            static_cast<std::uint32_t>(o.componentId),
                            o.result ? "taken" : "left to the caller");
                break;
            case kVabFactModuleIdle:
                std::printf("  factory saw: OnModuleIdle(%s)\n", ModuleName(module).c_str());
                break;
            case kVabFactModuleLoaded:
                std::printf("  factory saw: %s %s\n", o.result ? "loaded" : "cannot load",
                            text.c_str());
                break;
            case kVabFactModuleUnloaded:
                std::printf("  factory saw: unloaded %s\n", text.c_str());
                break;
            default:
                std::printf("  factory saw: event %d\n", o.event);
                break;
        }
    }
}

// Loads the factory module as the library does and hands it to the library; creates a
// component of another module through the factory and gives it back the way the library's
// smart pointer does. Returns the factory module (one reference to drop), or null after one
// line on the error output naming the file at fault (nothing of the client runs without it).
plat::HMODULE RunFactory(plat::HMODULE library, const HostOptions& options) {
    char16_t ini[kFactoryPathCapacity] = {};
    char16_t dll[kFactoryPathCapacity] = {};
    if (!GetRegistryIniPath(nullptr, ini, kFactoryPathCapacity) || !plat::FileExists(ini)) {
        std::fprintf(stderr,
                     "kdrm-launcher: the client directory has no framework ini \"%s\" (%s), "
                     "which names the factory module\n",
                     Utf8(kDefaultRegistryIni).c_str(),
                     Shown(InClientDirectory(options, Utf8(kDefaultRegistryIni))).c_str());
        return nullptr;
    }
    std::printf("framework ini: %s\n", HostPathForUser(options, ini).c_str());
    // A blank name (no [361] DLL, or one lost to the ini's text) would make the path
    // functions name the ini's folder, a relative name of nothing: say what is missing.
    char16_t named[kFactoryPathCapacity] = {};
    const bool blank =
        ReadIniValue(ini, u"361", u"DLL", u"", named, kFactoryPathCapacity) && named[0] == 0;
    if (blank || !GetFactoryDllPath(ini, dll, kFactoryPathCapacity)) {
        std::fprintf(stderr, "kdrm-launcher: %s names no factory module ([361] DLL)\n",
                     HostPathForUser(options, ini).c_str());
        return nullptr;
    }
    std::printf("factory module path: %s\n", HostPathForUser(options, dll).c_str());
    CreateFactory(nullptr, FactoryLoader::kHandedOverFirst);
    IComponentFactory* factory = GetComponentFactory();
    if (factory == nullptr) {
        // The loader's own line says only that it failed: this one names the module.
        plat::ClearDebugOutput();
        std::fprintf(stderr, "kdrm-launcher: cannot load the factory module %s that %s names: %s\n",
                     HostPathForUser(options, dll).c_str(), HostPathForUser(options, ini).c_str(),
                     Shown(plat::LastModuleLoadMessage()).c_str());
        return nullptr;
    }
    const plat::HMODULE factoryModule = ModuleOfObject(factory);
    std::printf("factory: component 0x%08x of %s\n",
                static_cast<std::uint32_t>(factory->GetComponentID()),
                HostPathForUser(options, plat::GetModuleFileName(factoryModule)).c_str());
    FindEntry<PFN_SetFactoryHandle>(library, kOrdinalSetFactoryHandle)(factoryModule);

    auto getControl = reinterpret_cast<PFN_VabFactControl>(
        plat::GetProcAddress(factoryModule, kVabFactControlExport));
    IVabFactControl* control = getControl != nullptr ? getControl() : nullptr;
    if (control != nullptr) control->ClearObservations();

    IComponent* component = factory->CreateComponent(kFactoryDemoComponentId, nullptr);
    if (component == nullptr) {
        std::printf("factory CreateComponent(0x%08x): null\n",
                    static_cast<std::uint32_t>(kFactoryDemoComponentId));
    } else {
        std::printf("factory CreateComponent(0x%08x): a component of %s\n",
                    static_cast<std::uint32_t>(kFactoryDemoComponentId),
                    ModuleName(ModuleOfObject(component)).c_str());
        component->SetAutoRelease(0);
        const std::int32_t taken = factory->ReleaseComponent(component);
        if (taken == 0) component->Release(0);
        std::printf("given back: %s\n",
                    taken != 0 ? "taken by the factory" : "ReleaseComponent 0, then Release(0)");
    }
    if (control != nullptr) PrintObservations(control);
    std::printf("FreeUnusedModules: %d\n", factory->FreeUnusedModules());
    return factoryModule;
}

// Sizes of the log files in the client's log folder, by file name.
using LogFileSizes = std::map<std::string, std::uintmax_t>;

LogFileSizes MeasureLogFiles(const std::string& clientDir) {
    LogFileSizes sizes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(clientDir + "/log", ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".log") {
            sizes[entry.path().filename().string()] = entry.file_size(ec);
        }
    }
    return sizes;
}

// Prints every line the run added to the log files: what lies beyond each file's size before
// the run (a new file whole, a file that shrank from its start).
void PrintLogLinesOfRun(const std::string& clientDir, const LogFileSizes& before) {
    std::vector<std::string> lines;
    for (const auto& [name, size] : MeasureLogFiles(clientDir)) {
        const auto old = before.find(name);
        const std::uintmax_t start = old != before.end() && old->second <= size ? old->second : 0;
        // Through the platform's reader: only a regular file is read, and the open never
        // waits (a FIFO planted under a log's name after the listing would hold us for ever).
        std::u16string path;
        std::string bytes;
        if (!plat::HostPathToWindows(clientDir + "/log/" + name, &path) ||
            !plat::ReadWholeFile(path.c_str(), &bytes)) {
            std::printf("log file %s not read (error %u)\n", Shown(name).c_str(),
                        plat::GetLastError());
            continue;
        }
        // Shown as the log writes its texts, whoever wrote the file.
        std::istringstream in(bytes.size() > start ? bytes.substr(start) : std::string());
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(
                "  log: " + Shown(name) + ": " +
                plat::PrintableText(plat::Utf8ToUtf16(line, plat::ConvertMode::kSubstitute).value(),
                                    plat::kPrintableKeepTab | plat::kPrintableBreaksByLetter));
        }
    }
    std::printf("log lines written by this run: %zu\n", lines.size());
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

// Why the common configuration cannot be read, or "" when it can. The store reads
// "config\commonconfig.cfg" of the client directory, else "commonconfig.cfg" beside the
// launcher, and answers every key of a file it cannot read with the caller's default: a client
// would run on defaults without a word. *path is the file at fault; *check, what the store
// reads otherwise than it looks.
std::string CommonConfigFault(std::u16string* path, ConfigTextCheck* check) {
    const std::u16string dir = plat::GetExecutableDirectory();
    const std::u16string inConfig = dir + u"\\config\\" + kCommonConfigFile;
    const std::u16string beside = dir + u"\\" + kCommonConfigFile;
    *path = !plat::FileExists(inConfig.c_str()) && plat::FileExists(beside.c_str()) ? beside
                                                                                    : inConfig;
    std::string bytes;
    if (plat::ReadWholeFile(path->c_str(), &bytes,
                            static_cast<std::uint64_t>(kConfigStoreMaxFileBytes))) {
        *check = CheckConfigText(bytes);
        return check->fault;
    }
    switch (plat::GetLastError()) {
        case plat::ERROR_FILE_NOT_FOUND:
        case plat::ERROR_PATH_NOT_FOUND:
            return "the file is missing";
        case plat::ERROR_FILE_TOO_LARGE:
            return "the file is larger than 4 MiB";
        case plat::ERROR_ACCESS_DENIED:
            return "the file cannot be read (no read permission, or not a regular file)";
        default:
            return "the file cannot be read (error " + std::to_string(plat::GetLastError()) + ")";
    }
}

// With the factory loaded: checks that the common configuration can be read (else one line
// naming the file on the error output and in the log, and false); reads it and a prompt text
// through the configuration access and writes the launcher's own log lines through the log
// component.
bool RunServices(const HostOptions& options) {
    std::u16string configPath;
    ConfigTextCheck check;
    const std::string fault = CommonConfigFault(&configPath, &check);
    const std::string shownPath = HostPathForUser(options, configPath);
    const std::u16string loggedPath =
        plat::Utf8ToUtf16(shownPath, plat::ConvertMode::kSubstitute).value();
    if (!fault.empty()) {
        std::fprintf(stderr, "kdrm-launcher: the common configuration %s: %s\n", shownPath.c_str(),
                     fault.c_str());
        LogError(u"[Launcher][main]the common configuration %s: %s", loggedPath.c_str(),
                 plat::Utf8ToUtf16(fault, plat::ConvertMode::kSubstitute).value().c_str());
        return false;
    }
    // A client that ran before on the file keeps running: what the store reads otherwise
    // than the file looks is said, not refused; the first few, then how many more.
    std::vector<std::string> warnings;
    for (const ConfigWarning& warning : check.warnings) warnings.push_back(warning.text);
    if (check.moreWarnings != 0) {
        warnings.push_back(std::to_string(check.moreWarnings) + " more warning" +
                           (check.moreWarnings == 1 ? "" : "s") + " like these not shown");
    }
    for (const std::string& warning : warnings) {
        std::fprintf(stderr, "kdrm-launcher: warning: the common configuration %s: %s\n",
                     shownPath.c_str(), warning.c_str());
        LogInfo(u"[Launcher][main]warning: the common configuration %s: %s", loggedPath.c_str(),
                plat::Utf8ToUtf16(warning, plat::ConvertMode::kSubstitute).value().c_str());
    }
    CCommonConfigRef config;
    char16_t modules[260] = {};
    char16_t steps[260] = {};
    GetCommonConfigString(u"client", u"modules", modules, 260, u"");
    GetCommonConfigString(u"client", u"uimodules", steps, 260, u"");
    std::printf("configuration: store %s\n",
                GetCommonConfigStore() != nullptr ? "created" : "missing");
    // The values are the file's: what they hold is shown, never sent to the terminal.
    std::printf("configuration: [client] modules = %s\n", Shown(modules).c_str());
    std::printf("configuration: [client] uimodules = %s\n", Shown(steps).c_str());
    std::printf("prompt 905: %s\n", Shown(GetPromptText(905)).c_str());
    LogInfo(u"[Launcher][main]client directory %s", plat::GetExecutableDirectory());
    LogInfo(u"[Launcher][main]configured modules: %s", modules);
    std::printf("log component: %s\n", GetLogService() != nullptr ? "created" : "missing");
    return true;
}

// The log client keeps its component for the module's life; the launcher gives it back
// before the factory module goes.
void GiveBackLogService() {
    if (ILogService* log = ExchangeLogService(nullptr)) {
        IComponentFactory* factory = GetComponentFactory();
        if (factory == nullptr || factory->ReleaseComponent(log) == 0) log->Release(0);
    }
}

// ---- the application run ---------------------------------------------------------------

// The host's run callback: prints the value and answers 0.
std::int32_t LauncherRunCallback(std::int32_t value) {
    std::printf("run callback: %d\n", value);
    std::fflush(stdout);
    return 0;
}

// The command line the application reads: the launcher's path in the client directory and
// the words it was given after the client directory. Prints it with its secrets masked, as
// the application's option parser would find them.
void SetApplicationCommandLine(const std::vector<std::string>& launcherWords) {
    std::vector<std::u16string> words{plat::GetExecutablePath()};
    for (const std::string& word : launcherWords) {
        words.push_back(plat::Utf8ToUtf16(word, plat::ConvertMode::kSubstitute).value());
    }
    const std::u16string line = plat::JoinCommandLine(words);
    plat::SetCommandLine(line);
    char16_t launcherParam[260] = {};
    GetCommonConfigString(u"launcher", u"launcherparam", launcherParam, 260, u"");
    const std::u16string shown =
        launcher::ShowableCommandLine(line, launcher::LauncherOptionLetters(launcherParam));
    std::printf("command line (as the library sees it): %s\n", Shown(shown).c_str());
}

// Creates the application, hands it the report sink, runs it and releases it. The quit code
// reported, if any, goes to *quitCode. 0, or kExitConfig when no application could be created.
int RunApplication(plat::HMODULE library, const HostOptions& options, bool* quitReported,
                   std::int32_t* quitCode) {
    const std::u16string registry = plat::GetExecutableDirectory() + u"\\" + kDefaultRegistryIni;
    FindEntry<PFN_SetDLLRegistry>(library, kOrdinalSetDLLRegistry)(registry.c_str());
    std::printf("registry path: %s\n", HostPathForUser(options, registry).c_str());
    SetApplicationCommandLine(options.launcherWords);

    auto createComponent = FindEntry<PFN_CreateComponent>(library, kOrdinalCreateComponent);
    auto* app = static_cast<IApplication*>(createComponent(CID_APPLICATION, 0));
    if (app == nullptr) {
        std::printf("application: not created\n");
        PrintDebugOutput();
        std::fprintf(stderr, "kdrm-launcher: the library created no application (0x%08x)\n",
                     static_cast<std::uint32_t>(CID_APPLICATION));
        return launcher::kExitConfig;
    }
    std::printf("application: component 0x%08x created, info bridge %s\n",
                static_cast<std::uint32_t>(app->GetComponentID()),
                app->GetInfoBridge() != nullptr ? "present" : "missing");
    PrintDebugOutput();

    launcher::CLauncherReportSink sink(stdout, options.results);
    app->SetReportSink(&sink);
    std::printf("application: run\n");
    std::fflush(stdout);
    app->Run(&LauncherRunCallback);
    std::printf("application: run returned; login from the command line %s\n",
                app->IsLoginInfoValid() != 0 ? "usable" : "not usable");
    app->Release(0);
    std::printf("application: released\n");
    PrintDebugOutput();

    *quitReported = sink.GetValue(kReportQuitCode, quitCode, kReportChannelApplication) != 0;
    if (*quitReported) {
        std::printf("quit code: %d\n", *quitCode);
        LogInfo(u"[Launcher][main]quit code %d", *quitCode);
    } else {
        std::printf("quit code: none reported\n");
        LogError(u"[Launcher][main]the application reported no quit code");
    }
    return 0;
}

// Loads the library from the executable's directory, asks its entry points, runs the
// application and unloads everything again. The exit code.
int RunLibrary(const HostOptions& options) {
    plat::ClearDebugOutput();
    plat::HMODULE library = plat::LoadLibrary(kLibraryFile);
    if (library == nullptr) {
        std::fprintf(stderr, "kdrm-launcher: cannot load %s: %s\n", Utf8(kLibraryFile).c_str(),
                     Shown(plat::LastModuleLoadMessage()).c_str());
        return launcher::kExitConfig;
    }
    std::printf("library: %s\n",
                HostPathForUser(options, plat::GetModuleFileName(library)).c_str());

    auto canUnloadNow = FindEntry<PFN_VabelDllCanUnloadNow>(library, kOrdinalVabelDllCanUnloadNow);
    auto getComponentIds = FindEntry<PFN_GetComponentIDs>(library, kOrdinalGetComponentIDs);
    int missing = 0;
    for (int ordinal = 1; ordinal <= kExportCount; ++ordinal) {
        if (plat::GetProcAddress(library, kExportNames[ordinal]) == nullptr) {
            std::fprintf(stderr, "kdrm-launcher: the library does not export %s\n",
                         kExportNames[ordinal]);
            ++missing;
        }
    }
    if (missing != 0) {
        plat::FreeLibrary(library);
        return launcher::kExitConfig;
    }

    const std::int32_t count = getComponentIds(nullptr, 0);
    std::vector<std::int32_t> ids(count > 0 ? static_cast<std::size_t>(count) : 0);
    getComponentIds(ids.data(), static_cast<std::uint32_t>(ids.size()));
    std::printf("GetComponentIDs: %d registered", count);
    for (std::int32_t id : ids) std::printf(" 0x%08x", static_cast<std::uint32_t>(id));
    std::printf("\n");
    std::printf("VabelDllCanUnloadNow: %d\n", canUnloadNow());

    PrintDebugOutput();

    // Nothing of the client runs without its factory module and its common configuration.
    plat::HMODULE factoryModule = RunFactory(library, options);
    PrintDebugOutput();
    int run = launcher::kExitConfig;
    bool quitReported = false;
    std::int32_t quitCode = 0;
    if (factoryModule != nullptr && RunServices(options)) {
        PrintDebugOutput();
        run = RunApplication(library, options, &quitReported, &quitCode);
    }
    PrintDebugOutput();
    GiveBackLogService();
    if (IComponentFactory* factory = GetComponentFactory()) {
        // The factory keeps the components it shares (the library's file check core) until
        // it is told to let them go: before their module goes, or they count as its leak.
        factory->ReleaseSharedComponents();
    }

    if (!plat::FreeLibrary(library)) {
        std::fprintf(stderr, "kdrm-launcher: cannot unload the library\n");
        return launcher::kExitUnload;
    }
    if (plat::GetModuleHandle(kLibraryFile) != nullptr) {
        // Something still holds the library (the factory module loaded it too): its unload,
        // and the leak report it writes then, come at the process's end, after everything
        // here is printed. Let that report reach the error output rather than the capture no
        // one reads any more.
        std::printf("%s stays loaded to the end of the process\n", Utf8(kLibraryFile).c_str());
        if (plat::DebugOutputDestination().rfind("captured only", 0) == 0) {
            plat::SetDebugOutputDestination("stderr");
        }
    } else {
        std::printf("%s unloaded\n", Utf8(kLibraryFile).c_str());
    }
    PrintDebugOutput();  // the leak report, if any component was left

    if (factoryModule != nullptr) {
        // Nothing of the library is left to reach the factory: it may go too.
        ExchangeComponentFactory(nullptr);
        if (!plat::FreeLibrary(factoryModule)) {
            std::fprintf(stderr, "kdrm-launcher: cannot unload the factory module\n");
            return launcher::kExitUnload;
        }
        std::printf("%s unloaded\n", Utf8(kFactoryModuleFile).c_str());
        PrintDebugOutput();
    }
    if (run != 0) return run;
    // A display that went away ended the message loop: not the application's own end.
    if (plat::ScreenLost()) {
        std::fprintf(stderr, "kdrm-launcher: the display went away; the run was ended\n");
        return launcher::kExitDisplayLost;
    }
    return quitReported ? quitCode & 0xFF : launcher::kExitNoQuitCode;
}

// Set once a run got as far as the client directory: its last line is then its peak memory.
bool g_printPeak = false;

// The last line of every run: the most memory the process had resident. The exit handler
// registered first runs after the later ones, after the modules' and the run's statics have
// ended; it takes the kernel's figure without allocating, so that nothing raises the peak
// after the line (a parent's wait4 reads the same ru_maxrss).
void PrintPeakMemory() {
    if (!g_printPeak) return;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        std::printf("peak memory: %ld kB\n", usage.ru_maxrss);
    } else {
        std::printf("peak memory: unknown (error %d)\n", errno);
    }
    std::fflush(stdout);
}

// Runs the host; *ran tells whether it got as far as the client directory (usage errors and
// --help did not).
int RunHost(int argc, char** argv, bool* ran) {
    // Before anything opens a file: a standard descriptor our parent left closed would be
    // taken by it (a log, a socket) and handed to every child as its input or output.
    const unsigned closedAtStart = launcher::OpenClosedStandardDescriptors();
    // Then, before anything can stop here: other users read a running process's arguments.
    std::vector<std::string> arguments = launcher::KeepAndHideArguments(argc, argv);
    std::string channelError;
    const int channel = launcher::UseCommandLineChannel(&arguments, &channelError, closedAtStart);
    const char* program = arguments.empty() ? "kdrm-launcher" : arguments[0].c_str();
    if (channel < 0) {
        std::fprintf(stderr, "kdrm-launcher: %s\n", Shown(channelError).c_str());
        return Usage(program);
    }

    HostOptions options;
    std::size_t next = 1;
    for (; next < arguments.size(); ++next) {
        const std::string& word = arguments[next];
        if (word == "--") {
            ++next;
            break;
        }
        if (word.rfind("--", 0) != 0) break;
        if (word == "--help") {
            Help(program);
            return 0;
        }
        if (word == "--headless") {
            plat::SetScreenChoice(plat::ScreenChoice::kNone);
            continue;
        }
        // Each host option takes one value, given as the next word or after "=".
        static const struct {
            const char* name;
            std::string HostOptions::*value;
        } kValueOptions[] = {{"--results", &HostOptions::resultsFile},
                             {"--answers", &HostOptions::answersFile},
                             {"--screenshots", &HostOptions::screenshotDir}};
        bool known = false;
        for (const auto& option : kValueOptions) {
            const std::string name = option.name;
            if (word == name) {
                if (next + 1 >= arguments.size()) {
                    std::fprintf(stderr, "kdrm-launcher: %s: a value must follow\n",
                                 Shown(word).c_str());
                    return Usage(program);
                }
                options.*option.value = arguments[++next];
                known = true;
            } else if (word.rfind(name + "=", 0) == 0) {
                options.*option.value = word.substr(name.size() + 1);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "kdrm-launcher: %s: unknown option\n", Shown(word).c_str());
            return Usage(program);
        }
    }
    if (next >= arguments.size() || arguments[next].empty()) return Usage(program);
    const std::string& directory = arguments[next];
    options.clientDirectory = directory;
    options.launcherWords.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next) + 1,
                                 arguments.end());
    if (channel == 0) WarnOfSecretsInArguments(options.launcherWords);

    if (!options.resultsFile.empty()) {
        std::string error;
        if (!launcher::ReadResultRecords(options.resultsFile, &options.results, &error)) {
            std::fprintf(stderr, "kdrm-launcher: cannot read the result records: %s\n",
                         Shown(error).c_str());
            return launcher::kExitUsage;
        }
    }

    struct stat st;
    errno = 0;
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "kdrm-launcher: %s is not a directory%s%s\n", Shown(directory).c_str(),
                     errno ? ": " : "", errno ? std::strerror(errno) : "");
        return Usage(program);
    }
    *ran = true;
    char resolved[PATH_MAX];
    const char* client_dir = realpath(directory.c_str(), resolved) ? resolved : directory.c_str();
    options.resolvedDirectory = client_dir;
    std::printf("kdrm-launcher %s\n", KDRM_VERSION);
    std::printf("ANSI code page: %u (%s)\n", plat::GetACP(),
                plat::CodePageName(plat::GetACP()).c_str());
    const std::string debug = plat::DebugOutputDestination();
    std::printf("debug output: %s%s\n", Shown(debug).c_str(),
                debug.rfind("captured only", 0) == 0
                    ? " (KDRM_DEBUG_OUTPUT=stderr or a file path writes it out)"
                    : "");
    std::printf("client directory: %s\n", Shown(client_dir).c_str());

    std::u16string executable_dir;
    if (!plat::HostPathToWindows(client_dir, &executable_dir) ||
        !plat::SetExecutableDirectory(executable_dir)) {
        std::fprintf(stderr, "kdrm-launcher: %s is on no mapped drive\n",
                     Shown(client_dir).c_str());
        return launcher::kExitConfig;
    }
    std::printf("executable directory (as the library sees it): %s\n",
                Shown(executable_dir).c_str());
    if (options.resultsFile.empty()) {
        std::printf("result records: none kept (--results names a file of them)\n");
    } else {
        std::printf("result records: %zu kept from %s\n", options.results.size(),
                    Shown(options.resultsFile).c_str());
    }
    const LogFileSizes before = MeasureLogFiles(client_dir);
    // ---- headless windows: the layout engine's answers and pictures ----
    ILayoutDriver* layout = nullptr;
    if (!options.answersFile.empty() || !options.screenshotDir.empty()) {
        // The factory later finds the same module through Vabel.ini.
        plat::HMODULE engine = plat::LoadLibrary(u"UILayout.dll");
        auto get = engine ? reinterpret_cast<PFN_UILayoutDriver>(
                                plat::GetProcAddress(engine, kUILayoutDriverExport))
                          : nullptr;
        layout = get ? get() : nullptr;
        if (!layout) {
            std::fprintf(stderr,
                         "kdrm-launcher: the client directory has no layout engine "
                         "\"UILayout.dll\"\n");
            return launcher::kExitConfig;
        }
        std::u16string file;
        std::string error = "not a path on a mapped drive";
        if (!options.answersFile.empty() &&
            (!plat::HostPathToWindows(std::filesystem::absolute(options.answersFile).string(),
                                      &file) ||
             !layout->LoadAnswers(file, &error))) {
            std::fprintf(stderr, "kdrm-launcher: --answers %s: %s\n",
                         Shown(options.answersFile).c_str(), Shown(error).c_str());
            return launcher::kExitUsage;
        }
        if (!options.screenshotDir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(options.screenshotDir, ec);
            layout->SetScreenshotFolder(options.screenshotDir);
            std::printf("window pictures: %s\n", Shown(options.screenshotDir).c_str());
        }
    }
    const int result = RunLibrary(options);
    if (layout) {
        for (const ModalRecord& r : layout->ModalRecords()) {
            std::printf("modal run: %s \"%s\" ended with %d%s\n", Shown(r.layout).c_str(),
                        Shown(r.caption).c_str(), r.result, r.failed ? " (failed)" : "");
        }
        // A failure may carry a dump of the window, a line each: shown line by line.
        for (const std::string& f : layout->Failures()) {
            const char* head = "window failure: ";
            std::string_view rest = f;
            while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
            for (;; head = "  ") {
                const std::size_t end = rest.find('\n');
                std::printf("%s%s\n", head, Shown(rest.substr(0, end)).c_str());
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
        }
    }
    PrintLogLinesOfRun(client_dir, before);
    std::printf("exit code: %d\n", result);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::atexit(PrintPeakMemory);
    return RunHost(argc, argv, &g_printPeak);
}
