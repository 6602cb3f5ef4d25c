// The reader's object is loaded from memory at the first read and dropped when the module is
// unloaded, so that a start that reads no server list, a file check's, never loads JsonCpp.
#include "server_list_read.h"

#include <cstddef>

#include "plat/debug.h"
#include "plat/module.h"
#include "server_list_object.h"
#include "server_list_reader.h"

namespace {

// Owns the reader's object for the module's lifetime. Once built, it either holds a usable reader
// or keeps the reason it has none.
class CReaderObject {
public:
    CReaderObject() {
        // The embedded object's length is the distance between its start and end symbols.
        const auto size =
            static_cast<std::size_t>(kdrm_server_list_object_end - kdrm_server_list_object);
        m_object = plat::LoadLibraryFromMemory(kdrm_server_list_object, size,
                                               u"kdrm-server-list.so");
        // The lookup is skipped when the load failed, so a null read covers both failures, which
        // are told apart below.
        plat::FARPROC read =
            m_object != nullptr ? plat::GetProcAddress(m_object, kServerListReaderName) : nullptr;
        if (m_object == nullptr) {
            m_why = "its reader cannot be loaded (" + plat::LastModuleLoadMessage() + ")";
        } else if (read == nullptr) {
            m_why = "its reader's object has no reader";
        } else {
            m_read = reinterpret_cast<ServerListReader>(read);
            return;
        }
        // Only the failure paths reach this line, since success returns before it.
        plat::OutputDebugString(("VabFact[Error]: server list: " + m_why + "\n").c_str());
    }
    ~CReaderObject() {
        if (m_object != nullptr) plat::FreeLibrary(m_object);
    }
    CReaderObject(const CReaderObject&) = delete;
    CReaderObject& operator=(const CReaderObject&) = delete;

    ServerListReader Read() const { return m_read; }
    const std::string& Why() const { return m_why; }

private:
    plat::HMODULE m_object = nullptr;
    ServerListReader m_read = nullptr;
    std::string m_why;
};

}  // namespace

bool ReadServerList(std::string bytes, ServerList* out, std::string* why) {
    // A function-local static, built on the first call and never retried. A failed load therefore
    // gives every later call the same reason.
    static const CReaderObject object;
    *out = ServerList();
    if (object.Read() == nullptr) {
        *why = object.Why();
        return false;
    }
    return object.Read()(&bytes, out, why);
}
