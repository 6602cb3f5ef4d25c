// The web browser module through its exports, as the factory would reach it, against nginx on
// loopback. Landings arrive through this thread's message loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "address_check.h"
#include "browser/control.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "framework/web_browser.h"
#include "message_pump.h"
#include "nginx_server.h"
#include "page_fetch.h"
#include "page_title.h"
#include "plat/module.h"
#include "plat/path.h"
#include "page_proxy.h"
#include "plat/window.h"
#include "proxy_servers.h"
#include "scripted_lookup.h"
#include "slot_of.h"
#include "temp_client.h"

namespace {

using browser_test::ScriptedLookup;
using kdrm_test::Pump;
using kdrm_test::PumpUntil;

// Loads the browser module once per process from KDRM_BROWSER_PATH, converted to the platform's
// path form. The function-local static runs the lambda only on the first call, so every test
// shares one handle, and a failed load is kept as null for all later calls.
plat::HMODULE Module() {
    static plat::HMODULE module = [] {
        std::u16string path;
        plat::HostPathToWindows(KDRM_BROWSER_PATH, &path);
        return plat::LoadLibrary(path.c_str());
    }();
    return module;
}

// Looks the control export up on each call and calls it, returning null when the export is not
// found. SetUp asserts it is non-null before any test uses it.
IWebBrowserControl* Control() {
    auto get = reinterpret_cast<PFN_WebBrowserControl>(
        plat::GetProcAddress(Module(), kWebBrowserControlExport));
    return get != nullptr ? get() : nullptr;
}

// Widens byte by byte, so only ASCII text comes out as the same characters; a multi-byte UTF-8
// sequence would become several code units. It is used for nginx URLs and paths, which are ASCII.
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
    // Records the URL first, then asks the browser for its title while the event is still running.
    // The zeroed 64-unit buffer leaves room for at most 63 characters plus the terminator, and
    // gives an empty title if GetTitle writes nothing.
    void OnNavigateComplete2(const char16_t* url) override {
        urls.emplace_back(url);
        char16_t title[64] = {};
        // Dereferences browser, so the fixture must set it before Advise lets any event arrive.
        browser->GetTitle(title, 64);
        titles.emplace_back(title);
    }
    void TitleChange(const char16_t*) override {}

    // Set by BrowserTest::SetUp right after the browser is created and before Advise.
    IWebBrowser* browser = nullptr;
    // Kept in step with titles: titles[i] is the title read during the landing at urls[i].
    std::vector<std::u16string> urls;
    std::vector<std::u16string> titles;
};

// Gives every message default handling; the window exists only as a parent for the browser's child
// window.
plat::LRESULT ParentProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM w, plat::LPARAM l) {
    return plat::DefWindowProc(hwnd, message, w, l);
}

// A server reached only through a second loopback address (127.0.0.2) on the port of the
// first: each request is answered with a page titled "internal", and counted.
class SecondAddressServer {
public:
    SecondAddressServer() = default;
    SecondAddressServer(const SecondAddressServer&) = delete;
    SecondAddressServer& operator=(const SecondAddressServer&) = delete;
    // Sets the stop flag before joining: the accept loop rechecks it at least every 50 ms through
    // its poll timeout, so the join ends. The listening descriptor is closed only after the thread
    // can no longer poll it, and even when Start failed after creating it.
    ~SecondAddressServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }

    // Listens on address:port; false when it cannot.
    bool Start(const char* address, int port) {
        // SOCK_CLOEXEC keeps the descriptor from being inherited across exec. m_fd is stored
        // before any check, so the destructor closes it even if bind or listen then fails.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // The checks short-circuit left to right: a failed socket call stops before bind is tried,
        // and bind runs only on an address inet_pton parsed.
        if (m_fd < 0 || inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_fd, 8) != 0) {
            return false;
        }
        // The thread captures this and reads members until m_stop is set, which is why the
        // destructor joins it before any member is destroyed.
        m_thread = std::thread([this] {
            // The body "<title>internal</title>" is 7 + 8 + 8 = 23 bytes, matching Content-Length:
            // 23; with Connection: close and the close after sending, a client sees the whole
            // answer and its end.
            static const std::string kAnswer =
                "HTTP/1.1 200 OK\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"
                "<title>internal</title>";
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                // A timeout or error just loops back to recheck m_stop, so shutdown waits at most
                // about 50 ms.
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                // Counted at accept, before any request byte is read, so Requests() is non-zero as
                // soon as anything connects, even without sending a request; the test relies on
                // that to show nothing reached this address.
                ++m_requests;
                pollfd q{c, POLLIN, 0};
                char request[1024];
                // Waits up to 5 seconds for request bytes and reads them once, at most 1024,
                // without parsing; an answer goes out only if something arrived. MSG_NOSIGNAL
                // keeps a client that already closed from raising SIGPIPE in the test process.
                if (::poll(&q, 1, 5000) > 0 && ::recv(c, request, sizeof request, 0) > 0) {
                    (void)::send(c, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
                }
                ::close(c);
            }
        });
        return true;
    }
    // An atomic load, since the count is raised on the server thread.
    int Requests() const { return m_requests.load(); }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

