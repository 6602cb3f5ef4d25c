// The task-strategy stand-in (dlengine/task_strategy_control.h): component 1010 and its
// control.

#include "task_strategy.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "dlengine/task_strategy_control.h"
#include "framework/component_impl.h"
#include "framework/module_exports.h"
#include "update/task_strategy.h"

namespace {

// The module's answer and the requests of every instance.
class CStrategyState final : public ITaskStrategyControl {
public:
    // An answer set here is returned by every later Advise until ClearAnswer.
    void SetAnswer(std::int32_t answer) override {
        std::lock_guard lock(m_mutex);
        m_answer = answer;
    }
    void ClearAnswer() override {
        std::lock_guard lock(m_mutex);
        m_answer.reset();
    }
    std::int32_t GetRequestCount() override {
        std::lock_guard lock(m_mutex);
        return static_cast<std::int32_t>(m_requests.size());
    }
    // Copies one record under the lock. It answers 0 for a null out or an index outside 0 to count
    // minus 1, and 1 when the record is copied.
    std::int32_t GetRequest(std::int32_t index, TaskStrategyRequestRecord* out) override {
        std::lock_guard lock(m_mutex);
        if (out == nullptr || index < 0 || static_cast<std::size_t>(index) >= m_requests.size()) {
            return 0;
        }
        *out = m_requests[static_cast<std::size_t>(index)];
        return 1;
    }
    void ClearRequests() override {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

    // Every request is logged, whatever the answer. The reply is the set answer, or the request's
    // own value when none is set; for example, value 9 with no answer set gives back 9.
    std::int32_t Advise(const TaskStrategyRequest& request) {
        TaskStrategyRequestRecord record{};
        record.value = request.value;
        // The name field may come without its terminator: it is cut to its size.
        std::memcpy(record.name, request.name, sizeof(record.name));
        // The last slot is forced to a terminator, so a name filling the whole field keeps all but
        // its last character.
        record.name[std::size(record.name) - 1] = u'\0';
        std::lock_guard lock(m_mutex);
        m_requests.push_back(record);
        return m_answer.value_or(request.value);
    }

private:
    std::mutex m_mutex;
    std::optional<std::int32_t> m_answer;
    std::vector<TaskStrategyRequestRecord> m_requests;
};

// One state for the module: every component instance records into it, and the exported control
// reads and steers the same object.
CStrategyState g_strategy;

class CTaskStrategy final : public TComponentImpl<ITaskStrategy, CID_TASK_STRATEGY> {
public:
    std::int32_t Advise(const TaskStrategyRequest* request) override {
        VABEL_GUARDED_CALL(0);
        // A null request is not logged and is answered with 0.
        if (request == nullptr) return 0;
        return g_strategy.Advise(*request);
    }
    std::int32_t Uninitialize() override { return 0; }
};

}  // namespace

IComponent* CreateTaskStrategy() { return CreateComponentInstance<CTaskStrategy>(); }

VABEL_EXPORT ITaskStrategyControl* TaskStrategyControl() { return &g_strategy; }
