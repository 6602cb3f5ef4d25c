// The key/value store through the module's own exports, as the factory would reach it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/message_box_store.h"
#include "framework/module_exports.h"
#include "keyvalue/control.h"
#include "plat/module.h"
#include "plat/path.h"
#include "slot_of.h"

namespace {

// Loads the key/value module once per process: a function-local static is initialised by a lambda
// that turns the host build path into a Windows-style path and loads it. Every later call returns
// that same handle, or null if loading failed; SetUp reports that case with the load message.
plat::HMODULE Module() {
    static plat::HMODULE module = [] {
        std::u16string path;
        plat::HostPathToWindows(KDRM_KEYVALUE_PATH, &path);
        return plat::LoadLibrary(path.c_str());
    }();
    return module;
}

// Looks up the control export and calls it on every use. It returns null when the module or the
// export is missing, so callers must check the result before dereferencing it, as SetUp does.
IKeyValueControl* Control() {
    auto get = reinterpret_cast<PFN_KeyValueControl>(
        plat::GetProcAddress(Module(), kKeyValueControlExport));
    return get != nullptr ? get() : nullptr;
}

// Each test records the module's live-component count first and checks in TearDown that it comes
// back after every tracked store is released. A component a test leaks therefore fails that test
// instead of a later one.
class KeyValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << plat::LastModuleLoadMessage();
        ASSERT_NE(Control(), nullptr);
        // Baseline taken after the module is loaded, so components other tests released earlier in
        // the same process do not skew it.
        live_ = Control()->GetLiveCount();
    }
    void TearDown() override {
        // Releases every store still tracked. A test that releases a store itself must also clear
        // stores_, or that store is released a second time here.
        for (IKeyValueStore* s : stores_) s->Release(0);
        EXPECT_EQ(Control()->GetLiveCount(), live_) << "a store component was left";
    }

    // Resolves CreateComponent, asks it for the key/value store class and casts the component to
    // IKeyValueStore, which assumes that class yields that interface. A null result fails the test
    // but is still returned, and only non-null stores are tracked for release.
    IKeyValueStore* NewStore() {
        auto create = reinterpret_cast<PFN_CreateComponent>(
            plat::GetProcAddress(Module(), "CreateComponent"));
        IComponent* c = create != nullptr ? create(CID_KEY_VALUE_STORE, 0) : nullptr;
        EXPECT_NE(c, nullptr);
        auto* s = static_cast<IKeyValueStore*>(c);
        if (s != nullptr) stores_.push_back(s);
        return s;
    }

    // A key path no other test uses.
    std::u16string Unique(const char16_t* base) {
        // Appends the gtest test name, so base "Stable" in
        // HandlesAreStablePerPathAndRootAndNothingGrowsOnReopen becomes
        // "Stable_HandlesAreStable…". The name is widened one char at a time, which holds for
        // ASCII test names. Because the store outlives components, this keeps keys from different
        // tests in one process apart.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = info->name();
        return std::u16string(base) + u"_" + std::u16string(name.begin(), name.end());
    }

    // Live-component count seen in SetUp, compared again in TearDown.
    std::int32_t live_ = 0;
    // Stores created through NewStore and not yet released.
    std::vector<IKeyValueStore*> stores_;
};

// Pins each operation to its virtual-table slot via SlotOf; reordering or inserting methods in
// IKeyValueStore would move these slots and fail this test.
TEST(KeyValueSlots, OperationsSitWhereTheMessageBoxCallsThem) {
    EXPECT_EQ(SlotOf(&IKeyValueStore::CreateKey), 8);
    EXPECT_EQ(SlotOf(&IKeyValueStore::OpenKey), 9);
    EXPECT_EQ(SlotOf(&IKeyValueStore::SetValue), 10);
    EXPECT_EQ(SlotOf(&IKeyValueStore::QueryValue), 11);
}