class BrowserTest : public ::testing::Test {
protected:
    // The order matters: Reset runs before the live count is read as the baseline TearDown
    // compares against, and events_.browser is set before Advise because OnNavigateComplete2 calls
    // GetTitle through it. The parent is a message-only window of zero size.
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << plat::LastModuleLoadMessage();
        ASSERT_NE(Control(), nullptr);
        // Tests compare GetFailedCount with small absolute numbers such as 1 and 2, counted from
        // this Reset.
        Control()->Reset();
        live_ = Control()->GetLiveCount();
        plat::WNDCLASS wc;
        wc.lpfnWndProc = &ParentProc;
        wc.lpszClassName = u"KdrmBrowserTestParent";
        plat::RegisterClass(&wc);
        parent_ = plat::CreateWindowEx(0, u"KdrmBrowserTestParent", u"", 0, 0, 0, 0, 0,
                                       plat::HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, 0);
        // CreateStyleWebBrowser returning 1 is success here; the browser has to be created this
        // way before Navigate can succeed, as AddressesOtherThanHttpAreRefusedAtOnce shows with a
        // browser left uncreated.
        browser_ = NewBrowser();
        ASSERT_NE(browser_, nullptr);
        events_.browser = browser_;
        EventSourceOf(browser_)->Advise(&events_, 0);
        ASSERT_EQ(browser_->CreateStyleWebBrowser(parent_, 0, 0, 0, 0, kWebBrowserChildStyle, 0, 0),
                  1);
    }
    // Unadvises before Release so no event reaches events_ after the browser is gone; a test that
    // releases the browser itself sets browser_ to null so this is skipped. Pump runs before the
    // count check so that work the release queued can finish first.
    void TearDown() override {
        if (browser_ != nullptr) {
            EventSourceOf(browser_)->Unadvise(&events_);
            browser_->Release(0);
        }
        Pump();
        // Equal counts mean every browser component made during the test was released.
        EXPECT_EQ(Control()->GetLiveCount(), live_) << "a browser component was left";
        Control()->Reset();
        if (parent_ != 0) plat::DestroyWindow(parent_);
    }

    // Asks the module's CreateComponent export for a web browser component; null when the export
    // is not found or creation fails. The static_cast relies on IWebBrowser deriving from
    // IComponent.
    IWebBrowser* NewBrowser() {
        auto create = reinterpret_cast<PFN_CreateComponent>(
            plat::GetProcAddress(Module(), "CreateComponent"));
        IComponent* c = create != nullptr ? create(CID_WEB_BROWSER, 0) : nullptr;
        return static_cast<IWebBrowser*>(c);
    }

    // nginx over a root with `files` (path, content), and `redirects` (path, target).
    void Serve(const std::vector<std::pair<std::string, std::string>>& files,
               const std::vector<std::pair<std::string, std::string>>& redirects = {}) {
        // Every Serve call needs an nginx binary and a usable temporary folder.
        ASSERT_TRUE(kdrm_test::NginxAvailable());
        ASSERT_TRUE(temp_.ok());
        const std::string root = temp_.Host("root");
        // Each path is relative to the root, and its directories are made first: "ad/page.html"
        // becomes root/ad/page.html.
        for (const auto& [path, content] : files) {
            const std::string host = root + "/" + path;
            std::filesystem::create_directories(std::filesystem::path(host).parent_path());
            std::ofstream(host, std::ios::binary) << content;
        }
        // Makes the root even when no file is given, so nginx always has a folder to serve.
        std::filesystem::create_directories(root);
        // Redirects are added before Start; PageFetch.RedirectsIntoPrivateAddresses stops nginx
        // and restarts it to add one later, so they take effect only when the server starts.
        for (const auto& [path, target] : redirects) ASSERT_TRUE(nginx_.AddRedirect(path, target));
        std::string error;
        ASSERT_TRUE(nginx_.Start(temp_.Host("nginx"), root, &error)) << error;
    }

    // Appends the path straight to BaseUrl, which therefore must end in a slash:
    // Url("ad/page.html") becomes the base followed by ad/page.html.
    std::u16string Url(const std::string& path) { return U16(nginx_.BaseUrl() + path); }

    // Waits until the navigation lands or is counted as failed.
    void WaitForEnd(int failedBefore) {
        // The navigation has ended once a landing is recorded or the failed count has risen above
        // failedBefore, the count before this navigation. The final Pump drains whatever else is
        // queued, so a second, unexpected landing would show up in the size checks that follow.
        ASSERT_TRUE(PumpUntil([&] {
            return !events_.urls.empty() || Control()->GetFailedCount() > failedBefore;
        }));
        Pump();
    }

    // Live component count after Reset, compared again in TearDown.
    std::int32_t live_ = 0;
    plat::HWND parent_ = 0;
    IWebBrowser* browser_ = nullptr;
    RecordingEvents events_;
    // Declared before nginx_, so nginx_ is destroyed first and its server ends before its folder
    // goes.
    kdrm_test::TempFolder temp_{"kdrm-browser"};
    kdrm_test::NginxServer nginx_;
};

TEST(BrowserSlots, OperationsSitWhereTheLoginWindowCallsThem) {
    // SlotOf gives a member function's slot in the interface's table; each check ties the
    // interface's declaration order to the slot numbers the caller uses, so reordering or
    // inserting a method breaks these checks.
    EXPECT_EQ(SlotOf(&IWebBrowser::CreateStyleWebBrowser), kWebBrowserSlotCreate);
    EXPECT_EQ(SlotOf(&IWebBrowser::Navigate), kWebBrowserSlotNavigate);
    EXPECT_EQ(SlotOf(&IWebBrowser::GetTitle), kWebBrowserSlotTitle);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::GetVersion), 0);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::OnNavigateComplete2),
              kWebBrowserEventsSlotNavigateComplete);
    EXPECT_EQ(SlotOf(&IWebBrowserEvents::TitleChange), 5);
}

// The cases cover a case-insensitive tag with attributes, whitespace runs folded to one space and
// trimmed at both ends, named and numeric entities decoded while an unknown one is kept as
// written, an invalid byte and invalid code points replaced by U+FFFD, "<titles>" not taken as a
// title, and an unclosed title read to the end of the text.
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
    // A 5000-character title is cut to kMaxPageTitle characters.
    EXPECT_EQ(ReadPageTitle("<title>" + std::string(5000, 'x') + "</title>").size(),
              kMaxPageTitle);
}

