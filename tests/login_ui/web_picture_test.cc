// The web picture verification: the host objects on their own (window.external, the host UI
// handler, the browser event sink), the dialog on the shipped layout inside the real main
// frame, and the login window's handling of the page's answer, driven through the layout
// engine's driver against the scripted account.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_application.h"
#include "framework/registry.h"
#include "login/login_core.h"
#include "login/login_ui.h"
#include "login/new_pic_answer.h"
#include "login/new_pic_dlg.h"
#include "login/web_host.h"
#include "login_host.h"
#include "main_frame_fixture.h"
#include "plat/codepage.h"
#include "plat/window.h"
#include "recording_log.h"
#include "scripted_account_probe.h"
#include "slot_of.h"

namespace login_web_test {
namespace {

// Converts UTF-8 to UTF-16, substituting for bad sequences; if the conversion still gives no
// value, the result is "?" so a test always has some text to pass on.
std::u16string Wide(const std::string& utf8) {
    return plat::Utf8ToUtf16(utf8, plat::ConvertMode::kSubstitute).value_or(u"?");
}

// Builds a BSTR VARIANT the caller owns; passed to CallMethod, it is freed there by VariantClear
// after the call.
plat::VARIANT Text(const char16_t* text) {
    plat::VARIANT v;
    plat::VariantInit(&v);
    v.vt = plat::VT_BSTR;
    v.bstrVal = plat::SysAllocString(text);
    return v;
}

// Calls window.external.<name>(args) as a page's script does; the HRESULT.
plat::HRESULT CallMethod(plat::IDispatch* external, const char16_t* name,
                         std::vector<plat::VARIANT> args, std::uint32_t* argErr = nullptr) {
    // GetIDsOfNames takes a non-const char16_t**, so the name is copied into a local buffer whose
    // data() can be handed over.
    std::u16string n = name;
    char16_t* names[1] = {n.data()};
    plat::DISPID id = 0;
    plat::HRESULT hr = external->GetIDsOfNames(plat::IID_NULL, names, 1, 0, &id);
    if (hr == plat::S_OK) {
        // DISPPARAMS is {rgvarg, named dispids, cArgs, cNamedArgs}: no named arguments, and the
        // arguments in the order the caller gave them, which only matters for the refused
        // two-argument call.
        plat::DISPPARAMS params{args.data(), nullptr, static_cast<std::uint32_t>(args.size()), 0};
        hr = external->Invoke(id, plat::IID_NULL, 0, plat::DISPATCH_METHOD, &params, nullptr,
                              nullptr, argErr);
    }
    // Runs whether or not the lookup or Invoke failed, so every BSTR built by Text is released;
    // args was taken by value, so the caller's VARIANTs are owned by this call.
    for (plat::VARIANT& v : args) plat::VariantClear(&v);
    return hr;
}

// Page sink that records every URL it receives, in order, and returns 1 from each notification.
class RecordingPage final : public IWebPageSink {
public:
    std::int32_t OnNavigateComplete(const char16_t* url) override {
        urls.emplace_back(url);
        return 1;
    }
    std::vector<std::u16string> urls;
};

// ---- the host objects ------------------------------------------------------------------------

TEST(WebHostObjects, InterfacesKeepTheirPositions) {
    // Pins the position SlotOf reports for each method, so a reordered or added declaration in
    // these classes shows up here.
    EXPECT_EQ(SlotOf(&CWebBrowserEventSink::Invoke), 6);
    EXPECT_EQ(SlotOf(&CDocHostUIHandler::GetHostInfo), 4);
    EXPECT_EQ(SlotOf(&CExternalUIHandler::GetExternal), 15);
    EXPECT_EQ(SlotOf(&CDocHostUIHandler::FilterDataObject), 17);
    EXPECT_EQ(SlotOf(&CNewPicExternal::GetIDsOfNames), 5);
    EXPECT_EQ(SlotOf(&CNewPicExternal::Invoke), 6);
    EXPECT_EQ(SlotOf(&IWebPageSink::OnNavigateComplete), 0);
}

TEST(WebHostObjects, ExternalNamesPropertiesAndCalls) {
    // Created with one reference; the two Release calls at the end bring it to zero and delete it.
    auto* external = new CNewPicExternal(nullptr);
    // Two names: E_NOTIMPL and no dispid written.
    char16_t first[] = u"NotifyPageLoaded";
    char16_t second[] = u"NotifyStartEditContent";
    char16_t* two[] = {first, second};
    // Preset to 77 so the checks below can tell whether GetIDsOfNames wrote a dispid.
    plat::DISPID ids[2] = {77, 77};
    EXPECT_EQ(external->GetIDsOfNames(plat::IID_NULL, two, 2, 0, ids), plat::E_NOTIMPL);
    EXPECT_EQ(ids[0], 77);
    // A null name array with a count of one is refused the same way, without being read.
    EXPECT_EQ(external->GetIDsOfNames(plat::IID_NULL, nullptr, 1, 0, ids), plat::E_NOTIMPL);
    struct Case {
        const char16_t* name;
        plat::HRESULT hr;
        plat::DISPID id;
    };
    // Lookup is case-sensitive: the all-lowercase spelling of a known name gets DISP_E_UNKNOWNNAME
    // and writes -1, as an unknown name does.
    const Case cases[] = {{u"NotifyPageLoaded", plat::S_OK, 1},
                          {u"NotifyStartEditContent", plat::S_OK, 2},
                          {u"notifypageloaded", plat::DISP_E_UNKNOWNNAME, -1},
                          {u"Other", plat::DISP_E_UNKNOWNNAME, -1}};
    for (const Case& c : cases) {
        std::u16string name = c.name;
        char16_t* one[] = {name.data()};
        plat::DISPID id = 77;
        EXPECT_EQ(external->GetIDsOfNames(plat::IID_NULL, one, 1, 0, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }

    // A property read of any member gives the object itself, with a reference.
    plat::VARIANT result;
    plat::VariantInit(&result);
    // Dispid 99 names no method, yet a property read still returns S_OK with the object itself;
    // the returned pointer carries an added reference, taking the count from 1 to 2 until
    // VariantClear drops it.
    EXPECT_EQ(external->Invoke(99, plat::IID_NULL, 0, plat::DISPATCH_PROPERTYGET, nullptr,
                               &result, nullptr, nullptr),
              plat::S_OK);
    EXPECT_EQ(result.vt, plat::VT_DISPATCH);
    EXPECT_EQ(result.pdispVal, external);
    EXPECT_EQ(external->RefCount(), 2u);
    plat::VariantClear(&result);
    EXPECT_EQ(external->RefCount(), 1u);
    // Property writes are refused for a known dispid too.
    EXPECT_EQ(external->Invoke(1, plat::IID_NULL, 0, plat::DISPATCH_PROPERTYPUT, nullptr,
                               nullptr, nullptr, nullptr),
              plat::E_NOTIMPL);

    // NotifyPageLoaded() changes nothing; a second answer replaces the first.
    EXPECT_EQ(CallMethod(external, u"NotifyPageLoaded", {}), plat::S_OK);
    // Before any answer the result is empty.
    EXPECT_EQ(external->Result(), u"");
    EXPECT_EQ(CallMethod(external, u"NotifyStartEditContent", {Text(u"first")}), plat::S_OK);
    EXPECT_EQ(CallMethod(external, u"NotifyStartEditContent", {Text(u"second")}), plat::S_OK);
    EXPECT_EQ(external->Result(), u"second");

    // Anything but exactly one string is refused and keeps the earlier answer.
    EXPECT_EQ(CallMethod(external, u"NotifyStartEditContent", {}), plat::DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(CallMethod(external, u"NotifyStartEditContent", {Text(u"a"), Text(u"b")}),
              plat::DISP_E_BADPARAMCOUNT);
    plat::VARIANT number;
    plat::VariantInit(&number);
    number.vt = plat::VT_I4;
    number.lVal = 5;
    // Preset to 9 so the check below shows Invoke writes the index of the mismatched argument, 0
    // for the only one.
    std::uint32_t argErr = 9;
    EXPECT_EQ(CallMethod(external, u"NotifyStartEditContent", {number}, &argErr),
              plat::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
    EXPECT_EQ(external->Result(), u"second");
    // A null string is the empty answer.
    plat::VARIANT empty;
    plat::VariantInit(&empty);
    empty.vt = plat::VT_BSTR;
    EXPECT_EQ(CallMethod(external, u"NotifyStartEditContent", {empty}), plat::S_OK);
    EXPECT_EQ(external->Result(), u"");

    // Asking for an interface the object lacks fails and adds no reference; the IDispatch query
    // succeeds and adds one, so two releases are needed.
    void* out = nullptr;
    EXPECT_EQ(external->QueryInterface(plat::IID_IDocHostUIHandler, &out), plat::E_NOINTERFACE);
    ASSERT_EQ(external->QueryInterface(plat::IID_IDispatch, &out), plat::S_OK);
    EXPECT_EQ(external->Release(), 1u);
    EXPECT_EQ(external->Release(), 0u);  // deleted here (ASan checks)
}

TEST(WebHostObjects, HandlerFlagsAndWindowExternal) {
    // The handler starts with one reference and, once given an external object, holds a reference
    // to it.
    auto* handler = new CExternalUIHandler;
    plat::DOCHOSTUIINFO info{};
    info.dwDoubleClick = 7;
    // Set to a sentinel to show GetHostInfo leaves this field alone while it overwrites dwFlags
    // and dwDoubleClick.
    info.pchHostCss = reinterpret_cast<char16_t*>(0x1);
    EXPECT_EQ(handler->GetHostInfo(&info), plat::S_OK);
    EXPECT_EQ(info.dwFlags, 4u);
    EXPECT_EQ(info.dwDoubleClick, 0u);
    EXPECT_EQ(info.pchHostCss, reinterpret_cast<char16_t*>(0x1));  // not written
    // Both return S_FALSE with null arguments and do not dereference them.
    EXPECT_EQ(handler->ShowContextMenu(0, nullptr, nullptr, nullptr), plat::S_FALSE);
    EXPECT_EQ(handler->TranslateAccelerator(nullptr, nullptr, 0), plat::S_FALSE);

    // Preset to a non-null sentinel so the check shows GetExternal writes null and returns S_FALSE
    // while no external object is set.
    plat::IDispatch* got = reinterpret_cast<plat::IDispatch*>(0x1);
    EXPECT_EQ(handler->GetExternal(&got), plat::S_FALSE);
    EXPECT_EQ(got, nullptr);
    // SetExternal returns 1 for null and 0 once it takes the object, adding a reference (count 2);
    // GetExternal then adds another (3), which got->Release() gives back.
    EXPECT_EQ(handler->SetExternal(nullptr), 1);
    auto* external = new CNewPicExternal(nullptr);
    EXPECT_EQ(handler->SetExternal(external), 0);
    EXPECT_EQ(external->RefCount(), 2u);
    ASSERT_EQ(handler->GetExternal(&got), plat::S_OK);
    EXPECT_EQ(got, external);
    EXPECT_EQ(external->RefCount(), 3u);
    got->Release();

    void* out = nullptr;
    // The handler answers for IDocHostUIHandler but not IDispatch; the successful query adds a
    // reference, released on the next line.
    EXPECT_EQ(handler->QueryInterface(plat::IID_IDispatch, &out), plat::E_NOINTERFACE);
    ASSERT_EQ(handler->QueryInterface(plat::IID_IDocHostUIHandler, &out), plat::S_OK);
    EXPECT_EQ(handler->RefCount(), 2u);
    handler->Release();
    // The handler's end releases its reference to the external object.
    EXPECT_EQ(handler->Release(), 0u);
    // Back to the creator's single reference, which the next Release drops to zero.
    EXPECT_EQ(external->RefCount(), 1u);
    external->Release();
}

TEST(WebHostObjects, EventSinkForwardsCompletedNavigations) {
    // Lives on the stack; its QueryInterface returns the sink's own address, with no ownership
    // change checked here.
    CWebBrowserEventSink sink;
    // A null out pointer gives E_POINTER; an unknown IID writes null into out before returning
    // E_NOINTERFACE.
    EXPECT_EQ(sink.QueryInterface(plat::DIID_DWebBrowserEvents2, nullptr), plat::E_POINTER);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(sink.QueryInterface(plat::IID_IConnectionPoint, &out), plat::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sink.QueryInterface(plat::DIID_DWebBrowserEvents2, &out), plat::S_OK);
    EXPECT_EQ(out, &sink);
    EXPECT_EQ(sink.GetIDsOfNames(plat::IID_NULL, nullptr, 0, 0, nullptr), plat::E_NOTIMPL);

    // DISPPARAMS lists arguments last first, so rgvarg[0] is the URL, the second parameter of
    // NavigateComplete2, passed by reference to a VARIANT as the browser does; args[1] stays
    // empty.
    plat::VARIANT url = Text(u"https://verify.test/p?x=1");
    plat::VARIANT args[2];
    plat::VariantInit(&args[0]);
    plat::VariantInit(&args[1]);
    args[0].vt = plat::VT_BYREF | plat::VT_VARIANT;
    args[0].pvarVal = &url;
    plat::DISPPARAMS params{args, nullptr, 2, 0};
    // No page sink: nothing happens.
    EXPECT_EQ(sink.Invoke(plat::DISPID_NAVIGATECOMPLETE2, plat::IID_NULL, 0,
                          plat::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              plat::S_OK);
    RecordingPage page;
    // SetPageSink returns the event sink itself.
    EXPECT_EQ(sink.SetPageSink(&page), &sink);
    EXPECT_EQ(sink.Invoke(plat::DISPID_NAVIGATECOMPLETE2, plat::IID_NULL, 0,
                          plat::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              plat::S_OK);
    ASSERT_EQ(page.urls.size(), 1u);
    EXPECT_EQ(page.urls[0], u"https://verify.test/p?x=1");

    // A URL whose copy cannot be allocated: E_OUTOFMEMORY, the page sink is not called.
    alignas(4) unsigned char huge[12] = {0xF0, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0};
    plat::VARIANT big;
    plat::VariantInit(&big);
    big.vt = plat::VT_BSTR;
    big.bstrVal = reinterpret_cast<char16_t*>(huge + 4);
    args[0].pvarVal = &big;
    EXPECT_EQ(sink.Invoke(plat::DISPID_NAVIGATECOMPLETE2, plat::IID_NULL, 0,
                          plat::DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              plat::E_OUTOFMEMORY);
    // Still one URL: the failed copy never reached the page sink.
    EXPECT_EQ(page.urls.size(), 1u);
    // No argument or not a string: nothing, and no crash.
    plat::DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(sink.Invoke(plat::DISPID_NAVIGATECOMPLETE2, plat::IID_NULL, 0,
                          plat::DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              plat::S_OK);
    EXPECT_EQ(page.urls.size(), 1u);

    // 250, 271 and others write their lines to standard output.
    std::int32_t status = 404;
    plat::VARIANT code;
    plat::VariantInit(&code);
    code.vt = plat::VT_I4;
    code.lVal = status;
    plat::VARIANT error[5];
    for (plat::VARIANT& v : error) plat::VariantInit(&v);
    error[1].vt = plat::VT_BYREF | plat::VT_VARIANT;
    error[1].pvarVal = &code;
    plat::DISPPARAMS errorParams{error, nullptr, 5, 0};
    // Standard output is captured and flushed before reading so lines still buffered in stdio are
    // included.
    testing::internal::CaptureStdout();
    sink.Invoke(plat::DISPID_BEFORENAVIGATE2, plat::IID_NULL, 0, plat::DISPATCH_METHOD, &none,
                nullptr, nullptr, nullptr);
    sink.Invoke(plat::DISPID_NAVIGATEERROR, plat::IID_NULL, 0, plat::DISPATCH_METHOD,
                &errorParams, nullptr, nullptr, nullptr);
    // A dispid with no case of its own prints a generic line that includes the number.
    sink.Invoke(104, plat::IID_NULL, 0, plat::DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Before Navigate is fired!\nStatus Code: 404\nA Message !\n the dispIdMemberis 104\n");
    // Only the URL string was allocated by Text; the oversized VARIANT points into stack memory
    // and is left alone.
    plat::VariantClear(&url);
}

// ---- the dialog and the login window ---------------------------------------------------------

constexpr char16_t kPageUrl[] = u"https://verify.test/newpic?aid=1";

// Runs the login window and the new-picture dialog inside the main frame fixture, with the
// scripted account module answering the service calls.
class WebPictureTest : public main_frame_test::MainFrameTest {
protected:
    // Registers the login components once for the whole suite, before any SetUp creates them.
    static void SetUpTestSuite() { login_ui_test::RegisterLoginClasses(); }

    void SetUp() override {
        MainFrameTest::SetUp();
        if (HasFatalFailure()) return;
        // Copies the account module into the client under the name the routes file gives for the
        // scripted account's id.
        Place(KDRM_LOGIN_ACCOUNT_MODULE_PATH, "loginacct.dll");
        ASSERT_NO_FATAL_FAILURE(
            WriteRoutes("[" + std::to_string(kScriptedAccountId) + "]\r\nDLL=loginacct.dll\r\n"));
        // Prompt 46 is the text of the box for a dialog that cannot be shown and 47 the text for a
        // refused answer; the tests below expect each with "(ErrorCode:n)" appended.
        WriteFile("config/prompt.ini",
                  "[46]\r\ntext=Web check failed\r\n[47]\r\ntext=Web answer refused\r\n"
                  "[905]\r\ntext=Sign in\r\n[920]\r\ntext=Quit launcher\r\n");
        // Makes the scripted account the account used to sign in.
        WriteFile("config/commonconfig.cfg",
                  "[AuthAccount]\r\nID=" + std::to_string(kScriptedAccountId) + "\r\n");
    }

    // The window is stopped and released before the login core it uses, and both before the frame
    // fixture tears down the frame.
    void TearDown() override {
        if (ui_ != nullptr) {
            ui_->Stop();
            ui_->Release(0);
        }
        if (login_ != nullptr) login_->Release(0);
        MainFrameTest::TearDown();
    }

    // The main frame, the login core over the scripted account, the window; a sign-in sent.
    void OpenAndSignIn() {
        // Steps must run in this order: frame, account control, login core, then the window over
        // both; host_.login is set only after the core initialized.
        ASSERT_EQ(frame_->Initialize(u"Kdrm", 1), 1);
        account_ = FindScriptedAccountControl();
        ASSERT_NE(account_, nullptr);
        login_ = static_cast<ILogin*>(CreateComponent(CID_LOGIN, 0));
        ASSERT_NE(login_, nullptr);
        ASSERT_EQ(login_->Initialize(&host_), 1);
        host_.login = login_;
        ui_ = static_cast<CLoginUI*>(static_cast<ILoginUI*>(CreateComponent(CID_LOGIN_UI, 0)));
        ASSERT_NE(ui_, nullptr);
        ASSERT_EQ(ui_->Initialize(&host_, frame_.get()), 1);
        ASSERT_EQ(ui_->Start(), 1);
        Pump();
        ASSERT_TRUE(driver_->Type(Find(u"C1_Uin_Edt"), u"10001"));
        ASSERT_TRUE(driver_->Type(Find(u"C1_Pass_Edt"), u"right horse"));
        ASSERT_TRUE(driver_->SetChecked(Find(u"C1_License_Chk"), true));
        ASSERT_TRUE(driver_->Click(Find(u"C1_Login_Btn")));
        Pump();
        // Clears the sign-in's calls so later checks see only what the web picture step caused.
        account_->calls.clear();
    }

    // The service asks for the web picture; the dialog runs inside this call.
    void AskForWebPicture() {
        // Needs the sink the scripted account got during sign-in; the dialog's modal run happens
        // inside OnNewPicVerify, so answers must be queued before this call.
        ASSERT_NE(account_->sink, nullptr);
        account_->sink->OnNewPicVerify(kPageUrl);
        Pump();
    }

    // Keeps only calls that start with verify_by_web_pict; rfind(prefix, 0) == 0 is a starts-with
    // test.
    std::vector<std::string> WebCalls() const {
        std::vector<std::string> out;
        for (const std::string& c : account_->calls) {
            if (c.rfind("verify_by_web_pict", 0) == 0) out.push_back(c);
        }
        return out;
    }
    // True if any recorded call starts with prefix, e.g. "CancelLoglin 10001" matches a cancel for
    // account 10001 whatever follows.
    bool Called(const std::string& prefix) const {
        for (const std::string& c : account_->calls) {
            if (c.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    // When new_pic.tpf is shown, the driver's page calls NotifyStartEditContent with text as its
    // one string argument.
    void AnswerPage(const std::u16string& text) {
        Answer a;
        a.layout = u"new_pic.tpf";
        a.page = {{u"NotifyStartEditContent", text}};
        driver_->AddAnswer(a);
    }
    // Answers a box whose text must equal expect by clicking its OK button.
    void AnswerBox(const std::u16string& expect) {
        Answer a;
        a.expect = expect;
        a.click = u"Button_Ok";
        driver_->AddAnswer(a);
    }

    login_ui_test::LoginHost host_;
    ILogin* login_ = nullptr;
    CLoginUI* ui_ = nullptr;
    ScriptedAccountControl* account_ = nullptr;
};

// The page's answer (JSON written by Python's json.dumps) and what the window makes of it.
struct AnswerCase {
    // Becomes the test's name suffix, so it must be a valid identifier.
    const char* name;
    const char* python;   // a Python expression of the answer text
    bool webResult;       // what the service says to the ticket
    const char* sent;     // the verify_by_web_pict call, or null for none
    const char* box;      // the failure box's text, or null for none
};

// Each parameter runs the full sign-in and web picture step on a fresh fixture.
class WebAnswerTest : public WebPictureTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(WebAnswerTest, PageAnswerReachesTheService) {
    const AnswerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenAndSignIn());
    account_->webResult = c.webResult;
    const std::string text = login_ui_test::Python(std::string("import json\nprint(") + c.python + ")");
    ASSERT_FALSE(text.empty());
    AnswerPage(Wide(text));
    // The box is queued after the page answer because it appears only once the dialog has ended.
    if (c.box != nullptr) AnswerBox(Wide(c.box));
    ASSERT_NO_FATAL_FAILURE(AskForWebPicture());

    const auto records = driver_->ModalRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].layout, u"new_pic.tpf");
    // The dialog's own run ends with 0 even when the answer is then refused: the refusal is the
    // login window's, shown in a second modal run.
    EXPECT_EQ(records[0].result, 0);
    EXPECT_FALSE(records[0].failed);
    const auto calls = WebCalls();
    if (c.sent != nullptr) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.sent);
    } else {
        EXPECT_TRUE(calls.empty());
    }
    // One record for the dialog, plus one when a box followed.
    EXPECT_EQ(records.size(), c.box != nullptr ? 2u : 1u);
    if (c.box == nullptr) {
        // The answer went out: the window waits for the service again.
        EXPECT_TRUE(StateOf(u"Con_Loading").visible);
        EXPECT_FALSE(Called("CancelLoglin"));
    } else {
        EXPECT_FALSE(StateOf(u"Con_Loading").visible);
        EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
        EXPECT_TRUE(Called("CancelLoglin 10001"));
    }
    // The dialog's sub-layout went with the dialog.
    EXPECT_EQ(driver_->Find(Window(), u"Dialog_NewPic"), nullptr);
}

// ErrorCode 1 comes with text that is not accepted JSON (NotJson, TooLong), 2 with JSON lacking a
// usable ticket or randstr, and 3 when the answer was sent and the service said no; an empty
// ticket string is still sent.
const AnswerCase kAnswers[] = {
    {"Accepted", "json.dumps({\"ticket\": \"t-1\", \"randstr\": \"r-1\"})", true,
     "verify_by_web_pict t-1,r-1", nullptr},
    {"MultiByte", "json.dumps({\"randstr\": \"r\", \"ticket\": \"票据\"})", true,
     "verify_by_web_pict 票据,r", nullptr},
    {"EmptyTicketStillSent", "json.dumps({\"ticket\": \"\", \"randstr\": \"r\"})", true,
     "verify_by_web_pict ,r", nullptr},
    {"NotJson", "\"ticket=t&randstr=r\"", true, nullptr, "Web answer refused(ErrorCode:1)"},
    {"TooLong", "json.dumps({\"ticket\": \"t\" * 260, \"randstr\": \"r\"})", true, nullptr,
     "Web answer refused(ErrorCode:1)"},
    {"NoRandstr", "json.dumps({\"ticket\": \"t\"})", true, nullptr,
     "Web answer refused(ErrorCode:2)"},
    {"NullTicket", "json.dumps({\"ticket\": None, \"randstr\": \"r\"})", true, nullptr,
     "Web answer refused(ErrorCode:2)"},
    {"NotAnObject", "json.dumps([\"t\", \"r\"])", true, nullptr,
     "Web answer refused(ErrorCode:2)"},
    {"Refused", "json.dumps({\"ticket\": \"t-2\", \"randstr\": \"r-2\"})", false,
     "verify_by_web_pict t-2,r-2", "Web answer refused(ErrorCode:3)"},
};

// Names each instance after its case, e.g.
// Results/WebAnswerTest.PageAnswerReachesTheService/NotJson.
INSTANTIATE_TEST_SUITE_P(Results, WebAnswerTest, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<AnswerCase>& info) {
                             return std::string(info.param.name);
                         });

// The close button, the watched event and Escape each close the dialog as the player's
// cancel: no box, the sign-in ended, the password edit focused.
TEST_F(WebPictureTest, ClosingTheDialogFailsQuietly) {
    ASSERT_NO_FATAL_FAILURE(OpenAndSignIn());
    enum class Way { kCloseButton, kWatched, kEscape };
    // All three ways run on the same sign-in; the trace prints the way's number (0, 1, 2) in any
    // failure.
    for (const Way way : {Way::kCloseButton, Way::kWatched, Way::kEscape}) {
        SCOPED_TRACE(static_cast<int>(way));
        // The hook runs once the dialog's modal loop has started, with the dialog window; its
        // ASSERT returns only from the hook.
        driver_->SetModalHook([&](IUIWindow* window, IUIControl*) {
            IUIControl* web = driver_->Find(window, u"Web_NewPic");
            ASSERT_NE(web, nullptr);
            // The dialog sits over the login window, shown.
            EXPECT_TRUE(driver_->State(driver_->Find(window, u"Dialog_NewPic")).visible);
            EXPECT_EQ(driver_->State(web).url, kPageUrl);
            switch (way) {
                case Way::kWatched:
                    driver_->FireWatched(web);
                    break;
                case Way::kCloseButton:
                    driver_->Click(driver_->Find(window, u"Button_NewPic_Close"));
                    break;
                case Way::kEscape:
                    // 27 is the Escape key code, pressed with no target control.
                    EXPECT_TRUE(driver_->PressKey(nullptr, 27));
                    break;
            }
        });
        ASSERT_NO_FATAL_FAILURE(AskForWebPicture());
        driver_->SetModalHook(nullptr);
        const auto records = driver_->ModalRecords();
        ASSERT_EQ(records.size(), 1u) << "no box after a close";
        // Any nonzero result counts as the player's cancel, and no box follows it.
        EXPECT_NE(records[0].result, 0);
        EXPECT_TRUE(WebCalls().empty());
        EXPECT_TRUE(Called("CancelLoglin 10001"));
        EXPECT_FALSE(StateOf(u"Con_Loading").visible);
        EXPECT_TRUE(StateOf(u"C1_Login_Btn").enabled);
        EXPECT_TRUE(StateOf(u"C1_Pass_Edt").focused);
        // Restores the driver and clears the account's calls so the next way is checked on its
        // own.
        driver_->Reset();
        driver_->Arm();
        driver_->SetStrict(true);
        account_->calls.clear();
    }
}

// The main window closed while the dialog is up (the window manager's x): the launcher quits,
// which ends the dialog's run with no answer from the page. That is no empty answer: the
// sign-in ends quietly, with no "Web answer refused" box and no refused answer in the log.
TEST_F(WebPictureTest, TheLaunchersQuitWhileTheDialogIsUpEndsTheSignInQuietly) {
    ASSERT_NO_FATAL_FAILURE(OpenAndSignIn());
    // Posts a quit when the main frame closes, which ends the dialog's modal loop with no answer
    // from the page.
    struct Quitter final : ICloseListener {
        void OnMainFrameClose() override { plat::PostQuitMessage(0); }
    } quitter;
    frame_->AddCloseListener(&quitter);
    driver_->SetModalHook([&](IUIWindow*, IUIControl*) {
        // Posted, not sent, so WM_CLOSE is handled by the dialog's running loop, as a click on the
        // window's x would be.
        const auto main = driver_->State(Window()->GetRootControlPtr()).hwnd;
        EXPECT_TRUE(plat::PostMessage(main, plat::WM_CLOSE, 0, 0));
    });
    kdrm_test::RecordingLog log;
    // The log service is swapped for a recorder only around the ask.
    ILogService* const kept = ExchangeLogService(&log);
    // Not wrapped in ASSERT_NO_FATAL_FAILURE, so the log service and close listener are restored
    // even if the ask fails.
    AskForWebPicture();
    ExchangeLogService(kept);
    driver_->SetModalHook(nullptr);
    frame_->RemoveCloseListener(&quitter);
    const auto records = driver_->ModalRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].layout, u"new_pic.tpf");
    EXPECT_EQ(records.size(), 1u) << "a box after the quit: "
                                  << login_ui_test::Utf8(records.back().text);
    EXPECT_TRUE(WebCalls().empty());
    EXPECT_TRUE(Called("CancelLoglin 10001"));
    // Neither a refused answer nor a parse failure may be logged: no answer is not an empty
    // answer.
    for (const std::u16string& line : log.lines) {
        const std::string text = login_ui_test::Utf8(line);
        EXPECT_EQ(text.find("SolveNewPicResult"), std::string::npos) << text;
        EXPECT_EQ(text.find("parse failed"), std::string::npos) << text;
    }
}

// The page's script on the real dialog: each navigation installs the handler again; a call
// without exactly one string is refused and the dialog stays open for the real answer.
TEST_F(WebPictureTest, BadCallsKeepTheDialogOpenAndEveryPageGetsTheHandler) {
    ASSERT_NO_FATAL_FAILURE(OpenAndSignIn());
    driver_->SetModalHook([&](IUIWindow* window, IUIControl*) {
        IUIControl* web = driver_->Find(window, u"Web_NewPic");
        ASSERT_NE(web, nullptr);
        // Each completed navigation must install the handler again; step1 and step2 are both
        // checked.
        ASSERT_TRUE(driver_->CompleteNavigation(web, u"https://verify.test/step1"));
        EXPECT_EQ(driver_->CallExternal(web, u"NotifyPageLoaded", {}), plat::S_OK);
        EXPECT_EQ(driver_->CallExternal(web, u"NotifyStartEditContent", {}),
                  plat::DISP_E_BADPARAMCOUNT);
        EXPECT_EQ(driver_->CallExternal(web, u"NotifyStartEditContent", {u"a", u"b"}),
                  plat::DISP_E_BADPARAMCOUNT);
        EXPECT_EQ(driver_->CallExternal(web, u"notifyStartEditContent", {u"x"}),
                  plat::DISP_E_UNKNOWNNAME);
        // The refused calls and the unknown lowercase name must leave the dialog as the only modal
        // window.
        EXPECT_EQ(driver_->ModalStack().size(), 1u) << "the dialog closed on a bad call";
        // Drops the failures the driver has recorded so far before the real answer.
        driver_->ClearFailures();
        // A second page in the same dialog gets the handler too.
        ASSERT_TRUE(driver_->CompleteNavigation(web, u"https://verify.test/step2"));
        // Compact JSON with no spaces is read the same; it becomes the one call
        // "verify_by_web_pict t,r".
        EXPECT_EQ(driver_->CallExternal(web, u"NotifyStartEditContent",
                                        {u"{\"ticket\":\"t\",\"randstr\":\"r\"}"}),
                  plat::S_OK);
    });
    ASSERT_NO_FATAL_FAILURE(AskForWebPicture());
    driver_->SetModalHook(nullptr);
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_EQ(driver_->ModalRecords()[0].result, 0);
    EXPECT_EQ(WebCalls(), std::vector<std::string>{"verify_by_web_pict t,r"});
}

// DoModal's own results: a null window, each missing piece of the layout, and the login
// window's box for a dialog that cannot be shown.
TEST_F(WebPictureTest, DialogThatCannotBeShownReturnsItsStep) {
    ASSERT_NO_FATAL_FAILURE(OpenAndSignIn());
    {
        // A null parent window gives 0 at once and leaves the result empty.
        CNewPicDlg dialog;
        EXPECT_EQ(dialog.DoModal(nullptr, kPageUrl), 0);
        EXPECT_EQ(dialog.GetResult(), u"");
    }
    {
        // A window with nothing loaded has no root control, so DoModal stops with 1.
        IUIWindow* empty = NewWindow();  // nothing loaded: no root
        CNewPicDlg dialog;
        EXPECT_EQ(dialog.DoModal(empty, kPageUrl), 1);
    }
    // A broken "new_pic.tpf" (or none) in the client.
    driver_->SetStrict(false);
    const std::string layout = Root() + "/client/ui/layout/new_pic.tpf";
    struct Case {
        const char* json;  // null: no file
        std::int32_t result;
    };
    // A Dialog_NewPic, hidden, with its children list left open for each case to finish.
    const char* kHead = R"({"VabelUILayout":{"UIObject":{"Type":"Dialog","Name":"Dialog_NewPic",)"
                        R"("Rect":[10,10,300,200],"Visible":false,"Children":[)";
    // Each case stops one step later: no file gives 2, a close button alone gives 3, and a
    // Web_NewPic that is a Static rather than a Browser gives 5.
    const Case cases[] = {
        {nullptr, 2},
        {R"({"Type":"Button","Name":"Button_NewPic_Close","Rect":[0,0,9,9]}]}}})", 3},
        {R"({"Type":"Button","Name":"Button_NewPic_Close","Rect":[0,0,9,9]},)"
         R"({"Type":"Static","Name":"Web_NewPic","Rect":[0,10,9,9]}]}}})",
         5},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(layout);
        if (c.json != nullptr) WriteFile("ui/layout/new_pic.tpf", std::string(kHead) + c.json);
        CNewPicDlg dialog;
        EXPECT_EQ(dialog.DoModal(Window(), kPageUrl), c.result) << (c.json ? c.json : "none");
    }
    // A "Dialog_NewPic" that is no dialog.
    WriteFile("ui/layout/new_pic.tpf",
              R"({"VabelUILayout":{"UIObject":{"Type":"Container","Name":"Dialog_NewPic",)"
              R"("Rect":[0,0,9,9],"Children":[)"
              R"({"Type":"Button","Name":"Button_NewPic_Close","Rect":[0,0,9,9]},)"
              R"({"Type":"Browser","Name":"Web_NewPic","Rect":[0,10,9,9]}]}}})");
    {
        CNewPicDlg dialog;
        // With the right children but a Container as Dialog_NewPic, DoModal returns 4.
        EXPECT_EQ(dialog.DoModal(Window(), kPageUrl), 4);
    }
    // None of these failures got as far as a modal loop, and each took its sub-layout away again.
    EXPECT_TRUE(driver_->ModalRecords().empty()) << "a modal loop ran";
    EXPECT_EQ(driver_->Find(Window(), u"Dialog_NewPic"), nullptr) << "sub-layout left behind";
    driver_->ClearFailures();

    // Through the login window: prompt 46 with the step.
    std::filesystem::remove(layout);
    AnswerBox(u"Web check failed(ErrorCode:2)");
    ASSERT_NO_FATAL_FAILURE(AskForWebPicture());
    // The only record is the box; the dialog never started its loop.
    ASSERT_EQ(driver_->ModalRecords().size(), 1u);
    EXPECT_TRUE(Called("CancelLoglin 10001"));
    driver_->ClearFailures();
}

// The answer's JSON is read by an object of its own, loaded at the first answer (the library
// does not load JsonCpp at its start): the answers as the page may give them.
TEST(NewPicAnswer, ReadByItsOwnObjectAtTheFirstAnswer) {
    struct Case {
        const char16_t* text;
        std::int32_t result;
        const char* ticket;
        const char* randstr;
    };
    // Values that are not strings still give text (12 gives "12", true gives "true"), except an
    // object, which gives ""; a comment before the JSON is accepted.
    const Case cases[] = {
        {u"{\"ticket\": \"t-1\", \"randstr\": \"r-1\"}", kNewPicAnswerOk, "t-1", "r-1"},
        {u"/* the page */ {\"ticket\": 12, \"randstr\": true}", kNewPicAnswerOk, "12", "true"},
        {u"{\"ticket\": \"\u7968\", \"randstr\": {\"a\": 1}}", kNewPicAnswerOk, "\xe7\xa5\xa8", ""},
        {u"{\"ticket\": \"t\", \"randstr\": null}", kNewPicAnswerNoMembers, "", ""},
        {u"[\"t\", \"r\"]", kNewPicAnswerNoMembers, "", ""},
        {u"ticket=t&randstr=r", kNewPicAnswerNotJson, "", ""},
        {u"{\"ticket\": \"t\", \"randstr\": \"r\"", kNewPicAnswerNotJson, "", ""},
        {u"", kNewPicAnswerNotJson, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.text, plat::ConvertMode::kSubstitute).value_or("?"));
        std::string ticket = "old";
        std::string randstr = "old";
        EXPECT_EQ(ParseNewPicAnswer(c.text, &ticket, &randstr), c.result);
        EXPECT_EQ(ticket, c.ticket);
        EXPECT_EQ(randstr, c.randstr);
    }
    // The process's memory map must list a mapping named kdrm-pic-answer once an answer has been
    // read, showing the reader's own object was loaded.
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find("kdrm-pic-answer"), std::string::npos) << "the reader's own object";
}

}  // namespace
}  // namespace login_web_test
