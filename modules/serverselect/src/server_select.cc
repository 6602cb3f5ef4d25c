// The server-selection step (component 0x2000006): the game-information module's server list
// in "Dlg_ServerSelect.tpf"; the player picks a row of "List_Servers" and goes on, which
// hands the row to the game-information module (IGameInfoModule::SelectServer) so that its
// GetServerList carries the choice to the launch step, or goes back to the login step.
// Without a server list the window says so and going on is still allowed (the launch step
// then starts the configured game). A damaged list file is another matter: the game would
// start without its server and fail in ways that blame the game's files, so the window names
// the file and why it was refused, the refusal goes to the log, and only going back is allowed.

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "app/game_info.h"
#include "framework/component_impl.h"
#include "framework/factory_loader.h"
#include "framework/log_client.h"
#include "framework/module_path.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/path.h"
#include "server_list.h"
#include "steps/step_window.h"

namespace {

inline constexpr ComponentId CID_SERVER_SELECT = 0x2000006;
constexpr char16_t kLayoutFile[] = u"Dlg_ServerSelect.tpf";
constexpr char16_t kServerList[] = u"List_Servers";
constexpr char16_t kInfoText[] = u"Static_Info";
// The game-information module's list file, relative to the client directory.
constexpr char16_t kServerListFile[] = u"config\\servers.json";

struct ServerListFault {
    std::u16string log;     // for the log
    std::u16string player;  // for the window, in the client's language
    bool empty() const { return log.empty(); }
};

// Why the list file cannot be used, or nothing when it is missing (no list) or sound: the
// game-information module gives no rows for both, and says why only on the debug output.
ServerListFault FindServerListFault() {
    char16_t path[520] = {};
    if (ScalePath2AbsolutePath(kServerListFile, path, 520) == 0 || !plat::FileExists(path)) {
        return {};
    }
    std::string bytes;
    ServerFileFault fault;
    std::u16string player;
    ServerList list;
    if (!plat::ReadWholeFile(path, &bytes, kServerFileMaxBytes)) {
        fault.why = "it cannot be read (no read permission, or larger than 1 MiB)";
        player = u"无法读取";
    } else if (ParseServerList(std::move(bytes), &list, &fault)) {
        return {};
    } else {
        player = ServerFileFaultForPlayer(fault);
    }
    // The parser's own words go to the log only: the window speaks the client's language.
    const std::u16string reason =
        plat::Utf8ToUtf16(fault.why, plat::ConvertMode::kSubstitute).value();
    // The file as the user finds it: its path on the host, not in the platform's drive letters.
    std::string host;
    const std::u16string file =
        plat::WindowsPathToHost(path, &host)
            ? plat::Utf8ToUtf16(host, plat::ConvertMode::kSubstitute).value()
            : std::u16string(path);
    return {u"The server list " + file + u" is damaged: " + reason +
                u". No server can be chosen; repair or replace the file.",
            u"服务器列表 " + file + u" 已损坏（" + player +
                u"），无法选择服务器。请修复或替换该文件。"};
}

class CServerSelectUI final : public TStepWindow<CID_SERVER_SELECT> {
protected:
    const char16_t* LayoutFile() override { return kLayoutFile; }