TEST_F(BrowserTest, APageLandsThroughTheLoopWithItsTitle) {
    // The query string stays in the address the landing reports.
    Serve({{"ad/page.html", "<html><title>Advert</title></html>"}});
    ASSERT_EQ(browser_->Navigate(Url("ad/page.html?v=12").c_str()), 1);
    // Navigate must return before any landing; the event comes only once this thread's loop runs.
    EXPECT_TRUE(events_.urls.empty()) << "a landing is delivered from the loop, never inside";
    WaitForEnd(0);
    ASSERT_EQ(events_.urls.size(), 1u);
    EXPECT_EQ(events_.urls[0], Url("ad/page.html?v=12"));
    EXPECT_EQ(events_.titles[0], u"Advert");
    // GetTitle(cut, 4) returns 3 and writes "Adv" plus a terminator: the size counts the
    // terminator, and the return value is the number of characters written.
    char16_t cut[4] = {};
    EXPECT_EQ(browser_->GetTitle(cut, 4), 3);
    EXPECT_EQ(std::u16string(cut), u"Adv");
}

TEST_F(BrowserTest, RedirectsAreFollowedToTheLandingPageOnly) {
    // start redirects to hop, and hop to done.html: two redirects, one landing, and only the final
    // address is reported.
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
    // Builds /r0 -> /r1 up to /r5 -> /r6: six redirect rules, for i from 0 to 5.
    for (int i = 0; i < 6; ++i) {
        chain.emplace_back("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
    }
    // A redirect to a scheme other than http must end the navigation without a landing.
    chain.emplace_back("/off", "ftp://127.0.0.1/x");
    // r5 exists as a file as well, yet the expected title is "six": the redirect rule for /r5 wins
    // over the file.
    Serve({{"r6", "<title>six</title>"}, {"r5", "<title>five</title>"}}, chain);
    // Five redirects land.
    ASSERT_EQ(browser_->Navigate(Url("r1").c_str()), 1);
    WaitForEnd(0);
    ASSERT_EQ(events_.urls.size(), 1u);
    EXPECT_EQ(events_.titles[0], u"six");
    // Six do not.
    events_.urls.clear();
    // From /r0 there are six redirects, one more than allowed, so the failed count becomes 1.
    ASSERT_EQ(browser_->Navigate(Url("r0").c_str()), 1);
    WaitForEnd(0);
    EXPECT_TRUE(events_.urls.empty());
    EXPECT_EQ(Control()->GetFailedCount(), 1);
    ASSERT_EQ(browser_->Navigate(Url("off").c_str()), 1);
    // One failure is already counted, so this waits for the count to pass 1.
    WaitForEnd(1);
    EXPECT_TRUE(events_.urls.empty());
    EXPECT_EQ(Control()->GetFailedCount(), 2);
}

TEST_F(BrowserTest, PagesPastTheBoundsOfSizeOrTimeEndWithoutALanding) {
    // Limits are 64 KiB of page and 300 ms of time.
    Control()->SetLimits(64 * 1024, 300);
    // The page is the 18-byte title plus 100 KiB of x, 102418 bytes, above the 65536-byte limit.
    const std::string big = "<title>big</title>" + std::string(100 * 1024, 'x');
    Serve({{"big.html", big}, {"slow/page.html", big}, {"small.html", "<title>s</title>"}});
    ASSERT_EQ(browser_->Navigate(Url("big.html").c_str()), 1);
    WaitForEnd(0);
    EXPECT_EQ(Control()->GetFailedCount(), 1);
    // With the size raised to 1 MiB the slow page can fail only on time, while small.html, fetched
    // under these same limits, still lands.
    Control()->SetLimits(1 << 20, 0);
    ASSERT_EQ(browser_->Navigate(Url("slow/page.html").c_str()), 1);
    WaitForEnd(1);
    EXPECT_EQ(Control()->GetFailedCount(), 2);
    EXPECT_TRUE(events_.urls.empty());
    ASSERT_EQ(browser_->Navigate(Url("small.html").c_str()), 1);
    WaitForEnd(2);
    // The only title ever recorded is "s": neither oversized nor slow page landed.
    EXPECT_EQ(events_.titles, std::vector<std::u16string>{u"s"});
}

TEST_F(BrowserTest, AddressesOtherThanHttpAreRefusedAtOnce) {
    for (const char16_t* url : {u"file:///etc/passwd", u"ftp://127.0.0.1/", u"javascript:x",
                                u"http://", u"http://bad host/", u""}) {
        // Each of these is refused inside Navigate itself, with 0, and no waiting is needed.
        EXPECT_EQ(browser_->Navigate(url), 0) << std::string(url, url + 3);
    }
    // All six refusals are counted as failures.
    EXPECT_EQ(Control()->GetFailedCount(), 6);
    IWebBrowser* uncreated = NewBrowser();
    ASSERT_NE(uncreated, nullptr);
    // A browser whose window was never created refuses navigation.
    EXPECT_EQ(uncreated->Navigate(u"http://127.0.0.1/"), 0) << "a browser not created";
    // A null parent window makes creation fail.
    EXPECT_EQ(uncreated->CreateStyleWebBrowser(0, 0, 0, 0, 0, kWebBrowserChildStyle, 0, 0), 0);
    // Released here because the fixture does not know about it; TearDown's live count check would
    // otherwise fail.
    uncreated->Release(0);
}

TEST(PageAddress, OnlyPublicAddressesArePublic) {
    const struct {
        const char* address;
        bool isPublic;
    } kCases[] = {
        {"93.184.216.34", true},    {"8.8.8.8", true},           {"100.63.255.255", true},
        {"0.0.0.0", false},         {"127.0.0.1", false},        {"127.255.0.9", false},
        {"10.1.2.3", false},        {"172.16.0.1", false},       {"172.31.255.255", false},
        {"192.168.1.1", false},     {"169.254.169.254", false},  {"100.64.0.1", false},
        {"224.0.0.1", false},       {"239.255.255.250", false},  {"255.255.255.255", false},
        {"2606:4700::1111", true},  {"::", false},               {"::1", false},
        {"fe80::1", false},         {"fc00::1", false},          {"fd12:3456::1", false},
        {"ff02::1", false},         {"fec0::1", false},          {"::ffff:127.0.0.1", false},
        {"::ffff:169.254.169.254", false}, {"::ffff:8.8.8.8", true}, {"::10.0.0.1", false},
        // 6to4 and NAT64 lead to the IPv4 address they carry.
        {"2002:7f00:1::", false},   {"2002:a9fe:a9fe::1", false}, {"2002:c0a8:101:1::1", false},
        {"2002:808:808::", true},   {"64:ff9b::7f00:1", false},  {"64:ff9b::a9fe:a9fe", false},
        {"64:ff9b::a00:1", false},  {"64:ff9b::808:808", true},
        // The local-use NAT64 prefix carries the IPv4 address at any place its operator's
        // prefix length (/48 to /96) says: none of it is public, even with public bytes in
        // every place.
        {"64:ff9b:1:808:8:800:808:808", false},     {"64:ff9b:1::7f00:1", false},
        {"64:ff9b:1:7f00:0:100:808:808", false},    {"64:ff9b:1:a9fe:a9:fe00:808:808", false},
        {"64:ff9b:1:808:8:800:a00:1", false},       {"64:ff9b:1:a00:0:100:808:808", false},
        {"64:ff9b:1::808:808", false},
        {"64:ff9b:1:abcd:a:0:508:808", false},      // 10.0.0.5 in the /64 place
        {"64:ff9b:1:ab0a:0:5:101:101", false},      // 10.0.0.5 in the /56 place
        {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false},
    };
    for (const auto& c : kCases) {
        // Zeroed so the bytes beyond the written address and family are zero.
        sockaddr_storage storage{};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, c.address, &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1) << c.address;
            v6->sin6_family = AF_INET6;
        }
        // The family field set above tells IsPublicAddress which structure to read.
        EXPECT_EQ(IsPublicAddress(reinterpret_cast<const sockaddr*>(&storage)), c.isPublic)
            << c.address;
    }
    // Every form inet_aton takes is resolved to what it means, without a lookup.
    ScriptedLookup lookup;
    // Any name not scripted is refused; with AllCalls() checked as 0 below, this shows the literal
    // forms were resolved without the lookup.
    lookup.RefuseOtherNames();
    const auto deadline = std::chrono::steady_clock::now() + ScriptedLookup::kGuard;
    std::vector<std::string> addresses;
    bool allPublic = true;
    // 2130706433 is 0x7F000001, which is 127.0.0.1.
    ASSERT_EQ(ResolvePageHost("2130706433", &lookup, deadline, {}, &addresses, &allPublic),
              LookupStatus::kFound);
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(allPublic);
    // In the two-part form the first part is the top byte and the last fills the remaining 24
    // bits: 0x7f and 1 give 127.0.0.1.
    ASSERT_EQ(ResolvePageHost("0x7f.1", &lookup, deadline, {}, &addresses, &allPublic),
              LookupStatus::kFound);
    EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(allPublic);
    // A literal with a name's root dot is the same literal.
    for (const char* dotted : {"127.0.0.1.", "0x7f000001.", "2130706433."}) {
        ASSERT_EQ(ResolvePageHost(dotted, &lookup, deadline, {}, &addresses, &allPublic),
                  LookupStatus::kFound)
            << dotted;
        EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"}) << dotted;
        EXPECT_FALSE(allPublic) << dotted;
        sockaddr_storage literal{};
        EXPECT_TRUE(ParseLiteralHost(dotted, &literal)) << dotted;
    }
    sockaddr_storage notLiteral{};
    // A lone dot or a doubled trailing dot is not a literal address.
    EXPECT_FALSE(ParseLiteralHost(".", &notLiteral));
    EXPECT_FALSE(ParseLiteralHost("127.0.0.1..", &notLiteral));
    ASSERT_EQ(ResolvePageHost("[2002:7f00:1::]", &lookup, deadline, {}, &addresses, &allPublic),
              LookupStatus::kFound);
    EXPECT_EQ(addresses, std::vector<std::string>{"[2002:7f00:1::]"});
    EXPECT_FALSE(allPublic);
    EXPECT_EQ(lookup.AllCalls(), 0);
    // A name goes to the lookup.
    lookup.Answer("page.kdrm.test", {{"8.8.8.8", "2606:4700::1111", "8.8.8.8"}});
    ASSERT_EQ(ResolvePageHost("page.kdrm.test", &lookup, deadline, {}, &addresses, &allPublic),
              LookupStatus::kFound);
    EXPECT_EQ(addresses, (std::vector<std::string>{"8.8.8.8", "[2606:4700::1111]"}));
    EXPECT_TRUE(allPublic);
    // A name the lookup does not know is reported as not found.
    EXPECT_EQ(ResolvePageHost("other.kdrm.test", &lookup, deadline, {}, &addresses, &allPublic),
              LookupStatus::kNotFound);
}

