// The web browser module through its exports, as the factory would reach it, against nginx on
// loopback. Landings arrive through this thread's message loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/control.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "framework/web_browser.h"
#include "message_pump.h"
#include "nginx_server.h"
#include "page_title.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/window.h"
#include "slot_of.h"
#include "temp_client.h"

namespace {

using kdrm_test::Pump;
using kdrm_test::PumpUntil;

plat::HMODULE Module() {
    static plat::HMODULE module = [] {
        std::u16string path;
        plat::HostPathToWindows(KDRM_BROWSER_PATH, &path);
        return plat::LoadLibrary(path.c_str());
    }();
    return module;
}

IWebBrowserControl* Control() {
    auto get = reinterpret_cast<PFN_WebBrowserControl>(
        plat::GetProcAddress(Module(), kWebBrowserControlExport));
    return get != nullptr ? get() : nullptr;
}

std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The window's side: each landing with the title read inside the event, as the login window
// reads it.
class RecordingEvents : public IWebBrowserEvents {
public:
    std::int32_t GetVersion() override { return 1; }
    void BeforeNavigate2(const char16_t*) override {}
    void NavigateError(const char16_t*) override {}
    void DocumentComplete(const char16_t*) override {}
    void OnNavigateComplete2(const char16_t* url) override {
        urls.emplace_back(url);
        char16_t title[64] = {};
        browser->GetTitle(title, 64);
        titles.emplace_back(title);
    }
    void TitleChange(const char16_t*) override {}

    IWebBrowser* browser = nullptr;
    std::vector<std::u16string> urls;
    std::vector<std::u16string> titles;
};

plat::LRESULT ParentProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM w, plat::LPARAM l) {
    return plat::DefWindowProc(hwnd, message, w, l);
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << plat::LastModuleLoadMessage();
        ASSERT_NE(Control(), nullptr);
        Control()->Reset();
        live_ = Control()->GetLiveCount();
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &ParentProc;
        wc.lpszClassName = u"KdrmBrowserTestParent";
        plat::RegisterClass(&wc);
        parent_ = plat::CreateWindowEx(0, u"KdrmBrowserTestParent", u"", 0, 0, 0, 0, 0,
                                       plat::HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, 0);
        browser_ = NewBrowser();
        ASSERT_NE(browser_, nullptr);
        events_.browser = browser_;
        EventSourceOf(browser_)->Advise(&events_, 0);
        ASSERT_EQ(browser_->CreateStyleWebBrowser(parent_, 0, 0, 0, 0, kWebBrowserChildStyle, 0, 0),
                  1);
    }
    void TearDown() override {
        if (browser_ != nullptr) {
            EventSourceOf(browser_)->Unadvise(&events_);
            browser_->Release(0);
        }
        Pump();
        EXPECT_EQ(Control()->GetLiveCount(), live_) << "a browser component was left";
        Control()->Reset();
        if (parent_ != 0) plat::DestroyWindow(parent_);
    }

    IWebBrowser* NewBrowser() {
        auto create = reinterpret_cast<PFN_CreateComponent>(
            plat::GetProcAddress(Module(), "CreateComponent"));
        IComponent* c = create != nullptr ? create(CID_WEB_BROWSER, 0) : nullptr;
        return static_cast<IWebBrowser*>(c);
    }

    // nginx over a root with `files` (path, content), and `redirects` (path, target).
    void Serve(const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::pair<std::string, std::string>>& redirects = {}) {
        ASSERT_TRUE(kdrm_test::NginxAvailable());
        ASSERT_TRUE(temp_.ok());
        const std::string root = temp_.Host("root");
        for (const auto& [path, content] : files) {
            const std::string host = root + "/" + path;
            std::filesystem::create_directories(std::filesystem::path(host).parent_path());
            std::ofstream(host, std::ios::binary) << content;
        }
        std::filesystem::create_directories(root);
        for (const auto& [path, target] : redirects) ASSERT_TRUE(nginx_.AddRedirect(path, target));
        std::string error;
        ASSERT_TRUE(nginx_.Start(temp_.Host("nginx"), root, &error)) << error;
    }

    std::u16string Url(const std::string& path) { return U16(nginx_.BaseUrl() + path); }

    // Waits until the navigation lands or is counted as failed.
    void WaitForEnd(int failedBefore) {
        ASSERT_TRUE(PumpUntil([&] {
            return !events_.urls.empty() || Control()->GetFailedCount() > failedBefore;
        }));
        Pump();
    }

    std::int32_t live_ = 0;
    plat::HWND parent_ = 0;
    IWebBrowser* browser_ = nullptr;
    RecordingEvents events_;
    kdrm_test::TempFolder temp_{"kdrm-browser"};
    kdrm_test::NginxServer nginx_;
};

