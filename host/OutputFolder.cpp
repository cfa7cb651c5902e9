// SPDX-License-Identifier: MIT
#include "OutputFolder.h"

#include "HostError.h"
#include "OutputBudget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace clothhost {

namespace {

// mkdtemp turns the six X's after this prefix into letters and digits, and IsStagingName checks
// for exactly that shape; the leading dot keeps the folder hidden in listings.
constexpr std::string_view StagingPrefix = ".cloth-host-";

// Absolute, without "." or ".." and without a trailing separator, so that
// walking up with parent_path visits each folder once.
std::filesystem::path Normalised(const std::filesystem::path &path)
{
    std::error_code error;
    std::filesystem::path result = std::filesystem::absolute(path, error).lexically_normal();
    // lexically_normal keeps a trailing separator, so "/a/b/" has an empty filename; dropping it
    // gives "/a/b", whose parent_path is "/a" rather than "/a/b" again.
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) {
        result = result.parent_path();
    }
    return result;
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    // Owns fd from here on; a negative value means there is nothing to close, which lets callers
    // wrap a failed open directly.
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    [[nodiscard]] int Get() const { return fd_; }

private:
    int fd_;
};

// Device and inode identify the object itself, so this tells whether two stats saw the same folder
// even if its name was reused.
bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entries of the open folder fd, "." and ".." left out; false when it
// cannot be listed.
bool ListFolder(int fd, std::vector<std::string> &names)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller's fd stays open.
    const int copy = dup(fd);
    DIR *dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return false;
    }
    // The duplicate shares its read position with fd, so reading starts again from the first
    // entry.
    rewinddir(dir);
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name; // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return true;
}

// What became of one staging folder: removed, in use or left alone, with
// the text for the report.
enum class Leftover { Removed, InUse, LeftAlone, NotOurs };

Leftover ClearLeftover(int parent, const std::string &name, std::string &detail)
{
    struct stat named {};
    // AT_SYMLINK_NOFOLLOW stats a symbolic link itself, so a link to a folder is not a folder
    // here.
    if (fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode)) {
        return Leftover::NotOurs; // a link, a file: nothing a run makes
    }
    // O_NOFOLLOW makes the open fail if a link was put in the name's place after the check above.
    const Descriptor folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) {
        detail = std::string("cannot open it: ") + std::strerror(errno);
        return Leftover::LeftAlone;
    }
    if (flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another process holds the lock; that is a live run, reported without
        // detail.
        if (errno == EWOULDBLOCK) {
            return Leftover::InUse;
        }
        detail = std::string("cannot lock it: ") + std::strerror(errno);
        return Leftover::LeftAlone;
    }
    // Locked: no run owns it now, and none can start to while the lock is
    // held. Still the folder of that name?
    struct stat opened {};
    // The name is stat'ed again after locking: if it now points elsewhere, the locked folder is
    // not the one being removed by name.
    if (fstat(folder.Get(), &opened) != 0 || fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(opened, named)) {
        return Leftover::NotOurs; // removed or replaced meanwhile
    }
    // A run stages only regular files; anything else is not of its making.
    std::vector<std::string> entries;
    if (!ListFolder(folder.Get(), entries)) {
        detail = std::string("cannot list it: ") + std::strerror(errno);
        return Leftover::LeftAlone;
    }
    std::uintmax_t bytes = 0;
    // Every entry is checked before any is removed, so a folder holding anything but regular files
    // is left whole.
    for (const std::string &entry : entries) {
        struct stat kind {};
        if (fstatat(folder.Get(), entry.c_str(), &kind, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(kind.st_mode)) {
            detail = "it holds " + entry + ", which is not a file cloth-host writes";
            return Leftover::LeftAlone;
        }
        bytes += static_cast<std::uintmax_t>(kind.st_size);
    }
    // A failure stops here; files already unlinked stay gone and the folder is reported as left
    // alone.
    for (const std::string &entry : entries) {
        if (unlinkat(folder.Get(), entry.c_str(), 0) != 0) {
            detail = "cannot remove " + entry + ": " + std::strerror(errno);
            return Leftover::LeftAlone;
        }
    }
    // AT_REMOVEDIR removes only an empty folder, so an entry added meanwhile makes this fail
    // rather than lose it.
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
        detail = std::string("cannot remove it: ") + std::strerror(errno);
        return Leftover::LeftAlone;
    }
    detail = std::to_string(entries.size()) + (entries.size() == 1 ? " file, " : " files, ") + Bytes(bytes);
    return Leftover::Removed;
}

} // namespace