// A lookup that never answers holds a navigation neither past its deadline nor past a stop:
// the stop ends it at once, as StopNavigation and the browser's release do.
TEST(PageFetch, ALookupThatHangsEndsAtTheDeadlineOrAtAStop) {
    ScriptedLookup lookup;
    lookup.Hang("page.kdrm.test");
    const std::string url = "http://page.kdrm.test/";
    // The brief limit ends the first fetch by time; the hour-long one leaves only the stop to end
    // the second.
    PageLimits brief;
    brief.timeoutMs = 300;
    PageLimits hourLong;
    hourLong.timeoutMs = 3600 * 1000;
    std::stop_source stop;
    std::promise<PageResult> byDeadline, byStop;
    // Results are taken through futures with a bounded wait, so a fetch that never returns is
    // reported as a failure instead of blocking the test.
    std::future<PageResult> timedOut = byDeadline.get_future(), stopped = byStop.get_future();
    // Each navigation on a thread of its own; one that does not end is let go by Release.
    std::thread first([&] { byDeadline.set_value(FetchPage(url, brief, {}, &lookup)); });
    std::thread second(
        [&] { byStop.set_value(FetchPage(url, hourLong, stop.get_token(), &lookup)); });
    // Both fetches must be inside the hanging lookup before the stop, or the stop could end the
    // second one before its lookup began and prove nothing about a lookup that hangs.
    EXPECT_TRUE(lookup.WaitForCalls("page.kdrm.test", 2)) << "the lookups never started";
    stop.request_stop();
    const bool firstEnded = timedOut.wait_for(ScriptedLookup::kGuard) == std::future_status::ready;
    const bool secondEnded = stopped.wait_for(ScriptedLookup::kGuard) == std::future_status::ready;
    // Release lets the hung lookups return so both threads can be joined; readiness was recorded
    // first, so the checks measure the fetches and not the release.
    lookup.Release();
    first.join();
    second.join();
    ASSERT_TRUE(firstEnded) << "the deadline did not end the navigation";
    ASSERT_TRUE(secondEnded) << "the stop did not end the navigation";
    // The two ways out are told apart: kTimedOut for the deadline, kCancelled for the stop.
    EXPECT_EQ(timedOut.get().outcome, PageOutcome::kTimedOut);
    EXPECT_EQ(stopped.get().outcome, PageOutcome::kCancelled);
}

