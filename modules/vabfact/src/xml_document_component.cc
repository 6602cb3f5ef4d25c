// The XML document component 1121 over the module's strict reader, and its control interface.

#include "xml_document_component.h"

#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "framework/module_path.h"
#include "framework/observation_log.h"
#include "framework/registry.h"
#include "framework/xml_document.h"
#include "plat/file.h"
#include "plat/ids.h"
#include "vabfact/xml.h"
#include "xml_reader.h"

namespace {

// Holds state shared by every document instance: the observation log, the live-instance count and
// the count of forced load failures. The instance is built by placement new into static storage
// and is never destroyed, so OnXmlModuleUnload frees the log explicitly.
class CXmlRegistry {
public:
    static CXmlRegistry& Instance() {
        alignas(CXmlRegistry) static unsigned char storage[sizeof(CXmlRegistry)];
        static CXmlRegistry* const instance = new (storage) CXmlRegistry();
        return *instance;
    }

    // The observation is zero-filled first, so the path copy, cut at kXmlPathCapacity - 1
    // characters, always leaves a terminating zero.
    void Record(VabFactXmlEvent event, const IComponent* component, const char16_t* path,
                std::int32_t result) {
        VabFactXmlObservation o;
        std::memset(&o, 0, sizeof(o));
        o.event = event;
        o.result = result;
        o.threadId = plat::GetCurrentThreadId();
        o.component = reinterpret_cast<std::uintptr_t>(component);
        if (path != nullptr) {
            for (int i = 0; i < kXmlPathCapacity - 1 && path[i] != u'\0'; ++i) o.path[i] = path[i];
        }
        m_log.Push(o);
    }

    // Takes one unit of the budget set by FailLoads. The compare-exchange loop reloads `left` when
    // it loses a race, so concurrent loads take distinct units and the count never goes below
    // zero. With a budget of 2, the first two calls return true and the third returns false.
    bool TakeFailure() {
        std::int32_t left = m_failures.load();
        while (left > 0) {
            if (m_failures.compare_exchange_weak(left, left - 1)) return true;
        }
        return false;
    }

    TObservationLog<VabFactXmlObservation> m_log{static_cast<std::size_t>(kXmlLogCapacity)};
    std::atomic<std::int32_t> m_live{0};
    std::atomic<std::int32_t> m_failures{0};

private:
    CXmlRegistry() = default;
};

// Copies text into out[count] whole; 0 with out emptied when it does not fit.
std::int32_t CopyWhole(std::u16string_view text, char16_t* out, std::int32_t count) {
    if (out == nullptr || count <= 0) return 0;
    // The terminator needs one more slot than the text has characters. With count 5, a 4-character
    // text fits, but a 5-character text returns 0 and an empty out.
    if (text.size() >= static_cast<std::size_t>(count)) {
        out[0] = u'\0';
        return 0;
    }
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = u'\0';
    return 1;
}

// Acts as a cursor over one parsed tree. m_path is the stack of entered elements, and m_found is
// the index of the current match within the level that Level() returns.
class CXmlDocument final : public TComponentImpl<IXmlDocument, CID_XML_DOCUMENT> {
public:
    // m_bCounted starts true, so the live count added here is taken back exactly once by
    // Uninitialize.
    CXmlDocument() {
        CXmlRegistry::Instance().m_live.fetch_add(1);
        CXmlRegistry::Instance().Record(kXmlCreated, this, nullptr, 1);
    }
    // The qualified call skips virtual dispatch. Because of m_bCounted, an earlier explicit
    // Uninitialize does not decrement the count twice.
    ~CXmlDocument() override { CXmlDocument::Uninitialize(); }

    std::int32_t Reserved8() override { return 0; }
    std::int32_t Reserved10() override { return 0; }
    std::int32_t Reserved11() override { return 0; }
    std::int32_t Reserved13() override { return 0; }
    std::int32_t Reserved16() override { return 0; }
    std::int32_t Reserved18() override { return 0; }
    std::int32_t Reserved19() override { return 0; }
    std::int32_t Reserved20() override { return 0; }
    std::int32_t Reserved22() override { return 0; }
    std::int32_t Reserved23() override { return 0; }

    // The old tree and the position are cleared before parsing, so a failed load leaves no
    // document. Every call is logged along with its result.
    std::int32_t Load(const char16_t* path) override {
        VABEL_GUARDED_CALL(0);
        m_document.reset();
        ResetPos();
        const std::int32_t result = Parse(path) ? 1 : 0;
        CXmlRegistry::Instance().Record(kXmlLoad, this, path, result);
        return result;
    }

    std::int32_t FindElem(const char16_t* name) override {
        VABEL_GUARDED_CALL(0);
        const LevelView level = Level();
        const std::u16string_view wanted = name != nullptr ? name : u"";
        // The search resumes after the last match, and a null or empty name matches any element.
        // For the level [a, b, a], FindElem("a") finds index 0, then 2, then returns 0 and leaves
        // m_found at 2.
        for (std::size_t i = m_found < 0 ? 0 : static_cast<std::size_t>(m_found) + 1;
             i < level.size(); ++i) {
            if (wanted.empty() || level[i]->name == wanted) {
                m_found = static_cast<std::int32_t>(i);
                return 1;
            }
        }
        return 0;
    }