    bool Prepare(IUIWindow* /*window*/) override {
        m_nCount = 0;
        IUIList* list = ControlOf<IUIList>(kServerList);
        IGameInfoModule* info = GameInfo();
        auto block = std::unique_ptr<ServerBlock>(new (std::nothrow) ServerBlock());
        if (list == nullptr || block == nullptr) return false;
        list->RemoveAllItems();
        if (info != nullptr && info->GetServerList(block.get()) != 0) {
            m_nCount = block->count <= static_cast<std::uint32_t>(kMaxServers)
                           ? static_cast<std::int32_t>(block->count)
                           : 0;
        }
        for (std::int32_t i = 0; i < m_nCount; ++i) {
            const ServerRow& row = block->rows[i];
            std::u16string text(row.name, Bounded(row.name, std::size(row.name)));
            if (row.channel[0] != u'\0') {
                text += u"  (";
                text.append(row.channel, Bounded(row.channel, std::size(row.channel)));
                text += u")";
            }
            list->SetItemData(list->AddItem(text.c_str()), row.serverId);
        }
        const std::int32_t chosen = block->selected >= 0 && block->selected < m_nCount
                                        ? block->selected
                                        : (m_nCount > 0 ? 0 : -1);
        if (chosen >= 0) list->SetCurSel(chosen);
        m_fault = m_nCount > 0 ? ServerListFault{} : FindServerListFault();
        if (!m_fault.empty()) {
            LogError(u"[ServerSelect][CServerSelectUI::Prepare]%s", m_fault.log.c_str());
            // The log client would keep its component for this module's life, past the
            // factory's: this module logs only here, so it gives the component back at once.
            if (ILogService* log = ExchangeLogService(nullptr)) {
                IComponentFactory* factory = GetComponentFactory();
                if (factory == nullptr || factory->ReleaseComponent(log) == 0) log->Release(0);
            }
        }
        if (IUIStatic* info_text = ControlOf<IUIStatic>(kInfoText)) {
            info_text->SetText(!m_fault.empty() ? m_fault.player.c_str()
                               : m_nCount > 0
                                   ? u"请选择服务器，然后点击“下一步”。"
                                   : u"没有服务器列表：游戏将按配置启动。");
            if (!m_fault.empty()) ShowFault(info_text);
        }
        return true;
    }

    // The reason is read in full: the text takes the empty list's place and wraps there, and
    // going on is not offered while no server can be chosen.
    void ShowFault(IUIStatic* text) {
        if (IUIControl* list = ControlOf<IUIControl>(kServerList)) {
            plat::RECT rows{}, info{};
            list->GetRect(&rows, UIR_LAYOUT);
            text->GetRect(&info, UIR_LAYOUT);
            list->Show(0);
            info.top = rows.top;
            text->SetRect(&info);
        }
        if (IUIControl* next = ControlOf<IUIControl>(kStepNextButton)) next->Enable(0);
    }

    // Going on needs a chosen row when there are rows, and a list file that is not damaged.
    bool Accept(std::int32_t input) override {
        if (input == kFlowInputForward && !m_fault.empty()) return false;
        if (input != kFlowInputForward || m_nCount == 0) return true;
        IUIList* list = ControlOf<IUIList>(kServerList);
        const std::int32_t row = list != nullptr ? list->GetCurSel() : -1;
        m_nChosen = row;
        return row >= 0 && row < m_nCount;
    }

    void OnEnded(std::int32_t input) override {
        if (input != kFlowInputForward || m_nCount == 0) return;
        if (IGameInfoModule* info = GameInfo()) info->SelectServer(m_nChosen);
    }

private:
    static std::size_t Bounded(const char16_t* text, std::size_t count) {
        std::size_t n = 0;
        while (n + 1 < count && text[n] != u'\0') ++n;
        return n;
    }

    IGameInfoModule* GameInfo() {
        IModule* module = nullptr;
        if (Host() == nullptr || Host()->GetModule(kModuleTypeGameInfo, &module) == 0) {
            return nullptr;
        }
        return static_cast<IGameInfoModule*>(module);
    }

    std::int32_t m_nCount = 0;
    std::int32_t m_nChosen = -1;
    ServerListFault m_fault;  // why the list file was refused; empty when it was not
};

constexpr ComponentClass kComponentClasses[] = {
    ComponentClassOf<CServerSelectUI>(CID_SERVER_SELECT),
};

__attribute__((constructor)) void OnModuleLoad() {
    RegisterComponentClasses(kComponentClasses, std::size(kComponentClasses));
    ModuleProcessAttach(plat::GetModuleFromAddress(reinterpret_cast<const void*>(&OnModuleLoad)));
}

__attribute__((destructor)) void OnModuleUnload() {
    ModuleProcessDetach();
}

}  // namespace