// A page may redirect back to the configured server itself (scheme, host and port), but
// never into the player's machine or network elsewhere: such a hop is refused before any
// request leaves, whatever form its host takes.
TEST(PageFetch, RedirectsIntoPrivateAddressesAreRefusedBeforeAnyRequest) {
    ASSERT_TRUE(kdrm_test::NginxAvailable());
    kdrm_test::TempFolder temp{"kdrm-browser-private"};
    ASSERT_TRUE(temp.ok());
    std::filesystem::create_directories(temp.Host("inner"));
    std::filesystem::create_directories(temp.Host("outer"));
    std::ofstream(temp.Host("inner") + "/secret.html") << "<title>internal</title>";
    std::ofstream(temp.Host("outer") + "/page.html") << "<title>own</title>";
    std::string error;
    // Every hop below targets this server's port, or an address with no server of the test's at
    // all.
    kdrm_test::NginxServer inner;  // a server only this machine reaches
    ASSERT_TRUE(inner.Start(temp.Host("inner-nginx"), temp.Host("inner"), &error)) << error;
    const std::string port = std::to_string(inner.Port());
    kdrm_test::NginxServer outer;  // the configured (advertisement) server
    const struct {
        const char* path;
        std::string target;
    } kHops[] = {
        {"/to-loopback", "http://127.0.0.1:" + port + "/secret.html"},
        {"/to-decimal", "http://2130706433:" + port + "/secret.html"},
        {"/to-hex", "http://0x7f000001:" + port + "/secret.html"},
        {"/to-localhost", "http://localhost:" + port + "/secret.html"},
        {"/to-other-scheme", "https://127.0.0.1:" + port + "/secret.html"},
        {"/to-metadata", "http://169.254.169.254/latest/meta-data/"},
        {"/to-private", "http://10.0.0.1:" + port + "/secret.html"},
        {"/to-mapped", "http://[::ffff:127.0.0.1]:" + port + "/secret.html"},
    };
    // Each rule redirects from the configured server to one of the targets above, which differ
    // only in how the address or scheme is written.
    for (const auto& hop : kHops) ASSERT_TRUE(outer.AddRedirect(hop.path, hop.target));
    // The first hop stays on the configured server; the second goes to loopback, so a later hop is
    // checked just as a first one is.
    ASSERT_TRUE(outer.AddRedirect("/twice", "/to-loopback"));
    ASSERT_TRUE(outer.Start(temp.Host("outer-nginx"), temp.Host("outer"), &error)) << error;
    // Back to the first address's own origin, spelled out in full: allowed.
    outer.Kill();
    ASSERT_TRUE(outer.AddRedirect("/to-self", outer.BaseUrl() + "page.html"));
    ASSERT_TRUE(outer.Restart(&error)) << error;

    // A default stop_token, which is never stopped.
    const std::stop_token cancel;
    PageLimits limits;
    limits.timeoutMs = 20000;
    for (const auto& hop : kHops) {
        // hop.path + 1 drops the leading slash, since BaseUrl already ends with one.
        const PageResult page = FetchPage(outer.BaseUrl() + (hop.path + 1), limits, cancel);
        EXPECT_EQ(page.outcome, PageOutcome::kRefused) << hop.path << ": " << page.body;
        // An empty finalUrl means nothing landed, not even a partial hop.
        EXPECT_TRUE(page.finalUrl.empty()) << hop.path;
    }
    EXPECT_EQ(FetchPage(outer.BaseUrl() + "twice", limits, cancel).outcome, PageOutcome::kRefused);
    // The configured server itself is on loopback, yet a hop back to its own full origin lands.
    const PageResult self = FetchPage(outer.BaseUrl() + "to-self", limits, cancel);
    EXPECT_EQ(self.outcome, PageOutcome::kLanded);
    EXPECT_EQ(self.finalUrl, outer.BaseUrl() + "page.html");
    // An empty access log shows no refused hop reached the inner server even once.
    EXPECT_EQ(inner.AccessLog(), "") << "a request reached the inner server";
}

