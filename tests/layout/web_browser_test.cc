// The browser control's automation object: its connection point (advise, unadvise, the
// events 250, 252 and 271 as Invoke calls), its documents with the host's UI handler, the
// driver's window.external calls and the "page" answer of a modal run.
#include <fstream>

#include "layout_fixture.h"
#include "plat/doc_host.h"

namespace layout_test {
namespace {

// One event as a sink heard it.
struct Event {
    plat::DISPID id;
    std::uint32_t args;
    std::u16string url;      // 250, 252, 271
    std::int32_t status = 0;  // 271
    bool browserFirst = false;  // the last argument is the browser (as VT_DISPATCH)
};

// Arguments may arrive by reference as VT_BYREF|VT_VARIANT; this returns the VARIANT they point
// to, or v itself otherwise, so the readers below see the value either way.
const plat::VARIANT* Deref(const plat::VARIANT& v) {
    return v.vt == (plat::VT_BYREF | plat::VT_VARIANT) ? v.pvarVal : &v;
}

// A counted DWebBrowserEvents2 sink that records each event; `then` runs after recording.
class EventSink final : public plat::DispatchWithoutTypeInfo {
public:
    // Answers only the event interface, IDispatch and IUnknown, which is what a connection point
    // may ask of a sink during Advise; any other iid clears *out and fails with E_NOINTERFACE.
    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        *out = nullptr;
        if (!(iid == plat::DIID_DWebBrowserEvents2) && !(iid == plat::IID_IDispatch) &&
            !(iid == plat::IID_IUnknown)) {
            return plat::E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return plat::S_OK;
    }
    // Release never deletes because sinks live on the test's stack; refs starts at 1 for that
    // owner, so the checks can read how many references the connection point holds.
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    plat::HRESULT Invoke(plat::DISPID id, const plat::GUID&, plat::LCID, std::uint16_t flags,
                         plat::DISPPARAMS* p, plat::VARIANT*, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        // Every event must be raised with DISPATCH_METHOD, so any other flag fails the test.
        EXPECT_EQ(flags, plat::DISPATCH_METHOD);
        // The url stays empty and the status 0 when the expected slot is absent or not of the
        // expected type.
        Event e{id, p->cArgs, u"", 0, false};
        // DISPPARAMS lists arguments last-first, so rgvarg[cArgs-1] is the first declared
        // argument, the browser.
        if (p->cArgs > 0) e.browserFirst = p->rgvarg[p->cArgs - 1].vt == plat::VT_DISPATCH;
        // In reverse order the URL sits in slot 5 of BeforeNavigate2's 7, slot 0 of
        // NavigateComplete2's 2 and slot 3 of NavigateError's 5, the only other event handled.
        const std::uint32_t urlAt = id == plat::DISPID_NAVIGATECOMPLETE2 ? 0
                                    : id == plat::DISPID_BEFORENAVIGATE2 ? 5
                                                                         : 3;
        // The bound check keeps an event raised with fewer arguments than expected from being read
        // past its end.
        if (urlAt < p->cArgs) {
            const plat::VARIANT* url = Deref(p->rgvarg[urlAt]);
            if (url->vt == plat::VT_BSTR && url->bstrVal) e.url = url->bstrVal;
        }
        // StatusCode is the fourth of NavigateError's five declared arguments, which is slot 1 in
        // reverse order.
        if (id == plat::DISPID_NAVIGATEERROR && p->cArgs == 5) {
            e.status = Deref(p->rgvarg[1])->lVal;
        }
        // Cancel is BeforeNavigate2's last argument, slot 0, a VARIANT_BOOL reached through byref;
        // writing -1 (VARIANT_TRUE) makes the browser drop the navigation.
        if (id == plat::DISPID_BEFORENAVIGATE2 && cancel && p->cArgs == 7) {
            *static_cast<std::int16_t*>(p->rgvarg[0].byref) = -1;
        }
        // Recording comes before then, so a callback that unadvises or installs a handler still
        // leaves this event in the log.
        events.push_back(e);
        if (then) then(e);
        return plat::S_OK;
    }
    std::uint32_t refs = 1;
    // When set, every BeforeNavigate2 this sink hears is cancelled.
    bool cancel = false;
    std::vector<Event> events;
    // Runs inside Invoke, during the browser's dispatch, so it acts at the moment a host would,
    // for example to unadvise another sink.
    std::function<void(const Event&)> then;
};

// window.external of a test page: every name has an id, each call is recorded.
class External final : public plat::DispatchWithoutTypeInfo {
public:
    // Refuses every interface; the tests reach this object only through GetIDsOfNames and Invoke
    // after the handler hands it out.
    plat::HRESULT QueryInterface(const plat::GUID&, void** out) override {
        *out = nullptr;
        return plat::E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    // Maps every name except Missing to the one id 40 and remembers the name, because Invoke
    // receives only the id and needs the name to record the call.
    plat::HRESULT GetIDsOfNames(const plat::GUID&, char16_t** names, std::uint32_t,
                                plat::LCID, plat::DISPID* ids) override {
        // Missing answers DISPID_UNKNOWN with DISP_E_UNKNOWNNAME, so the driver's path for an
        // unknown script name can be checked.
        if (std::u16string(names[0]) == u"Missing") {
            ids[0] = plat::DISPID_UNKNOWN;
            return plat::DISP_E_UNKNOWNNAME;
        }
        ids[0] = 40;
        lastName = names[0];
        return plat::S_OK;
    }
    plat::HRESULT Invoke(plat::DISPID id, const plat::GUID&, plat::LCID, std::uint16_t flags,
                         plat::DISPPARAMS* p, plat::VARIANT*, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        EXPECT_EQ(id, 40);
        EXPECT_EQ(flags, plat::DISPATCH_METHOD);
        std::vector<std::u16string> args;
        // Walking slots from cArgs-1 down to 0 restores call order: Say("a","b") arrives as
        // rgvarg[1]="a", rgvarg[0]="b" and is recorded as {a, b}.
        for (std::uint32_t i = p->cArgs; i-- > 0;) {  // reverse order
            EXPECT_EQ(p->rgvarg[i].vt, plat::VT_BSTR);
            args.emplace_back(p->rgvarg[i].bstrVal);
        }
        calls.push_back({lastName, args});
        // then runs after recording, so a callback that ends a modal run still finds the call
        // counted.
        if (then) then();
        return plat::S_OK;
    }
    std::uint32_t refs = 1;
    std::u16string lastName;
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> calls;
    std::function<void()> then;
};

// A host UI handler that hands out `external` and records what the document asked.
class Handler final : public plat::DocHostUIHandlerDefaults {
public:
    explicit Handler(External* external) : external_(external) {}
    plat::HRESULT QueryInterface(const plat::GUID&, void** out) override {
        *out = nullptr;
        return plat::E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs; }
    std::uint32_t Release() override { return --refs; }
    // Counted so a test can check how often a document asks the host for its info.
    plat::HRESULT GetHostInfo(plat::DOCHOSTUIINFO* info) override {
        ++hostInfoAsked;
        info->dwFlags = plat::DOCHOSTUIFLAG_NO3DBORDER;
        return plat::S_OK;
    }
    // Without an external object it reports S_FALSE with a null *out, which makes the driver's
    // window.external call fail with E_FAIL; otherwise the reference it adds belongs to the
    // caller.
    plat::HRESULT GetExternal(plat::IDispatch** out) override {
        *out = external_;
        if (!external_) return plat::S_FALSE;
        external_->AddRef();
        return plat::S_OK;
    }
    std::uint32_t refs = 1;
    int hostInfoAsked = 0;

private:
    // Not owned; the External must outlive every document that may ask for it.
    External* external_;
};

// Installs `handler` on the browser's current document through IHTMLDocument2 and
// ICustomDoc, as a host does on NavigateComplete2.
plat::HRESULT Install(IWebBrowser2* browser, plat::IDocHostUIHandler* handler) {
    plat::ComPtr<plat::IDispatch> document;
    // get_Document answers S_FALSE before anything has loaded, which becomes E_FAIL here; each
    // ComPtr releases its interface on return.
    if (browser->get_Document(document.Put()) != plat::S_OK) return plat::E_FAIL;
    plat::ComPtr<plat::IHTMLDocument2> html;
    if (document->QueryInterface(plat::IID_IHTMLDocument2, reinterpret_cast<void**>(html.Put())) !=
        plat::S_OK) {
        return plat::E_NOINTERFACE;
    }
    plat::ComPtr<plat::ICustomDoc> custom;
    const plat::HRESULT hr =
        html->QueryInterface(plat::IID_ICustomDoc, reinterpret_cast<void**>(custom.Put()));
    if (hr != plat::S_OK) return hr;
    // A null handler removes the current document's handler and releases the reference the
    // document held.
    return custom->SetUIHandler(handler);
}

class WebBrowser : public LayoutTest {
protected:
    // Both layouts are written before any test loads them; the dialog nests its browser inside a
    // Container, so the named lookup has to reach a grandchild.
    void SetUp() override {
        LayoutTest::SetUp();
        WriteLayout("main.tpf", kMainLayout);
        WriteLayout("Dlg_Web.tpf", R"({"VabelUILayout":{"UIObject":{
          "Type":"Dialog","Name":"Dlg_Web","Caption":"Web","Rect":[0,0,300,200],"Children":[
           {"Type":"Static","Name":"Label","Rect":[5,5,190,20],"Text":"A page"},
           {"Type":"Container","Rect":[5,30,290,160],"Children":[
            {"Type":"Browser","Name":"Web_Page","Rect":[0,0,290,160]}]}]}}})");
    }

