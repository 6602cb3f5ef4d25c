// The text converter (component 7) of the factory module: position 9 turns a hexadecimal
// hash text into bytes, the rest of the buffer zero, and refuses anything but whole pairs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "factory_fixture.h"
#include "framework/component_holder.h"
#include "framework/text_converter.h"
#include "slot_of.h"

namespace {

// Loads the factory module from a test client directory and checks its text converter: where two
// operations sit in the table and how HexToBytes decodes hexadecimal text. SetUp places the module
// and an ini whose section 361 names it, loads the module and passes its handle to
// SetFactoryHandle before the holder creates the child component, so that order matters. TearDown
// releases the component before the base fixture removes the directory.
class TextConverterTest : public ClientDirTest {
protected:
    void SetUp() override {
        ClientDirTest::SetUp();
        if (HasFatalFailure()) return;
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        plat::HMODULE factory = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(factory, nullptr);
        SetFactoryHandle(factory);
        // Success is 1; the pointer is checked on its own as well, because every test calls
        // through it.
        ASSERT_EQ(m_holder.CreateChildComponent(&m_converter, nullptr), 1);
        ASSERT_NE(m_converter, nullptr);
    }
    void TearDown() override {
        if (m_converter != nullptr) m_holder.ReleaseChildComponent(&m_converter);
        ClientDirTest::TearDown();
    }

    CComponentHolder m_holder;
    ITextConverter* m_converter = nullptr;
};

TEST_F(TextConverterTest, SlotsAreWhereTheLoginWindowCallsThem) {
    EXPECT_EQ(SlotOf(&ITextConverter::Reserved8), 8);
    EXPECT_EQ(SlotOf(&ITextConverter::HexToBytes), kTextConverterSlotHexToBytes);
    EXPECT_EQ(m_converter->GetComponentID(), 7);
    EXPECT_EQ(m_converter->Reserved8(), 0);
}

TEST_F(TextConverterTest, WholeHexPairsOnlyIntoTheBufferWithTheRestZero) {
    struct Case {
        std::u16string text;
        int size;
        bool ok;
        std::vector<std::uint8_t> head;  // the decoded bytes when ok
    };
    // 256 'a' digits fill all 128 bytes with 0xAA; one more digit makes an odd count and two more
    // would need 129 bytes, so both are refused.
    const std::u16string max(256, u'a');
    const std::vector<Case> cases = {
        {u"00ff7Aa5", 128, true, {0x00, 0xff, 0x7a, 0xa5}},
        {u"E10ADC3949BA59ABBE56E057F20F883E", 128, true,
         {0xe1, 0x0a, 0xdc, 0x39, 0x49, 0xba, 0x59, 0xab, 0xbe, 0x56, 0xe0, 0x57, 0xf2, 0x0f,
          0x88, 0x3e}},
        {max, 128, true, std::vector<std::uint8_t>(128, 0xaa)},
        {max + u"a", 128, false, {}},
        {max + u"aa", 128, false, {}},  // more than 128 bytes, even in a bigger buffer
        {u"abcdef", 2, false, {}},      // more digits than the buffer holds
        {u"abcd", 2, true, {0xab, 0xcd}},
        {u"abc", 128, false, {}},       // odd
        {u"", 128, false, {}},
        {u"ab cd", 128, false, {}},
        {u" abcd", 128, false, {}},
        {u"0x12", 128, false, {}},
        {u"zz", 128, false, {}},
        {u"ab\u0661\u0662", 128, false, {}},  // digits of another script
        {u"abcd", 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()).substr(0, 40) + " size " +
                     std::to_string(c.size));
        // Filled with 0xEE first, so any byte written past size, or written at all on a refusal,
        // stands out.
        std::vector<std::uint8_t> out(300, 0xEE);
        ASSERT_EQ(m_converter->HexToBytes(c.text.c_str(), out.data(), c.size), c.ok ? 1 : 0);
        if (c.ok) {
            // On success the first size bytes are the decoded bytes followed by zeros: "00ff7Aa5"
            // into 128 gives four bytes and 124 zeros, while bytes 128 to 299 must still be 0xEE.
            std::vector<std::uint8_t> want(static_cast<std::size_t>(c.size), 0);
            std::copy(c.head.begin(), c.head.end(), want.begin());
            want.resize(300, 0xEE);  // nothing past the buffer
            EXPECT_EQ(out, want);
        } else {
            EXPECT_EQ(out, std::vector<std::uint8_t>(300, 0xEE)) << "refused untouched";
        }
    }
    std::uint8_t out[4] = {};
    EXPECT_EQ(m_converter->HexToBytes(nullptr, out, 4), 0);
    EXPECT_EQ(m_converter->HexToBytes(u"ab", nullptr, 4), 0);
    EXPECT_EQ(m_converter->HexToBytes(u"ab", out, -1), 0);
}

}  // namespace
