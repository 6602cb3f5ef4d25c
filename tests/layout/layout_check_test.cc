// The layout check: every shipped layout loads, and every control name the code looks up
// exists in the shipped layouts. Names come from the demo's answer files and from the lookup
// logs that window tests write in strict mode ("layout-lookups" in the build tree; CTest runs
// those tests before this check), so "Button_OK" looked up against a layout with "Button_Ok"
// fails here.
#include <json/json.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "layout_fixture.h"
#include "plat/codepage.h"

#ifndef KDRM_WINDOW_TEST_COUNT
#error "the build gives the number of window tests"
#endif

namespace layout_test {
namespace {

const std::string kShipped = std::string(KDRM_TEST_SOURCE_DIR) + "/client/ui/layout";

std::u16string U16(const std::string& s) {
    return plat::Utf8ToUtf16(s, plat::ConvertMode::kSubstitute).value();
}

class LayoutCheck : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        for (const auto& entry : std::filesystem::directory_iterator(kShipped)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            WriteLayout(entry.path().filename().string(), bytes.str());
            shipped_.push_back(entry.path().filename().string());
        }
        ASSERT_FALSE(shipped_.empty());
    }

    // The names a lookup in a window of `layout` may find: its own, and those of every
    // shipped layout (sub-layouts are grafted into windows of other layouts).
    bool Exists(const std::string& layout, const std::string& name) {
        driver_->SetStrict(false);
        for (const std::string& file : shipped_) {
            IUIWindow* w = Window(file);
            if (w && w->GetControlIdByName(U16(name).c_str(), 0) != 0) return true;
        }
        (void)layout;
        return false;
    }

    // The (layout, name) lookups of the logs in `dir` that no shipped layout has, each once,
    // sorted; `lines` counts the lookups read.
    std::vector<std::pair<std::string, std::string>> MissingNames(const std::string& dir,
                                                                  std::size_t* lines) {
        std::set<std::pair<std::string, std::string>> seen, missing;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string layout, name;
                if (!std::getline(fields, layout, '\t') || !std::getline(fields, name, '\t')) {
                    continue;
                }
                ++count;
                if (seen.insert({layout, name}).second && !Exists(layout, name)) {
                    missing.insert({layout, name});
                }
            }
        }
        if (lines) *lines = count;
        return {missing.begin(), missing.end()};
    }

    IUIWindow* Window(const std::string& file) {
        auto it = windows_by_file_.find(file);
        if (it != windows_by_file_.end()) return it->second;
        IUIWindow* w = NewWindow();
        if (w->LoadLayout(U16(file).c_str(), 0) == 0) {
            // A sub-layout file: graft it into a host dialog.
            WriteLayout("check_host.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog"}}})");
            if (w->LoadLayout(u"check_host.tpf", 0) == 0 ||
                w->LoadSubLayout(1, U16(file + "/VabelUILayout/UIObject").c_str(), 1) == 0) {
                w = nullptr;
            }
        }
        windows_by_file_[file] = w;
        return w;
    }

    std::vector<std::string> shipped_;
    std::map<std::string, IUIWindow*> windows_by_file_;
};

// Where the code grafts each sub-layout: the main window's "A_Container" or its root.
struct Graft {
    const char* file;
    const char* container;  // in "mainframe.tpf"; empty: the root
};
constexpr Graft kGrafts[] = {
    {"Container_Update.tpf", "A_Container"}, {"Container_Login.tpf", "A_Container"},
    {"Container_Loading.tpf", ""},           {"Dlg_Login_Yzm.tpf", ""},
    {"Dlg_Advertisement.tpf", ""},           {"Dlg_mibao2.tpf", ""},
    {"Dlg_AutoLogin.tpf", ""},               {"Dlg_Connecting.tpf", ""},
    {"Dlg_RepairLoading.tpf", ""},           {"Dlg_GameSetting.tpf", ""},
    {"new_pic.tpf", ""},
};

// The controls of a window that stick out of its root dialog, hidden ones included (each view
// of a window is shown some time); a combo box's drop-down and a list's rows are placed by
// the engine and are left out.
std::vector<std::string> Outside(ILayoutDriver* driver, IUIWindow* w) {
    std::vector<std::string> out;
    IUIControl* root = w->GetRootControlPtr();
    const plat::RECT r = driver->State(root).screen_rect;
    std::vector<IUIControl*> stack{root};
    while (!stack.empty()) {
        IUIControl* c = stack.back();
        stack.pop_back();
        const std::int32_t type = c->GetControlType();
        if (type == UIT_LIST_ITEM) continue;
        IUIControl* parent = c->GetParent();
        if (type == UIT_LIST && parent && parent->GetControlType() == UIT_COMBO_BOX) continue;
        for (IUIControl* k = c->GetFirstChild(); k; k = k->GetNextSibling()) stack.push_back(k);
        const ControlState st = driver->State(c);
        const plat::RECT& s = st.screen_rect;
        if (s.left < r.left || s.top < r.top || s.right > r.right || s.bottom > r.bottom) {
            std::ostringstream line;
            line << plat::Utf16ToUtf8(st.name, plat::ConvertMode::kSubstitute).value() << " at [" << s.left - r.left << ", "
                 << s.top - r.top << ", " << s.right - r.left << ", " << s.bottom - r.top
                 << "] of " << r.right - r.left << "x" << r.bottom - r.top;
            out.push_back(line.str());
        }
    }
    return out;
}