    // The browser's connection point, found through its container.
    plat::ComPtr<plat::IConnectionPoint> Point(IWebBrowser2* browser) {
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
        // void; a failed lookup returns a null point that callers check.
        plat::ComPtr<plat::IConnectionPointContainer> container;
        EXPECT_EQ(browser->QueryInterface(plat::IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(container.Put())),
                  plat::S_OK);
        plat::ComPtr<plat::IConnectionPoint> point;
        if (container) {
            EXPECT_EQ(container->FindConnectionPoint(plat::DIID_DWebBrowserEvents2, point.Put()),
                      plat::S_OK);
        }
        return point;
    }
};

// Each index counts IUnknown's three methods first, so IDispatch's GetTypeInfoCount is 3 and
// Invoke is 6; callers using the standard interface layouts depend on these positions.
TEST(WebHostSlots, InterfacesKeepTheirPositions) {
    EXPECT_EQ(SlotOf(&plat::IDispatch::GetTypeInfoCount), 3);
    EXPECT_EQ(SlotOf(&plat::IDispatch::Invoke), 6);
    EXPECT_EQ(SlotOf(&plat::IConnectionPointContainer::FindConnectionPoint), 4);
    EXPECT_EQ(SlotOf(&plat::IConnectionPoint::Advise), 5);
    EXPECT_EQ(SlotOf(&plat::IConnectionPoint::EnumConnections), 7);
    EXPECT_EQ(SlotOf(&plat::IDocHostUIHandler::ShowContextMenu), 3);
    EXPECT_EQ(SlotOf(&plat::IDocHostUIHandler::GetExternal), 15);
    EXPECT_EQ(SlotOf(&plat::IDocHostUIHandler::FilterDataObject), 17);
    EXPECT_EQ(SlotOf(&plat::ICustomDoc::SetUIHandler), 3);
}

