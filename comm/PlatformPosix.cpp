/*
 * POSIX forms of the platform functions: the user data folder, /dev/ttySN port numbering,
 * exclusive creation, locked and synced appends, host identity and printing through lp.
 */
#include "comm/Platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

namespace platform {

const char* const kPathSeparators = "/";

std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset; without HOME the folder is ./.local/share.
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share";
}

// A negative index gives /dev/ttyS0.
std::string PortIndexDevice(int index) { return "/dev/ttyS" + std::to_string(index < 0 ? 0 : index); }

std::optional<int> DevicePortIndex(const std::string& device) {
    static const std::regex ttyS(R"(/dev/ttyS(\d{1,3}))");
    std::smatch m;
    // At most three digits keeps stoi from overflowing; 256 to 999, such as /dev/ttyS300, give no
    // index.
    if (!std::regex_match(device, m, ttyS) || std::stoi(m[1]) >= 256) return std::nullopt;
    return std::stoi(m[1]);
}

bool LocalTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

std::string SystemErrorText(unsigned long errorCode) { return std::strerror(int(errorCode)); }

CreateNewResult CreateNewFile(const std::string& path, std::string& error) {
    // O_EXCL makes an existing path fail with EEXIST, which is reported as Exists rather than as
    // an error.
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
    // Non-blocking: another holder of the lock gives Locked at once, with nothing written.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return AppendResult::Locked;
    }
    const ssize_t written = ::write(fd, record.data(), record.size());
    const bool synced = ::fsync(fd) == 0;
    // Kept before flock and close can change errno.
    const int writeErrno = errno;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (written == ssize_t(record.size()) && synced) return AppendResult::Done;
    // A non-negative write shorter than the record, with a good sync, is reported as cut short.
    error = path + ": " + (written < 0 || !synced ? std::strerror(writeErrno) : "the record was cut short");
    return AppendResult::Failed;
}

bool WriteProtected(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    // A file that cannot be stat'ed counts as protected.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

void ReadHostIdentity(std::string& hostName, std::string& hostAddress) {
    char name[256] = {};
    // One byte is held back so the name stays terminated if it is truncated.
    if (::gethostname(name, sizeof name - 1) != 0) return;
    hostName = name;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    // Only the first IPv4 result is used; on failure the name is kept and the address left as it
    // was.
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
    // posix_spawnp searches PATH and returns the error number instead of setting errno.
    const int spawned = ::posix_spawnp(&pid, "lp", nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        error = std::string("Cannot start the print spooler (lp): ") + std::strerror(spawned);
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An lp killed by a signal or exiting nonzero is reported as a refused job.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "The print spooler (lp) refused the job";
        return false;
    }
    return true;
}

}  // namespace platform