TEST(BrowserSlots, OperationsSitWhereTheLoginWindowCallsThem) {
    EXPECT_EQ(SlotOf(&IWebBrowser::CreateStyleWebBrowser), kWebBrowserSlotCreate);
    EXPECT_EQ(SlotOf(&IWebBrowser::Navigate), kWebBrowserSlotNavigate);
    EXPECT_EQ(SlotOf(&IWebBrowser::GetTitle), kWebBrowserSlotTitle);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::OnNavigateComplete2),
              kWebBrowserEventsSlotNavigateComplete);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::TitleChange), 5);
}

TEST(PageTitle, IsTheFirstTitleElementDecodedAndTrimmed) {
    const struct {
        const char* html;
        std::u16string title;
    } kCases[] = {
        {"<html><head><title>Hello</title></head></html>", u"Hello"},
        {"<TITLE lang=en>\n  not   close \r\n</TITLE>", u"not close"},
        {"<title>a &amp; b &lt;c&gt; &#65;&#x42; &bogus;</title>", u"a & b <c> AB &bogus;"},
        {"<title>\xE5\xB9\xBF\xE5\x91\x8A</title>", u"广告"},
        {"<title>\xFF ok</title>", u"\uFFFD ok"},
        {"<titles>x</titles>", u""},
        {"<p>no title</p>", u""},
        {"<title>unclosed", u"unclosed"},
        {"<title>&#0;&#xD800;</title>", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : kCases) EXPECT_EQ(ReadPageTitle(c.html), c.title) << c.html;
    EXPECT_EQ(ReadPageTitle("<title>" + std::string(5000, 'x') + "</title>").size(),
              kMaxPageTitle);
}

TEST_F(BrowserTest, APageLandsThroughTheLoopWithItsTitle) {
    Serve({{"ad/page.html", "<html><title>Advert</title></html>"}});
    ASSERT_EQ(browser_->Navigate(Url("ad/page.html?v=12").c_str()), 1);
    EXPECT_TRUE(events_.urls.empty()) << "a landing is delivered from the loop, never inside";
    WaitForEnd(0);
    ASSERT_EQ(events_.urls.size(), 1u);
    EXPECT_EQ(events_.urls[0], Url("ad/page.html?v=12"));
    EXPECT_EQ(events_.titles[0], u"Advert");
    char16_t cut[4] = {};
    EXPECT_EQ(browser_->GetTitle(cut, 4), 3);
    EXPECT_EQ(std::u16string(cut), u"Adv");
}

TEST_F(BrowserTest, RedirectsAreFollowedToTheLandingPageOnly) {
    Serve({{"ad/done.html", "<title>done</title>"}},
          {{"/ad/start", "/ad/hop"}, {"/ad/hop", "/ad/done.html"}});
    ASSERT_EQ(browser_->Navigate(Url("ad/start").c_str()), 1);
    WaitForEnd(0);
    ASSERT_EQ(events_.urls.size(), 1u);
    EXPECT_EQ(events_.urls[0], Url("ad/done.html"));
    EXPECT_EQ(events_.titles[0], u"done");
}

TEST_F(BrowserTest, MoreThanFiveRedirectsOrALeapOffTheWebEndWithoutALanding) {
    std::vector<std::pair<std::string, std::string>> chain;
    for (int i = 0; i < 6; ++i) {
        chain.emplace_back("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
    }
    chain.emplace_back("/off", "ftp://127.0.0.1/x");
    Serve({{"r6", "<title>six</title>"}, {"r5", "<title>five</title>"}}, chain);
    // Five redirects land.
    ASSERT_EQ(browser_->Navigate(Url("r1").c_str()), 1);
    WaitForEnd(0);
    ASSERT_EQ(events_.urls.size(), 1u);
    EXPECT_EQ(events_.titles[0], u"six");
    // Six do not.
    events_.urls.clear();
    ASSERT_EQ(browser_->Navigate(Url("r0").c_str()), 1);
    WaitForEnd(0);
    EXPECT_TRUE(events_.urls.empty());
    EXPECT_EQ(Control()->GetFailedCount(), 1);
    ASSERT_EQ(browser_->Navigate(Url("off").c_str()), 1);
    WaitForEnd(1);
    EXPECT_TRUE(events_.urls.empty());
    EXPECT_EQ(Control()->GetFailedCount(), 2);
}

TEST_F(BrowserTest, PagesPastTheBoundsOfSizeOrTimeEndWithoutALanding) {
    Control()->SetLimits(64 * 1024, 300);
    const std::string big = "<title>big</title>" + std::string(100 * 1024, 'x');
    Serve({{"big.html", big}, {"slow/page.html", big}, {"small.html", "<title>s</title>"}});
    ASSERT_EQ(browser_->Navigate(Url("big.html").c_str()), 1);
    WaitForEnd(0);
    EXPECT_EQ(Control()->GetFailedCount(), 1);
    Control()->SetLimits(1 << 20, 0);
    ASSERT_EQ(browser_->Navigate(Url("slow/page.html").c_str()), 1);
    WaitForEnd(1);
    EXPECT_EQ(Control()->GetFailedCount(), 2);
    EXPECT_TRUE(events_.urls.empty());
    ASSERT_EQ(browser_->Navigate(Url("small.html").c_str()), 1);
    WaitForEnd(2);
    EXPECT_EQ(events_.titles, std::vector<std::u16string>{u"s"});
}

TEST_F(BrowserTest, AddressesOtherThanHttpAreRefusedAtOnce) {
    for (const char16_t* url : {u"file:///etc/passwd", u"ftp://127.0.0.1/", u"javascript:x",
                                u"http://", u"http://bad host/", u""}) {
        EXPECT_EQ(browser_->Navigate(url), 0) << std::string(url, url + 3);
    }
    EXPECT_EQ(Control()->GetFailedCount(), 6);
    IWebBrowser* uncreated = NewBrowser();
    ASSERT_NE(uncreated, nullptr);
    EXPECT_EQ(uncreated->Navigate(u"http://127.0.0.1/"), 0) << "a browser not created";
    EXPECT_EQ(uncreated->CreateStyleWebBrowser(0, 0, 0, 0, 0, kWebBrowserChildStyle, 0, 0), 0);
    uncreated->Release(0);
}

TEST_F(BrowserTest, ScriptedNavigationsAreRecordedAndLandThroughTheLoop) {
    Control()->SetScripted(1);
    ASSERT_EQ(browser_->Navigate(u"http://ads.example/page?id=1"), 1);
    EXPECT_EQ(Control()->GetNavigationCount(), 1);
    char16_t last[64] = {};
    Control()->GetLastNavigation(last, 64);
    EXPECT_EQ(std::u16string(last), u"http://ads.example/page?id=1");
    ASSERT_EQ(Control()->CompleteNavigation(u"http://ads.example/ok", u"not close"), 1);
    EXPECT_TRUE(events_.urls.empty());
    ASSERT_TRUE(PumpUntil([&] { return !events_.urls.empty(); }));
    EXPECT_EQ(events_.urls[0], u"http://ads.example/ok");
    EXPECT_EQ(events_.titles[0], u"not close");
    // A landing queued before the next navigation is stale once it starts.
    ASSERT_EQ(Control()->CompleteNavigation(u"http://ads.example/old", u"old"), 1);
    ASSERT_EQ(browser_->Navigate(u"http://ads.example/next"), 1);
    Pump();
    EXPECT_EQ(events_.urls.size(), 1u);
}

TEST_F(BrowserTest, ReleasingTheBrowserEndsARunningNavigation) {
    Control()->SetLimits(1 << 20, 20000);
    Serve({{"slow/page.html", std::string(1 << 19, 'x')}});
    ASSERT_EQ(browser_->Navigate(Url("slow/page.html").c_str()), 1);
    EventSourceOf(browser_)->Unadvise(&events_);
    browser_->Release(0);
    browser_ = nullptr;
    Pump();
    EXPECT_TRUE(events_.urls.empty());
    EXPECT_EQ(Control()->CompleteNavigation(u"http://x/", u""), 0) << "no browser is left";
}

}  // namespace
