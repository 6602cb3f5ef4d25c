// A temporary folder mapped as drive F:, with F:\client as the executable's directory, in
// which a test writes framework ini files and places copies of built modules. The test
// program's factory pointer and handed-over factory module start and end empty, and every
// module reference a test takes through the fixture is dropped again.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/module.h"
#include "plat/path.h"
#include "temp_client_test.h"
#include "vabfact/vabfact.h"

// The module that holds an object's class: where its table lives.
inline plat::HMODULE ModuleOfObject(const void* object) {
    return plat::GetModuleFromAddress(*static_cast<const void* const*>(object));
}

inline std::u16string U16(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

inline std::string Utf8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value();
}

class ClientDirTest : public kdrm_test::TempClientTest {
protected:
    ClientDirTest() : TempClientTest(u'F', "factory") {}

    void SetUp() override {
        TempClientTest::SetUp();
        if (HasFatalFailure()) return;
        m_previousFactory = ExchangeComponentFactory(nullptr);
        SetFactoryHandle(nullptr);
        SetDLLRegistry(nullptr);
        plat::ClearDebugOutput();
    }

    void TearDown() override {
        ExchangeComponentFactory(m_previousFactory);
        SetFactoryHandle(nullptr);
        SetDLLRegistry(nullptr);
        // Newest first: a module may hold a pointer into one loaded before it.
        for (auto it = m_references.rbegin(); it != m_references.rend(); ++it) {
            EXPECT_TRUE(plat::FreeLibrary(*it));
        }
        m_references.clear();
        TempClientTest::TearDown();
    }

    // Host path of rel ("\" or "/" separators) below the temporary root.
    std::string Host(std::string_view rel) const {
        std::string path = TempClientTest::Host(rel);
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    // Windows-form path of rel below the root ("F:\" + rel).
    static std::u16string Win(std::string_view rel) { return u"F:\\" + U16(rel); }

    void Write(std::string_view rel, std::string_view text) const {
        std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
        std::ofstream out(Host(rel), std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good()) << Host(rel);
    }

    // Copies the built file at hostPath to rel below the root.
    void Place(const char* hostPath, std::string_view rel) const {
        std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
        std::filesystem::copy_file(hostPath, Host(rel),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Loads the module at a Windows-form path; the fixture drops the reference at the end.
    plat::HMODULE Load(const std::u16string& path) {
        plat::HMODULE module = plat::LoadLibrary(path.c_str());
        EXPECT_NE(module, nullptr) << Utf8(path) << ": " << plat::LastModuleLoadMessage();
        if (module != nullptr) m_references.push_back(module);
        return module;
    }
    plat::HMODULE LoadHost(const char* hostPath) {
        std::u16string path;
        EXPECT_TRUE(plat::HostPathToWindows(hostPath, &path)) << hostPath;
        return Load(path);
    }

    // A reference taken by code under test that the fixture is to drop at the end.
    void Adopt(plat::HMODULE module) {
        if (module != nullptr) m_references.push_back(module);
    }

    // Drops one reference taken through the fixture now; true when the module is then gone.
    bool Unload(plat::HMODULE module) {
        auto it = std::find(m_references.rbegin(), m_references.rend(), module);
        if (it == m_references.rend()) return false;
        m_references.erase(std::next(it).base());
        return plat::FreeLibrary(module);
    }

    // The factory module's control interface.
    static IVabFactControl* Control(plat::HMODULE factoryModule) {
        auto get = reinterpret_cast<PFN_VabFactControl>(
            plat::GetProcAddress(factoryModule, kVabFactControlExport));
        EXPECT_NE(get, nullptr);
        return get != nullptr ? get() : nullptr;
    }

    // The observations of one kind that a factory module has kept.
    static std::vector<VabFactObservation> Observed(IVabFactControl* control,
                                                    VabFactEvent event) {
        std::vector<VabFactObservation> found;
        const std::int32_t n = control->GetObservationCount();
        for (std::int32_t i = 0; i < n; ++i) {
            VabFactObservation o{};
            if (control->GetObservation(i, &o) && o.event == event) found.push_back(o);
        }
        return found;
    }

    static std::vector<std::u16string> DebugLines() { return plat::TakeDebugOutput(); }

    // The file name of a loaded module's path.
    static std::u16string FileOf(plat::HMODULE module) {
        const std::u16string path = plat::GetModuleFileName(module);
        const std::size_t slash = path.find_last_of(u"\\/");
        return slash == std::u16string::npos ? path : path.substr(slash + 1);
    }

private:
    IComponentFactory* m_previousFactory = nullptr;
    std::vector<plat::HMODULE> m_references;
};

inline std::uint64_t AddressOf(const void* p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}
