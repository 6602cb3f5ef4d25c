// The game-information module: the server list read from config\servers.json into the server
// block the launch step reads, the player's choice handed on through its own position, the
// product line and ISP, and damaged files that give an empty list and one line.

#include "app/game_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "fake_application.h"
#include "framework/vabel_ptr.h"
#include "log_config_fixture.h"
#include "slot_of.h"
#include "server_list.h"

namespace {

TEST(GameInfoSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IGameInfoModule::GetModuleType), 8);
    EXPECT_EQ(SlotOf(&IGameInfoModule::Initialize), 9);
    EXPECT_EQ(SlotOf(&IGameInfoModule::GetServerList), 20);
    EXPECT_EQ(SlotOf(&IGameInfoModule::GetProductLine), 24);
    EXPECT_EQ(SlotOf(&IGameInfoModule::GetIsp), 29);
    EXPECT_EQ(SlotOf(&IGameInfoModule::SelectServer), 30);
    // The interface must stay without a virtual destructor; this assertion fails the build if one
    // is added.
    static_assert(!std::has_virtual_destructor_v<IGameInfoModule>);
}

class GameInfoTest : public log_config_test::ServicesTest {
protected:
    // The module is released before the base fixture tears down, and the raw pointer is cleared
    // because it points into the object that `m_ptr` owned.
    void TearDown() override {
        m_ptr.reset();
        m_module = nullptr;
        ServicesTest::TearDown();
    }

    // The module, created through the factory and initialised; null when it cannot be.
    IGameInfoModule* Start() {
        // Output is cleared first, so `DamageLines` sees only the lines written from this start
        // onward.
        plat::ClearDebugOutput();
        // The module is created through the factory by its class id. `Get` gives null when
        // creation fails, and each test then stops at its `ASSERT_NE`.
        m_ptr = std::make_unique<TVabelPtr<IGameInfoModule>>(nullptr, CID_GAME_INFO_MODULE);
        m_module = m_ptr->Get();
        if (m_module == nullptr) return nullptr;
        EXPECT_EQ(m_module->GetModuleType(), kModuleTypeGameInfo);
        // Initialisation against the fake application must report 1.
        EXPECT_EQ(m_module->Initialize(&m_app), 1);
        return m_module;
    }

    // Asks the module for its server block and checks that the return value agrees with the block.
    std::unique_ptr<ServerBlock> List() {
        auto block = std::make_unique<ServerBlock>();
        // Every byte is preset to a non-zero pattern, so any field the module leaves unwritten
        // shows up. For example, rows past the count must come back cleared.
        std::memset(static_cast<void*>(block.get()), 0xAB, sizeof(ServerBlock));
        // The selected world, or -1 without one: never 0, the failure.
        const std::int32_t answer = m_module->GetServerList(block.get());
        EXPECT_NE(answer, 0);
        // The expected answer follows from the block alone. With `selected` -1 nothing is listed,
        // so the world is 0 and the answer must be -1. With `selected` 0 and that row's `worldid`
        // 5, the answer must be 5. A listed row whose id is not positive also expects -1.
        const bool listed = block->selected >= 0 &&
                            static_cast<std::uint32_t>(block->selected) < block->count;
        const std::int32_t world = listed ? block->rows[block->selected].serverId : 0;
        EXPECT_EQ(answer, world > 0 ? world : -1);
        return block;
    }

    // Keeps only the debug lines, converted from UTF-16, that carry the damaged-list error text.
    // The tests expect none for good or missing files and exactly one for a damaged file.
    std::vector<std::string> DamageLines() const {
        std::vector<std::string> lines;
        for (const std::u16string& l : plat::TakeDebugOutput()) {
            const std::string text = Utf8(l);
            if (text.find("VabFact[Error]: damaged server list") != std::string::npos) {
                lines.push_back(text);
            }
        }
        return lines;
    }

    kdrm_test::FakeApplication m_app;
    std::unique_ptr<TVabelPtr<IGameInfoModule>> m_ptr;
    IGameInfoModule* m_module = nullptr;
};

