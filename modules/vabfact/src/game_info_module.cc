#include "game_info_module.h"

#include <json/json.h>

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

namespace {

struct ServerEntry {
    ServerRow row;
    std::int32_t productLine;
};

// Why a file is refused, for the one log line.
class CServerFileError {
public:
    explicit CServerFileError(std::string why) : m_why(std::move(why)) {}
    const std::string& Why() const { return m_why; }

private:
    std::string m_why;
};

bool CopyText(const Json::Value& v, char16_t* field, std::size_t count) {
    if (!v.isString()) return false;
    const auto text = plat::Utf8ToUtf16(v.asString());
    if (!text.ok() || text.value().size() >= count) return false;
    std::memset(field, 0, count * sizeof(char16_t));
    text.value().copy(field, text.value().size());
    return true;
}

std::int32_t IntOf(const Json::Value& object, const char* key, std::int32_t fallback,
                   std::int32_t low, std::int32_t high, bool required = false) {
    const Json::Value& v = object[key];
    if (v.isNull()) {
        if (required) throw CServerFileError(std::string("\"") + key + "\" is missing");
        return fallback;
    }
    if (!v.isInt() || v.asInt() < low || v.asInt() > high) {
        throw CServerFileError(std::string("\"") + key + "\" is not a number from " +
                               std::to_string(low) + " to " + std::to_string(high));
    }
    return v.asInt();
}

void TextOf(const Json::Value& object, const char* key, char16_t* field, std::size_t count,
            bool required = false) {
    const Json::Value& v = object[key];
    if (v.isNull()) {
        if (required) throw CServerFileError(std::string("\"") + key + "\" is missing");
        return;
    }
    if (!CopyText(v, field, count)) {
        throw CServerFileError(std::string("\"") + key + "\" is not a text of at most " +
                               std::to_string(count - 1) + " characters");
    }
}

constexpr std::int32_t kIntMin = INT32_MIN;
constexpr std::int32_t kIntMax = INT32_MAX;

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
        std::memset(static_cast<void*>(out), 0, sizeof(*out));
        out->count = static_cast<std::uint32_t>(m_servers.size());
        out->selected = m_nSelected;
        out->value = m_nValue;
        std::memcpy(out->text, m_szText, sizeof(out->text));
        for (std::size_t i = 0; i < m_servers.size(); ++i) out->rows[i] = m_servers[i].row;
        if (m_nSelected >= 0 && static_cast<std::size_t>(m_nSelected) < m_servers.size()) {
            static_assert(sizeof(out->selectedName) < sizeof(ServerRow::name));
            const char16_t* name = m_servers[static_cast<std::size_t>(m_nSelected)].row.name;
            std::size_t n = 0;
            while (name[n] != u'\0' && n + 1 < std::size(out->selectedName)) ++n;
            std::memcpy(out->selectedName, name, n * sizeof(char16_t));
        }
        return 1;
    }

    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}

    std::int32_t GetProductLine(std::int32_t serverId) override {
        VABEL_GUARDED_CALL(0);
        for (const ServerEntry& s : m_servers) {
            if (s.row.serverId == serverId) return s.productLine;
        }
        return 0;
    }

    void Reserved25() override {}
    void Reserved26() override {}
    void Reserved27() override {}
    void Reserved28() override {}

    std::int32_t GetIsp() override { return m_nIsp; }

    std::int32_t SelectServer(std::int32_t index) override {
        VABEL_GUARDED_CALL(0);
        if (index < 0 || static_cast<std::size_t>(index) >= m_servers.size()) return 0;
        m_nSelected = index;
        return 1;
    }

    std::int32_t Uninitialize() override {
        m_pApp = nullptr;
        return 0;
    }

