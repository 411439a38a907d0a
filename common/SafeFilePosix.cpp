// Safe saves and bounded reads on POSIX: O_EXCL temporaries, fsync, rename, and the
// folder flushed after the rename.
#include "common/SafeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/SafeFileParts.h"

namespace {

namespace fs = std::filesystem;
using namespace safefile;

// Reads errno at the moment it is called, so it must run before any other call that could change
// errno. WriteTemporary builds its message before close for this reason.
std::string SystemError(const std::string& path) { return path + ": " + std::strerror(errno); }

// Signal 0 only checks whether the process exists. EPERM means it exists but belongs to another
// user, so it still counts as alive. Pids of 0 and below are rejected because kill would treat
// them as process groups.
bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

int CreateTemporary(const std::string& target, mode_t mode, std::string& tempPath) {
    // Seeded once per thread from random_device mixed with the process id.
    thread_local std::mt19937 random(std::random_device{}() ^ unsigned(::getpid()));
    const std::string prefix = SaveTempPrefix(target, ::getpid());
    // Only a name clash (EEXIST) leads to another of the 100 tries. Any other failure returns -1
    // at once, with errno as open left it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%08x", unsigned(random()));
        tempPath = prefix + tail;
        // O_EXCL makes a clash fail instead of reusing an existing file, and O_NOFOLLOW refuses a
        // symbolic link at that name. The final mode is `mode` minus the umask.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    // After 100 clashes in a row, errno is set so that the caller's SystemError reports the clash.
    errno = EEXIST;
    return -1;
}

// write may take fewer bytes than asked, so the loop continues from `done`. EINTR retries, and a
// return of 0 counts as failure so the loop cannot spin.
bool WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

namespace safefile {

// Removes only entries that PidOfTempName ties to a pid for this target's base name, where that
// pid is neither this process nor still running. The entry must also be a regular file (lstat, so
// links are skipped) owned by the effective user. A directory that cannot be listed ends the loop
// silently through `ec`.
void RemoveStaleTemporaries(const std::string& target) {
    std::error_code ec;
    const std::string base = BaseOf(target);
    for (const auto& entry : fs::directory_iterator(DirOf(target), ec)) {
        const std::string name = entry.path().filename().string();
        const pid_t pid = PidOfTempName(name, base);
        if (pid <= 0 || pid == ::getpid() || ProcessAlive(pid)) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlink(entry.path().c_str());
    }
}

bool FindSaveTarget(const std::string& path, SaveTarget& target, std::string& error) {
    // Resets every field first, so a failure leaves nothing from an earlier call. A missing path
    // succeeds with exists false, so the save creates a new file.
    target = {};
    target.path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = SystemError(path);
        return false;
    }
    // A link is followed, so the save replaces the file it points to and the link itself stays.
    if (S_ISLNK(st.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) {
            if (errno != ENOENT) {
                error = SystemError(path);
                return false;
            }
            error = path + " is a symbolic link to a missing file: nothing was saved";
            return false;
        }
        target.path = resolved;
        std::free(resolved);
        // stat on the resolved path gives the real file's type and mode for the checks below.
        if (::stat(target.path.c_str(), &st) != 0) {
            error = SystemError(target.path);
            return false;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file: nothing was saved";
        return false;
    }
    // Read-only for everybody counts as write-protected for root too.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.path.c_str(), W_OK) != 0) {
        error = path + " is write-protected: nothing was saved";
        return false;
    }
    target.exists = true;
    // Keeps the permission bits, including setuid, setgid and sticky (07777), without the
    // file-type bits.
    target.mode = st.st_mode & 07777;
    target.uid = st.st_uid;
    target.gid = st.st_gid;
    return true;
}

// Requires a SaveTarget filled by FindSaveTarget. On success the temporary's path is left in
// `temp` for PutInPlace; on any failure the temporary is unlinked and `error` set.
bool WriteTemporary(const SaveTarget& target, std::string_view data, const SaveFileOptions& options,
                    std::string& temp, std::string& error) {
    const int fd = CreateTemporary(target.path, options.newFileMode, temp);
    if (fd < 0) {
        error = SystemError(DirOf(target.path));
        return false;
    }
    bool ok = true;
    // A new file, or one whose mode is not kept, stays at newFileMode minus the umask from
    // CreateTemporary.
    if (target.exists && options.keepExistingMode) {
        ok = ::fchmod(fd, mode_t(target.mode)) == 0;
        // A save by root keeps the file its owner's.
        if (ok && ::geteuid() == 0 && (target.uid != 0 || target.gid != 0))
            ok = ::fchown(fd, uid_t(target.uid), gid_t(target.gid)) == 0;
    }
    // fsync runs before the caller renames, so the data is on disk before the name points to it.
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    if (!ok) error = SystemError(target.path);
    // A close failure sets the error only when everything before succeeded, so the first error
    // message is the one kept.
    if (::close(fd) != 0 && ok) {
        error = SystemError(target.path);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// lstat does not follow links. A missing target is still replaceable, but a link or non-file put
// in its place since FindSaveTarget is not.
bool TargetStillReplaceable(const std::string& target) {
    struct stat now {};
    return ::lstat(target.c_str(), &now) != 0 || S_ISREG(now.st_mode);
}

bool PutInPlace(const std::string& temp, const SaveTarget& target, const SaveFileOptions&, std::string& error) {
    // On failure the temporary stays where it is, for the caller to remove with RemoveTemporary.
    if (::rename(temp.c_str(), target.path.c_str()) == 0) return true;
    error = SystemError(target.path);
    return false;
}

void RemoveTemporary(const std::string& temp) { ::unlink(temp.c_str()); }

// Flushing the folder makes the renamed entry itself durable. If the folder cannot be opened,
// nothing is reported.
void SyncFolderOf(const std::string& target) {
    const int dir = ::open(DirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace safefile

// Checks the path with stat, opens it non-blocking, checks again with fstat together with the
// size, then reads chunk by chunk through BoundedText. Any status other than Ok ends with `text`
// empty.
ReadFileStatus ReadFileBounded(const std::string& path, const ReadFileLimits& limits, std::string& text,
                               std::string& error) {
    text.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = SystemError(path);
        return ReadFileStatus::CannotOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return ReadFileStatus::Refused;
    }
    // Non-blocking, so that a FIFO put in the file's place since the check cannot hang
    // the open; fstat then tells what was really opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError(path);
        return ReadFileStatus::CannotOpen;
    }
    ReadFileStatus status = ReadFileStatus::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        status = ReadFileStatus::Refused;
    } else if (std::size_t(st.st_size) > limits.maxBytes) {
        error = TooLargeText(path, limits);
        status = ReadFileStatus::Refused;
    }
    char buf[8192];
    BoundedText collected(path, limits, text);
    // The loop is skipped when a check above failed. Otherwise it reads until end of file, and
    // each chunk still passes through Add because the file may grow after fstat.
    while (status == ReadFileStatus::Ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = SystemError(path);
            status = ReadFileStatus::CannotOpen;
            break;
        }
        if (n == 0) break;
        if (!collected.Add(buf, std::size_t(n), error)) status = ReadFileStatus::Refused;
    }
    ::close(fd);
    // A failed read never returns partial contents.
    if (status != ReadFileStatus::Ok) text.clear();
    return status;
}
