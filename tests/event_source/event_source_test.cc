// Event sources: registration, fires over a snapshot of the listeners in address order,
// arguments read at each call, listeners that register, unregister, fire again or release
// the source during a fire, and the slots other modules call by position.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/component_impl.h"
#include "framework/event_source.h"
#include "framework/module_exports.h"
#include "framework/registry.h"
#include "framework_fixture.h"
#include "plat/debug.h"
#include "plat/module.h"

// Read-only view of a source's listener map, befriended by the layer for these tests.
class CEventSourceProbe {
public:
    static std::size_t Count(const CEventSourceBase& source) { return source.m_listeners.size(); }
    static std::optional<std::int32_t> CookieOf(const CEventSourceBase& source, ISink* sink) {
        const auto found = source.m_listeners.find(sink);
        if (found == source.m_listeners.end()) return std::nullopt;
        return found->second;
    }
};

namespace {

// The sink interface of the test source: events with 0, 1 and 4 arguments and one with a
// result, as the login window's listener interface has them.
struct ITestSink : ISink {
    virtual void OnNothing() = 0;                                   // slot 1
    virtual void OnValue(std::int32_t value) = 0;                   // slot 2
    virtual std::int32_t OnContinue(std::int32_t* keepGoing) = 0;   // slot 3
    virtual void OnFour(std::int32_t a, std::uint32_t b, const char16_t* text,
                        void* pointer) = 0;                         // slot 4

protected:
    ~ITestSink() = default;
};

// Main interface of the test source.
struct ITestSource : IComponent {
    // Slot 8: a guarded operation that fires OnValue with the source's value member.
    virtual void RaiseValue() = 0;
    // Slot 9: sets the value member.
    virtual void SetValue(std::int32_t value) = 0;

protected:
    ~ITestSource() = default;
};

constexpr ComponentId kTestSourceId = 0x7101;

struct Counters {
    int uninitialized = 0;
    int destroyed = 0;
};
Counters g_counters;

// Every event call of every listener, as "<name><what>," in call order.
std::string g_calls;

class CTestSource : public TEventSource<ITestSource, ITestSink, kTestSourceId> {
    using Base = TEventSource<ITestSource, ITestSink, kTestSourceId>;

public:
    ~CTestSource() override { ++g_counters.destroyed; }

    void RaiseValue() override {
        VABEL_GUARDED_CALL();
        Fire(&ITestSink::OnValue, m_nValue);
    }
    void SetValue(std::int32_t value) override { m_nValue = value; }
    std::int32_t Uninitialize() override {
        ++g_counters.uninitialized;
        return 0;
    }

    // The tests fire directly, as an unguarded operation of the class would.
    using Base::Fire;

private:
    std::int32_t m_nValue = 1;
};

// A layer over the component base with the base's parameters, as the module layer is; it
// implements one operation of the main interface itself.
template <class TInterface, ComponentId kId>
class TTestLayer : public TComponentImpl<TInterface, kId> {
public:
    explicit TTestLayer(ComponentLifetime lifetime = ComponentLifetime::kNormal)
        : TComponentImpl<TInterface, kId>(lifetime) {}

    void SetValue(std::int32_t value) override { m_nLayerValue = value; }

protected:
    std::int32_t m_nLayerValue = 5;
};

constexpr ComponentId kLayeredSourceId = 0x7102;

class CLayeredSource
    : public TEventSource<ITestSource, ITestSink, kLayeredSourceId, TTestLayer> {
public:
    ~CLayeredSource() override { ++g_counters.destroyed; }

    void RaiseValue() override {
        VABEL_GUARDED_CALL();
        Fire(&ITestSink::OnValue, m_nLayerValue);
    }
    std::int32_t Uninitialize() override {
        ++g_counters.uninitialized;
        return 0;
    }
};

class Listener final : public ITestSink {
public:
    std::int32_t GetVersion() override {
        ++versionCalls;
        return 1;
    }
    void OnNothing() override { Note("-"); }
    void OnValue(std::int32_t value) override { Note(std::to_string(value)); }
    std::int32_t OnContinue(std::int32_t* keepGoing) override {
        Note(std::to_string(*keepGoing));
        if (vetoes) *keepGoing = 0;
        return 1;  // ignored by the source
    }
    void OnFour(std::int32_t a, std::uint32_t b, const char16_t* text, void* pointer) override {
        Note("4");
        four = {a, b, text, pointer};
    }