private:
    void LoadServerList() {
        m_servers.clear();
        m_nSelected = -1;
        m_nIsp = 0;
        m_nValue = 0;
        std::memset(m_szText, 0, sizeof(m_szText));
        char16_t path[520] = {};
        if (ScalePath2AbsolutePath(kServerListFile, path, 520) == 0 || !plat::FileExists(path)) {
            return;
        }
        std::string bytes;
        if (!plat::ReadWholeFile(path, &bytes, kServerFileMaxBytes)) {
            Refuse(path, "it cannot be read (missing rights, or larger than 1 MiB)");
            return;
        }
        if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = 16;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value doc;
        std::string errors;
        try {
            // JsonCpp throws for a tree deeper than the stack limit.
            if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &doc, &errors)) {
                Refuse(path, "it is not JSON: " + errors);
                return;
            }
            Parse(doc);
        } catch (const CServerFileError& e) {
            m_servers.clear();
            m_nSelected = -1;
            m_nIsp = 0;
            m_nValue = 0;
            std::memset(m_szText, 0, sizeof(m_szText));
            Refuse(path, e.Why());
        } catch (const std::exception& e) {  // JsonCpp's own errors
            m_servers.clear();
            m_nSelected = -1;
            m_nIsp = 0;
            m_nValue = 0;
            std::memset(m_szText, 0, sizeof(m_szText));
            Refuse(path, std::string("it is not usable JSON: ") + e.what());
        }
    }

    void Parse(const Json::Value& doc) {
        if (!doc.isObject()) throw CServerFileError("the top level is not an object");
        const Json::Value& servers = doc["servers"];
        if (!servers.isArray()) throw CServerFileError("\"servers\" is not a list");
        if (servers.size() > static_cast<Json::ArrayIndex>(kMaxServers)) {
            throw CServerFileError("more than 128 servers");
        }
        m_nIsp = IntOf(doc, "isp", 0, kIntMin, kIntMax);
        m_nValue = IntOf(doc, "value", 0, kIntMin, kIntMax);
        TextOf(doc, "text", m_szText, std::size(m_szText));
        for (Json::ArrayIndex i = 0; i < servers.size(); ++i) {
            const Json::Value& s = servers[i];
            if (!s.isObject()) throw CServerFileError("server " + std::to_string(i) + " is not an object");
            auto entry = std::make_unique<ServerEntry>();
            std::memset(static_cast<void*>(entry.get()), 0, sizeof(ServerEntry));
            try {
                TextOf(s, "name", entry->row.name, std::size(entry->row.name), true);
                TextOf(s, "address", entry->row.address, std::size(entry->row.address));
                TextOf(s, "channel", entry->row.channel, std::size(entry->row.channel));
                entry->row.port = IntOf(s, "port", 0, 0, 65535);
                entry->row.serverId = IntOf(s, "worldid", 0, kIntMin, kIntMax, true);
                entry->row.attribute = IntOf(s, "attribute", 0, kIntMin, kIntMax);
                entry->productLine = IntOf(s, "productline", 0, 0, kIntMax);
                const Json::Value& text = s["text"];
                if (!text.isNull()) {
                    const char* const why =
                        "\"text\" is not a text of at most 255 bytes in the ANSI code page";
                    if (!text.isString()) throw CServerFileError(why);
                    const auto ansi = plat::Utf8ToAnsi(text.asString());
                    if (!ansi.ok() || ansi.value().size() >= sizeof(entry->row.text)) {
                        throw CServerFileError(why);
                    }
                    std::memcpy(entry->row.text, ansi.value().data(), ansi.value().size());
                }
            } catch (const CServerFileError& e) {
                throw CServerFileError("server " + std::to_string(i) + ": " + e.Why());
            }
            m_servers.push_back(*entry);
        }
        m_nSelected = IntOf(doc, "selected", -1, -1, static_cast<std::int32_t>(m_servers.size()) - 1);
    }

    static void Refuse(const char16_t* path, const std::string& why) {
        plat::OutputDebugString(
            u"VabFact[Error]: damaged server list " + std::u16string(path) + u": " +
            plat::Utf8ToUtf16(why, plat::ConvertMode::kSubstitute).value() +
            u"; no server is listed\n");
    }

    IApplication* m_pApp = nullptr;
    std::vector<ServerEntry> m_servers;
    std::int32_t m_nSelected = -1;
    std::int32_t m_nIsp = 0;
    std::int32_t m_nValue = 0;
    char16_t m_szText[256] = {};
};

}  // namespace

IComponent* CreateGameInfoModule() {
    return CreateComponentInstance<CGameInfoModule>();
}