TEST_F(KeyValueTest, AValueWrittenThroughOneComponentIsReadThroughAnother) {
    const std::u16string path = Unique(u"KDRM_MESSAGEBOX_KEYNAME");
    IKeyValueStore* writer = NewStore();
    std::uint32_t key = 0, disposition = 0;
    // The path is unique to this test, so the first CreateKey must report that it created the key
    // rather than opened an existing one.
    ASSERT_EQ(writer->CreateKey(kKeyValueRootMessageBox, path.c_str(), 1, 3, &key, &disposition, 0),
              1);
    EXPECT_EQ(disposition, kKeyValueCreatedNewKey);
    const std::uint32_t window = 0x1234;
    ASSERT_EQ(writer->SetValue(key, u"KDRM_MESSAGEBOX_PARENTWINDOW", 2, &window, 4), 1);
    // The writer is released and untracked before reading, so the value must survive in the shared
    // store rather than in the component that wrote it.
    writer->Release(0);
    stores_.clear();

    IKeyValueStore* reader = NewStore();
    std::uint32_t opened = 0;
    ASSERT_EQ(reader->OpenKey(kKeyValueRootMessageBox, path.c_str(), 1, 3, &opened), 1);
    EXPECT_EQ(opened, key) << "a key's handle is fixed per path";
    std::uint32_t type = 0, got = 0, size = 4;
    // The name is queried in lower case while it was written in upper case: value names must match
    // regardless of case.
    ASSERT_EQ(reader->QueryValue(opened, u"kdrm_messagebox_parentwindow", &type, &got, &size), 1);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(got, window);
}

TEST_F(KeyValueTest, HandlesAreStablePerPathAndRootAndNothingGrowsOnReopen) {
    IKeyValueStore* s = NewStore();
    const std::u16string path = Unique(u"Stable");
    std::uint32_t first = 0, again = 0, other = 0, disposition = 0;
    // After the first create, the key count is sampled; 100 further creates of the same path must
    // return the same handle, report an existing key and leave that count unchanged.
    ASSERT_EQ(s->CreateKey(1, path.c_str(), 0, 0, &first, nullptr, 0), 1);
    const std::int32_t keys = Control()->GetKeyCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(s->CreateKey(1, path.c_str(), 0, 0, &again, &disposition, 0), 1);
        EXPECT_EQ(again, first);
        EXPECT_EQ(disposition, kKeyValueOpenedExistingKey);
    }
    std::u16string upper = path;
    // ASCII-only upper-casing: subtracting 32 turns 'a' (0x61) into 'A' (0x41) and leaves other
    // characters alone.
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? c - 32 : c;
    ASSERT_EQ(s->OpenKey(1, upper.c_str(), 0, 0, &again), 1);
    EXPECT_EQ(again, first) << "paths compare without regard to case";
    EXPECT_EQ(Control()->GetKeyCount(), keys);
    // The same path under root 2 must be a distinct key from the one under root 1.
    ASSERT_EQ(s->CreateKey(2, path.c_str(), 0, 0, &other, nullptr, 0), 1);
    EXPECT_NE(other, first) << "another root is another key";
}

TEST_F(KeyValueTest, QueryValueSizes) {
    IKeyValueStore* s = NewStore();
    std::uint32_t key = 0;
    ASSERT_EQ(s->CreateKey(1, Unique(u"Sizes").c_str(), 0, 0, &key, nullptr, 0), 1);
    const char data[] = "twelve bytes";
    ASSERT_EQ(s->SetValue(key, u"v", kKeyValueBinary, data, 12), 1);

    std::uint32_t type = 0, size = 0;
    // Null data with a size pointer: the call succeeds and reports only the type and the 12 bytes
    // needed.
    EXPECT_EQ(s->QueryValue(key, u"v", &type, nullptr, &size), 1);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, kKeyValueBinary);

    char small[4] = {'x', 'x', 'x', 'x'};
    size = 4;
    // A 4-byte buffer for a 12-byte value fails with 0, reports the 12 bytes needed in size and
    // must leave the buffer as it was.
    EXPECT_EQ(s->QueryValue(key, u"v", nullptr, small, &size), 0);
    EXPECT_EQ(size, 12u) << "the size needed";
    EXPECT_EQ(std::string(small, 4), "xxxx") << "nothing copied";

    char big[32] = {};
    size = 32;
    EXPECT_EQ(s->QueryValue(key, u"v", nullptr, big, &size), 1);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(std::string(big, 12), "twelve bytes");

    // Overwritten with another type and size.
    const std::uint32_t dword = 7;
    // "V" addresses the same value as "v", so this write replaces both its type and its size.
    ASSERT_EQ(s->SetValue(key, u"V", kKeyValueDword, &dword, 4), 1);
    size = 32;
    EXPECT_EQ(s->QueryValue(key, u"v", &type, big, &size), 1);
    EXPECT_EQ(type, kKeyValueDword);
    EXPECT_EQ(size, 4u);

    // The default value (null or empty name) and an empty value.
    ASSERT_EQ(s->SetValue(key, nullptr, kKeyValueString, nullptr, 0), 1);
    size = 32;
    // A null name on write and an empty name on read reach the same default value; a null pointer
    // with size 0 is an accepted empty value.
    EXPECT_EQ(s->QueryValue(key, u"", &type, big, &size), 1);
    EXPECT_EQ(size, 0u);
}

