// The UI frame's plug-ins: list files, loading, unloading.

#include <memory>

#include "app/ini_file.h"
#include "app/ui_frame.h"
#include "framework/bounded_string.h"
#include "framework/vabel_ptr.h"
#include "plat/file.h"
#include "plat/ini.h"

namespace {

// Loads plug-in libraries named by INI list files and keeps them until unload. LoadPlugins walks
// each list file in kPluginListFiles, and LoadPluginList hands every section name of one list to
// LoadPlugin. LoadPlugin reads that section's "dll" value, refuses paths leaving the plug-ins
// folder, loads the library, creates the plug-in through its exported factory and initializes it
// with the main frame. Each stored plug-in sits in m_plugins paired with its module, and
// UnloadPlugins uninitializes and frees them in that same order.
constexpr int kPluginValueCount = 260;
constexpr int kPluginPathCount = 520;

// A "dll" value must name a file inside the plug-ins folder: no drive, no leading separator,
// no ".." part.
bool StaysInPluginFolder(const char16_t* dll) {
    // Examples: "sub\\x.dll" passes, while "\\x.dll", "C:x.dll" (any colon) and "sub\\..\\x.dll"
    // fail. A part such as "..x" is kept, because only a part of exactly two dots is refused.
    if (dll[0] == u'\\' || dll[0] == u'/') return false;
    const char16_t* part = dll;
    for (const char16_t* p = dll;; ++p) {
        if (*p == u':') return false;
        if (*p == u'\\' || *p == u'/' || *p == u'\0') {
            // A part ends at a separator or at the terminator, so a trailing ".." is checked
            // before the loop breaks.
            if (p - part == 2 && part[0] == u'.' && part[1] == u'.') return false;
            if (*p == u'\0') break;
            part = p + 1;
        }
    }
    return true;
}

}  // namespace

void CUIFrame::LoadPlugins() {
    char16_t folder[kPluginPathCount] = {};
    // The folder is resolved only for the log line; LoadPlugin builds each library path from the
    // module directory and kPluginFolder.
    ScalePath2AbsolutePath(u"Plugin", folder, kPluginPathCount);
    LogInfo(u"Start load all plugin from \"%s\" directory", static_cast<const char16_t*>(folder));
    for (const char16_t* file : kPluginListFiles) LoadPluginList(file);
    LogInfo(u"Total (%d) plugins load successfully!", static_cast<int>(m_plugins.size()));
}

void CUIFrame::LoadPluginList(const char16_t* file) {
    TVabelPtr<IIniReader> reader;
    // Read for its own sake: no decision depends on it (see the plug-in's "minversion").
    char16_t version[kPluginPathCount] = {};
    char16_t minVersion[kPluginValueCount] = {};
    if (JoinModuleDir(u"version.ini", version, kPluginPathCount) != 0 &&
        plat::FileExists(version)) {
        plat::GetPrivateProfileString(u"plugin", u"minversion", u"", minVersion, kPluginValueCount,
                                      version);
    }
    char16_t path[kPluginPathCount] = {};
    if (ScalePath2AbsolutePath(file, path, kPluginPathCount) == 0) return;
    if (!plat::FileExists(path) || reader.Get() == nullptr) return;
    // The call without a buffer gives the section count; a list with none loads nothing.
    const std::int32_t count = reader->GetSectionNames(path, nullptr, 0);
    if (count <= 0) return;
    // Each name gets a fixed zero-filled slot of kIniSectionNameCount characters, so name i starts
    // at i * kIniSectionNameCount.
    std::unique_ptr<char16_t[]> names(
        new (std::nothrow) char16_t[static_cast<std::size_t>(count) * kIniSectionNameCount]());
    if (names == nullptr) return;
    const std::int32_t filled = reader->GetSectionNames(path, names.get(), count);
    // Bounded by both counts, so a second call reporting more sections than the first never reads
    // past the buffer.
    for (std::int32_t i = 0; i < filled && i < count; ++i) {
        LoadPlugin(path, names.get() + static_cast<std::ptrdiff_t>(i) * kIniSectionNameCount);
    }
}

std::int32_t CUIFrame::LoadPlugin(const char16_t* listFile, const char16_t* section) {
    if (!plat::FileExists(listFile)) return 0;
    char16_t minVersion[kPluginValueCount] = {};
    char16_t dll[kPluginValueCount] = {};
    plat::GetPrivateProfileString(section, u"minversion", u"", minVersion, kPluginValueCount,
                                  listFile);
    plat::GetPrivateProfileString(section, u"dll", u"", dll, kPluginValueCount, listFile);
    if (!StaysInPluginFolder(dll)) {
        LogError(
            u"[UIFrame][CUIFrame::LoadPlugin]plugin \"%s\" of section [%s] lies outside "
            u"the plugins directory: refused",
            static_cast<const char16_t*>(dll), section);
        return 0;
    }
    char16_t path[kPluginPathCount] = {};
    if (StringFormat(path, kPluginPathCount, 0, u"%s\\%s\\%s", GetModuleDir(), kPluginFolder,
                     dll) == 0) {
        LogError(u"Can't access plugin(%s)! please check file is exist!",
                 static_cast<const char16_t*>(dll));
        return 0;
    }
    if (plat::Access(path, 0) == -1) {
        LogError(u"Can't access plugin(%s)! please check file is exist!",
                 static_cast<const char16_t*>(path));
        return 0;
    }
    plat::HMODULE module = plat::LoadLibrary(path);
    if (module == nullptr) {
        LogError(u"Can't load plugin library(%s)!", static_cast<const char16_t*>(path));
        return 0;
    }
    auto create =
        reinterpret_cast<PFN_VabCreateInstance>(plat::GetProcAddress(module, kFramePluginExport));
    // A library without the factory export, or whose factory gives null, is freed again and never
    // stored.
    IFramePlugin* plugin = create != nullptr ? create() : nullptr;
    if (plugin == nullptr) {
        LogError(u"Create plugin object in library(%s) fail!", static_cast<const char16_t*>(path));
        plat::FreeLibrary(module);
        return 0;
    }
    // The plug-in is stored whatever Initialize returns; its result only becomes the return value.
    const std::int32_t result = plugin->Initialize(m_pMainFrame);
    m_plugins.emplace_back(plugin, module);
    return result;
}

void CUIFrame::UnloadPlugins() {
    LogInfo(u"Start unload all plugin");
    // Moving the list out leaves m_plugins empty while the plug-ins run Uninitialize, and clear
    // makes that empty state certain after the move.
    auto plugins = std::move(m_plugins);
    m_plugins.clear();
    for (auto& [plugin, module] : plugins) {
        // Uninitialize must come before FreeLibrary, since the plug-in object's code lives in that
        // module.
        plugin->Uninitialize();
        plat::FreeLibrary(module);
    }
}