    std::int32_t IntoElem() override {
        VABEL_GUARDED_CALL(0);
        const xml::Element* found = Found();
        if (found == nullptr) return 0;
        // The entered element's index is saved so that OutOfElem can restore m_found. The new
        // level starts with nothing found.
        m_path.emplace_back(found, m_found);
        m_found = -1;
        return 1;
    }

    std::int32_t OutOfElem() override {
        VABEL_GUARDED_CALL(0);
        if (m_path.empty()) return 0;
        // Restoring the saved index makes the element just left the found one again.
        m_found = m_path.back().second;
        m_path.pop_back();
        return 1;
    }

    void ResetPos() override {
        m_path.clear();
        m_found = -1;
    }

    std::int32_t GetData(char16_t* out, std::int32_t count) override {
        VABEL_GUARDED_CALL(0);
        const xml::Element* found = Found();
        if (found == nullptr) {
            // With no current element, out is emptied and the call returns 0.
            CopyWhole(u"", out, count);
            return 0;
        }
        return CopyWhole(found->text, out, count);
    }

    std::int32_t GetAttrib(const char16_t* name, char16_t* out, std::int32_t count) override {
        VABEL_GUARDED_CALL(0);
        const xml::Element* found = Found();
        // A missing element, null name or absent attribute all take the empty-output path below.
        const std::u16string* value =
            found != nullptr && name != nullptr ? found->Attribute(name) : nullptr;
        if (value == nullptr) {
            CopyWhole(u"", out, count);
            return 0;
        }
        return CopyWhole(*value, out, count);
    }

    std::int32_t Uninitialize() override {
        // The flag makes repeated calls, and the destructor's call, touch the counter only once.
        if (m_bCounted) {
            m_bCounted = false;
            CXmlRegistry::Instance().m_live.fetch_sub(1);
            CXmlRegistry::Instance().Record(kXmlReleased, this, nullptr, 1);
        }
        return 0;
    }

private:
    bool Parse(const char16_t* path) {
        // Path checks come before TakeFailure, so an empty or overlong path does not use up a
        // forced failure.
        if (path == nullptr || path[0] == u'\0') return false;
        char16_t absolute[520] = {};
        if (ScalePath2AbsolutePath(path, absolute, 520) == 0) {
            DebugPrint(u"VabFact[Error]: the XML file name %s is too long\n", path);
            return false;
        }
        if (CXmlRegistry::Instance().TakeFailure()) return false;
        std::string bytes;
        if (!plat::ReadWholeFile(absolute, &bytes,
                                 static_cast<std::uint64_t>(xml::kMaxDocumentBytes))) {
            DebugPrint(u"VabFact[Error]: cannot read the XML file %s\n", absolute);
            return false;
        }
        std::string error;
        std::optional<xml::Document> document = xml::Parse(bytes, &error);
        if (!document.has_value()) {
            // Parser messages are ASCII literals plus a line number, so widening each byte keeps
            // them intact.
            const std::u16string why(error.begin(), error.end());  // ASCII
            DebugPrint(u"VabFact[Error]: %s is not well-formed XML: %s\n", absolute, why.c_str());
            return false;
        }
        // The tree is replaced only after a successful parse.
        m_document = std::move(*document);
        return true;
    }

    // The elements of the current level: the root alone at the top.
    using LevelView = std::span<const std::unique_ptr<xml::Element>>;
    LevelView Level() const {
        // Without a document the level is empty. At the top, the level is a one-element span over
        // the root.
        if (!m_document.has_value() || m_document->root == nullptr) return {};
        if (m_path.empty()) return LevelView(&m_document->root, 1);
        return LevelView(m_path.back().first->children);
    }

    const xml::Element* Found() const {
        const LevelView level = Level();
        // Returns null when nothing is found (-1) or the index falls outside the current level.
        if (m_found < 0 || static_cast<std::size_t>(m_found) >= level.size()) return nullptr;
        return level[static_cast<std::size_t>(m_found)].get();
    }

    std::optional<xml::Document> m_document;
    // The entered elements, each with its index in its own level.
    std::vector<std::pair<const xml::Element*, std::int32_t>> m_path;
    std::int32_t m_found = -1;
    bool m_bCounted = true;
};

// Exposes the shared registry: it reads and clears the observation log, reads the live count, and
// sets how many coming loads fail after their path checks.
class CXmlControl final : public IVabFactXmlControl {
public:
    std::int32_t GetObservationCount() override { return CXmlRegistry::Instance().m_log.Count(); }
    std::int32_t GetObservation(std::int32_t index, VabFactXmlObservation* out) override {
        return CXmlRegistry::Instance().m_log.Get(index, out);
    }
    void ClearObservations() override { CXmlRegistry::Instance().m_log.Clear(); }
    std::int32_t GetLiveCount() override { return CXmlRegistry::Instance().m_live.load(); }
    void FailLoads(std::int32_t times) override {
        // A negative count is stored as 0, and the store replaces any budget still left.
        CXmlRegistry::Instance().m_failures.store(times > 0 ? times : 0);
    }
};

CXmlControl g_xmlControl;

// Runs when the module unloads, because the registry itself is never destroyed.
__attribute__((destructor)) void OnXmlModuleUnload() {
    CXmlRegistry::Instance().m_log.Free();
}

}  // namespace

IComponent* CreateXmlDocumentComponent() {
    return CreateComponentInstance<CXmlDocument>();
}

VABEL_EXPORT IVabFactXmlControl* VabFactXmlControl() {
    return &g_xmlControl;
}