// Starts with a UTF-8 byte-order mark. Each row gives fewer fields than the one before, and the
// last row has only a name and a world id, so the defaults for missing fields can be checked.
constexpr char kThreeServers[] =
    "\xEF\xBB\xBF{\"isp\": 3, \"value\": 7, \"text\": \"block text\",\n"
    " \"servers\": [\n"
    "  {\"name\": \"North\", \"address\": \"127.0.0.1\", \"channel\": \"One\", \"port\": 9001,"
    "   \"worldid\": 101, \"attribute\": 1, \"productline\": 1, \"text\": \"row one\","
    "   \"data\": \"00ff10Ab\"},\n"
    "  {\"name\": \"\xE5\x8D\x97\xE6\x96\xB9\", \"address\": \"127.0.0.2\", \"port\": 9002,"
    "   \"worldid\": 202, \"productline\": 2},\n"
    "  {\"name\": \"West\", \"worldid\": 303}\n"
    " ]}\n";

TEST_F(GameInfoTest, AFileWithSeveralServersFillsTheBlock) {
    Write("client\\config\\servers.json", kThreeServers);
    ASSERT_NE(Start(), nullptr);
    const auto block = List();
    EXPECT_EQ(block->count, 3u);
    EXPECT_EQ(block->selected, -1) << "nobody chose yet";
    EXPECT_EQ(block->selectedName[0], u'\0');
    EXPECT_EQ(block->value, 7);
    EXPECT_EQ(std::u16string(block->text), u"block text");
    EXPECT_EQ(std::u16string(block->rows[0].name), u"North");
    EXPECT_EQ(std::u16string(block->rows[0].address), u"127.0.0.1");
    EXPECT_EQ(std::u16string(block->rows[0].channel), u"One");
    EXPECT_EQ(block->rows[0].port, 9001);
    EXPECT_EQ(block->rows[0].serverId, 101);
    EXPECT_EQ(block->rows[0].attribute, 1);
    EXPECT_EQ(std::string(block->rows[0].text), "row one");
    // The hex text "00ff10Ab" decodes to 4 bytes, and mixed-case digits are accepted.
    EXPECT_EQ(block->rows[0].dataLength, 4);
    EXPECT_EQ(std::memcmp(block->rows[0].data, "\x00\xff\x10\xab", 4), 0);
    EXPECT_EQ(block->rows[1].dataLength, 0) << "a row without data";
    EXPECT_EQ(std::u16string(block->rows[1].name), u"\u5357\u65b9");
    // A row without a port reads as port 0.
    EXPECT_EQ(block->rows[2].port, 0);
    EXPECT_EQ(block->rows[3].name[0], u'\0') << "rows past the count are empty";
    // Product lines are looked up by world id, not by row position. World 202 gives 2, world 303
    // has no product line and gives 0, and world 999 is unknown and also gives 0.
    EXPECT_EQ(m_module->GetProductLine(202), 2);
    EXPECT_EQ(m_module->GetProductLine(303), 0);
    EXPECT_EQ(m_module->GetProductLine(999), 0);
    EXPECT_EQ(m_module->GetIsp(), 3);
    EXPECT_TRUE(DamageLines().empty());
}

TEST_F(GameInfoTest, TheChosenServerIsHandedOn) {
    Write("client\\config\\servers.json", kThreeServers);
    ASSERT_NE(Start(), nullptr);
    // Selection is by row index and returns 1 on success.
    EXPECT_EQ(m_module->SelectServer(1), 1);
    auto block = List();
    EXPECT_EQ(block->selected, 1);
    EXPECT_EQ(std::u16string(block->selectedName), u"\u5357\u65b9");
    // Through its position, as another module calls it.
    EXPECT_EQ(CallSlot<std::int32_t>(m_module, 30, std::int32_t{2}), 1);
    EXPECT_EQ(List()->selected, 2);
    // With three rows, index 3 is already out of range, as are -1, 128 and 1000. Each call returns
    // 0 and leaves the earlier choice in place.
    for (std::int32_t bad : {-1, 3, 128, 1000}) {
        EXPECT_EQ(m_module->SelectServer(bad), 0) << bad;
    }
    block = List();
    EXPECT_EQ(block->selected, 2);
    EXPECT_EQ(std::u16string(block->selectedName), u"West");
    // A null block is refused with 0, the failure value.
    EXPECT_EQ(m_module->GetServerList(nullptr), 0);
}

