// SPDX-License-Identifier: MIT
#include "Unprivileged.h"

#if !defined(_WIN32)

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clothtest {

namespace {

// How the child ends when it does not run the work to its end.
enum ChildExit : int {
    Finished = 0,
    CannotDrop = 3,
    Readable = 4,
    CannotReach = 5,
    CannotReport = 6,
};

// Keeps root but takes away the two capabilities that let it read and
// search past permission bits. The files and folders of the test are root's
// own, so their owner's bits now decide, as they would for their owner if it
// were any other user.
bool DropFileCapabilities() noexcept
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        data[CAP_TO_INDEX(capability)].permitted &= ~CAP_TO_MASK(capability);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

bool GiveUpPrivileges() noexcept
{
    if (geteuid() != 0) {
        return true; // permission bits apply already
    }
    if (DropFileCapabilities()) {
        return true;
    }
    // A system that lets no process change its capabilities: become nobody.
    constexpr uid_t Nobody = 65534;
    constexpr gid_t NobodyGroup = 65534;
    return setgroups(0, nullptr) == 0 && setresgid(NobodyGroup, NobodyGroup, NobodyGroup) == 0 &&
           setresuid(Nobody, Nobody, Nobody) == 0;
}

bool WriteAll(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

[[noreturn]] void RunChild(const std::filesystem::path &unreadable, const std::function<std::string()> &work,
                           int report)
{
    if (!GiveUpPrivileges()) {
        _exit(CannotDrop);
    }
    struct stat status {};
    if (stat(unreadable.c_str(), &status) != 0) {
        _exit(CannotReach);
    }
    if (const int fd = open(unreadable.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        _exit(Readable);
    }
    const std::string output = work();
    _exit(WriteAll(report, output) ? Finished : CannotReport);
}

} // namespace

UnprivilegedRun RunWhereUnreadable(const std::filesystem::path &unreadable, const std::function<std::string()> &work,
                                   std::chrono::milliseconds limit)
{
    UnprivilegedRun run;
    std::error_code ignored;
    std::filesystem::permissions(unreadable.parent_path(),
                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, ignored);
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        run.Problem = "no pipe";
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        RunChild(unreadable, work, channel[1]);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        run.Problem = "cannot fork";
        return run;
    }

    // Read what the child reports until it closes its end, within the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool hung = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd wait{channel[0], POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        run.Output.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    if (hung) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) {
        run.Problem = "the child still ran after " + std::to_string(limit.count()) + " ms: a hang";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == Finished) {
        run.Outcome = UnprivilegedRun::Result::Ran;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == Readable) {
        run.Outcome = UnprivilegedRun::Result::StillReadable;
        run.Problem = "the file stays readable despite its permissions";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == CannotDrop) {
        run.Problem = "the child could neither give up root's file capabilities nor become nobody";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == CannotReach) {
        run.Problem = "the child cannot reach the file: a folder above it is closed to it";
    } else if (WIFSIGNALED(status)) {
        run.Problem = "the child was ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        run.Problem = "the child failed (wait status " + std::to_string(status) + ")";
    }
    if (run.Outcome != UnprivilegedRun::Result::Ran) {
        run.Output.clear();
    }
    return run;
}

} // namespace clothtest

#endif
