// Cold start of tqrmon: from the process start to the main window shown, offscreen,
// in demo mode (the virtual drive on a pty, Start pressed at once). Ten runs; prints
// the median time, the peak resident memory and their ratios to the targets.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Even, because the median averages the two middle sorted times.
constexpr int kRuns = 10;
constexpr double kTargetMs = 100.0;
constexpr double kTargetMb = 40.0;

struct Run {
    // A value of -1 marks a failed run.
    double ms = -1;
    double rssMb = 0;
};

Run StartOnce(const std::string& home) {
    int out[2];
    // A pipe failure returns ms -1, which main treats as a failed run.
    if (pipe(out) != 0) return {};
    // Taken before fork, so the time includes fork and exec.
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout goes to the pipe and its stderr to /dev/null. XDG_DATA_HOME points at
        // the benchmark's own directory.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        const char* devnull = "/dev/null";
        if (FILE* e = std::freopen(devnull, "w", stderr)) (void)e;
        execl(TQRMON_PATH, TQRMON_PATH, "--demo", "--start", "--quit-when-shown", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Run run;
    std::string text;
    char buf[256];
    ssize_t n;
    // The time is taken as soon as "shown\n" has been read. EOF without that marker leaves ms at
    // -1.
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, std::size_t(n));
        if (text.find("shown\n") != std::string::npos) {
            run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            break;
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 returns the child's resource usage; ru_maxrss is in kilobytes on Linux, hence the
    // division by 1024. A nonzero exit or a signal marks the run as failed even if the window was
    // shown.
    wait4(pid, &status, 0, &usage);
    run.rssMb = double(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.ms = -1;
    return run;
}

}  // namespace

int main() {
    // A directory per process id, removed on failure and on success alike.
    const std::string home = (std::filesystem::temp_directory_path() / ("tqrmon-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(home);
    std::vector<double> times;
    double peakMb = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Run r = StartOnce(home);
        if (r.ms < 0) {
            std::fprintf(stderr, "bench_startup: run %d failed (is there a display-less Qt platform?)\n", i + 1);
            std::filesystem::remove_all(home);
            return 1;
        }
        times.push_back(r.ms);
        peakMb = std::max(peakMb, r.rssMb);
    }
    std::filesystem::remove_all(home);
    std::sort(times.begin(), times.end());
    // With ten runs this averages sorted entries 4 and 5, the fifth and sixth fastest.
    const double median = (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
    std::printf("tqrmon cold start to main window (offscreen, demo drive), %d runs\n", kRuns);
    std::printf("  min %.1f ms, median %.1f ms, max %.1f ms (target <= %.0f ms)\n", times.front(), median, times.back(),
                kTargetMs);
    std::printf("  peak RSS %.1f MB (target <= %.0f MB)\n", peakMb, kTargetMb);
    std::printf("ratio: %.2f\n", median / kTargetMs);
    std::printf("memory ratio: %.2f\n", peakMb / kTargetMb);
    return 0;
}