// A top-level "selected" index in the file becomes the starting choice.
TEST_F(GameInfoTest, TheFileMayPreselect) {
    Write("client\\config\\servers.json",
          "{\"selected\": 0, \"servers\": [{\"name\": \"Only\", \"worldid\": 5}]}");
    ASSERT_NE(Start(), nullptr);
    const auto block = List();
    EXPECT_EQ(block->count, 1u);
    EXPECT_EQ(block->selected, 0);
    EXPECT_EQ(std::u16string(block->selectedName), u"Only");
}

// A missing file is not treated as damaged: the list is empty, no line is written, and with no
// rows even index 0 cannot be chosen.
TEST_F(GameInfoTest, NoFileIsAnEmptyListWithoutALine) {
    ASSERT_NE(Start(), nullptr);
    const auto block = List();
    EXPECT_EQ(block->count, 0u);
    EXPECT_EQ(block->selected, -1);
    EXPECT_EQ(m_module->SelectServer(0), 0);
    EXPECT_TRUE(DamageLines().empty());
}

struct DamagedCase {
    const char* name;
    std::string text;
};

class GameInfoDamaged : public GameInfoTest, public ::testing::WithParamInterface<DamagedCase> {};

// Every damaged file ends in the same state: no rows, no selection, a cleared first row, and ISP
// and product lines at 0. ISP is 0 even when the file set it, as in the case with isp 4. Exactly
// one damage line is written.
TEST_P(GameInfoDamaged, IsAnEmptyListAndOneLine) {
    Write("client\\config\\servers.json", GetParam().text);
    ASSERT_NE(Start(), nullptr);
    const auto block = List();
    EXPECT_EQ(block->count, 0u);
    EXPECT_EQ(block->selected, -1);
    EXPECT_EQ(block->rows[0].name[0], u'\0');
    EXPECT_EQ(m_module->GetIsp(), 0);
    EXPECT_EQ(m_module->GetProductLine(1), 0);
    EXPECT_EQ(DamageLines().size(), 1u);
}

// Builds a list of `n` rows with world ids 0 to n-1. With n = 129 the row count exceeds the limit.
std::string ManyServers(int n) {
    std::string text = "{\"servers\": [";
    for (int i = 0; i < n; ++i) {
        text += (i ? "," : "") + std::string("{\"name\": \"s\", \"worldid\": ") +
                std::to_string(i) + "}";
    }
    return text + "]}";
}

