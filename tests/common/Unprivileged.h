#pragma once

#include "tests/common/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>

namespace Corvane::Testing {

// Exit code of an unprivileged child that could not give up the administrator's rights (this process does
// not run as the administrator, or the unprivileged user does not exist).
constexpr int cannotDropPrivileges = 120;

// The user and group "nobody" (65534 where the user database does not name it).
uid_t unprivilegedUid();
gid_t unprivilegedGid();

// Lets every user enter and read `path` and, for a folder, everything below it (the folder a test made as the
// administrator and an unprivileged child must reach). Links are left alone.
void openToEveryone(const std::string& path);

// A child forked from this process that drops every group and becomes "nobody" before it runs `work`, in
// which the checks of Google Test may be used. The failures of those checks go back to this process:
// `wait` gives them as the output, and the exit code is 0 when `work` ended without failure, 1 when a check
// failed or it threw, `cannotDropPrivileges` when the child could not become nobody. A child still running at
// destruction is ended with SIGTERM.
class UnprivilegedChild
{
public:
    explicit UnprivilegedChild(const std::function<void()>& work);
    ~UnprivilegedChild();
    UnprivilegedChild(const UnprivilegedChild&) = delete;
    UnprivilegedChild& operator=(const UnprivilegedChild&) = delete;

    pid_t pid() const { return child; }

    // Waits for the child to end by itself.
    ChildResult wait();
    // Ends the child with SIGTERM and waits for it.
    ChildResult stop();

private:
    pid_t child = -1;
    int reports = -1;
};

// Runs `work` in an UnprivilegedChild and waits for it.
ChildResult runUnprivileged(const std::function<void()>& work);

// Success when the child exited with 0; otherwise a failure that says why, with the child's own failures.
::testing::AssertionResult unprivilegedRunPassed(const ChildResult& result);

} // namespace Corvane::Testing