// A hop back to the first address's own origin goes to the addresses the first lookup gave,
// pinned as before: the name, now pointing at another address inside (a second loopback
// address with a server of its own), is not looked up again. A hop to another origin still
// needs every address it resolves to to be public.
TEST(PageFetch, AHopBackToTheFirstOriginKeepsTheFirstLookupsAddresses) {
    ASSERT_TRUE(kdrm_test::NginxAvailable());
    kdrm_test::TempFolder temp{"kdrm-browser-same-origin"};
    ASSERT_TRUE(temp.ok());
    std::filesystem::create_directories(temp.Host("root"));
    std::ofstream(temp.Host("root") + "/internal") << "<title>first server</title>";
    kdrm_test::NginxServer server;
    // A relative redirect, so its target is the same origin as the first address.
    ASSERT_TRUE(server.AddRedirect("/start", "/internal"));
    ASSERT_TRUE(server.AddRedirect("/to-other", "http://other.kdrm.test/internal"));
    std::string error;
    ASSERT_TRUE(server.Start(temp.Host("nginx"), temp.Host("root"), &error)) << error;
    SecondAddressServer second;
    ASSERT_TRUE(second.Start("127.0.0.2", server.Port())) << "127.0.0.2:" << server.Port();

    ScriptedLookup lookup;
    lookup.Answer("page.kdrm.test", {{"127.0.0.1"}, {"127.0.0.2"}});
    lookup.Answer("other.kdrm.test", {{"8.8.8.8", "127.0.0.2"}});
    const std::string base = "http://page.kdrm.test:" + std::to_string(server.Port()) + "/";
    PageLimits limits;
    limits.timeoutMs = 20000;
    const PageResult page = FetchPage(base + "start", limits, {}, &lookup);
    EXPECT_EQ(page.outcome, PageOutcome::kLanded);
    EXPECT_EQ(page.finalUrl, base + "internal");
    // The body is the first server's, not the 23-byte page the second address answers with.
    EXPECT_EQ(page.body, "<title>first server</title>");
    // One call: the hop back to page.kdrm.test reused the first lookup's addresses.
    EXPECT_EQ(lookup.Calls("page.kdrm.test"), 1);

    // other.kdrm.test resolves to one public and one loopback address; a single address that is
    // not public refuses the hop, after exactly one lookup and without any connection to
    // 127.0.0.2.
    EXPECT_EQ(FetchPage(server.BaseUrl() + "to-other", limits, {}, &lookup).outcome,
              PageOutcome::kRefused);
    EXPECT_EQ(lookup.Calls("other.kdrm.test"), 1);
    EXPECT_EQ(second.Requests(), 0) << "a request reached the second address";
}

// The variables the proxy is read from, cleared (each case's environment is put back after
// it).
void ClearProxyVariables() {
    // Lower- and upper-case names are both cleared; unsetenv changes the whole process's
    // environment, which is why each caller clears again at its end.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        unsetenv(name);
    }
}

// The cases show that HTTP_PROXY in capitals is not read for http, that http_proxy is not used for
// https, that the lower-case name wins over the upper-case one, that an empty http_proxy falls
// back to all_proxy, and that no_proxy matches names on label boundaries regardless of case or
// surrounding dots, networks written with a prefix length, and bracketed IPv6 hosts. A lone "*"
// bypasses every host, but "*" inside a list does not.
TEST(PageProxy, IsReadFromTheEnvironmentAsLibcurlReadsIt) {
    const struct {
        std::vector<std::pair<const char*, const char*>> variables;
        const char* scheme;
        const char* host;
        const char* proxy;
        bool resolvesNames;
    } kCases[] = {
        {{}, "http", "ads.example", "", false},
        {{{"http_proxy", "proxy:3128"}}, "http", "ads.example", "proxy:3128", true},
        {{{"HTTP_PROXY", "proxy:3128"}}, "http", "ads.example", "", false},
        {{{"http_proxy", "proxy:3128"}}, "https", "ads.example", "", false},
        {{{"HTTPS_PROXY", "http://p:1"}}, "https", "ads.example", "http://p:1", true},
        {{{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}}, "https", "x.example",
         "http://a:1", true},
        {{{"ALL_PROXY", "socks5://s:1"}}, "http", "ads.example", "socks5://s:1", false},
        {{{"all_proxy", "SOCKS5H://s:1"}}, "https", "ads.example", "SOCKS5H://s:1", true},
        {{{"all_proxy", "socks4a://s:1"}}, "http", "ads.example", "socks4a://s:1", true},
        {{{"all_proxy", "socks4://s:1"}}, "http", "ads.example", "socks4://s:1", false},
        {{{"http_proxy", ""}, {"all_proxy", "https://p:1"}}, "http", "a.example", "https://p:1",
         true},
        {{{"http_proxy", "p:1"}, {"no_proxy", "example"}}, "http", "ads.example", "", false},
        {{{"http_proxy", "p:1"}, {"NO_PROXY", ".Example."}}, "http", "ads.example", "", false},
        {{{"http_proxy", "p:1"}, {"no_proxy", "example"}}, "http", "adsexample", "p:1", true},
        {{{"http_proxy", "p:1"}, {"no_proxy", "x, *"}}, "http", "ads.example", "p:1", true},
        {{{"http_proxy", "p:1"}, {"no_proxy", "*"}}, "http", "ads.example", "", false},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "10.2.3.4", "", false},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "11.2.3.4", "p:1", true},
        {{{"http_proxy", "p:1"}, {"no_proxy", "127.0.0.1"}}, "http", "127.0.0.1", "", false},
        {{{"http_proxy", "p:1"}, {"no_proxy", "::1"}}, "http", "[::1]", "", false},
        {{{"http_proxy", "p:1"}, {"no_proxy", "fd00::/8"}}, "http", "[fd12::1]", "", false},
    };
    for (const auto& c : kCases) {
        // Cleared at the start of each case so variables from the previous case cannot leak into
        // it.
        ClearProxyVariables();
        std::string shown;
        for (const auto& [name, value] : c.variables) {
            setenv(name, value, 1);
            // Collected only for the failure messages below.
            shown += std::string(name) + "=" + value + " ";
        }
        const PageProxy proxy = FindPageProxy(c.scheme, c.host);
        EXPECT_EQ(proxy.address, c.proxy) << shown << c.scheme << "://" << c.host;
        EXPECT_EQ(proxy.resolvesNames, c.resolvesNames) << shown << c.scheme << "://" << c.host;
    }
    // Leaves no proxy variable behind for the tests that follow.
    ClearProxyVariables();
}