    char name = '?';
    int versionCalls = 0;
    bool vetoes = false;
    // Run once, inside this listener's next event call (after it is noted).
    std::function<void()> duringCall;
    struct {
        std::int32_t a;
        std::uint32_t b;
        const char16_t* text;
        void* pointer;
    } four{};

private:
    void Note(const std::string& what) {
        g_calls += name + what + ",";
        if (duringCall) {
            std::function<void()> action = std::move(duringCall);
            duringCall = nullptr;
            action();
        }
    }
};

class EventSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            ModuleProcessAttach(plat::GetModuleHandle(nullptr));
            SetModuleIdleHandler(nullptr);
            RegisterComponentCreator(kTestSourceId, &CreateComponentInstance<CTestSource>);
            RegisterComponentCreator(kLayeredSourceId,
                                     &CreateComponentInstance<CLayeredSource>);
            return true;
        }();
        (void)registered;
    }

    void SetUp() override {
        ASSERT_EQ(LiveComponentCount(), 0);
        VabelSetDllSafe(1);
        g_counters = Counters{};
        g_calls.clear();
        plat::ClearDebugOutput();
        for (std::size_t i = 0; i < std::size(m_listeners); ++i) {
            m_listeners[i].name = static_cast<char>('A' + i);
        }
        IComponent* created = CreateComponent(kTestSourceId, 0);
        ASSERT_NE(created, nullptr);
        m_source = static_cast<CTestSource*>(static_cast<ITestSource*>(created));
    }

    void TearDown() override {
        if (m_source != nullptr) m_source->Release(0);
        EXPECT_EQ(LiveComponentCount(), 0);
        EXPECT_TRUE(plat::TakeDebugOutput().empty()) << "the framework reported a fault";
    }

    IEventSource* Events() { return EventSourceOf(m_source); }

    // Listener by name ('A' lowest address); '0' is the null sink.
    ISink* SinkOf(char name) {
        if (name == '0') return nullptr;
        return &m_listeners[name - 'A'];
    }
    Listener& L(char name) { return m_listeners[name - 'A']; }

    void AdviseAll(const char* names) {
        for (const char* n = names; *n != '\0'; ++n) Events()->Advise(SinkOf(*n), 0);
    }

    std::string FireValue(std::int32_t value) {
        g_calls.clear();
        m_source->Fire(&ITestSink::OnValue, value);
        return g_calls;
    }

    CTestSource* m_source = nullptr;
    Listener m_listeners[4];  // ascending addresses: A < B < C < D
};

// ---- slots --------------------------------------------------------------------------------

TEST(EventSourceSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IEventSource::Advise), 0);
    EXPECT_EQ(SlotOf(&IEventSource::Unadvise), 1);
    static_assert(!std::has_virtual_destructor_v<IEventSource>);
    static_assert(sizeof(IEventSource) == sizeof(void*));

    EXPECT_EQ(SlotOf(&ISink::GetVersion), 0);
    EXPECT_EQ(SlotOf(&ITestSink::OnNothing), 1);
    EXPECT_EQ(SlotOf(&ITestSink::OnFour), 4);
}

TEST(EventSourceSlots, LayerAddsNothingToTheMainTable) {
    // The class's own operations, then the component base's template slots, as without
    // the layer.
    EXPECT_EQ(SlotOf(&CTestSource::RaiseValue), 8);
    EXPECT_EQ(SlotOf(&CTestSource::SetValue), 9);
    EXPECT_EQ(SlotOf(&CTestSource::Uninitialize), 10);
    EXPECT_EQ(SlotOf(&CTestSource::GetRegistryPath), 11);
}

TEST_F(EventSourceTest, SecondInterfaceSitsOnePointerAfterTheMainOne) {
    EXPECT_EQ(EventSourceOf(m_source), static_cast<IEventSource*>(m_source));
    EXPECT_EQ(EventSourceOf(nullptr), nullptr);

    // Registration and a fire through positions only, as another module makes them.
    void* events = EventSourceOf(static_cast<ITestSource*>(m_source));
    CallSlot<void, ISink*, std::int32_t>(events, 0, SinkOf('B'), 3);
    EXPECT_EQ(CEventSourceProbe::CookieOf(*m_source, SinkOf('B')), 3);
    CallSlot<void>(static_cast<ITestSource*>(m_source), 8);
    EXPECT_EQ(g_calls, "B1,");
    EXPECT_EQ((CallSlot<std::int32_t, ISink*>(events, 1, SinkOf('B'))), 1);
    EXPECT_EQ((CallSlot<std::int32_t, ISink*>(events, 1, SinkOf('B'))), 0);
}

