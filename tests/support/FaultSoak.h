#pragma once
// FaultSoak: many exchanges through the engine against a virtual drive that injects
// faults at random, checking every result against what the drive really holds.
//
// The drive holds a block of plain registers whose values name their register and a
// generation the soak bumps with each write, so a reply meant for another request (or a
// stale one) never carries the right value by accident. Each exchange is a random read
// (1, 2 or many registers) or write (function 16 with 1, 2 or many registers, or
// function 6). After each exchange the soak waits until the drive has heard every
// request the engine sent, then checks:
//   - every value reported as read equals the drive's register (wrong values),
//   - every write reported as done is in the drive's registers (false writes),
//   - txCount moved by the requests the drive heard for this exchange, and errorCount
//     by those requests less the one that succeeded (counter mismatches).
// Shared by the suite's short soak and bench_soak.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/FaultPlan.h"

struct SoakReport;

struct SoakOptions {
    int exchanges = 2000;
    uint32_t seed = 1;
    uint32_t baud = 57600;
    bool wireTiming = true;           // late replies need the line's real timing
    int32_t responseTimeoutMs = 30;
    int32_t interCharTimeoutMs = 10;
    int32_t settleQuietMs = -1;       // the engine's settle after a failed attempt (0: off)
    std::vector<sim::Fault> faults;   // empty: StandardSoakFaults(5, ...)
    std::function<void(const SoakReport& sofar)> progress;  // called every 1,000 exchanges
    std::string trafficLog;           // the engine's traffic log, with the drive's faults
};

// Faults of every kind at `percent` % of the requests in all, spread evenly: no reply,
// bad CRC, truncation, exception, wrong node, a delay within the response time-out, a
// late reply (half a response time-out past it), noise bytes before the reply, and a
// reply split with a pause shorter and one longer than the inter-character time-out.
std::vector<sim::Fault> StandardSoakFaults(double percent, int32_t responseTimeoutMs, int32_t interCharTimeoutMs);

// What the soak counts faults as: the fault kinds, with delays and splits in two.
enum class SoakFault { NoReply, BadCrc, Truncate, Exception, OtherNode, Echo, Delay, Late, Noise, SplitShort, SplitLong, Count };
const char* SoakFaultName(SoakFault kind);

struct SoakReport {
    int exchanges = 0;
    int reads = 0;
    int writes = 0;
    int64_t requestsHeard = 0;      // requests the drive heard (attempts)
    int64_t faultedRequests = 0;    // requests answered with at least one fault
    std::array<int64_t, size_t(SoakFault::Count)> faults{};
    int failedReads = 0;            // reads reported as failed
    int failedWrites = 0;           // writes reported as failed
    int64_t valuesChecked = 0;
    int64_t wrongValues = 0;        // register values reported as read that the drive does not hold
    int readsWithWrongValues = 0;
    int falseWrites = 0;            // writes reported done whose values the drive does not hold
    int counterMismatches = 0;      // exchanges whose txCount/errorCount moved otherwise
    int unheardRequests = 0;        // exchanges after which the drive never heard every request
    int unexplainedFailures = 0;    // failed attempts with no fault in this or the previous exchange
    int32_t txCount = 0;
    int32_t errorCount = 0;
    double wallSeconds = 0;
    double wireSeconds = 0;         // the same exchanges on a clean line at the wire's limit
    std::vector<std::string> samples;  // the first few wrong results, described
    std::string error;              // set when the soak could not run at all
};

SoakReport RunFaultSoak(const SoakOptions& options);
std::string FormatSoakReport(const SoakReport& report);
