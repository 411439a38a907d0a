// The engine's safety properties, over tables of conditions: an order goes out once and
// a lost reply to it is "outcome unknown"; a late reply is never taken for the answer to
// another request, however late the drive answers; a Cancel ends a wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "drive/Orders.h"
#include "tests/model/DriveFixture.h"

namespace {

int CopiesOnTheWire(const std::vector<sim::LoggedRequest>& log, uint16_t reg) {
    int copies = 0;
    for (const auto& r : log)
        if ((r.function == 0x10 || r.function == 0x06) && r.first <= reg && reg < r.first + r.count) ++copies;
    return copies;
}

// Every order of the table, its reply lost once: one copy on the wire, the outcome
// unknown, and the text that says so.
TEST(EngineSafety, EveryOrderGoesOutOnceAndALostReplyLeavesItsOutcomeUnknown) {
    for (const drive::Order& order : drive::kOrders) {
        SCOPED_TRACE(order.name);
        LinkOnDrive d;
        Engine().timing.flashFirstByteMs = 300;
        d.Drive().AddFault(sim::FaultOn(sim::FaultKind::LostReply, order.reg, 1));
        const uint32_t value = order.value == drive::kAnyNonZero ? 1u : uint32_t(order.value);
        int result;
        if (order.byRegister) {
            // Whoever writes it, through the plain write operations.
            result = order.count == 1 ? WriteObject(1, order.reg, 1, &value) : WriteObject(1, order.reg, 2, &value);
        } else {
            result = SendOrder(1, order, value);
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Link().lastFailure, LinkFailure::OutcomeUnknown);
        EXPECT_EQ(Link().unknownOrder, &order);
        EXPECT_EQ(CopiesOnTheWire(d.Drive().RequestLog(), order.reg), 1);
        EXPECT_NE(drive::OutcomeUnknownText(order.name).find("the drive may have carried it out"), std::string::npos);
        Engine().timing.flashFirstByteMs = EngineTiming().flashFirstByteMs;
    }
}

struct WriteCase {
    const char* what;
    uint16_t reg;
    uint16_t value;
    sim::FaultKind fault;
    int copies;               // requests on the wire
    int result;
    LinkFailure failure;
};

// What is not an order keeps its retries, and an order the drive refuses is a plain no.
TEST(EngineSafety, ValuesAndStopsAreRetriedAndARefusedOrderIsNotUnknown) {
    const WriteCase cases[] = {
        {"a value write whose reply is lost", 0x1010, 500, sim::FaultKind::LostReply, 2, 0, LinkFailure::None},
        {"a stop whose reply is lost", drive::kRegMotionTrigger, 0, sim::FaultKind::LostReply, 2, 0, LinkFailure::None},
        {"a movement the drive refuses", drive::kRegMotionTrigger, 1, sim::FaultKind::Exception, 1, 1,
         LinkFailure::Exception},
        {"a movement whose reply is garbled", drive::kRegMotionTrigger, 1, sim::FaultKind::BadCrc, 1, 1,
         LinkFailure::OutcomeUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LinkOnDrive d;
        d.Drive().AddFault(sim::FaultOn(c.fault, c.reg, 1, c.fault == sim::FaultKind::Exception ? 4 : 0));
        const uint32_t value = c.value;
        EXPECT_EQ(WriteObject(1, c.reg, 1, &value), c.result);
        EXPECT_EQ(Link().lastFailure, c.failure);
        EXPECT_EQ(CopiesOnTheWire(d.Drive().RequestLog(), c.reg), c.copies);
    }
}

// A drive that answers every request late, in order (it queues them): with any delay
// D up to 5 T, a read gives the drive's true value or fails; it never gives the value
// of another register. The registers read all hold different values.
TEST(EngineSafety, ALateDriveNeverHasItsRepliesTakenForOtherRequests) {
    constexpr int kTimeoutMs = 80;
    const double delays[] = {1.2, 2.5, 4.0, 5.0};
    for (const double factor : delays) {
        const int delayMs = int(factor * kTimeoutMs);
        SCOPED_TRACE("reply delay " + std::to_string(delayMs) + " ms, time-out " + std::to_string(kTimeoutMs) + " ms");
        LinkOnDrive d(SimFixtureOptions().QueuedReplyDelay(delayMs));
        Link().responseTimeoutMs = kTimeoutMs;
        Link().interCharTimeoutMs = 20;
        constexpr int kRegisters = 10;
        for (int i = 0; i < kRegisters; ++i) d.Drive().SetRegister(uint16_t(0x0000 + 2 * i), uint16_t(1000 + 37 * i));
        int good = 0;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kRegisters; ++i) {
                if (ReadObject(1, uint16_t(0x0000 + 2 * i), 1) != 0) continue;
                EXPECT_EQ(Link().lastValue, uint32_t(1000 + 37 * i)) << "register " << 2 * i << " round " << round;
                ++good;
            }
        }
        // Once the engine knows how late the drive answers, it waits that long.
        EXPECT_GE(good, 2 * kRegisters - 3);
        const bool mixedUp = ::testing::Test::HasFailure();
        if (mixedUp) break;
    }
}

// A Cancel ends the wait for a silent drive at once; the exchange fails as cancelled.
TEST(EngineSafety, CancelEndsTheWaitOfASilentExchangeAtOnce) {
    LinkOnDrive d;
    Link().responseTimeoutMs = 400;
    d.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, 0x1010));
    const auto start = std::chrono::steady_clock::now();
    int hookCalls = 0;
    SetLinkIdleHook([&] {
        if (++hookCalls == 3) CancelWaitInFlight();
    });
    EXPECT_EQ(ReadObject(1, 0x1010, 1), 1);
    SetLinkIdleHook({});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 300);  // three silent attempts would take 1.2 s
    EXPECT_EQ(Link().lastFailure, LinkFailure::Cancelled);
    EXPECT_EQ(d.Drive().RequestLog().size(), 1u);  // no retry after a Cancel
    // The next exchange is not cancelled.
    d.Drive().ClearFaults();
    EXPECT_EQ(ReadObject(1, 0x1011, 1), 0);
}

}  // namespace