bool IsStagingName(const std::string &name)
{
    constexpr std::size_t RandomPart = 6;
    // ".cloth-host-" is 12 characters, so a match is 18 long: ".cloth-host-Ab12Cd" passes,
    // ".cloth-host-Ab12C_" fails on the last character.
    if (name.size() != StagingPrefix.size() + RandomPart || !name.starts_with(StagingPrefix)) {
        return false;
    }
    for (std::size_t k = StagingPrefix.size(); k < name.size(); ++k) {
        const char c = name[k];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

LeftoverReport RemoveLeftoverStaging(const std::filesystem::path &folder)
{
    LeftoverReport report;
    const Descriptor parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (parent.Get() < 0 || !ListFolder(parent.Get(), names)) {
        return report; // making the staging folder will say what is wrong
    }
    // Names that are not staging names are never touched; NotOurs adds nothing to the report.
    for (const std::string &name : names) {
        if (!IsStagingName(name)) {
            continue;
        }
        const std::string shown = (folder / name).string();
        std::string detail;
        switch (ClearLeftover(parent.Get(), name, detail)) {
        case Leftover::Removed:
            report.Removed.push_back(shown);
            report.Removed.back().append(" (").append(detail).append(")");
            break;
        case Leftover::InUse:
            report.InUse.push_back(shown);
            break;
        case Leftover::LeftAlone:
            report.LeftAlone.push_back(shown);
            report.LeftAlone.back().append(": ").append(detail);
            break;
        case Leftover::NotOurs:
            break;
        }
    }
    return report;
}

OutputFolder::OutputFolder(const std::filesystem::path &folder) : folder_(folder)
{
    std::error_code error;
    const std::string shown = folder.string();
    if (std::filesystem::exists(folder_, error)) {
        if (!std::filesystem::is_directory(folder_, error)) {
            throw HostError("output folder " + shown + " is not a folder");
        }
        // Leftovers are only looked for in a folder that already existed; a folder made just now
        // holds none.
        leftovers_ = RemoveLeftoverStaging(folder_);
    } else {
        // Remember the outermost folder this run creates, to take it away
        // again if the run fails.
        createdRoot_ = Normalised(folder_);
        // Walks up while the parent is missing. With only "out" existing and folder "out/a/b",
        // this stops at "/abs/out/a".
        while (createdRoot_.has_parent_path() && createdRoot_.parent_path() != createdRoot_ &&
               !std::filesystem::exists(createdRoot_.parent_path(), error)) {
            createdRoot_ = createdRoot_.parent_path();
        }
        std::filesystem::create_directories(folder_, error);
        if (error) {
            throw HostError("cannot create output folder " + shown + ": " + error.message());
        }
    }
    // Last, because if the constructor throws the destructor never runs; MakeStaging undoes the
    // created folders itself before throwing.
    MakeStaging();
}

void OutputFolder::MakeStaging()
{
    const std::string shown = folder_.string();
    // Another run clearing leftovers may take a new staging folder's lock
    // before its maker does, and remove it: then make another.
    constexpr int Tries = 8;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        // mkdtemp also proves the folder is writable before any work starts.
        std::string pattern = (folder_ / (std::string(StagingPrefix) + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            const int why = errno;
            // The folders this run created are taken away again before the error leaves the
            // constructor.
            RemoveCreatedFolders();
            throw HostError("cannot write to output folder " + shown + ": " + std::strerror(why));
        }
        const int fd = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A blocking lock: if another run's cleanup holds it, this waits until that run has
        // finished and released it.
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            const int why = errno;
            if (fd >= 0) {
                close(fd);
            }
            std::error_code error;
            std::filesystem::remove(pattern, error);
            RemoveCreatedFolders();
            throw HostError("cannot lock a staging folder in " + shown + ": " + std::strerror(why));
        }
        struct stat opened {};
        struct stat named {};
        // The locked folder must still be the one under the name; if the other run removed it,
        // this descriptor is closed and a fresh folder is tried.
        if (fstat(fd, &opened) == 0 && lstat(pattern.c_str(), &named) == 0 && SameFile(opened, named)) {
            staging_ = pattern;
            // lock_ keeps the descriptor open for the run's life; closing it is what releases the
            // lock.
            lock_ = fd;
            return;
        }
        close(fd);
    }
    RemoveCreatedFolders();
    throw HostError("cannot keep a staging folder in " + shown + ": other runs keep removing it");
}

OutputFolder::~OutputFolder()
{
    // done_ is set by Commit and Abandon, so an explicit Abandon is not repeated here.
    if (!done_) {
        Abandon();
    }
    Unlock();
}

void OutputFolder::Unlock() noexcept
{
    if (lock_ >= 0) {
        close(lock_);
        // Set to -1 so a second call, from the destructor after Commit or Abandon, closes nothing.
        lock_ = -1;
    }
}

std::filesystem::path OutputFolder::Stage(const std::string &name)
{
    // Only names recorded here are moved by Commit; any other file in the staging folder goes with
    // it when it is removed.
    names_.push_back(name);
    return staging_ / name;
}

void OutputFolder::Commit()
{
    for (const std::string &name : names_) {
        std::error_code error;
        // Staging sits inside folder_, so each rename stays on one file system. A failure throws
        // with done_ still false, so the destructor abandons what is left; files already moved
        // stay.
        std::filesystem::rename(staging_ / name, folder_ / name, error);
        if (error) {
            throw HostError("cannot move " + name + " into " + folder_.string() + ": " + error.message());
        }
    }
    std::error_code error;
    // The lock is released only after removal, so no cleaning run finds this folder unlocked while
    // it still exists.
    std::filesystem::remove_all(staging_, error);
    Unlock();
    done_ = true;
}

void OutputFolder::Abandon() noexcept
{
    std::error_code error;
    std::filesystem::remove_all(staging_, error);
    Unlock();
    RemoveCreatedFolders();
    done_ = true;
}

void OutputFolder::RemoveCreatedFolders() noexcept
{
    // Empty when the output folder existed before the run: nothing above the staging folder is
    // removed then.
    if (createdRoot_.empty()) {
        return;
    }
    // Only folders that are still empty, from the innermost out.
    std::error_code error;
    std::filesystem::path folder = Normalised(folder_);
    while (!folder.empty() && folder != folder.root_path()) {
        // Stops at the first folder that is not empty or cannot be checked or removed. With
        // "out/a/b" created and createdRoot_ "out/a", it removes b, then a, then stops.
        if (!std::filesystem::is_empty(folder, error) || error || !std::filesystem::remove(folder, error)) {
            return;
        }
        if (folder == createdRoot_) {
            return;
        }
        folder = folder.parent_path();
    }
}

} // namespace clothhost
