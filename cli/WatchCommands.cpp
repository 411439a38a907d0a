// tqrctl watch: drive objects sampled over time, one line per sample or a CSV file,
// until --count samples are taken or Ctrl-C.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <strings.h>
#include <thread>

#include "cli/Cli.h"
#include "cli/JsonOut.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "common/Platform.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "operate/Scope.h"

namespace {

constexpr int kDefaultIntervalMs = 500;  // the main window's poll period
// Upper bound for --interval: one hour in milliseconds.
constexpr int kMaxIntervalMs = 3600000;

// The handler writes only this volatile sig_atomic_t. The sampling loop and WaitUntil poll it.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void StopWatching(int) { g_stop = 1; }

// Ctrl-C (and a polite kill) ends the recording after the sample being read.
class StopOnInterrupt {
public:
    // Clears any stop left by an earlier run before installing the handlers, and keeps the
    // previous handlers so they can be restored.
    StopOnInterrupt() {
        g_stop = 0;
        int_ = std::signal(SIGINT, StopWatching);
        term_ = std::signal(SIGTERM, StopWatching);
    }
    // Restores the handlers that were in place before, once the sampling block ends.
    ~StopOnInterrupt() {
        std::signal(SIGINT, int_);
        std::signal(SIGTERM, term_);
    }

private:
    void (*int_)(int) = SIG_DFL;
    void (*term_)(int) = SIG_DFL;
};

struct WatchArgs {
    std::vector<std::string> objects;
    // -1 means --interval was not given; Watch resolves it from --fast.
    int intervalMs = -1;
    // 0 means no limit: sampling runs until Ctrl-C.
    long count = 0;
    std::string csv;
    bool fast = false;
};

void WatchArguments(CliCommand& cmd, WatchArgs& a) {
    cmd.Texts("OBJECT", a.objects, "object names (Analog_In[0], case ignored) or register indexes")->required();
    cmd.Number("--interval", a.intervalMs, 0, kMaxIntervalMs,
               "milliseconds from one sample to the next (default 500, with --fast 0: as fast as the line allows)");
    cmd.Number("--count", a.count, 0, 1000000000, "samples to take (default 0: until Ctrl-C)");
    cmd.Text("--csv", a.csv, "write the samples to this CSV file (time and one column per object) instead");
    cmd.Flag("--fast", a.fast, "read objects in consecutive registers with one request");
}

// The row of a name or index in a table, or -1.
int FindIn(const ObjectDescriptor* table, const std::string& text) {
    // Case-insensitive names are tried first, then a number in 0..0xFFFF as a register index. Each
    // scan stops at the kEndOfTable row.
    for (int row = 0; table[row].index != kEndOfTable; ++row)
        if (strcasecmp(table[row].name, text.c_str()) == 0) return row;
    if (auto index = ParseCliNumber(text); index && *index >= 0 && *index <= 0xFFFF)
        for (int row = 0; table[row].index != kEndOfTable; ++row)
            if (table[row].index == *index) return row;
    return -1;
}

std::string WallClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Milliseconds since the epoch modulo 1000 give the fraction, and the seconds are converted to
    // local time; the result looks like 13:05:09.042.
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    platform::LocalTime(secs, tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

std::string SampleLine(const std::vector<ScopeChannel>& channels, double t, const std::vector<double>& values) {
    char head[48];
    // Wall clock, then elapsed seconds right-aligned in nine characters with three decimals.
    std::snprintf(head, sizeof head, "%s %9.3f s", WallClock().c_str(), t);
    std::string line = head;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const std::string v = ScopeValueText(channels[c], values[c]);
        line += "  " + channels[c].name + " = " + (v.empty() ? "????" : v);
        if (!v.empty() && !channels[c].unit.empty()) line += " " + channels[c].unit;
    }
    return line + "\n";
}

// Waits until `untilUs`, in short steps so that Ctrl-C ends the wait at once.
void WaitUntil(int64_t untilUs) {
    while (!g_stop) {
        const int64_t left = untilUs - clk::NowUs();
        if (left <= 0) return;
        // Sleeps at most 20 ms per step, so a stop is noticed within about 20 ms; a deadline
        // already past returns at once.
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(left, 20000)));
    }
}

