// A temporary folder mapped as drive T:, with T:\client as the executable's directory, and
// a text file component created by identifier from this program's registry.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/component_ids.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "plat/handle.h"
#include "plat/module.h"
#include "plat/path.h"

// UTF-16LE bytes of text, as the line file reads and writes them.
inline std::string Utf16Bytes(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Slot of a virtual member function as the compiler calls it: in the Itanium ABI a pointer
// to a virtual member holds 1 + the byte offset of its entry in the table.
template <class M>
int SlotOfMember(M member) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(member) == sizeof(rep));
    std::memcpy(&rep, &member, sizeof(rep));
    if ((rep.ptr & 1) == 0) return -1;
    return static_cast<int>((rep.ptr - 1) / sizeof(void*));
}

// Calls the operation in `slot` of an object's table by position, as another module does.
template <class R, class... A>
R CallSlot(void* object, int slot, A... args) {
    void** table = *static_cast<void***>(object);
    auto function = reinterpret_cast<R (*)(void*, A...)>(table[slot]);
    return function(object, args...);
}

class TextFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            static constexpr ComponentClass kClasses[] = {
                ComponentClassOf<CTextFile>(CID_TEXT_FILE)};
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            RegisterComponentClasses(kClasses, std::size(kClasses));
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/textfile.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        std::filesystem::create_directories(Host("client"));
        ASSERT_TRUE(plat::SetDriveMapping(u'T', m_root));
        ASSERT_TRUE(plat::SetExecutableDirectory(u"T:\\client"));
        m_handlesBefore = plat::OpenHandleCount();
        m_file = static_cast<ITextFile*>(CreateComponent(CID_TEXT_FILE, 0));
        ASSERT_NE(m_file, nullptr);
    }

    void TearDown() override {
        if (m_file != nullptr) m_file->Release(0);
        EXPECT_EQ(LiveComponentCount(), 0);
        EXPECT_EQ(plat::OpenHandleCount(), m_handlesBefore) << "a handle was left open";
        plat::ResetExecutableDirectory();
        plat::ResetDriveMappings();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // Host path of rel ("/" separators) below the temporary root.
    std::string Host(std::string_view rel) const { return m_root + "/" + std::string(rel); }

    void WriteHost(std::string_view rel, std::string_view bytes) const {
        std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
        std::ofstream out(Host(rel), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << Host(rel);
    }

    std::string ReadHost(std::string_view rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool HostExists(std::string_view rel) const {
        return std::filesystem::exists(std::filesystem::path(Host(rel)));
    }

    std::string m_root;
    std::size_t m_handlesBefore = 0;
    ITextFile* m_file = nullptr;
};
