// Atomic applications from the command line: check a .atobj file whole and download it.
#include <iostream>
#include <string>

#include "cli/Cli.h"
#include "factory/AtomicApplication.h"

namespace {

struct SendArgs {
    std::string file;
};

void SendArguments(CliCommand& cmd, SendArgs& a) {
    cmd.Text("FILE", a.file, "atomic application file (.atobj)")->required();
}

// A node below 1 is refused before anything else. The whole file is then checked, and only after
// that is the link opened.
int Send(CliContext& ctx, const SendArgs& a) {
    if (ctx.node < 1) return ctx.UsageError("an atomic download needs a node of 1..127");
    // The whole file is checked before the port is even opened.
    const AtomicLoad load = LoadAtomicApplication(a.file);
    // Line breaks in the refusal become spaces, so the usage error stays on one line.
    if (!load.application) return ctx.UsageError(a.file + ": " + BreaksAsSpaces(load.refusal.text));
    if (!ctx.OpenLink()) return kExitDrive;
    const std::size_t records = load.application->records.size();
    if (!ctx.Confirm("Download the atomic application " + a.file + " (" + std::to_string(records) +
                     " objects and the program) into drive " + std::to_string(ctx.node) +
                     "? The drive restarts afterwards.")) {
        *ctx.err << "Not confirmed: nothing was sent.\n";
        return kExitDrive;
    }
    int shown = -1;
    // A progress line goes to stderr only when the percent enters a new tens band, e.g. done 37 of
    // 200 is 18%, printed once as the band from 10 to 19 is reached. A total of 0 counts as 100%.
    // The callback returns true on every call.
    OperationProgress progress{[&](int done, int total, const std::string&) {
        const int percent = total ? done * 100 / total : 100;
        if (percent / 10 != shown) {
            shown = percent / 10;
            *ctx.err << percent << "%\n" << std::flush;
        }
        return true;
    }};
    const AtomicDownloadResult r = DownloadAtomicApplication(uint8_t(ctx.node), *load.application, progress);
    if (!r.ok) return ctx.DriveFailure(BreaksAsSpaces(r.message.text));
    *ctx.out << r.message.text << "\n";
    return kExitOk;
}

const CliRegistrar kAtomic{"atomic", "atomic applications (.atobj) of the drive"};
const CliRegistrar kSend{"atomic send",
                         "check an atomic application file and download it: objects, store, program, restart "
                         "(asks; --yes)",
                         SendArguments, Send};

}  // namespace
