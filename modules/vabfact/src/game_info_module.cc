/*
 * Serves the game-information module: Initialize reads the server list file once into m_list
 * through ReadServerList, and every later query answers from that copy in memory. GetServerList
 * copies the list into a caller's server block and returns the selected world, GetProductLine and
 * GetIsp read stored values, and SelectServer changes which row GetServerList reports as selected.
 * A file that cannot be read or parsed produces one error line on the debugger output, and
 * Initialize still returns 1.
 */
#include "game_info_module.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/game_info.h"
#include "app/module_impl.h"
#include "framework/module_path.h"
#include "plat/codepage.h"
#include "plat/debug.h"
#include "plat/file.h"
#include "server_list_read.h"

namespace {

class CGameInfoModule final : public TModuleImpl<IGameInfoModule, CID_GAME_INFO_MODULE> {
public:
    std::int32_t GetModuleType() override { return kModuleTypeGameInfo; }

    // Keeps the host (a null one too) and reads the server list; always succeeds: a client
    // without servers still runs, the launch step then starts the configured game.
    std::int32_t Initialize(IApplication* app) override {
        VABEL_GUARDED_CALL(0);
        m_pApp = app;
        LoadServerList();
        return 1;
    }

    std::int32_t OnCommand(const void* /*packet*/, std::uint32_t /*size*/) override { return 0; }
    void Stop() override {}

    void Reserved16() override {}
    void Reserved17() override {}
    void Reserved18() override {}
    void Reserved19() override {}

    std::int32_t GetServerList(ServerBlock* out) override {
        VABEL_GUARDED_CALL(0);
        if (out == nullptr) return 0;
        // Zeroed first, so rows past count and the tail of selectedName are zero, which also
        // terminates the copied name.
        std::memset(static_cast<void*>(out), 0, sizeof(*out));
        out->count = static_cast<std::uint32_t>(m_list.servers.size());
        out->selected = m_list.selected;
        out->value = m_list.value;
        std::memcpy(out->text, m_list.text, sizeof(out->text));
        for (std::size_t i = 0; i < m_list.servers.size(); ++i)
            out->rows[i] = m_list.servers[i].row;
        // A selected value of -1, or one past the rows, fills no selected name and returns -1.
        if (m_list.selected >= 0 &&
            static_cast<std::size_t>(m_list.selected) < m_list.servers.size()) {
            static_assert(sizeof(out->selectedName) < sizeof(ServerRow::name));
            const char16_t* name =
                m_list.servers[static_cast<std::size_t>(m_list.selected)].row.name;
            std::size_t n = 0;
            while (name[n] != u'\0' && n + 1 < std::size(out->selectedName)) ++n;
            std::memcpy(out->selectedName, name, n * sizeof(char16_t));
            // The selected world; a world id of 0 or below would read as none.
            const std::int32_t world =
                m_list.servers[static_cast<std::size_t>(m_list.selected)].row.serverId;
            // Only a positive world id is returned; a selected row with world id 0 or below gives
            // -1.
            if (world > 0) return world;
        }
        return -1;
    }

    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}

    std::int32_t GetProductLine(std::int32_t serverId) override {
        VABEL_GUARDED_CALL(0);
        for (const ServerListEntry& s : m_list.servers) {
            if (s.row.serverId == serverId) return s.productLine;
        }
        return 0;
    }

    void Reserved25() override {}
    void Reserved26() override {}
    void Reserved27() override {}
    void Reserved28() override {}

    std::int32_t GetIsp() override { return m_list.isp; }

    std::int32_t SelectServer(std::int32_t index) override {
        VABEL_GUARDED_CALL(0);
        // An index outside the rows is refused with 0 and leaves the selection unchanged.
        if (index < 0 || static_cast<std::size_t>(index) >= m_list.servers.size()) return 0;
        m_list.selected = index;
        return 1;
    }

    std::int32_t Uninitialize() override {
        m_pApp = nullptr;
        return 0;
    }

private:
    void LoadServerList() {
        // Reset first so that a missing file, or a second Initialize, does not keep an earlier
        // list.
        m_list = ServerList();
        char16_t path[520] = {};
        // A path that cannot be resolved or a missing file is not an error: the list stays empty
        // and nothing is traced.
        if (ScalePath2AbsolutePath(kServerListFile, path, 520) == 0 || !plat::FileExists(path)) {
            return;
        }
        std::string bytes;
        std::string why;
        if (!plat::ReadWholeFile(path, &bytes, kServerFileMaxBytes)) {
            Refuse(path, "it cannot be read (missing rights, or larger than 1 MiB)");
        } else if (!ReadServerList(std::move(bytes), &m_list, &why)) {
            Refuse(path, why);
        }
    }

    static void Refuse(const char16_t* path, const std::string& why) {
        // The reason is converted from UTF-8 with substitution, so a malformed byte in it does not
        // stop the message.
        plat::OutputDebugString(u"VabFact[Error]: damaged server list " + std::u16string(path) +
                                u": " +
                                plat::Utf8ToUtf16(why, plat::ConvertMode::kSubstitute).value() +
                                u"; no server is listed\n");
    }

    IApplication* m_pApp = nullptr;
    ServerList m_list;
};

}  // namespace

IComponent* CreateGameInfoModule() {
    return CreateComponentInstance<CGameInfoModule>();
}
