// The web browser 383: fetches pages over HTTP(S) on a thread of its own per navigation and
// reports each page it lands on through the message loop of the thread that created it, by
// a hidden wake window made there. It shows nothing: what callers observe is the event, the
// address landed on and the page's title.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "browser/control.h"
#include "framework/config_access.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "framework/wake_window.h"
#include "framework/web_browser.h"
#include "host_lookup.h"
#include "page_fetch.h"
#include "page_title.h"
#include "plat/codepage.h"
#include "plat/message.h"
#include "plat/window.h"

namespace {

// The wake windows' message number, placed above WM_APP in the application's own range.
constexpr std::uint32_t kWakeMessage = plat::WM_APP + 0x383;
constexpr char16_t kSettingsSection[] = u"webbrowser";

class CWebBrowser;

// What every browser of the module shares: the live list, the test control's state.
class CRegistry {
public:
    // A function-local static, built on first use; C++ makes that first construction safe across
    // threads.
    static CRegistry& Instance() {
        static CRegistry registry;
        return registry;
    }

    std::mutex mutex;
    // Appended by each constructor and removed in Finish; CompleteNavigation walks it from the
    // newest end.
    std::vector<CWebBrowser*> live;  // oldest first
    // When set, Navigate still counts and checks the address but starts no fetch; landings then
    // come only from CompleteNavigation.
    bool scripted = false;
    std::int64_t maxBytes = 0;  // 0: the setting's
    std::int32_t timeoutMs = 0;
    std::int32_t navigations = 0;
    std::int32_t failed = 0;
    std::u16string lastNavigation;
    // Read once per Navigate and captured by its thread, so a later SetHostLookup affects only
    // later navigations.
    HostLookup* lookup = nullptr;  // null: the system's resolver
};

// A page reached, stamped with the browser's generation at the time the navigation started, so
// Dispatch can drop it once a later navigation replaces it.
struct Landing {
    std::uint64_t generation = 0;
    bool landed = false;
    std::u16string url;
    std::u16string title;
};

class CWebBrowser;
using WakeWindows = TWakeWindowClass<CWebBrowser, kWakeMessage>;
constinit WakeWindows g_wakeWindows{"KdrmWebBrowserEvents"};

// The page bounds in force: the control's when set, else the client's [webbrowser] settings
// "pagemaxbytes" and "pagetimeout", else the defaults.
PageLimits CurrentLimits() {
    PageLimits limits;
    std::int64_t maxBytes = 0;
    std::int32_t timeoutMs = 0;
    {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        maxBytes = r.maxBytes;
        timeoutMs = r.timeoutMs;
    }
    // The registry lock is released before the settings are read. Example: control maxBytes 5000
    // and timeout 0, with pagetimeout unset or 0, gives maxBytes 5000 and PageLimits' own default
    // time-out.
    if (maxBytes <= 0 || timeoutMs <= 0) {
        CCommonConfigRef config;
        if (GetCommonConfigStore() != nullptr) {
            if (maxBytes <= 0) {
                maxBytes = GetCommonConfigInt(kSettingsSection, u"pagemaxbytes", 0);
            }
            if (timeoutMs <= 0) timeoutMs = GetCommonConfigInt(kSettingsSection, u"pagetimeout", 0);
        }
    }
    if (maxBytes > 0) limits.maxBytes = static_cast<std::uint64_t>(maxBytes);
    if (timeoutMs > 0) limits.timeoutMs = timeoutMs;
    return limits;
}

class CWebBrowser final : public TEventSource<IWebBrowser, IWebBrowserEvents, CID_WEB_BROWSER> {
public:
    CWebBrowser() {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.push_back(this);
    }
    // Finish joins the navigation thread before the members it captures through this are
    // destroyed.
    ~CWebBrowser() override { Finish(); }

    void Reserved8() override {}
    void Reserved10() override {}
    void Reserved11() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
    void Reserved16() override {}
    void Reserved17() override {}

    std::int32_t CreateStyleWebBrowser(plat::HWND parent, std::int32_t, std::int32_t, std::int32_t,
                                       std::int32_t, std::uint32_t, std::int32_t,
                                       std::int32_t) override {
        VABEL_GUARDED_CALL(0);
        // The parent is only checked for being a live window; the wake window is hidden, and a
        // repeat call keeps the first one.
        if (parent == 0 || !plat::IsWindow(parent)) return 0;
        if (m_hWindow == 0) m_hWindow = g_wakeWindows.Create(this);
        return m_hWindow != 0 ? 1 : 0;
    }