TEST_F(LayoutCheck, EveryControlOfEveryShippedViewLiesInsideItsWindow) {
    for (const std::string& file : shipped_) {
        const Graft* graft = nullptr;
        for (const Graft& g : kGrafts) {
            if (file == g.file) graft = &g;
        }
        IUIWindow* w = NewWindow();
        if (graft == nullptr) {
            // A window of its own.
            ASSERT_NE(w->LoadLayout(U16(file).c_str(), 0), 0)
                << file << " is no window and no sub-layout the code grafts";
        } else {
            ASSERT_NE(w->LoadLayout(u"mainframe.tpf", 0), 0);
            const std::int32_t host =
                *graft->container ? w->GetControlIdByName(U16(graft->container).c_str(), 0)
                                  : w->GetRootControlPtr()->GetControlId();
            ASSERT_NE(host, 0) << graft->container;
            ASSERT_NE(w->LoadSubLayout(host, U16(file + "/VabelUILayout/UIObject").c_str(), 1), 0)
                << file;
        }
        for (const std::string& line : Outside(driver_, w)) {
            ADD_FAILURE() << file << ": " << line;
        }
    }
}

TEST_F(LayoutCheck, AControlOutsideItsWindowIsCaught) {
    WriteLayout("check_outside.tpf", R"({"VabelUILayout":{"UIObject":{"Type":"Dialog",
      "Rect":[100,100,200,100],"Children":[
       {"Type":"Container","Name":"Inside","Rect":[10,10,100,50],"Children":[
         {"Type":"Button","Name":"Cut","Rect":[0,80,80,26],"Visible":false}]},
       {"Type":"ComboBox","Name":"Combo","Rect":[10,70,100,24],"Items":["a","b"]}]}}})");
    IUIWindow* w = NewWindow();
    ASSERT_NE(w->LoadLayout(u"check_outside.tpf", 0), 0);
    EXPECT_EQ(Outside(driver_, w), std::vector<std::string>{"Cut at [10, 90, 90, 116] of 200x100"});
}

TEST_F(LayoutCheck, EveryShippedLayoutLoads) {
    for (const std::string& file : shipped_) EXPECT_NE(Window(file), nullptr) << file;
}

TEST_F(LayoutCheck, EveryNameTheDemoAnswersUseExists) {
    const std::string dir = std::string(KDRM_TEST_SOURCE_DIR) + "/modules/layout/demo";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        Json::Value doc;
        in >> doc;
        for (const auto& a : doc["answers"]) {
            const std::string layout = a["layout"].asString();
            std::vector<std::string> names;
            if (a["click"].isString()) names.push_back(a["click"].asString());
            for (const char* key : {"type", "check", "select"}) {
                if (a[key].isObject()) {
                    for (const auto& n : a[key].getMemberNames()) names.push_back(n);
                }
            }
            for (const auto& name : names) {
                EXPECT_TRUE(Exists(layout, name))
                    << entry.path().filename() << ": no control \"" << name << "\" in " << layout;
            }
        }
    }
}

TEST_F(LayoutCheck, EveryNameTheWindowTestsLookedUpExists) {
    const std::string dir = std::string(KDRM_TEST_BINARY_DIR) + "/layout-lookups";
#if KDRM_WINDOW_TEST_COUNT == 0
    GTEST_SKIP() << "this build has no window tests";
#endif
    // CTest runs the window tests first; run by hand, this needs their logs of this build.
    ASSERT_TRUE(std::filesystem::is_directory(dir))
        << dir << " is missing: run the window tests first (ctest orders them before this)";
    std::size_t lines = 0;
    const auto missing = MissingNames(dir, &lines);
    EXPECT_GT(lines, 0u) << "the window tests recorded no lookup in " << dir;
    for (const auto& [layout, name] : missing) {
        ADD_FAILURE() << "no control \"" << name << "\" for " << layout;
    }
}

TEST_F(LayoutCheck, ANameTheLayoutsLackIsCaughtInALog) {
    // A planted log: "Button_CANCEL" was looked up, the box layouts have "Button_Cancel".
    // (The main window has a "Button_OK" of its own.)
    const std::string dir = Root() + "/planted";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/lookups-1.tsv") << "Dlg_ComSmall1.tpf\tButton_Cancel\t1\n"
                                          << "Dlg_ComSmall1.tpf\tButton_CANCEL\t0\n"
                                          << "Dlg_ComSmall1.tpf\tButton_CANCEL\t0\n";
    std::ofstream(dir + "/lookups-2.tsv") << "Dlg_Security4.tpf\tButton_4\t1\n"
                                          << "Dlg_Security2.tpf\tButton_5\t0\n"
                                          << "malformed line without tabs\n";
    std::size_t lines = 0;
    using Missing = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(MissingNames(dir, &lines), (Missing{{"Dlg_ComSmall1.tpf", "Button_CANCEL"},
                                                  {"Dlg_Security2.tpf", "Button_5"}}));
    EXPECT_EQ(lines, 5u);
}

TEST_F(LayoutCheck, AMisspelledNameIsCaught) {
    // A window test in strict mode records its lookups...
    const std::string dir = Root() + "/lookups";
    std::filesystem::create_directories(dir);
    driver_->SetStrict(true);
    driver_->SetLookupLog(dir);
    IUIWindow* w = Load(u"Dlg_Sample.tpf");
    w->GetControlIdByName(u"C1_Login_Btn", 0);
    w->GetControlIdByName(u"C1_Login_BTN", 0);
    driver_->SetLookupLog("");
    EXPECT_EQ(driver_->Failures().size(), 1u);
    driver_->ClearFailures();
    // ...and the check finds the misspelled one in no shipped layout.
    std::vector<std::string> names;
    for (const auto& missing : MissingNames(dir, nullptr)) names.push_back(missing.second);
    EXPECT_EQ(names, std::vector<std::string>{"C1_Login_BTN"});
}

}  // namespace
}  // namespace layout_test