// The cases sit just past each limit: a 520-character name, a 64-character address, 2050 hex
// digits of data, port 65536, world id 2^32, 256 characters of row text, 64 levels of nesting, and
// more than 1 MiB of text. The lambda turns each case's `name` into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Files, GameInfoDamaged,
    ::testing::Values(
        DamagedCase{"NotJson", "{\"servers\": [ {\"name\": \"x\""},
        DamagedCase{"Binary", std::string("\x00\x01\x02\xff", 4)},
        DamagedCase{"TopIsAList", "[1, 2]"}, DamagedCase{"NoServers", "{\"isp\": 1}"},
        DamagedCase{"ServersNotAList", "{\"servers\": 3}"},
        DamagedCase{"TooManyServers", ManyServers(129)},
        DamagedCase{"ServerNotAnObject", "{\"isp\": 4, \"servers\": [\"x\"]}"},
        DamagedCase{"NameMissing", "{\"servers\": [{\"worldid\": 1}]}"},
        DamagedCase{"WorldIdMissing", "{\"servers\": [{\"name\": \"a\"}]}"},
        DamagedCase{"NameTooLong", "{\"servers\": [{\"name\": \"" + std::string(520, 'n') +
                                       "\", \"worldid\": 1}]}"},
        DamagedCase{"AddressTooLong",
                    "{\"servers\": [{\"name\": \"a\", \"worldid\": 1, "
                    "\"address\": \"" +
                        std::string(64, '1') + "\"}]}"},
        DamagedCase{"DataTooLong", "{\"servers\": [{\"name\": \"a\", \"worldid\": 1, "
                                   "\"data\": \"" + std::string(2050, 'a') + "\"}]}"},
        DamagedCase{"DataNotHex",
                    "{\"servers\": [{\"name\": \"a\", \"worldid\": 1, \"data\": \"0g\"}]}"},
        DamagedCase{"DataOddLength",
                    "{\"servers\": [{\"name\": \"a\", \"worldid\": 1, \"data\": \"abc\"}]}"},
        DamagedCase{"PortTooLarge",
                    "{\"servers\": [{\"name\": \"a\", \"worldid\": 1, \"port\": 65536}]}"},
        DamagedCase{"PortNotANumber",
                    "{\"servers\": [{\"name\": \"a\", \"worldid\": 1, \"port\": \"80\"}]}"},
        DamagedCase{"WorldIdTooLarge",
                    "{\"servers\": [{\"name\": \"a\", \"worldid\": 4294967296}]}"},
        DamagedCase{"RowTextTooLong",
                    "{\"servers\": [{\"name\": \"a\", \"worldid\": 1, "
                    "\"text\": \"" +
                        std::string(256, 't') + "\"}]}"},
        DamagedCase{"SelectedOutOfRange",
                    "{\"selected\": 1, \"servers\": [{\"name\": \"a\", \"worldid\": 1}]}"},
        DamagedCase{"NameNotText", "{\"servers\": [{\"name\": 5, \"worldid\": 1}]}"},
        DamagedCase{"TooDeep", std::string(64, '[') + std::string(64, ']')},
        DamagedCase{"TooLarge",
                    "{\"servers\": [], \"text\": \"" + std::string(1 << 20, 'x') + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged file as the player is told of it: where the JSON text breaks, in the client's
// language, or that the content does not fit; the parser's English stays in `why`, on one line.
TEST(ServerFile, FaultsAreToldToThePlayerWithoutTheParsersWords) {
    const struct {
        const char* name;
        std::string text;
        std::int32_t line, column;
        const char16_t* player;
    } kCases[] = {
        {"cut short", "{\"servers\": [{\"name\": \"North\"", 1, 30,
         u"第 1 行第 30 列不是正确的 JSON"},
        {"a stray comma on line 3", "{\n  \"servers\": [\n    {\"name\": \"a\",, \"worldid\": 1}\n]}",
         3, 18, u"第 3 行第 18 列不是正确的 JSON"},
        {"behind a byte-order mark", "\xEF\xBB\xBF{\"servers\" 1}", 1, 12,
         u"第 1 行第 12 列不是正确的 JSON"},
        // Columns in characters, as an editor shows them, not in bytes of UTF-8.
        {"after Chinese names", "{\"servers\": [{\"name\": \"北方一区\",, \"worldid\": 1}]}", 1,
         30, u"第 1 行第 30 列不是正确的 JSON"},
        {"after Chinese names on line 2",
         "\xEF\xBB\xBF{\r\n  \"servers\": [{\"name\": \"华东电信一区\", \"channel\": \"新\",, }]}", 2,
         49, u"第 2 行第 49 列不是正确的 JSON"},
        {"not a list", "{\"servers\": 3}", 0, 0, u"内容不符合服务器列表的格式"},
        {"too deep", std::string(64, '[') + std::string(64, ']'), 0, 0,
         u"内容不符合服务器列表的格式"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ServerList list;
        ServerFileFault fault;
        // The parse must fail and fill in `fault`, and the rest of each case reads only from that
        // fault.
        ASSERT_FALSE(ParseServerList(c.text, &list, &fault));
        EXPECT_EQ(fault.line, c.line) << fault.why;
        EXPECT_EQ(fault.column, c.column) << fault.why;
        // The player's text is built from the fault's position, or from its content kind, without
        // using `why`.
        const std::u16string player = ServerFileFaultForPlayer(fault);
        EXPECT_EQ(player, c.player);
        EXPECT_FALSE(fault.why.empty());
        // `why` holds the parser's own wording and must stay on one line.
        EXPECT_EQ(fault.why.find('\n'), std::string::npos) << fault.why;
    }
}

}  // namespace
