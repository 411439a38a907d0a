#include "common/Platform.h"

#include "common/SafeFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string_view>
#include <vector>

namespace {

// A kill (or a power cut) can stop a write() between two pages of the file, leaving the
// start of a record at its end; the next record would then follow half a record. So
// each append first notes, beside the certification file, where its record begins and
// the record itself; the next append (of any station, under the same lock) completes a
// record that was cut short, and the note goes once its record is whole. Nothing that
// another station wrote is ever changed: a station whose own write fails takes back only
// the bytes it wrote.
constexpr const char* kPendingTag = "TQR-CERT-APPEND";

std::string PendingAppendPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".pending";
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Completes the record of an append that was stopped, when the note says one was under
// way and the file ends with the start of that record. False (with the reason) only
// when the rest could not be written.
bool CompletePendingAppend(int fd, const std::string& path, std::string& error) {
    const std::string pending = PendingAppendPath(path);
    std::string note, why;
    if (ReadFileBounded(pending, {std::size_t(1) << 30, std::size_t(1) << 30}, note, why) != ReadFileStatus::Ok)
        return true;  // no note: the last append finished (or never began)
    // "TAG offset length\n" and the record (which may begin with a line end itself).
    long long offset = -1;
    std::size_t length = 0;
    const std::size_t lineEnd = note.find('\n');
    const std::size_t header = lineEnd == std::string::npos ? note.size() : lineEnd + 1;
    char tag[32] = {};
    char extra = 0;
    const bool parsed = lineEnd != std::string::npos &&
                        std::sscanf(note.substr(0, lineEnd).c_str(), "%31s %lld %zu %c", tag, &offset, &length, &extra) == 3 &&
                        std::strcmp(tag, kPendingTag) == 0 && offset >= 0 && note.size() == header + length;
    struct stat st {};
    if (parsed && ::fstat(fd, &st) == 0 && st.st_size > offset && st.st_size < offset + (long long)length) {
        const std::string_view record = std::string_view(note).substr(header);
        const std::size_t done = std::size_t(st.st_size - offset);
        std::string written(done, '\0');
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = in >= 0 && ::pread(in, written.data(), done, offset) == ssize_t(done);
        if (in >= 0) ::close(in);
        // Only the record's own start is completed: anything else stays as it is.
        if (read && record.substr(0, done) == written) {
            if (!WriteAll(fd, record.data() + done, record.size() - done) || ::fsync(fd) != 0) {
                error = path + ": the record of an append that was stopped could not be completed: " +
                        std::strerror(errno);
                return false;
            }
        }
    }
    ::unlink(pending.c_str());
    return true;
}

}  // namespace

namespace platform {

const char* const kPathSeparators = "/";

std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share";
}

std::string SettingsFolder() { return UserDataFolder() + "/DALK"; }

std::string PortIndexDevice(int index) { return "/dev/ttyS" + std::to_string(index < 0 ? 0 : index); }

std::optional<int> DevicePortIndex(const std::string& device) {
    static const std::regex ttyS(R"(/dev/ttyS(\d{1,3}))");
    std::smatch m;
    if (!std::regex_match(device, m, ttyS) || std::stoi(m[1]) >= 256) return std::nullopt;
    return std::stoi(m[1]);
}

bool LocalTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

std::string SystemErrorText(unsigned long errorCode) { return std::strerror(int(errorCode)); }

CreateNewResult CreateNewFile(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return CreateNewResult::Created;
    }
    if (errno == EEXIST) return CreateNewResult::Exists;
    error = path + ": " + std::strerror(errno);
    return CreateNewResult::Failed;
}

AppendResult AppendLocked(const std::string& path, const std::string& record, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return AppendResult::CannotOpen;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return AppendResult::Locked;
    }
    auto finish = [&](bool ok) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return ok ? AppendResult::Done : AppendResult::Failed;
    };
    if (!CompletePendingAppend(fd, path, error)) return finish(false);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return finish(false);
    }
    // The note is a help, not a condition: a folder that takes no new file still gets
    // its record.
    const std::string pending = PendingAppendPath(path);
    std::string noteError;
    const bool noted = SaveFileSafely(
        pending, std::string(kPendingTag) + " " + std::to_string(st.st_size) + " " + std::to_string(record.size()) +
                     "\n" + record,
        noteError);
    // The whole record, then flushed, so a record is never cut or mixed.
    const bool written = WriteAll(fd, record.data(), record.size());
    const bool synced = written && ::fsync(fd) == 0;
    if (!synced) {
        // Nothing of a record that was not written stays in the file.
        error = path + ": " + std::strerror(errno ? errno : EIO);
        if (::ftruncate(fd, st.st_size) == 0 && ::fsync(fd) == 0 && noted) ::unlink(pending.c_str());
        return finish(false);
    }
    if (noted) ::unlink(pending.c_str());
    return finish(true);
}

bool WriteProtected(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

void ReadHostIdentity(std::string& hostName, std::string& hostAddress) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return;
    hostName = name;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return;
    char address[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, address, sizeof address)) hostAddress = address;
    ::freeaddrinfo(result);
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool PrintPdf(const std::string& path, const std::string& title, std::string& error) {
    // The arguments go to lp as they are: no shell reads them.
    std::vector<std::string> args = {"lp", "-t", title, "--", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "lp", nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        error = std::string("Cannot start the print spooler (lp): ") + std::strerror(spawned);
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "The print spooler (lp) refused the job";
        return false;
    }
    return true;
}

}  // namespace platform
