// A temporary folder mapped as drive T:, with T:\client as the executable's directory, and
// a text file component created by identifier from this program's registry.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "framework/component_ids.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework/text_file.h"
#include "plat/handle.h"
#include "plat/module.h"
#include "plat/path.h"
#include "slot_of.h"
#include "temp_client_test.h"

// UTF-16LE bytes of text, as the line file reads and writes them.
inline std::string Utf16Bytes(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

class TextFileTest : public kdrm_test::TempClientTest {
protected:
    TextFileTest() : TempClientTest(u'T', "textfile") {}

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
        TempClientTest::SetUp();
        if (HasFatalFailure()) return;
        m_handlesBefore = plat::OpenHandleCount();
        m_file = static_cast<ITextFile*>(CreateComponent(CID_TEXT_FILE, 0));
        ASSERT_NE(m_file, nullptr);
    }

    void TearDown() override {
        if (m_file != nullptr) m_file->Release(0);
        EXPECT_EQ(LiveComponentCount(), 0);
        EXPECT_EQ(plat::OpenHandleCount(), m_handlesBefore) << "a handle was left open";
        TempClientTest::TearDown();
    }

    std::size_t m_handlesBefore = 0;
    ITextFile* m_file = nullptr;
};
