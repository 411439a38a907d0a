/*
 * Runs tqrctl for tests, either as a separate program or by calling its main function in this
 * process. Both paths first put the global options (port, time-out, optional --yes) ahead of the
 * command's own words. The in-process path builds a C-style argv, captures stdout and stderr into
 * strings, and replaces the link's wait with a hook that only adds up the milliseconds asked for.
 * After the run it puts back the link state and engine timing it found, so later tests see no
 * change.
 */
#include "tests/support/CliFixture.h"

#include <sstream>

#include "cli/Cli.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"

namespace {

// Global options go in front of the command, e.g. port P, args {"read","0x1202"} and default
// options give {"--port",P,"--timeout","200","read","0x1202"}; --yes is added only when asked for.
std::vector<std::string> WithPort(const std::string& port, std::vector<std::string> args, CtlOptions options) {
    std::vector<std::string> global = {"--port", port, "--timeout", std::to_string(options.timeoutMs)};
    if (options.yes) global.push_back("--yes");
    args.insert(args.begin(), global.begin(), global.end());
    return args;
}

}  // namespace

RunResult RunCtl(const std::string& port, std::vector<std::string> args, CtlOptions options) {
    return RunTqrctl(WithPort(port, std::move(args), options));
}

InProcessRun RunCtlHere(const std::string& port, std::vector<std::string> args, CtlOptions options,
                        const WaitHook& onWait) {
    return RunTqrctlHere(WithPort(port, std::move(args), options), onWait);
}

InProcessRun RunTqrctlHere(const std::vector<std::string>& args, const WaitHook& onWait) {
    // argv[0] is the program name; argv's pointers point into storage, so storage must outlive the
    // TqrctlMain call, and the list ends with a null pointer as C's argv does.
    std::vector<std::string> storage = {"tqrctl"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : storage) argv.push_back(word.data());
    argv.push_back(nullptr);

    InProcessRun run;
    // Copies taken before the run so the run's own changes to the link and timing can be rolled
    // back at the end.
    const LinkState link = Link();
    const EngineTiming timing = Engine().timing;
    // No pause after each reply, which together with the wait hook keeps fixed waits from costing
    // real time.
    Engine().timing.replyPauseMs = 0;
    // The hook captures run and onWait by reference; it is cleared right after TqrctlMain returns,
    // before either goes out of scope.
    SetLinkWaitHook([&run, &onWait](int ms) {
        run.waitedMs += ms;
        if (onWait) onWait(ms);
    });
    std::ostringstream out, err;
    run.status = TqrctlMain(int(storage.size()), argv.data(), out, err);
    SetLinkWaitHook({});
    Engine().timing = timing;
    Link() = link;
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Any logged function other than 3 counts, so an exception-answered write or an unknown function
// also returns true.
bool CliOnDrive::DriveHeardAWrite() {
    for (const auto& r : sim.Drive().RequestLog())
        if (r.function != 3) return true;
    return false;
}
