// A download engine (component 1014) for tests of the update core: a real component of the
// test program, created through the factory, that writes every call it receives into one
// list (kept after the engine is gone) and lets the test answer Start as it likes. A test
// injects any callback with any record through the advised sink, directly (Sink()) or as the
// engine would raise it, inside the engine's own call guard (Raise).
//
// Register it in the test program (ComponentClassOf<FakeDownloadEngine>(CID_DOWNLOAD_ENGINE))
// and build the program with exported symbols, so that the factory serves it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/event_source.h"
#include "update/download_engine.h"

namespace kdrm_test {

class FakeDownloadEngine final
    : public TEventSource<IDownloadEngine, IDownloadEngineEventSink, CID_DOWNLOAD_ENGINE> {
public:
    // What the next engines answer.
    struct Script {
        std::int32_t startResult = 1;
        std::int32_t refusedBranch = 0;
        std::int32_t refusedCode = 0;
        std::u16string taskName = u"task";
        std::u16string statusText;
        std::u16string resultText;
        std::u16string versionText = u"1.0.0";
        DownloadFailureInfo failure{};
    };

    FakeDownloadEngine() {
        Current() = this;
        Calls().push_back("create");
    }
    ~FakeDownloadEngine() override {
        if (Current() == this) Current() = nullptr;
    }

    // The live engine (null when none), every call of every engine, the script.
    static FakeDownloadEngine*& Current() {
        static FakeDownloadEngine* current = nullptr;
        return current;
    }
    static std::vector<std::string>& Calls() {
        static std::vector<std::string> calls;
        return calls;
    }
    static Script& Answers() {
        static Script script;
        return script;
    }
    static void Reset() {
        Calls().clear();
        Answers() = Script{};
    }

    // The sink the core advised (null when none).
    IDownloadEngineEventSink* Sink() const { return m_pSink; }

    // Raises a callback as the engine does: inside its own guard, so that a core releasing
    // the engine from its handler finds it standing until the handler returns.
    template <class R, class... Params, class... Args>
    void Raise(R (IDownloadEngineEventSink::*operation)(Params...), Args&&... args) {
        Fire(operation, std::forward<Args>(args)...);
    }

    // ---- IEventSource ---------------------------------------------------------------------
    void Advise(ISink* sink, std::int32_t cookie) override {
        Calls().push_back("advise");
        // The base removes a sink already held through Unadvise first: not a call to log.
        m_bAdvising = true;
        CEventSourceBase::Advise(sink, cookie);
        m_bAdvising = false;
        m_pSink = static_cast<IDownloadEngineEventSink*>(sink);
    }
    std::int32_t Unadvise(ISink* sink) override {
        if (m_bAdvising) return CEventSourceBase::Unadvise(sink);
        Calls().push_back("unadvise");
        if (static_cast<ISink*>(m_pSink) == sink) m_pSink = nullptr;
        return CEventSourceBase::Unadvise(sink);
    }

    // ---- IDownloadEngine ------------------------------------------------------------------
    std::int32_t Start(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4,
                       std::int32_t v5, std::int32_t v6, UpdateStartResult* out) override {
        Calls().push_back("start " + std::to_string(v1) + "," + std::to_string(v2) + "," +
                          std::to_string(v3) + "," + std::to_string(v4) + "," + std::to_string(v5) +
                          "," + std::to_string(v6));
        const Script& s = Answers();
        if (s.startResult == 0 && out != nullptr) {
            out->branchId = s.refusedBranch;
            out->errorCode = s.refusedCode;
        }
        return s.startResult;
    }
    void SetProxy(const ProxyInfo* proxy) override {
        std::string host;
        for (const char16_t* c = proxy->host; *c != u'\0'; ++c) host += static_cast<char>(*c);
        Calls().push_back("proxy " + std::to_string(proxy->type) + "," + host + ":" +
                          std::to_string(proxy->port));
    }
    void Reserved10() override {}
    void Command11() override { Calls().push_back("command11"); }
    void Command12(char16_t* buffer, std::int32_t count) override {
        Calls().push_back("command12 " + std::to_string(count));
        Copy(buffer, count, Answers().versionText);
    }
    void Command13() override { Calls().push_back("command13"); }
    void Reserved14() override {}
    void Reserved15() override {}
    void Reserved16() override {}
    void Reserved17() override {}
    void GetTaskName(char16_t* buffer, std::int32_t count) override {
        Calls().push_back("taskname");
        Copy(buffer, count, Answers().taskName);
    }
    void GetFailureInfo(DownloadFailureInfo* out) override {
        Calls().push_back("failureinfo");
        if (out != nullptr) *out = Answers().failure;
    }
    void SetHostWorkMode(std::int32_t mode) override {
        Calls().push_back("workmode " + std::to_string(mode));
    }
    const char16_t* GetStatusText() override {
        Calls().push_back("status");
        m_text = Answers().statusText;
        return m_text.c_str();
    }
    const char16_t* GetResultText() override {
        Calls().push_back("result");
        m_text = Answers().resultText;
        return m_text.c_str();
    }
    void ContinueVersionDownload() override { Calls().push_back("continue"); }

    std::int32_t Uninitialize() override {
        Calls().push_back("release");
        return 0;
    }

private:
    static void Copy(char16_t* buffer, std::int32_t count, const std::u16string& text) {
        if (buffer == nullptr || count <= 0) return;
        const std::size_t n =
            std::min<std::size_t>(text.size(), static_cast<std::size_t>(count) - 1);
        text.copy(buffer, n);
        buffer[n] = u'\0';
    }

    IDownloadEngineEventSink* m_pSink = nullptr;
    bool m_bAdvising = false;
    std::u16string m_text;
};

}  // namespace kdrm_test
