// SPDX-License-Identifier: MIT
// A file that its permission bits make unreadable, met as an ordinary user
// meets it (Linux). Root reads every file whatever its bits (the capability
// CAP_DAC_OVERRIDE), and CI runs the tests as root: so the work runs in a
// forked child that, when root, first gives up the capabilities that pass
// over permission bits (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH) or, where
// the system refuses that, becomes nobody (user and group 65534).
#pragma once

#if !defined(_WIN32)

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace clothtest {

struct UnprivilegedRun {
    enum class Result {
        Ran,           ///< work ran to its end; Output holds what it returned
        StillReadable, ///< the child can read the file anyway: its file system ignores permission bits
        Failed,        ///< the child could not give up its privileges, crashed, failed or hung: Problem says which
    };
    Result Outcome = Result::Failed;
    std::string Output;
    std::string Problem;
};

// Runs work in a child that cannot read the file at unreadable (whose bits
// the caller has cleared), after checking that it can reach the file but not
// open it. The file's folder gets search permission for everyone first, so
// that even as nobody the file's own bits are what refuse it. A child still running after
// limit is killed and the run reported as a hang.
UnprivilegedRun RunWhereUnreadable(const std::filesystem::path &unreadable, const std::function<std::string()> &work,
                                   std::chrono::milliseconds limit);

} // namespace clothtest

#endif