TEST_F(EventSourceTest, StandsOnALayerOverTheComponentBase) {
    EXPECT_EQ(SlotOf(&CLayeredSource::RaiseValue), 8);
    EXPECT_EQ(SlotOf(&CLayeredSource::SetValue), 9);
    EXPECT_EQ(SlotOf(&CLayeredSource::Uninitialize), 10);
    EXPECT_EQ(SlotOf(&CLayeredSource::GetRegistryPath), 11);

    auto* layered = static_cast<ITestSource*>(CreateComponent(kLayeredSourceId, 0));
    ASSERT_NE(layered, nullptr);
    EXPECT_EQ(EventSourceOf(layered),
              static_cast<IEventSource*>(static_cast<CLayeredSource*>(layered)));
    EventSourceOf(layered)->Advise(SinkOf('B'), 0);
    EventSourceOf(layered)->Advise(SinkOf('A'), 0);
    layered->SetValue(6);
    // A releases the source from its handler; it goes once the raise returns.
    L('A').duringCall = [layered] { layered->Release(0); };
    CallSlot<void>(layered, 8);
    EXPECT_EQ(g_calls, "A6,B6,");
    EXPECT_EQ(g_counters.destroyed, 1);
}

// ---- registration -------------------------------------------------------------------------

// One registration call: 'a' Advise(sink, cookie), 'u' Unadvise(sink) expecting `result`.
struct RegistrationStep {
    char op;
    char sink;  // listener name, '0' for null
    std::int32_t cookie;
    std::int32_t result;
};

