// A short fault soak: random reads and writes through the engine against the virtual
// drive at wire timing, with faults of every kind, late replies among them. No value may
// be reported that the drive does not hold, no write reported done that it does not
// hold, and the counters move exactly as the drive heard the requests. bench_soak runs
// the long version.
#include <gtest/gtest.h>

#include "tests/support/FaultSoak.h"

namespace {

void ExpectClean(const SoakReport& r) {
    EXPECT_EQ(r.wrongValues, 0);
    EXPECT_EQ(r.falseWrites, 0);
    EXPECT_EQ(r.counterMismatches, 0);
    EXPECT_EQ(r.unheardRequests, 0);
}

TEST(FaultSoak, NoWrongValueNoFalseWriteAndExactCountersUnderEveryFault) {
    SoakOptions o;
    o.exchanges = 1500;
    o.seed = 7;
    o.faults = StandardSoakFaults(10, o.responseTimeoutMs, o.interCharTimeoutMs);
    const SoakReport r = RunFaultSoak(o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ExpectClean(r);
    EXPECT_EQ(r.exchanges, o.exchanges);
    EXPECT_GT(r.valuesChecked, 0);
    for (std::size_t k = 0; k < r.faults.size(); ++k) {
        if (SoakFault(k) == SoakFault::Echo) continue;
        EXPECT_GT(r.faults[k], 0) << "no " << SoakFaultName(SoakFault(k)) << " injected";
    }
    // Eight of the ten kinds break the attempt they hit; three attempts get through them.
    EXPECT_GT(r.errorCount, r.faultedRequests / 2);
    EXPECT_LT(r.failedReads + r.failedWrites, r.exchanges / 50);
    EXPECT_EQ(r.txCount, r.requestsHeard);
    std::printf("%s", FormatSoakReport(r).c_str());
}

// The soak must see the fault it exists for: with the engine's guards against late
// replies turned off (settling and the count of unanswered requests), a late reply's
// retry answer is taken for the next request.
TEST(FaultSoak, SeesLateRepliesTakenForTheNextRequestWhenTheEngineDoesNotSettle) {
    SoakOptions o;
    o.exchanges = 200;
    o.seed = 3;
    o.faults = {sim::FaultAtRate(sim::FaultKind::Delay, 30, -1, o.responseTimeoutMs * 3 / 2)};
    o.settleQuietMs = 0;
    const SoakReport off = RunFaultSoak(o);
    ASSERT_TRUE(off.error.empty()) << off.error;
    EXPECT_GT(off.wrongValues, 0) << FormatSoakReport(off);
    std::printf("without settling: %s", FormatSoakReport(off).c_str());
    o.settleQuietMs = -1;
    const SoakReport on = RunFaultSoak(o);
    ExpectClean(on);
    EXPECT_GT(on.faults[std::size_t(SoakFault::Late)], 0);
}

}  // namespace