// Through an HTTP proxy (tinyproxy on loopback, named by http_proxy) the page's host is the
// proxy's to resolve: a page whose name this machine cannot resolve lands, with no lookup
// here. A redirect to an address written out is still checked here and refused when it is
// not public. A host that no_proxy lists goes straight, and needs the lookup again.
TEST(PageFetch, ThroughAProxyTheProxyResolvesThePagesHost) {
    ASSERT_TRUE(kdrm_test::NginxAvailable());
    kdrm_test::TempFolder temp{"kdrm-browser-proxy"};
    ASSERT_TRUE(temp.ok());
    std::filesystem::create_directories(temp.Host("inner"));
    std::filesystem::create_directories(temp.Host("outer"));
    std::filesystem::create_directories(temp.Host("proxy"));
    std::ofstream(temp.Host("inner") + "/secret.html") << "<title>internal</title>";
    std::ofstream(temp.Host("outer") + "/page.html") << "<title>through</title>";
    std::string error;
    kdrm_test::NginxServer inner;
    ASSERT_TRUE(inner.Start(temp.Host("inner-nginx"), temp.Host("inner"), &error)) << error;
    const std::string port = std::to_string(inner.Port());
    kdrm_test::NginxServer outer;
    ASSERT_TRUE(outer.AddRedirect("/to-loopback", "http://127.0.0.1:" + port + "/secret.html"));
    ASSERT_TRUE(outer.AddRedirect("/to-decimal", "http://2130706433:" + port + "/secret.html"));
    ASSERT_TRUE(outer.AddRedirect("/to-private", "http://10.0.0.1:" + port + "/secret.html"));
    ASSERT_TRUE(outer.Start(temp.Host("outer-nginx"), temp.Host("outer"), &error)) << error;
    proxy_test::ProxyServer proxy;
    ASSERT_TRUE(proxy.Start(proxy_test::ProxyServer::Kind::kHttp, temp.Host("proxy"), &error))
        << error;
    ClearProxyVariables();
    // The proxy URL carries the user and password before the host, so the request must
    // authenticate to the proxy.
    setenv("http_proxy",
           ("http://" + std::string(proxy_test::kUser) + ":" + proxy_test::kPassword +
            "@127.0.0.1:" + std::to_string(proxy.Port()))
               .c_str(),
           1);

    ScriptedLookup lookup;
    lookup.RefuseOtherNames();  // this machine resolves no name
    // localhost cannot be resolved through the lookup, so a landing here shows the proxy resolved
    // it.
    const std::string base = "http://localhost:" + std::to_string(outer.Port()) + "/";
    PageLimits limits;
    limits.timeoutMs = 20000;
    const PageResult page = FetchPage(base + "page.html", limits, {}, &lookup);
    // curlCode is printed to explain any failure.
    EXPECT_EQ(page.outcome, PageOutcome::kLanded) << page.curlCode;
    EXPECT_EQ(page.body, "<title>through</title>");
    // nginx writes its log line just after the answer.
    const auto logged = std::chrono::steady_clock::now() + ScriptedLookup::kGuard;
    while (outer.AccessLog().find("page.html") == std::string::npos &&
           std::chrono::steady_clock::now() < logged) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Finding the proxy's name in the logged request shows it passed through the proxy.
    EXPECT_NE(outer.AccessLog().find("(tinyproxy/"), std::string::npos) << outer.AccessLog();
    // Literal addresses are checked locally even when a proxy is in use, so every one of these
    // hops is refused, the decimal form included.
    for (const char* hop : {"to-loopback", "to-decimal", "to-private"}) {
        EXPECT_EQ(FetchPage(base + hop, limits, {}, &lookup).outcome, PageOutcome::kRefused)
            << hop;
    }
    // No lookup happened at all while the proxy was used.
    EXPECT_EQ(lookup.AllCalls(), 0);
    EXPECT_EQ(inner.AccessLog(), "") << "a request reached the inner server";

    // With localhost in no_proxy the fetch goes direct and needs a local lookup, which the
    // scripted lookup refuses: the result is kFailed after exactly one call for that name.
    setenv("no_proxy", "localhost", 1);
    EXPECT_EQ(FetchPage(base + "page.html", limits, {}, &lookup).outcome, PageOutcome::kFailed);
    EXPECT_EQ(lookup.Calls("localhost"), 1);
    ClearProxyVariables();
}

TEST_F(BrowserTest, ScriptedNavigationsAreRecordedAndLandThroughTheLoop) {
    // In scripted mode a navigation is only recorded, and a landing comes from CompleteNavigation
    // instead of a fetch.
    Control()->SetScripted(1);
    ASSERT_EQ(browser_->Navigate(u"http://ads.example/page?id=1"), 1);
    EXPECT_EQ(Control()->GetNavigationCount(), 1);
    char16_t last[64] = {};
    Control()->GetLastNavigation(last, 64);
    EXPECT_EQ(std::u16string(last), u"http://ads.example/page?id=1");
    // The title is delivered as given, not parsed from a page, so it keeps any form the test
    // passes.
    ASSERT_EQ(Control()->CompleteNavigation(u"http://ads.example/ok", u"not close"), 1);
    // Even a scripted landing is queued and delivered only through the loop.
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
    // Limits are generous (1 MiB and 20 s), so nothing but the release can end this navigation
    // quickly.
    Control()->SetLimits(1 << 20, 20000);
    // 512 KiB of page under slow/, below the 1 MiB size limit.
    Serve({{"slow/page.html", std::string(1 << 19, 'x')}});
    ASSERT_EQ(browser_->Navigate(Url("slow/page.html").c_str()), 1);
    // Unadvised first so no landing can reach events_ once the browser is released.
    EventSourceOf(browser_)->Unadvise(&events_);
    browser_->Release(0);
    // Cleared so TearDown does not release it again; TearDown's live count check then shows the
    // running navigation's parts ended too.
    browser_ = nullptr;
    Pump();
    EXPECT_TRUE(events_.urls.empty());
    // CompleteNavigation returns 0 when there is no browser left to land on.
    EXPECT_EQ(Control()->CompleteNavigation(u"http://x/", u""), 0) << "no browser is left";
}

