#pragma once
// Running the project's programs from tests: the virtual drive as a child process and
// tqrctl with its output and exit status.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// tqr-drive-sim with the given options; the constructor waits for the terminal path it
// prints, the destructor stops it.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& options = {});
    ~SimProcess();
    const std::string& Path() const { return path_; }

private:
    pid_t pid_ = -1;
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status
    std::string out;
    std::string err;
};

// Runs a program of the build (path relative to the build directory) with arguments.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args);
RunResult RunTqrctl(const std::vector<std::string>& args);
// Any program by its path (/bin/sh, a program unpacked from the package).
RunResult RunExecutable(const std::string& path, const std::vector<std::string>& args);

// Runs `body(k)` for k = 0 .. count - 1 in that many child processes at once (forked
// from the test) and waits for them all. True when every child's body returned true.
bool RunInChildProcesses(int count, const std::function<bool(int)>& body);
