// "VerProtocol.dll": one to four decimal fields up to 65535, the first the highest.

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "plat/module.h"
#include "plat/path.h"
#include "verprotocol/ver_protocol.h"

namespace {

// Each test gets a fresh load of the library named by KDRM_VERPROTOCOL_PATH, with the export named
// by kVerProtocolExport resolved into m_get. TearDown frees the library again.
class VerProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        std::u16string path;
        // The host path is converted first because plat::LoadLibrary takes a UTF-16 Windows-style
        // path.
        ASSERT_TRUE(plat::HostPathToWindows(KDRM_VERPROTOCOL_PATH, &path));
        m_module = plat::LoadLibrary(path.c_str());
        // If the load fails, the message from plat::LastModuleLoadMessage is shown.
        ASSERT_NE(m_module, nullptr) << plat::LastModuleLoadMessage();
        m_get = reinterpret_cast<PFN_GetVersionByVersionString>(
            plat::GetProcAddress(m_module, kVerProtocolExport));
        ASSERT_NE(m_get, nullptr);
    }
    void TearDown() override {
        // SetUp may stop at an ASSERT before loading, which leaves m_module null.
        if (m_module != nullptr) plat::FreeLibrary(m_module);
    }

    plat::HMODULE m_module = nullptr;
    PFN_GetVersionByVersionString m_get = nullptr;
};

// Each field fills 16 bits of the result, first field highest, and missing fields are zero: "1.2"
// gives 0x0001000200000000. Leading zeros are accepted, so "007.0010" gives fields 7 and 0xA. An
// empty field, a sign, a blank, a fifth field, a value over 65535 or a non-ASCII digit returns 0
// and stores 0.
TEST_F(VerProtocol, VersionTexts) {
    struct Case {
        const char16_t* text;
        std::int32_t result;
        std::uint64_t value;
    };
    const Case cases[] = {
        {u"1", 1, 0x0001000000000000ull},
        {u"1.2", 1, 0x0001000200000000ull},
        {u"1.2.3", 1, 0x0001000200030000ull},
        {u"1.2.3.4", 1, 0x0001000200030004ull},
        {u"0", 1, 0},
        {u"65535.65535.65535.65535", 1, 0xFFFFFFFFFFFFFFFFull},
        {u"007.0010", 1, 0x0007000A00000000ull},
        {u"65536", 0, 0},
        {u"1.2.3.4.5", 0, 0},
        {u"", 0, 0},
        {u".1", 0, 0},
        {u"1.", 0, 0},
        {u"1..2", 0, 0},
        {u"-1", 0, 0},
        {u"+1", 0, 0},
        {u" 1", 0, 0},
        {u"1.2 ", 0, 0},
        {u"1.a", 0, 0},
        {u"99999999999999999999", 0, 0},
        {u"\uFF11", 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // value starts non-zero, so a 0 afterwards shows the call writes 0 on failure rather than
        // leaving the old value.
        std::uint64_t value = 0xDEAD;
        EXPECT_EQ(m_get(0, c.text, &value), c.result) << "case " << i;
        EXPECT_EQ(value, c.value) << "case " << i;
    }
    // A null text returns 0 and clears the output. A null output pointer returns 0.
    std::uint64_t value = 7;
    EXPECT_EQ(m_get(0, nullptr, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(m_get(0, u"1", nullptr), 0);
}

// Because fields are packed highest first, a plain integer comparison orders versions: 1.9.65535 <
// 1.10 < 2.
TEST_F(VerProtocol, LaterVersionsCompareHigher) {
    std::uint64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(m_get(0, u"1.9.65535", &a), 1);
    ASSERT_EQ(m_get(0, u"1.10", &b), 1);
    ASSERT_EQ(m_get(0, u"2", &c), 1);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

}  // namespace
