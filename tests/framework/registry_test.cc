// The module registry and its exported entry points, through the registry linked into this
// program.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/bounded_string.h"
#include "framework_fixture.h"

namespace {

TEST_F(RegistryTest, ComponentIdsInRegistrationOrder) {
    const std::int32_t total = GetComponentIDs(nullptr, 0);
    EXPECT_EQ(total, static_cast<std::int32_t>(std::size(kTestComponentClasses)));

    std::int32_t ids[8];
    std::fill(std::begin(ids), std::end(ids), -7);
    EXPECT_EQ(GetComponentIDs(ids, 0), total);  // capacity 0 writes nothing
    EXPECT_EQ(ids[0], -7);

    EXPECT_EQ(GetComponentIDs(nullptr, 8), total);  // a null array with room: nothing written

    EXPECT_EQ(GetComponentIDs(ids, 2), total);  // only the first two
    EXPECT_EQ(ids[0], kTestPlainId);
    EXPECT_EQ(ids[1], kTestKeepAliveId);
    EXPECT_EQ(ids[2], -7);

    EXPECT_EQ(GetComponentIDs(ids, 8), total);
    for (std::int32_t i = 0; i < total; ++i) EXPECT_EQ(ids[i], kTestComponentClasses[i].id);
    EXPECT_EQ(ids[total], -7);
}

TEST_F(RegistryTest, RegistrationIgnoresIdentifierZeroAndNullCreators) {
    const std::int32_t before = GetComponentIDs(nullptr, 0);
    RegisterComponentCreator(0, &CreateNothing);
    RegisterComponentCreator(0x7fff, nullptr);
    EXPECT_EQ(GetComponentIDs(nullptr, 0), before);
    EXPECT_EQ(FindComponentCreator(0x7fff), nullptr);
    EXPECT_EQ(FindComponentCreator(kTestPlainId), kTestComponentClasses[0].creator);
}

struct CreateFailure {
    const char* name;
    ComponentId id;
    std::uint32_t creatorId;
    std::u16string firstLine;
    std::u16string secondLine;
};

void PrintTo(const CreateFailure& c, std::ostream* os) {
    *os << c.name;
}

class CreateFailures : public RegistryTest, public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(CreateFailures, GiveNullAndTwoDebugLines) {
    const CreateFailure& f = GetParam();
    EXPECT_EQ(CreateComponent(f.id, f.creatorId), nullptr);
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], f.firstLine);
    EXPECT_EQ(lines[1], f.secondLine);
    EXPECT_EQ(VabelDllCanUnloadNow(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFailures,
    ::testing::Values(CreateFailure{"unknown", 0x5555, 7u,
                                    u"Vabel[Error]: Can't find the factory method of Component\n",
                                    u"Vabel[Error]: ComponentID=21845 CreatorID=7"},
                      CreateFailure{"negative unknown", -3, 4294967295u,
                                    u"Vabel[Error]: Can't find the factory method of Component\n",
                                    u"Vabel[Error]: ComponentID=-3 CreatorID=4294967295"},
                      CreateFailure{"creator gives null", kTestNullCreatorId, 1u,
                                    u"Vabel[Error]:CreateComponent method return NULL.\n",
                                    u"Vabel[Error]: ComponentID=28675 CreatorID=1"},
                      CreateFailure{"creator throws", kTestThrowingCreatorId, 2u,
                                    u"Vabel[Error]:CreateComponent method return NULL.\n",
                                    u"Vabel[Error]: ComponentID=28676 CreatorID=2"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            if (ch == ' ') ch = '_';
        }
        return name;
    });

TEST_F(RegistryTest, RegistryPathBounds) {
    ITestComponent* c = Create(kTestPlainId);
    ASSERT_NE(c, nullptr);
    auto* impl = static_cast<CTestPlain*>(c);
    char16_t out[300];

    const std::u16string p259 = u"Z:\\" + std::u16string(256, u'a');
    const std::u16string p260 = p259 + u"b";
    ASSERT_EQ(p259.size(), 259u);

    EXPECT_EQ(SetDLLRegistry(p259.c_str()), 0);
    impl->GetRegistryPath(nullptr, out, 300);
    EXPECT_EQ(std::u16string(out), p259) << "259 characters are kept whole";

    EXPECT_EQ(SetDLLRegistry(p260.c_str()), 0);
    out[0] = u'x';
    out[1] = u'\0';
    impl->GetRegistryPath(nullptr, out, 300);
    EXPECT_EQ(std::u16string(out), u"") << "260 characters empty the kept path";

    EXPECT_EQ(SetDLLRegistry(u"Vabel.ini"), 0);
    EXPECT_EQ(SetDLLRegistry(nullptr), 0);
    impl->GetRegistryPath(nullptr, out, 300);
    EXPECT_EQ(std::u16string(out), u"");

    char16_t copy[10] = u"keep";
    SetDLLRegistry(u"Z:\\0123456789");
    EXPECT_EQ(CopyRegistryPath(copy, 10), kStrTooLong);
    EXPECT_EQ(std::u16string(copy), u"keep");
    c->Release(0);
}

TEST_F(RegistryTest, FreeMapReleasesOnlyAutoReleaseComponents) {
    ITestComponent* autoA = Create(kTestPlainId, 1);
    ITestComponent* normal = Create(kTestPlainId, 2);
    ITestComponent* autoB = Create(kTestPlainId, 3);
    ITestComponent* keepAlive = Create(kTestKeepAliveId, 4);
    ASSERT_TRUE(autoA && normal && autoB && keepAlive);
    autoA->SetAutoRelease(1);
    autoB->SetAutoRelease(1);
    keepAlive->SetAutoRelease(1);  // swept, but survives its Release(0)

    VabelDllFreeMap();
    EXPECT_EQ(Observations().destroyed, 2);
    EXPECT_EQ(LiveComponentCount(), 2);
    EXPECT_EQ(normal->GetState(), 100);
    EXPECT_EQ(keepAlive->GetState(), 100);

    VabelDllFreeMap();  // a second sweep changes nothing
    EXPECT_EQ(Observations().destroyed, 2);

    normal->Release(0);
    keepAlive->Release(1);
    EXPECT_EQ(VabelDllCanUnloadNow(), 1);
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(RegistryTest, FreeMapOnAnEmptyMapDoesNothing) {
    VabelDllFreeMap();
    EXPECT_EQ(VabelDllCanUnloadNow(), 1);
}

TEST_F(RegistryTest, RemovingAnUnknownComponentPrintsTwoLines) {
    auto* stranger = reinterpret_cast<IComponent*>(static_cast<std::uintptr_t>(0x12345678));
    RemoveComponent(stranger, 0);
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"Vabel[Error]: To remove a component not exist\n");
    EXPECT_EQ(lines[1], u"Vabel[Error]: IComponent* = 0x0000000012345678\n");
    EXPECT_EQ(s_idleCalls, 0);
}

TEST_F(RegistryTest, SetFactoryHandleKeepsTheHandle) {
    const plat::HMODULE self = plat::GetModuleHandle(nullptr);
    SetFactoryHandle(self);
    EXPECT_EQ(GetFactoryModuleHandle(), self);
    SetFactoryHandle(nullptr);
    EXPECT_EQ(GetFactoryModuleHandle(), nullptr);
}

TEST_F(RegistryTest, LockIsReentrant) {
    LockRegistry();
    {
        CRegistryLock again;
        EXPECT_EQ(VabelDllCanUnloadNow(), 1);  // takes the lock once more
    }
    UnlockRegistry();
}

// Components of one module come and go on several threads while another thread asks
// whether the module may be unloaded: the live map stays consistent.
TEST_F(RegistryTest, CreateAndReleaseFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    std::atomic<int> created{0};
    std::thread watcher([&] {
        while (!done.load()) {
            const std::int32_t answer = VabelDllCanUnloadNow();
            EXPECT_TRUE(answer == 0 || answer == 1);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                IComponent* c = CreateComponent(kTestPlainId, static_cast<std::uint32_t>(i));
                if (c == nullptr) continue;
                ++created;
                c->Release(0);
            }
        });
    }
    for (auto& w : workers) w.join();
    done = true;
    watcher.join();
    EXPECT_EQ(created.load(), kThreads * kRounds);
    EXPECT_EQ(VabelDllCanUnloadNow(), 1);
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(RegistryTest, DebugPrintCutsAt1023Characters) {
    const std::u16string text(2000, u'x');
    DebugPrint(u"%s", text.c_str());
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::u16string(1023, u'x'));
}

}  // namespace