    std::int32_t Navigate(const char16_t* url) override {
        VABEL_GUARDED_CALL(0);
        if (m_hWindow == 0 || url == nullptr) return 0;
        // Cancels and joins any earlier fetch before m_thread is reassigned. Assigning to a
        // joinable std::thread terminates the process. An invalid address still cancels the
        // previous page.
        StopNavigation();
        const std::u16string wide(url);
        bool scripted = false;
        HostLookup* lookup = nullptr;
        {
            CRegistry& r = CRegistry::Instance();
            std::lock_guard<std::mutex> lock(r.mutex);
            // Counted for every call that got this far, including addresses rejected just below.
            ++r.navigations;
            r.lastNavigation = wide;
            scripted = r.scripted;
            lookup = r.lookup != nullptr ? r.lookup : SystemHostLookup();
        }
        const auto utf8 = plat::Utf16ToUtf8(wide);
        if (!utf8.ok() || !IsWebPageAddress(utf8.value())) {
            CountFailure();
            return 0;
        }
        // Returns 1 with no thread; the landing is expected from CompleteNavigation.
        if (scripted) return 1;
        // Taken after StopNavigation's increment, so it equals m_generation until the next stop.
        const std::uint64_t generation = m_generation;
        // The old source already has stop requested, so each fetch needs a new one.
        m_stop = std::stop_source();
        m_thread = std::thread([this, generation, address = utf8.value(),
                                limits = CurrentLimits(), stop = m_stop.get_token(), lookup] {
            const PageResult page = FetchPage(address, limits, stop, lookup);
            Landing landing;
            landing.generation = generation;
            landing.landed = page.outcome == PageOutcome::kLanded;
            if (landing.landed) {
                landing.url = plat::Utf8ToUtf16(page.finalUrl, plat::ConvertMode::kSubstitute)
                                  .value_or(u"");
                landing.title = ReadPageTitle(page.body);
            } else if (page.outcome != PageOutcome::kCancelled) {
                CountFailure();
            }
            if (landing.landed) Queue(std::move(landing));
        });
        return 1;
    }

    std::int32_t GetTitle(char16_t* buffer, std::int32_t count) override {
        VABEL_GUARDED_CALL(0);
        if (buffer == nullptr || count <= 0) return 0;
        const auto n = static_cast<std::int32_t>(
            std::min<std::size_t>(m_title.size(), static_cast<std::size_t>(count - 1)));
        std::copy_n(m_title.data(), n, buffer);
        buffer[n] = u'\0';
        return n;
    }

    std::int32_t Uninitialize() override {
        // Finish is guarded by m_bFinished, so the destructor running later does nothing more.
        Finish();
        return 0;
    }

    // ---- from other threads -------------------------------------------------------------

    // The control's landing: true when this browser has a window to deliver it through.
    bool Script(const char16_t* url, const char16_t* title) {
        Landing landing;
        landing.landed = true;
        landing.url = url != nullptr ? url : u"";
        landing.title = title != nullptr ? title : u"";
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Finish clears m_hWindow under this same lock, so a finished browser refuses here and
            // the control moves on to an older one.
            if (m_hWindow == 0) return false;
            // The current generation makes the scripted landing count as the live navigation's.
            landing.generation = m_generation;
        }
        Queue(std::move(landing));
        return true;
    }

    // ---- on the creator's thread --------------------------------------------------------

    void Dispatch() {
        VABEL_GUARDED_CALL();
        for (;;) {
            Landing landing;
            {
                std::lock_guard<std::mutex> lock(m_queueMutex);
                // One landing is taken per locked pass and the lock is released before Fire. A
                // handler that calls Navigate can then take this mutex again and clear the queue.
                if (m_queue.empty()) return;
                landing = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // A landing of a navigation that a later one replaced is stale.
            if (landing.generation != m_generation || !landing.landed) continue;
            // Set before the event, so a handler calling GetTitle sees the new page's title.
            m_title = landing.title;
            Fire(&IWebBrowserEvents::OnNavigateComplete2, landing.url.c_str());
        }
    }

private:
    // Static and locked, since the navigation threads call it too.
    static void CountFailure() {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.failed;
    }

    void Queue(Landing landing) {
        plat::HWND window = 0;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_queue.push_back(std::move(landing));
            window = m_hWindow;
        }
        // The window is woken outside the lock. Once Finish has cleared the window, the landing
        // stays queued unseen.
        if (window != 0) WakeWindows::Wake(window);
    }

