// Feedback tuning from the command line: the window's acquisition (the two discarded
// block reads, then blocks until enough samples), written as CSV.
#include <filesystem>
#include <ostream>

#include "cli/Cli.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "operate/Tuning.h"

namespace {

struct RecordArgs {
    int count = 1000;
    std::string out;
};

void RecordArguments(CliCommand& cmd, RecordArgs& a) {
    // The upper bound comes from kTuningMaxSamples, so the recording can never be asked for more
    // than that.
    cmd.Number("--count", a.count, 1, kTuningMaxSamples, "samples to record, 2 ms apart (default 1000)");
    cmd.Text("--out", a.out, "CSV file: time in ms, theoretical and real speed in Hz per line")->required();
}

int Record(CliContext& ctx, const RecordArgs& a) {
    const std::filesystem::path out(a.out);
    // A bare file name such as "run.csv" is checked against the current folder.
    const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    // Checked before OpenLink, so a bad --out fails as a usage error without touching the drive.
    // An empty filename covers a path ending in a separator, such as "logs/".
    if (out.filename().empty() || !std::filesystem::is_directory(folder, ec))
        return ctx.UsageError("cannot write " + a.out + ": no such folder");
    if (!ctx.OpenLink()) return kExitDrive;
    const uint8_t node = uint8_t(ctx.node);
    // Steps per revolution are read first; no value means the drive did not answer.
    const std::optional<float> spr = ReadTuningStepsPerRev(node, ctx.offline);
    if (!spr) return ctx.DriveFailure("Unable to establish a connection with the drive!");
    TuningStore store;
    const TuningRecordResult r = RecordTuning(node, *spr, a.count, store);
    if (r.failed) {
        // A part of a recording is not what was asked for: no file.
        return ctx.DriveFailure(r.end == OperationEnd::ConnectionLost
                                    ? LinkLostText(Link(), SerialPort())
                                    : "Unable to establish a connection with the drive! (" +
                                          std::to_string(store.Count()) + " samples recorded, no file written)");
    }
    std::string error;
    // The CSV is written only after a complete recording, and a.count is passed with the store.
    if (!SaveFileSafely(a.out, TuningCsv(store, a.count), error)) return ctx.DriveFailure(error);
    *ctx.out << a.count << " samples (" << *spr << " steps/rev), " << store.Nulls() << " nulls, " << r.blocks
             << " block reads in " << r.elapsedMs << " ms, Com Err = " << Link().errorCount << "\n";
    return kExitOk;
}

const CliRegistrar kTune{"tune", "feedback tuning"};
const CliRegistrar kTuneRecord{"tune record",
                               "record the theoretical and real speed (Hz) every 2 ms into a CSV file",
                               RecordArguments, Record};

}  // namespace