// In a child of its own, with the module loaded afresh from a copy: a navigation waits in a
// lookup that never answers and its browser is released. Neither the module's unload nor the
// process's exit may wait for that lookup; once it does answer, its thread ends in code still
// mapped. The child's exit status says what went wrong (0: nothing).
int UnloadWithALookupThatHangs(const std::string& copy, bool answerBeforeExit) {
    std::u16string path;
    // Codes 11 to 17 are the ones the parent's failure message explains.
    if (!plat::HostPathToWindows(copy, &path)) return 11;
    plat::HMODULE module = plat::LoadLibrary(path.c_str());
    if (module == nullptr) return 11;
    auto control = reinterpret_cast<PFN_WebBrowserControl>(
        plat::GetProcAddress(module, kWebBrowserControlExport));
    auto create = reinterpret_cast<PFN_CreateComponent>(
        plat::GetProcAddress(module, "CreateComponent"));
    if (control == nullptr || create == nullptr) return 12;
    // Allocated and never freed, so the hung call, which may return after the module is freed or
    // during exit, never touches a destroyed object.
    static ScriptedLookup* hanging = new ScriptedLookup;  // outlives the child's exit
    hanging->Hang("page.kdrm.test");
    // Routes the module's host lookups through the hanging lookup.
    control()->SetHostLookup(hanging);
    // Value-initialized so every field not set below is zero.
    plat::WNDCLASS wc{};
    wc.lpfnWndProc = &ParentProc;
    wc.lpszClassName = u"KdrmBrowserUnloadParent";
    plat::RegisterClass(&wc);
    const plat::HWND parent = plat::CreateWindowEx(0, u"KdrmBrowserUnloadParent", u"", 0, 0, 0,
                                                   0, 0, plat::HWND_MESSAGE, nullptr, nullptr,
                                                   nullptr);
    auto* browser = static_cast<IWebBrowser*>(create(CID_WEB_BROWSER, 0));
    if (parent == 0 || browser == nullptr ||
        browser->CreateStyleWebBrowser(parent, 0, 0, 0, 0, kWebBrowserChildStyle, 0, 0) != 1) {
        return 13;
    }
    if (browser->Navigate(u"http://page.kdrm.test/") != 1) return 13;
    // Waits until the lookup is actually entered, so the release below meets a navigation stuck
    // inside it.
    if (!hanging->WaitForCalls("page.kdrm.test", 1)) return 14;
    browser->Release(0);  // stops the navigation: the lookup is given up on
    Pump();
    std::promise<bool> unloaded;
    std::future<bool> freed = unloaded.get_future();
    // FreeLibrary runs on its own thread so a hang shows up as the future missing the guard time
    // rather than blocking the child.
    std::thread unload([&] { unloaded.set_value(plat::FreeLibrary(module)); });
    if (freed.wait_for(ScriptedLookup::kGuard) != std::future_status::ready) {
        // Answering the lookup lets a waiting unload finish, so the thread can be joined before
        // returning 15.
        hanging->Release();
        unload.join();
        return 15;  // the unload waited for the lookup
    }
    unload.join();
    // FreeLibrary returned false: the module was not unloaded.
    if (!freed.get()) return 16;
    if (answerBeforeExit) {
        // From here the hung lookup returns; only after its thread has ended is the child down to
        // one thread.
        hanging->Release();
        // The lookup's thread returns into the module's code and ends: only this one is left.
        const auto guard = std::chrono::steady_clock::now() + ScriptedLookup::kGuard;
        for (;;) {
            std::size_t threads = 0;
            // Each entry under /proc/self/task is one thread of this process; the unload thread
            // was already joined, so 1 means only the main thread is left.
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                (void)task;
                ++threads;
            }
            if (threads == 1) break;
            // The thread did not end within the guard time: return 17.
            if (std::chrono::steady_clock::now() > guard) return 17;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // When answerBeforeExit is false the lookup is still hanging as the child exits, which tests
    // the exit path.
    return 0;  // exits with the lookup still hanging unless answered
}

TEST(BrowserModule, NeitherUnloadNorExitWaitsForALookupGivenUp) {
    kdrm_test::TempFolder temp{"kdrm-browser-unload"};
    ASSERT_TRUE(temp.ok());
    // A fresh copy at its own path, so the child loads the module from a new file rather than
    // reusing this process's handle.
    const std::string copy = temp.Host("VabelWebUnload.dll");
    ASSERT_TRUE(std::filesystem::copy_file(KDRM_BROWSER_PATH, copy));
    // Runs once with the lookup still hanging at exit and once with it answered before exit.
    for (const bool answerBeforeExit : {false, true}) {
        SCOPED_TRACE(answerBeforeExit ? "answered before exit" : "still hanging at exit");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // std::exit runs static destructors and exit handlers, so the child's exit goes through
        // the same path a normal process end takes.
        if (child == 0) std::exit(UnloadWithALookupThatHangs(copy, answerBeforeExit));
        // The child's exit must not wait for the lookup either: it is ended past the guard.
        int status = 0;
        // Twice the lookup guard, since the child may itself wait up to one guard on the unload
        // and another on the thread count.
        const auto guard = std::chrono::steady_clock::now() + 2 * ScriptedLookup::kGuard;
        // Polls every 20 ms without blocking; past the guard the child is killed, and the
        // WIFEXITED check below then fails with the signal number.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > guard) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
        // A non-zero status is one of the codes returned by UnloadWithALookupThatHangs.
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "11, 12: no module; 13: no navigation; 14: no lookup; 15: the unload waited for "
               "the lookup; 16: not unloaded; 17: the lookup's thread did not end";
    }
}

}  // namespace
