#pragma once
// Running tqrctl from tests, on a virtual drive.
//
//   RunResult r = RunCtl(sim.Path(), {"read", "0x1202"});             // the program, --timeout 200
//   RunCtl(sim.Path(), {"write", "0x1202", "7"}, {.timeoutMs = 100, .yes = true});
//
//   class FlashCli : public CliOnDrive { ... };   // a drive served in-process
//   Ctl({"--yes", "flash", path});                 // tqrctl as a program on that drive
//   CtlHere({"--yes", "flash", path});             // tqrctl in this process, fixed waits skipped
//
// The program proves the wiring a user meets (options, exit status, what is printed and
// written). A command whose fixed waits cost seconds (a flash, a customization, an
// atomic download, a configuration send) runs in-process: the same command table and
// handlers (TqrctlMain), with LinkWaitMs answering at once and no pause after each reply.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/SimFixture.h"

struct CtlOptions {
    int timeoutMs = 200;  // --timeout
    bool yes = false;     // --yes
};

// tqrctl --port <port> --timeout <ms> [--yes] <args...>, as a program.
RunResult RunCtl(const std::string& port, std::vector<std::string> args, CtlOptions options = {});

// What an in-process run returns: the program's result, and the fixed waits it asked for.
struct InProcessRun : RunResult {
    long long waitedMs = 0;  // the sum of its LinkWaitMs waits, none of them waited
};
// tqrctl <args...> in this process; `onWait` gets each fixed wait (a drive on a manual
// clock advances it there). The link's settings and the engine's timing are left as they
// were found.
using WaitHook = std::function<void(int ms)>;
InProcessRun RunTqrctlHere(const std::vector<std::string>& args, const WaitHook& onWait = {});
// RunCtl's command line, in this process.
InProcessRun RunCtlHere(const std::string& port, std::vector<std::string> args, CtlOptions options = {},
                        const WaitHook& onWait = {});

// The fixture of the tests of tqrctl's commands: a virtual drive served in-process on a
// pseudo-terminal (its registers and request log at hand), tqrctl at --timeout 200.
class CliOnDrive : public ::testing::Test {
protected:
    explicit CliOnDrive(SimFixtureOptions options = {}) : sim(std::move(options)) {}
    RunResult Ctl(std::vector<std::string> args) { return RunCtl(sim.SlavePath(), std::move(args)); }
    InProcessRun CtlHere(std::vector<std::string> args, const WaitHook& onWait = {}) {
        return RunCtlHere(sim.SlavePath(), std::move(args), {}, onWait);
    }
    // True when the drive heard anything but a read.
    bool DriveHeardAWrite();

    SimFixture sim;
};