    // Ends the running navigation (its landing, if queued, is dropped as stale), at once also
    // while it waits for a name lookup.
    void StopNavigation() {
        // The stop is requested before the join, so the join waits only for the fetch to notice
        // it, not for the fetch to complete.
        m_stop.request_stop();
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Written under the lock that Script reads it under; only the creator's thread writes it.
        ++m_generation;
        m_queue.clear();
    }

    void Finish() {
        // Both Uninitialize and the destructor call this, so it must run once.
        if (m_bFinished) return;
        m_bFinished = true;
        // The thread is stopped first because it calls Queue, which reads m_hWindow.
        StopNavigation();
        {
            CRegistry& r = CRegistry::Instance();
            std::lock_guard<std::mutex> lock(r.mutex);
            // After removal, CompleteNavigation, which runs under this same registry lock, can no
            // longer reach this browser.
            r.live.erase(std::remove(r.live.begin(), r.live.end(), this), r.live.end());
        }
        plat::HWND window = 0;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            window = m_hWindow;
            m_hWindow = 0;
        }
        WakeWindows::Destroy(&window);
    }

    bool m_bFinished = false;
    plat::HWND m_hWindow = 0;
    std::thread m_thread;
    std::stop_source m_stop;
    std::mutex m_queueMutex;  // guards the queue, the generation's writes and the window
    std::deque<Landing> m_queue;
    std::uint64_t m_generation = 0;
    std::u16string m_title;
};

class CWebBrowserControl final : public IWebBrowserControl {
public:
    std::int32_t GetLiveCount() override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        return static_cast<std::int32_t>(r.live.size());
    }
    void SetScripted(std::int32_t scripted) override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.scripted = scripted != 0;
    }
    void SetLimits(std::int64_t maxBytes, std::int32_t timeoutMs) override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Non-positive values leave the current value in place; only Reset returns it to 0, which
        // means the settings.
        if (maxBytes > 0) r.maxBytes = maxBytes;
        if (timeoutMs > 0) r.timeoutMs = timeoutMs;
    }
    std::int32_t CompleteNavigation(const char16_t* url, const char16_t* title) override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Script takes each browser's queue mutex while this registry lock is held. No code in
        // this file takes them in the other order.
        for (auto it = r.live.rbegin(); it != r.live.rend(); ++it) {
            if ((*it)->Script(url, title)) return 1;
        }
        return 0;
    }
    std::int32_t GetNavigationCount() override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        return r.navigations;
    }
    std::int32_t GetLastNavigation(char16_t* buffer, std::int32_t count) override {
        if (buffer == nullptr || count <= 0) return 0;
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(
            r.lastNavigation.size(), static_cast<std::size_t>(count - 1)));
        std::copy_n(r.lastNavigation.data(), n, buffer);
        buffer[n] = u'\0';
        return n;
    }
    std::int32_t GetFailedCount() override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        return r.failed;
    }
    // The live list is left as it is; only the control's settings and counters go back to their
    // start values.
    void Reset() override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.scripted = false;
        r.maxBytes = 0;
        r.timeoutMs = 0;
        r.navigations = 0;
        r.failed = 0;
        r.lastNavigation.clear();
        r.lookup = nullptr;
    }
    void SetHostLookup(HostLookup* lookup) override {
        CRegistry& r = CRegistry::Instance();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.lookup = lookup;
    }
};

CWebBrowserControl g_control;

}  // namespace

IComponent* CreateWebBrowser() {
    return CreateComponentInstance<CWebBrowser>();
}

void ShutDownWebBrowserModule() {
    // The wake window class is unregistered before the host lookups are ended.
    g_wakeWindows.Unregister();
    // A lookup a stopped navigation gave up on is not waited for (it keeps the module mapped).
    EndHostLookupsAtUnload();
}

VABEL_EXPORT IWebBrowserControl* WebBrowserControl() {
    return &g_control;
}
