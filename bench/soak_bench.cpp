// 100,000 exchanges (or the count given) through the engine against the virtual drive at
// wire timing, 57,600 bit/s, with 5 % of the requests faulted (every kind, late replies
// among them). Prints the soak's figures; the correctness figures must be 0. The ratio is
// the wall time per exchange against the clean wire limit of the same exchanges: what
// the faults cost in time-outs, retries and settling.
//
//   bench_soak [exchanges] [fault percent] [seed] [settle ms, -1 = the engine's own]
//              [traffic log file]
#include <cstdio>
#include <cstdlib>

#include "tests/support/FaultSoak.h"

int main(int argc, char** argv) {
    SoakOptions o;
    o.exchanges = argc > 1 ? std::atoi(argv[1]) : 100000;
    const double percent = argc > 2 ? std::atof(argv[2]) : 5.0;
    o.seed = argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1;
    o.settleQuietMs = argc > 4 ? std::atoi(argv[4]) : -1;
    if (argc > 5) o.trafficLog = argv[5];
    o.faults = StandardSoakFaults(percent, o.responseTimeoutMs, o.interCharTimeoutMs);
    o.progress = [](const SoakReport& r) {
        if (r.exchanges % 10000 == 0)
            std::fprintf(stderr, "%d exchanges: %lld wrong values, %d false writes, %d counter mismatches\n",
                         r.exchanges, (long long)r.wrongValues, r.falseWrites, r.counterMismatches);
    };
    std::printf("fault soak: %d exchanges at %u bit/s, wire timing, %.1f %% faulted requests, response time-out "
                "%d ms, inter-character time-out %d ms, seed %u%s\n",
                o.exchanges, unsigned(o.baud), percent, o.responseTimeoutMs, o.interCharTimeoutMs, unsigned(o.seed),
                o.settleQuietMs >= 0 ? " (engine settle overridden)" : "");
    const SoakReport r = RunFaultSoak(o);
    std::printf("%s", FormatSoakReport(r).c_str());
    const int64_t bad = r.wrongValues + r.falseWrites;
    std::printf("wrong values + false successes: %lld\n", (long long)bad);
    std::printf("ratio: %.3f\n", r.exchanges && r.wireSeconds > 0 ? r.wallSeconds / r.wireSeconds : 0.0);
    return r.error.empty() && bad == 0 && r.counterMismatches == 0 ? 0 : 1;
}