TEST_F(WebBrowser, AdviseHearsTheEventsAndUnadviseStopsThem) {
    IUIWindow* w = Load(u"main.tpf");
    auto* web = As<IUIBrowser>(Named(w, u"WebBrowser"));
    IWebBrowser2* browser = web->GetBrowser();
    plat::ComPtr<plat::IConnectionPoint> point = Point(browser);
    ASSERT_TRUE(point);
    plat::GUID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), plat::S_OK);
    EXPECT_TRUE(iid == plat::DIID_DWebBrowserEvents2);
    plat::ComPtr<plat::IConnectionPoint> other;
    plat::ComPtr<plat::IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.Put()), plat::S_OK);
    // The browser offers only the DWebBrowserEvents2 point, so asking for another interface
    // answers CONNECT_E_NOCONNECTION and leaves other null.
    EXPECT_EQ(container->FindConnectionPoint(plat::IID_IDispatch, other.Put()),
              plat::CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(other);

    // Two sinks show that each event reaches every advised sink, and let one unadvise the other in
    // the middle of an event.
    EventSink first, second;
    std::uint32_t cookie1 = 0, cookie2 = 0;
    ASSERT_EQ(point->Advise(&first, &cookie1), plat::S_OK);
    ASSERT_EQ(point->Advise(&second, &cookie2), plat::S_OK);
    // Cookies are nonzero and distinct, so Unadvise can tell the two connections apart.
    EXPECT_NE(cookie1, 0u);
    EXPECT_NE(cookie1, cookie2);
    EXPECT_EQ(first.refs, 2u);  // the point holds one reference
    EXPECT_EQ(point->Advise(nullptr, &cookie1), plat::E_POINTER);

    // 250 before the address changes; 252 with the address and no control event.
    std::vector<Seen> log;
    // Records the window's control events under handler id 1, to show that browser events do not
    // also surface as the control's watched event.
    RecordingSink controls("web", &log);
    w->RegisterHandler(1, &controls);
    // Navigate raises only BeforeNavigate2 here and completion waits for the driver, so exactly
    // one event is recorded.
    web->Navigate(u"https://example.test/a", 0, 0, 0, 0);
    ASSERT_EQ(first.events.size(), 1u);
    EXPECT_EQ(first.events[0].id, plat::DISPID_BEFORENAVIGATE2);
    EXPECT_EQ(first.events[0].args, 7u);
    EXPECT_TRUE(first.events[0].browserFirst);
    EXPECT_EQ(first.events[0].url, u"https://example.test/a");
    // The driver completes at a different address than was requested, and NavigateComplete2
    // reports the completed one.
    ASSERT_TRUE(driver_->CompleteNavigation(web, u"https://example.test/b"));
    ASSERT_EQ(first.events.size(), 2u);
    EXPECT_EQ(first.events[1].id, plat::DISPID_NAVIGATECOMPLETE2);
    EXPECT_EQ(first.events[1].args, 2u);
    EXPECT_TRUE(first.events[1].browserFirst);
    EXPECT_EQ(first.events[1].url, u"https://example.test/b");
    for (const Seen& s : log) EXPECT_NE(s.event, EI_WATCHED_CONTROL);
    // A failed navigation raises NavigateError with the status and the failing URL but leaves the
    // address at the last completed one.
    ASSERT_TRUE(driver_->FailNavigation(web, u"https://example.test/c", 404));
    ASSERT_EQ(first.events.size(), 3u);
    EXPECT_EQ(first.events[2].id, plat::DISPID_NAVIGATEERROR);
    EXPECT_EQ(first.events[2].status, 404);
    EXPECT_EQ(first.events[2].url, u"https://example.test/c");
    EXPECT_EQ(driver_->State(web).url, u"https://example.test/b");  // an error keeps it
    EXPECT_EQ(second.events.size(), 3u);

    // A sink that unadvises another during an event: the other is not called any more.
    first.then = [&](const Event&) { point->Unadvise(cookie2); };
    // The expectations below hold only if first is called before second: its callback removes
    // second before second's turn, and the unadvise gives back the point's reference, so
    // second.refs returns to 1.
    ASSERT_TRUE(driver_->CompleteNavigation(web, u""));
    EXPECT_EQ(first.events.size(), 4u);
    EXPECT_EQ(second.events.size(), 3u);
    EXPECT_EQ(second.refs, 1u);
    EXPECT_EQ(first.events[3].url, u"https://example.test/b");  // empty: the address kept
    first.then = nullptr;

    // A cancelled BeforeNavigate2 keeps the old address.
    first.cancel = true;
    // first records this BeforeNavigate2 as its fifth event and sets Cancel, so the address stays
    // where it was.
    web->Navigate(u"https://example.test/never", 0, 0, 0, 0);
    EXPECT_EQ(driver_->State(web).url, u"https://example.test/b");

    // The first Unadvise releases the point's reference to first; a second one with the same
    // cookie finds no connection.
    EXPECT_EQ(point->Unadvise(cookie1), plat::S_OK);
    EXPECT_EQ(point->Unadvise(cookie1), plat::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(first.refs, 1u);
    // first is no longer advised, so neither its recording nor its cancel applies: its count stays
    // 5 and the navigation reaches the new address.
    web->Navigate(u"https://example.test/d", 0, 0, 0, 0);
    EXPECT_EQ(first.events.size(), 5u);
    EXPECT_EQ(driver_->State(web).url, u"https://example.test/d");

    // Only the watched event is the control's.
    ASSERT_TRUE(driver_->FireWatched(web));
    EXPECT_EQ(log.back().event, EI_WATCHED_CONTROL);
    // The driver refuses to complete a navigation on a control that is not a browser, and
    // ClearFailures then empties the driver's failure list.
    EXPECT_FALSE(driver_->CompleteNavigation(Named(w, u"Label"), u"x"));
    driver_->ClearFailures();
}

TEST_F(WebBrowser, EachNavigationMakesADocumentThatKeepsTheHostHandler) {
    IUIWindow* w = Load(u"main.tpf");
    auto* web = As<IUIBrowser>(Named(w, u"WebBrowser"));
    IWebBrowser2* browser = web->GetBrowser();
    // A nonzero sentinel shows that get_Document writes null rather than leaving the out pointer
    // as it was.
    plat::IDispatch* none = reinterpret_cast<plat::IDispatch*>(1);
    EXPECT_EQ(browser->get_Document(&none), plat::S_FALSE);  // nothing loaded yet
    EXPECT_EQ(none, nullptr);
    // With no document there is no handler to ask for window.external, so the call fails.
    EXPECT_EQ(driver_->CallExternal(web, u"Anything", {}), plat::E_FAIL);
    driver_->ClearFailures();

    External external;
    Handler handler(&external);
    ASSERT_TRUE(driver_->CompleteNavigation(web, u"https://example.test/1"));
    ASSERT_EQ(Install(browser, &handler), plat::S_OK);
    // SetUIHandler keeps one reference, and installing the handler makes the document ask
    // GetHostInfo once.
    EXPECT_EQ(handler.refs, 2u);  // the document keeps it
    EXPECT_EQ(handler.hostInfoAsked, 1);

    // The page's script: window.external.Say("a", "b").
    EXPECT_EQ(driver_->CallExternal(web, u"Say", {u"a", u"b"}), plat::S_OK);
    ASSERT_EQ(external.calls.size(), 1u);
    EXPECT_EQ(external.calls[0].first, u"Say");
    EXPECT_EQ(external.calls[0].second, (std::vector<std::u16string>{u"a", u"b"}));
    // GetExternal added a reference for the call and the driver released it afterwards, leaving
    // only the test's own.
    EXPECT_EQ(external.refs, 1u);  // the call's reference was given back
    // An unknown name fails with the External's DISP_E_UNKNOWNNAME, and the driver records exactly
    // one failure.
    EXPECT_EQ(driver_->CallExternal(web, u"Missing", {}), plat::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(driver_->Failures().size(), 1u);
    driver_->ClearFailures();

    // A document kept by a host outlives the next navigation; the new one has no handler.
    plat::ComPtr<plat::IDispatch> old;
    // Holding the old document keeps its reference to the handler alive across the navigation,
    // which is why handler.refs stays 2 below.
    ASSERT_EQ(browser->get_Document(old.Put()), plat::S_OK);
    ASSERT_TRUE(driver_->CompleteNavigation(web, u"https://example.test/2"));
    EXPECT_EQ(handler.refs, 2u);
    plat::ComPtr<plat::IDispatch> current;
    ASSERT_EQ(browser->get_Document(current.Put()), plat::S_OK);
    EXPECT_NE(current.Get(), old.Get());
    // The new document has no handler, so window.external is unavailable.
    EXPECT_EQ(driver_->CallExternal(web, u"Say", {}), plat::E_FAIL);
    driver_->ClearFailures();
    old.Reset();
    EXPECT_EQ(handler.refs, 1u);  // released with the old document

    // SetUIHandler(null) removes it; a handler with no external object refuses the call.
    Handler bare(nullptr);
    ASSERT_EQ(Install(browser, &bare), plat::S_OK);
    // bare's GetExternal answers S_FALSE, so the driver's call fails with E_FAIL.
    EXPECT_EQ(driver_->CallExternal(web, u"Say", {}), plat::E_FAIL);
    driver_->ClearFailures();
    // Removing the handler releases the current document's reference to bare.
    ASSERT_EQ(Install(browser, nullptr), plat::S_OK);
    EXPECT_EQ(bare.refs, 1u);
    // Drops the test's hold on the current document, so only the control keeps it.
    current.Reset();
    // The control removed: the browser object and its documents go with it.
    ASSERT_EQ(Install(browser, &handler), plat::S_OK);
    EXPECT_EQ(handler.refs, 2u);
    // Destroy releases the browser and its document, and with it the document's reference to the
    // handler.
    web->Destroy();
    EXPECT_EQ(handler.refs, 1u);
}

TEST_F(WebBrowser, PageAnswerCompletesTheNavigationAndCallsWindowExternal) {
    IUIWindow* w = Load(u"Dlg_Web.tpf");
    auto* dialog = static_cast<IUIDialog*>(w->GetRootControlPtr());
    auto* web = As<IUIBrowser>(Named(w, u"Web_Page"));
    // The host: on each completed navigation it installs its handler; the page's call ends
    // the run with 7.
    External external;
    Handler handler(&external);
    // EndModal runs inside the External's Invoke, so the modal loop ends with 7 because of the
    // page's call.
    external.then = [&] { dialog->EndModal(7); };
    EventSink sink;
    // Installing on each NavigateComplete2 gives every new document the handler before the page
    // calls out.
    sink.then = [&](const Event& e) {
        if (e.id == plat::DISPID_NAVIGATECOMPLETE2) Install(web->GetBrowser(), &handler);
    };
    plat::ComPtr<plat::IConnectionPoint> point = Point(web->GetBrowser());
    std::uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), plat::S_OK);
    {
        // The file is written under Root() and loaded as C:\page.json, so the test depends on the
        // driver resolving that path into the fixture's tree.
        std::ofstream out(Root() + "/page.json");
        // The answer picks the dialog by layout and by its label text, and its page entry names
        // the window.external method and the single text argument to pass.
        out << R"({"answers":[{"layout":"Dlg_Web.tpf","expect":"A page",)"
               R"("page":{"NotifyStartEditContent":"{\"ticket\":\"t\"}"}}]})";
    }
    std::string error;
    ASSERT_TRUE(driver_->LoadAnswers(u"C:\\page.json", &error)) << error;
    // DoModal can return 7 only through external.then, so this shows the page answer reached the
    // host's External.
    EXPECT_EQ(dialog->DoModal(), 7);
    ASSERT_EQ(external.calls.size(), 1u);
    EXPECT_EQ(external.calls[0].first, u"NotifyStartEditContent");
    EXPECT_EQ(external.calls[0].second, std::vector<std::u16string>{u"{\"ticket\":\"t\"}"});
    // Only NavigateComplete2 was heard, so the answer completes the page without raising
    // BeforeNavigate2.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].id, plat::DISPID_NAVIGATECOMPLETE2);
    EXPECT_EQ(point->Unadvise(cookie), plat::S_OK);
    EXPECT_FALSE(driver_->ModalRecords().back().failed);
    ASSERT_EQ(Install(web->GetBrowser(), nullptr), plat::S_OK);  // the handler is a local
    EXPECT_EQ(handler.refs, 1u);

    // A page answer for a run without a handler fails the run instead of waiting.
    driver_->Reset();
    driver_->Arm();
    driver_->SetIdleLimit(300);
    Answer a;
    a.page = {{u"NotifyStartEditContent", u"x"}};
    driver_->AddAnswer(a);
    WriteLayout("Dlg_NoWeb.tpf", kSubLayout);
    IUIWindow* plain = Load(u"Dlg_NoWeb.tpf");
    // No handler is installed for this run, so the page call cannot be delivered: DoModal returns
    // 0 and the run is recorded as failed.
    EXPECT_EQ(static_cast<IUIDialog*>(plain->GetRootControlPtr())->DoModal(), 0);
    EXPECT_TRUE(driver_->ModalRecords().back().failed);
    EXPECT_FALSE(driver_->Failures().empty());
    driver_->ClearFailures();
}

TEST_F(WebBrowser, PageAnswersAreCheckedWhenRead) {
    struct Case {
        const char* json;
        const char* why;
    };
    // A page value must be text, page must be an object mapping names to text, and page answers
    // belong to modal runs only, not to an answer given with on:shown.
    const Case cases[] = {
        {R"({"answers":[{"page":{"NotifyStartEditContent":3}}]})", "not a text"},
        {R"({"answers":[{"page":["x"]}]})", "not an object"},
        {R"({"answers":[{"on":"shown","page":{"A":"b"}}]})", "modal runs only"},
    };
    for (const Case& c : cases) {
        {
            std::ofstream out(Root() + "/bad.json");
            out << c.json;
        }
        std::string error;
        // Each bad file must fail to load, and the error must contain that case's why text, so
        // every rule reports its own reason.
        EXPECT_FALSE(driver_->LoadAnswers(u"C:\\bad.json", &error)) << c.json;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace layout_test