TEST_F(KeyValueTest, BadArgumentsAreRefused) {
    IKeyValueStore* s = NewStore();
    std::uint32_t key = 0, size = 4, value = 0;
    // One character past kKeyValueMaxPath, the shortest path that must be refused.
    const std::u16string tooLong(static_cast<std::size_t>(kKeyValueMaxPath) + 1, u'k');
    struct Case {
        const char* what;
        std::int32_t result;
    };
    // Every call runs in order while the vector is built, and the results are checked only
    // afterwards; each case must return 0.
    const std::vector<Case> cases = {
        {"null path", s->CreateKey(1, nullptr, 0, 0, &key, nullptr, 0)},
        {"empty path", s->CreateKey(1, u"", 0, 0, &key, nullptr, 0)},
        {"path too long", s->CreateKey(1, tooLong.c_str(), 0, 0, &key, nullptr, 0)},
        {"null key", s->CreateKey(1, u"k", 0, 0, nullptr, nullptr, 0)},
        {"missing key", s->OpenKey(1, Unique(u"Missing").c_str(), 0, 0, &key)},
        {"unknown handle set", s->SetValue(12345, u"v", 4, &value, 4)},
        {"unknown handle query", s->QueryValue(0, u"v", nullptr, &value, &size)},
        {"null data with a size", s->SetValue(key, u"v", 4, nullptr, 4)},
        {"value too large",
         s->SetValue(key, u"v", 3, std::vector<char>(kKeyValueMaxData + 1).data(),
                     kKeyValueMaxData + 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;

    ASSERT_EQ(s->CreateKey(1, Unique(u"Bad").c_str(), 0, 0, &key, nullptr, 0), 1);
    // With a valid key, an absent value name fails, and so does a query with no size pointer.
    EXPECT_EQ(s->QueryValue(key, u"absent", nullptr, &value, &size), 0);
    EXPECT_EQ(s->QueryValue(key, u"absent", nullptr, &value, nullptr), 0);
    EXPECT_EQ(s->SetValue(key, tooLong.c_str(), 4, &value, 4), 0) << "name too long";
}

// A component belongs to its user's thread; the store behind the components is shared.
TEST_F(KeyValueTest, SeveralThreadsShareTheStore) {
    std::vector<IKeyValueStore*> own;
    // One component per thread, since a component belongs to the thread that uses it.
    for (int t = 0; t < 4; ++t) own.push_back(NewStore());
    IKeyValueStore* s = own[0];
    const std::u16string path = Unique(u"Threads");
    std::vector<std::thread> threads;
    std::vector<std::uint32_t> handles(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Each thread loops 200 times on its own component: it creates the shared path, stores the
        // handle only in its own slot of handles, and writes the round index as "n".
        threads.emplace_back([&, t] {
            IKeyValueStore* s = own[static_cast<std::size_t>(t)];
            for (int i = 0; i < 200; ++i) {
                std::uint32_t key = 0;
                if (s->CreateKey(1, path.c_str(), 0, 0, &key, nullptr, 0) != 1) return;
                handles[static_cast<std::size_t>(t)] = key;
                const std::uint32_t v = static_cast<std::uint32_t>(i);
                s->SetValue(key, u"n", kKeyValueDword, &v, 4);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // All four threads must have received the same handle for the shared path.
    for (std::uint32_t h : handles) EXPECT_EQ(h, handles[0]);
    std::uint32_t v = 0, size = 4;
    EXPECT_EQ(s->QueryValue(handles[0], u"n", nullptr, &v, &size), 1);
    // Every thread's last write is 199, so whichever thread wrote last the stored value is 199.
    EXPECT_EQ(v, 199u);
}

// The unload export must answer 0 while the two stores are alive and 1 once all tracked components
// are released.
TEST_F(KeyValueTest, TheModuleIsIdleOnceEveryComponentIsReleased) {
    NewStore();
    NewStore();
    auto canUnload = reinterpret_cast<PFN_VabelDllCanUnloadNow>(
        plat::GetProcAddress(Module(), "VabelDllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), 0);
    for (IKeyValueStore* s : stores_) s->Release(0);
    stores_.clear();
    EXPECT_EQ(canUnload(), 1);
}

}  // namespace
