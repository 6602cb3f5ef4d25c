// Linked into every test executable. The cases of one executable share a process (see
// cmake/kdrm.cmake), so what a case leaves of the process's own state — its current
// directory, environment and file mode mask — is put back before the next case starts, as a
// process of its own would have it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> Environment() {
    std::vector<std::string> all;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) all.emplace_back(*e);
    return all;
}

class CaseIsolation : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        char* cwd = getcwd(nullptr, 0);
        cwd_ = cwd != nullptr ? cwd : "";
        std::free(cwd);
        env_ = Environment();
        mask_ = umask(022);
        umask(mask_);
    }

    void OnTestEnd(const testing::TestInfo&) override {
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) {
            std::fprintf(stderr, "case isolation: cannot return to %s: %s\n", cwd_.c_str(),
                         std::strerror(errno));
        }
        umask(mask_);
        const std::vector<std::string> now = Environment();
        if (now == env_) return;
        const std::set<std::string> before(env_.begin(), env_.end());
        for (const std::string& entry : now) {
            if (before.count(entry) != 0) continue;
            unsetenv(entry.substr(0, entry.find('=')).c_str());
        }
        for (const std::string& entry : env_) {
            const std::size_t eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
        }
    }

    std::string cwd_;
    std::vector<std::string> env_;
    mode_t mask_ = 022;
};

// Registered before main runs the cases; GoogleTest owns and deletes the listener.
[[maybe_unused]] const bool kRegistered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CaseIsolation);
    return true;
}();

}  // namespace
