// The layout fixture with the library and the factory module loaded from the test's client
// directory ("C:\client"), as the sample client runs them, and the shipped layouts copied in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/component_factory.h"
#include "framework/factory_loader.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "layout_fixture.h"
#include "plat/module.h"

namespace layout_test {

class LibraryLayoutTest : public LayoutTest {
protected:
    // Loads "VabFact.dll" and "libkdrm.so" (placed and named in "Vabel.ini" by the test) and
    // points both the library and this program at the factory and the registry.
    void LoadLibraryAndFactory() {
        factory_ = plat::LoadLibrary(u"C:\\client\\VabFact.dll");
        library_ = plat::LoadLibrary(u"C:\\client\\libkdrm.so");
        ASSERT_NE(factory_, nullptr) << plat::LastModuleLoadMessage();
        ASSERT_NE(library_, nullptr) << plat::LastModuleLoadMessage();
        LibraryEntry<PFN_SetFactoryHandle>(kOrdinalSetFactoryHandle)(factory_);
        LibraryEntry<PFN_SetDLLRegistry>(kOrdinalSetDLLRegistry)(u"C:\\client\\Vabel.ini");
        previousFactory_ = ExchangeComponentFactory(nullptr);
        SetFactoryHandle(factory_);
        SetDLLRegistry(u"C:\\client\\Vabel.ini");
    }

    // Undoes LoadLibraryAndFactory; with `leftMessage`, the library must first say it can be
    // unloaded (no component of it left alive).
    void UnloadLibraryAndFactory(const char* leftMessage = nullptr) {
        ExchangeComponentFactory(previousFactory_);
        SetFactoryHandle(nullptr);
        SetDLLRegistry(nullptr);
        if (library_ != nullptr) {
            if (leftMessage != nullptr) {
                EXPECT_EQ(LibraryEntry<PFN_VabelDllCanUnloadNow>(kOrdinalVabelDllCanUnloadNow)(), 1)
                    << leftMessage;
            }
            plat::FreeLibrary(library_);
        }
        if (factory_ != nullptr) plat::FreeLibrary(factory_);
    }

    template <class F>
    F LibraryEntry(int ordinal) const {
        return reinterpret_cast<F>(plat::GetProcAddress(library_, kExportNames[ordinal]));
    }

    // Copies a built file into the client directory as `name`.
    void Place(const char* host, const std::string& name) {
        std::filesystem::copy_file(host, Root() + "/client/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void WriteFile(const std::string& rel, const std::string& text) {
        const std::string path = Root() + "/client/" + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    void CopyShippedLayouts() {
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui/layout")) {
            std::filesystem::copy_file(entry.path(), Root() + "/client/ui/layout/" +
                                                         entry.path().filename().string());
        }
    }

    // Every log file of the client, one after the other.
    std::string Logged() const {
        std::string logged;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Root() + "/client/log", ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return logged;
    }

    plat::HMODULE factory_ = nullptr;
    plat::HMODULE library_ = nullptr;
    IComponentFactory* previousFactory_ = nullptr;
};

}  // namespace layout_test