int Watch(CliContext& ctx, const WatchArgs& a) {
    // Every object must exist in one of the tables before anything is sent.
    for (const auto& o : a.objects)
        if (FindIn(kCurrentDictionary, o) < 0 && FindIn(kLegacyDictionary, o) < 0)
            return ctx.UsageError("no such object: " + o);
    // Node 0 is broadcast, which gives no replies to read, so it is refused here.
    if (ctx.node < 1 || ctx.node > 127) return ctx.UsageError("this command needs a node of 1..127");
    if (!a.csv.empty()) {
        std::error_code ec;
        const std::filesystem::path path(a.csv);
        const auto st = std::filesystem::status(path, ec);
        // A missing file is fine; an existing one must be a regular file.
        if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
            return ctx.UsageError("cannot write " + a.csv + ": not a regular file");
        const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        if (!std::filesystem::is_directory(folder, ec)) return ctx.UsageError("cannot write " + a.csv + ": no such folder");
    }
    if (!ctx.OpenLink()) return kExitDrive;
    std::string message;
    if (ChooseDictionaryFromDrive(uint8_t(ctx.node), &message, nullptr) != 0) return ctx.DriveFailure(message);
    std::vector<ScopeChannel> channels;
    for (const auto& o : a.objects) {
        const int row = FindIn(ActiveDictionary(), o);
        if (row < 0)
            return ctx.UsageError("no such object in the " + std::string(LegacyDictionary() ? "legacy" : "current") +
                                  " dictionary of this drive: " + o);
        channels.push_back(ScopeChannelOfRow(row));
    }

    ScopeCsvFile csv;
    std::string error;
    // The CSV file is opened before sampling, so an open failure ends the command before any read.
    if (!a.csv.empty() && !csv.Open(a.csv, channels, error)) return ctx.UsageError(error);

    ScopeSampler sampler(channels, a.fast);
    const ScopeReader read = LinkScopeReader(uint8_t(ctx.node));
    // Without --interval, --fast gives 0 and otherwise 500 ms, which is 500000 µs.
    const int64_t intervalUs = int64_t(a.intervalMs >= 0 ? a.intervalMs : (a.fast ? 0 : kDefaultIntervalMs)) * 1000;
    Json samples = Json::array();
    long taken = 0;
    long failedReads = 0;
    bool csvOk = true;
    {
        // Ctrl-C stops sampling only inside this block; the previous handlers return before the
        // CSV is finished and the JSON is printed.
        StopOnInterrupt interrupt;
        const int64_t startUs = clk::NowUs();
        while (!g_stop && (a.count == 0 || taken < a.count)) {
            // Sample n is due at start + n·interval, so delays do not build up. With 500 ms, the
            // fourth sample is due at 1.5 s, and a late sample starts at once.
            if (taken > 0) WaitUntil(startUs + taken * intervalUs);
            // A stop during the wait ends the loop without another read.
            if (g_stop) break;
            const ScopeSampleResult r = sampler.Sample(read);
            // The values are the drive's as its replies left it: the sample's time is
            // when the last reply came (a retry or a settling line may delay the start).
            const double t = double(clk::NowUs() - startUs) / 1e6;
            ++taken;
            failedReads += r.failedReads;
            if (ctx.json) {
                Json values = Json::array();
                for (std::size_t c = 0; c < channels.size(); ++c) {
                    const double v = r.values[c];
                    // An unread value becomes null. Float channels keep the double, and the others
                    // are cut to an integer.
                    if (ScopeIsUnread(v)) values.push_back(nullptr);
                    else if (channels[c].isFloat) values.push_back(v);
                    else values.push_back(int64_t(v));
                }
                samples.push_back({{"t", t}, {"values", values}});
            }
            if (!a.csv.empty()) {
                // A failed append stops sampling; the error is reported after the summary.
                if (!csv.Append(t, r.values, error)) {
                    csvOk = false;
                    break;
                }
            } else if (!ctx.json) {
                *ctx.out << SampleLine(channels, t, r.values) << std::flush;
            }
        }
        // The summary always goes to the error stream, so standard output holds only the samples
        // or the JSON.
        const double seconds = double(clk::NowUs() - startUs) / 1e6;
        char summary[160];
        std::snprintf(summary, sizeof summary, "%ld samples in %.1f s (%.1f/s), %ld reads failed\n", taken, seconds,
                      seconds > 0 ? double(taken) / seconds : 0.0, failedReads);
        *ctx.err << summary;
    }
    // Finish runs only if every append succeeded.
    if (!a.csv.empty() && csvOk) csvOk = csv.Finish(error);
    if (!csvOk) return ctx.DriveFailure("Unable to write the samples: " + error);
    if (ctx.json) {
        Json objects = Json::array();
        for (const auto& c : channels) objects.push_back({{"index", c.index}, {"name", c.name}, {"unit", c.unit}});
        PrintJson(ctx, {{"objects", objects}, {"samples", samples}, {"failed_reads", failedReads}});
    }
    // Any failed read makes the exit code kExitDrive, even though the samples were written.
    return failedReads > 0 ? kExitDrive : kExitOk;
}

const CliRegistrar kWatch{"watch",
                          "sample objects over time: one line per sample, or a CSV file; Ctrl-C ends it",
                          WatchArguments, Watch, CliOutput::TextOrJson};

}  // namespace
