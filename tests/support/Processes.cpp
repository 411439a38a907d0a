/*
 * Starts the project's programs as child processes with posix_spawn and reads their output from
 * pipes. SimProcess keeps the drive simulator running while it lives: it takes the first printed
 * line as the terminal path and stops the child with SIGTERM. RunProgram and RunTqrctl build paths
 * under TQR_BIN_DIR and hand them to RunExecutable, which captures stdout and stderr and waits for
 * the exit. RunInChildProcesses instead forks the test itself and collects the children's exit
 * codes.
 */
#include "tests/support/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#ifndef TQR_BIN_DIR
#error "TQR_BIN_DIR must name the build directory"
#endif

extern char** environ;

namespace {

// The char pointers point into storage, so the caller must keep storage alive and unchanged until
// the spawn. argv[0] is the program, and the trailing null ends the list as exec expects.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// Returns only at end of file or on a read error. End of file comes only once every write end is
// closed, which is why the parent closes its own copies before reading.
std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, std::size_t(n));
    return s;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& options) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> storage;
    auto argv = Argv(std::string(TQR_BIN_DIR) + "/sim/tqr-drive-sim", options, storage);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start tqr-drive-sim");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line is the terminal's path.
    char c;
    // Each byte waits at most 5000 ms. The loop also ends at the newline (which is not stored), at
    // end of file or on a read error.
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    ::close(out[0]);
    if (path_.empty()) throw std::runtime_error("tqr-drive-sim printed no terminal path");
}

// Waiting after the signal reaps the child, so it does not linger as a zombie.
SimProcess::~SimProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    return RunExecutable(std::string(TQR_BIN_DIR) + "/" + program, args);
}

RunResult RunExecutable(const std::string& program, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> storage;
    auto argv = Argv(program, args, storage);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    RunResult r;
    r.out = ReadAll(out[0]);  // the outputs are small: the pipes never fill
    r.err = ReadAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, as shells do: SIGTERM (15)
    // gives 143.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult RunTqrctl(const std::vector<std::string>& args) { return RunProgram("cli/tqrctl", args); }

bool RunInChildProcesses(int count, const std::function<bool(int)>& body) {
    std::vector<pid_t> children;
    for (int k = 0; k < count; ++k) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        // _exit leaves the child without running the test's exit handlers or flushing its stdio
        // buffers.
        if (pid == 0) _exit(body(k) ? 0 : 1);
        children.push_back(pid);
    }
    // A failed fork ends the loop early. The children already started are still reaped, but the
    // result is false.
    bool all = int(children.size()) == count;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return all;
}