struct RegistrationCase {
    const char* name;
    std::vector<RegistrationStep> steps;
    std::size_t count;                  // registrations afterwards
    std::optional<std::int32_t> cookieA;  // A's cookie afterwards
    const char* calls;                  // a fire afterwards
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class EventSourceRegistration : public EventSourceTest,
                                public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(EventSourceRegistration, LeavesTheExpectedListeners) {
    const RegistrationCase& c = GetParam();
    for (const RegistrationStep& step : c.steps) {
        if (step.op == 'a') {
            Events()->Advise(SinkOf(step.sink), step.cookie);
        } else {
            EXPECT_EQ(Events()->Unadvise(SinkOf(step.sink)), step.result)
                << "Unadvise of " << step.sink;
        }
    }
    EXPECT_EQ(CEventSourceProbe::Count(*m_source), c.count);
    EXPECT_EQ(CEventSourceProbe::CookieOf(*m_source, SinkOf('A')), c.cookieA);
    EXPECT_EQ(FireValue(1), c.calls);
    for (const Listener& l : m_listeners) EXPECT_EQ(l.versionCalls, 0);
}

const RegistrationCase kRegistrationCases[] = {
    {"NoListener", {}, 0, std::nullopt, ""},
    {"NullIsIgnored", {{'a', '0', 0, 0}, {'u', '0', 0, 0}}, 0, std::nullopt, ""},
    {"TwiceIsOnce", {{'a', 'A', 0, 0}, {'a', 'A', 0, 0}}, 1, 0, "A1,"},
    {"LatestCookieWins", {{'a', 'A', 5, 0}, {'a', 'A', 7, 0}}, 1, 7, "A1,"},
    {"NegativeCookieKept", {{'a', 'A', -1, 0}}, 1, -1, "A1,"},
    {"UnadviseUnknown", {{'a', 'B', 0, 0}, {'u', 'A', 0, 0}}, 1, std::nullopt, "B1,"},
    {"UnadviseRegistered",
     {{'a', 'A', 0, 0}, {'u', 'A', 0, 1}, {'u', 'A', 0, 0}},
     0,
     std::nullopt,
     ""},
    {"AddressOrderNotRegistrationOrder",
     {{'a', 'D', 0, 0}, {'a', 'B', 0, 0}, {'a', 'C', 0, 0}, {'a', 'A', 0, 0}},
     4,
     0,
     "A1,B1,C1,D1,"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EventSourceRegistration, ::testing::ValuesIn(kRegistrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- changes made by a listener during a fire ----------------------------------------------

struct DuringFireCase {
    const char* name;
    const char* initial;  // listeners advised before the first fire
    char actor;           // the listener that acts during its call of the first fire
    // What it does, in order: "+X" Advise(X), "-X" Unadvise(X), "!" fire again with 9.
    const char* actions;
    const char* firstFire;   // calls of the first fire (value 1)
    const char* secondFire;  // calls of the next fire (value 2)
};

void PrintTo(const DuringFireCase& c, std::ostream* os) { *os << c.name; }

class EventSourceDuringFire : public EventSourceTest,
                              public ::testing::WithParamInterface<DuringFireCase> {};

TEST_P(EventSourceDuringFire, SnapshotAndMembershipDecideWhoIsCalled) {
    const DuringFireCase& c = GetParam();
    AdviseAll(c.initial);
    L(c.actor).duringCall = [this, actions = std::string(c.actions)] {
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (actions[i] == '!') {
                std::int32_t nine = 9;
                m_source->Fire(&ITestSink::OnValue, nine);
            } else {
                ISink* sink = SinkOf(actions[++i]);
                if (actions[i - 1] == '+') {
                    Events()->Advise(sink, 0);
                } else {
                    Events()->Unadvise(sink);
                }
            }
        }
    };
    EXPECT_EQ(FireValue(1), c.firstFire);
    EXPECT_EQ(FireValue(2), c.secondFire);
}

const DuringFireCase kDuringFireCases[] = {
    {"RemovesLaterListener", "AB", 'A', "-B", "A1,", "A2,"},
    {"RemovesEarlierListener", "AB", 'B', "-A", "A1,B1,", "B2,"},
    {"RemovesItself", "ABC", 'B', "-B", "A1,B1,C1,", "A2,C2,"},
    {"RemovesEveryone", "ABC", 'A', "-A-B-C", "A1,", ""},
    {"RemovesUnknown", "AB", 'A', "-C", "A1,B1,", "A2,B2,"},
    {"AddsHigherListener", "AB", 'A', "+C", "A1,B1,", "A2,B2,C2,"},
    {"AddsLowerListener", "BC", 'C', "+A", "B1,C1,", "A2,B2,C2,"},
    {"RemovesAndAddsAgain", "AB", 'A', "-B+B", "A1,B1,", "A2,B2,"},
    {"AdvisesItselfAgain", "AB", 'A', "+A", "A1,B1,", "A2,B2,"},
    {"NestedFireTakesItsOwnSnapshot", "ABC", 'A', "-C!", "A1,A9,B9,B1,", "A2,B2,"},
    {"NestedFireCallsNewListener", "AB", 'A', "+C!", "A1,A9,B9,C9,B1,", "A2,B2,C2,"},
    {"RemovedDuringNestedFire", "ABC", 'A', "!-B", "A1,A9,B9,C9,C1,", "A2,C2,"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EventSourceDuringFire, ::testing::ValuesIn(kDuringFireCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventSourceTest, ListenerRemovedAndDestroyedDuringFireIsNotTouched) {
    // Two listeners on the heap: the lower one removes and destroys the higher one before
    // its turn.
    auto* first = new Listener;
    auto* second = new Listener;
    Listener* actor = first < second ? first : second;
    Listener* doomed = first < second ? second : first;
    actor->name = 'X';
    doomed->name = 'Y';
    Events()->Advise(actor, 0);
    Events()->Advise(doomed, 0);
    actor->duringCall = [this, &doomed] {
        EXPECT_EQ(Events()->Unadvise(doomed), 1);
        delete doomed;
        doomed = nullptr;
    };
    EXPECT_EQ(FireValue(1), "X1,");
    EXPECT_EQ(doomed, nullptr);
    EXPECT_EQ(Events()->Unadvise(actor), 1);
    delete actor;
}

// ---- arguments ----------------------------------------------------------------------------

TEST_F(EventSourceTest, ListenerClearsTheCallersContinueFlag) {
    AdviseAll("ABC");
    L('A').vetoes = true;
    std::int32_t keepGoing = 1;
    std::int32_t* flag = &keepGoing;
    m_source->Fire(&ITestSink::OnContinue, flag);
    // Everyone is still called; those after A see the cleared flag; so does the caller.
    EXPECT_EQ(g_calls, "A1,B0,C0,");
    EXPECT_EQ(keepGoing, 0);
}

TEST_F(EventSourceTest, ArgumentsAreReadAnewForEachListener) {
    AdviseAll("ABC");
    // A changes the member that the guarded operation fires, as a flow transition made
    // from a state-change handler does.
    L('A').duringCall = [this] { m_source->SetValue(7); };
    m_source->RaiseValue();
    EXPECT_EQ(g_calls, "A1,B7,C7,");
}

TEST_F(EventSourceTest, FiresWithNoAndWithFourArguments) {
    AdviseAll("BA");
    m_source->Fire(&ITestSink::OnNothing);
    EXPECT_EQ(g_calls, "A-,B-,");

    g_calls.clear();
    std::int32_t a = INT32_MIN;
    std::uint32_t b = 0xFFFFFFFFu;
    const char16_t* text = u"state";
    void* pointer = &a;
    m_source->Fire(&ITestSink::OnFour, a, b, text, pointer);
    EXPECT_EQ(g_calls, "A4,B4,");
    for (char n : {'A', 'B'}) {
        EXPECT_EQ(L(n).four.a, INT32_MIN);
        EXPECT_EQ(L(n).four.b, 0xFFFFFFFFu);
        EXPECT_EQ(L(n).four.text, text);
        EXPECT_EQ(L(n).four.pointer, pointer);
        EXPECT_EQ(L(n).versionCalls, 0);
    }
}

TEST_F(EventSourceTest, ExceptionFromListenerPropagatesAndLeavesTheSourceUsable) {
    AdviseAll("AB");
    L('A').duringCall = [] { throw std::runtime_error("listener failed"); };
    EXPECT_THROW(FireValue(1), std::runtime_error);
    EXPECT_EQ(g_calls, "A1,");
    EXPECT_EQ(FireValue(2), "A2,B2,");
    // No guard left open: the release in TearDown destroys the source.
}

// ---- the source's own life ----------------------------------------------------------------

TEST_F(EventSourceTest, DestroyingTheSourceCallsNoListener) {
    AdviseAll("ABC");
    m_source->Release(0);
    m_source = nullptr;
    EXPECT_EQ(g_counters.destroyed, 1);
    EXPECT_EQ(g_calls, "");
    for (const Listener& l : m_listeners) EXPECT_EQ(l.versionCalls, 0);
}

// A listener releases the source during a fire: the source stays until the fire is over,
// whether the firing operation is guarded or not, and the remaining listeners are called.
struct ReleaseDuringFireCase {
    const char* name;
    bool guardedCaller;
    bool fromNestedFire;
};

void PrintTo(const ReleaseDuringFireCase& c, std::ostream* os) { *os << c.name; }

class EventSourceReleaseDuringFire : public EventSourceTest,
                                     public ::testing::WithParamInterface<ReleaseDuringFireCase> {
};

TEST_P(EventSourceReleaseDuringFire, SourceOutlivesTheFire) {
    const ReleaseDuringFireCase& c = GetParam();
    AdviseAll("ABC");
    std::vector<int> destroyedSeen;
    auto release = [this, &destroyedSeen] {
        m_source->Release(0);
        destroyedSeen.push_back(g_counters.destroyed);
    };
    if (c.fromNestedFire) {
        L('A').duringCall = [this] {
            std::int32_t nine = 9;
            m_source->Fire(&ITestSink::OnValue, nine);
        };
        L('B').duringCall = release;
    } else {
        L('A').duringCall = release;
    }
    CTestSource* source = m_source;
    if (c.guardedCaller) {
        source->RaiseValue();
    } else {
        std::int32_t one = 1;
        source->Fire(&ITestSink::OnValue, one);
    }
    m_source = nullptr;
    EXPECT_EQ(destroyedSeen, std::vector<int>{0});
    EXPECT_EQ(g_counters.uninitialized, 1);
    EXPECT_EQ(g_counters.destroyed, 1);
    EXPECT_EQ(g_calls, c.fromNestedFire ? "A1,A9,B9,C9,B1,C1," : "A1,B1,C1,");
}

const ReleaseDuringFireCase kReleaseDuringFireCases[] = {
    {"UnguardedCaller", false, false},
    {"GuardedCaller", true, false},
    {"UnguardedCallerNestedFire", false, true},
    {"GuardedCallerNestedFire", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, EventSourceReleaseDuringFire,
                         ::testing::ValuesIn(kReleaseDuringFireCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
