// Programming the virtual drive's flash: the exact sequence, the progress, the single
// tries of the orders and what a failure leaves in the drive.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "drive/Registers.h"
#include "tests/firmware/FirmwareFixture.h"

namespace {

constexpr uint8_t kNode = 1;

uint16_t Word(const std::vector<uint8_t>& frame, std::size_t at) { return uint16_t(frame[at] << 8 | frame[at + 1]); }

// The orders the drive heard (value written to the control register), in order.
std::vector<uint16_t> OrdersHeard(const std::vector<sim::LoggedRequest>& log) {
    std::vector<uint16_t> orders;
    for (const auto& r : log)
        if (r.function == 16 && r.first == drive::kRegFlashControl) orders.push_back(Word(r.frame, 7));
    return orders;
}

class Flash : public ::testing::Test {
protected:
    FlashRun Program(const FirmwareImage& image, const OperationProgress& progress = {}) {
        return ProgramFlash(kNode, image, progress, QuickFlashTiming());
    }
    // The drive holds `image` and runs it, every word programmed once.
    void ExpectUpdated(const FirmwareImage& image) {
        const auto flash = link_.Drive().Flash();
        EXPECT_FALSE(flash.bootLoader);
        EXPECT_EQ(flash.checksum, image.ChecksumWord());
        EXPECT_EQ(flash.wordsProgrammedTwice, 0);
        const auto bytes = link_.Drive().FlashBytes();
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.bytes.begin()));
    }
    FlashLink link_;
};

TEST_F(Flash, FullUpdateSendsTheExactSequenceAndVerifies) {
    const FirmwareImage image = PatternImage(1);
    std::vector<std::pair<int, std::string>> steps;
    link_.ClearLog();
    const FlashRun run = Program(image, {[&](int done, int total, const std::string& what) {
        EXPECT_EQ(total, 100);
        steps.emplace_back(done, what);
        return true;
    }});
    ASSERT_TRUE(run.Ok()) << run.detail;
    EXPECT_EQ(run.requests, 1799);
    EXPECT_EQ(run.blocksProgrammed, 896);
    EXPECT_EQ(run.driveChecksum, image.ChecksumWord());

    const auto log = link_.Log();
    ASSERT_EQ(log.size(), 1799u + 2u);  // the sequence, then the checksum and the status
    const std::vector<Request> head = {{3, 0x4063, 1}, {16, 0x4063, 1}, {3, 0x4064, 1}, {16, 0x4062, 1},
                                       {16, 0x4060, 2}, {16, 0x4040, 32}, {16, 0x4063, 1}};
    for (std::size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(Request(log[i].function, log[i].first, log[i].count), head[i]) << i;
    EXPECT_EQ(Word(log[1].frame, 7), 0x101);
    EXPECT_EQ(Word(log[3].frame, 7), 32);
    EXPECT_EQ(Word(log[4].frame, 7), 0);
    EXPECT_EQ(Word(log[4].frame, 9), 0);
    // The first block carries the file's bytes 0-63 in file order.
    EXPECT_TRUE(std::equal(log[5].frame.begin() + 7, log[5].frame.begin() + 71, image.bytes.begin()));
    // Before the last block the length is written again (32: the image ends on a block).
    const std::vector<Request> tail = {{16, 0x4062, 1}, {16, 0x4040, 32}, {16, 0x4063, 1}, {16, 0x4063, 1},
                                       {3, 0x4098, 1},  {3, 0x4000, 2}};
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const auto& r = log[log.size() - tail.size() + i];
        EXPECT_EQ(Request(r.function, r.first, r.count), tail[i]) << i;
    }
    EXPECT_EQ(Word(log[log.size() - 6].frame, 7), 32);
    EXPECT_TRUE(std::equal(log[log.size() - 5].frame.begin() + 7, log[log.size() - 5].frame.begin() + 71,
                           image.bytes.begin() + 57280));
    const auto orders = OrdersHeard(log);
    ASSERT_EQ(orders.size(), 1u + 896u + 1u);
    EXPECT_EQ(orders.front(), 0x101);
    EXPECT_EQ(std::count(orders.begin(), orders.end(), 0x102), 896);
    EXPECT_EQ(orders.back(), 0x100);

    // Status texts in order, the gauge advanced one unit at a time, 100 times.
    ASSERT_GE(steps.size(), 103u);
    EXPECT_EQ(steps[0], std::make_pair(0, std::string(kFlashConnecting)));
    EXPECT_EQ(steps[1], std::make_pair(0, std::string(kFlashClearing)));
    int programming = 0;
    for (const auto& [done, what] : steps) {
        if (what == kFlashProgramming) EXPECT_EQ(done, ++programming);
    }
    EXPECT_EQ(programming, 100);
    EXPECT_EQ(steps.back(), std::make_pair(100, std::string(kFlashVerifying)));
    ExpectUpdated(image);
}

TEST_F(Flash, UnconfirmedEraseSendsNoBlock) {
    sim::VirtualDrive& d = link_.Drive();
    // This drive reports 0x0000 as its erase result.
    d.AddHandler({drive::kRegFlashEraseResult, drive::kRegFlashEraseResult,
                  [&d](uint16_t, uint16_t) { d.SetRegister(drive::kRegFlashEraseResult, 0); }, nullptr, nullptr});
    link_.ClearLog();
    const FlashRun run = Program(PatternImage(2));
    EXPECT_EQ(run.result, FlashResult::EraseNotConfirmed);
    EXPECT_EQ(run.requests, 3);
    EXPECT_NE(run.detail.find("0000H"), std::string::npos) << run.detail;
    for (const auto& r : link_.Log()) EXPECT_NE(r.first, drive::kRegFlashBuffer);
}

// An order whose reply is lost, missing or garbled is never sent again: the run stops,
// the drive stays in its boot loader, and the next run programs it cleanly.
TEST_F(Flash, DoubtfulReplyToAnOrderEndsTheRunAndASecondRunRecovers) {
    struct Case {
        sim::FaultKind kind;
        int order;  // the order (0 = erase, 1.. = program orders, 897 = final) that is hit
    };
    const FirmwareImage image = PatternImage(4);
    for (Case c : {Case{sim::FaultKind::LostReply, 0}, {sim::FaultKind::LostReply, 1}, {sim::FaultKind::LostReply, 500},
                   {sim::FaultKind::LostReply, 897}, {sim::FaultKind::NoReply, 300}, {sim::FaultKind::BadCrc, 896}}) {
        SCOPED_TRACE(std::string(sim::FaultKindName(c.kind)) + " on order " + std::to_string(c.order));
        sim::Fault f = sim::FaultOn(c.kind, drive::kRegFlashControl, 1);
        f.skip = 1 + c.order;  // the presence read touches the control register first
        link_.Drive().AddFault(f);
        link_.ClearLog();
        const FlashRun run = Program(image);
        EXPECT_EQ(run.result, FlashResult::LinkFailure);
        EXPECT_NE(run.detail.find("boot loader"), std::string::npos) << run.detail;
        const auto orders = OrdersHeard(link_.Log());
        EXPECT_EQ(int(orders.size()), c.order + 1);  // each order went out once, the hit one last
        const auto flash = link_.Drive().Flash();
        EXPECT_EQ(flash.wordsProgrammedTwice, 0);
        const bool executed = c.kind != sim::FaultKind::NoReply;
        EXPECT_EQ(flash.bootLoader, !(executed && c.order == 897));
        link_.Drive().ClearFaults();

        const FlashRun again = Program(image);
        ASSERT_TRUE(again.Ok()) << again.detail;
        ExpectUpdated(image);
    }
}

TEST_F(Flash, BufferWritesAreRetried) {
    const FirmwareImage image = PatternImage(5);
    sim::Fault f = sim::FaultOn(sim::FaultKind::NoReply, drive::kRegFlashBuffer, 1);
    f.skip = 40;
    link_.Drive().AddFault(f);
    link_.Drive().AddFault(sim::FaultOn(sim::FaultKind::BadCrc, drive::kRegFlashBlockLength, 1));
    const FlashRun run = Program(image);
    ASSERT_TRUE(run.Ok()) << run.detail;
    ExpectUpdated(image);
}

TEST_F(Flash, SilentDriveAfterAProgramOrderEndsTheRunWithinTheOrderWait) {
    sim::Fault f = sim::FaultAtRate(sim::FaultKind::NoReply, 100);  // the cable is pulled...
    f.skip = 5 + 2 * 200 + 1;                                        // ...after program order 200
    link_.Drive().AddFault(f);
    const auto start = std::chrono::steady_clock::now();
    const FlashRun run = Program(PatternImage(6));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.result, FlashResult::LinkFailure);
    EXPECT_EQ(run.blocksProgrammed, 200);
    EXPECT_NE(run.detail.find("boot loader"), std::string::npos) << run.detail;
    // One try of the order (0.3 s here, 20 s on a real line), no retries.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    EXPECT_TRUE(link_.Drive().Flash().bootLoader);
}

TEST_F(Flash, ChecksumIsVerifiedAfterTheFinalOrder) {
    // An image whose checksum word does not fit its words: every block goes out, but
    // the drive's checksum differs, and that is a failure.
    const FlashRun wrong = Program(PatternImage(7, uint16_t(0xBEEF)));
    EXPECT_EQ(wrong.result, FlashResult::NotVerified);
    EXPECT_EQ(wrong.blocksProgrammed, 896);
    EXPECT_NE(wrong.detail.find("BEEF"), std::string::npos) << wrong.detail;
    EXPECT_NE(wrong.detail.find(ChecksumText(*wrong.driveChecksum)), std::string::npos);

    // A drive that does not come back after the final order.
    sim::Fault f = sim::FaultAtRate(sim::FaultKind::NoReply, 100);
    f.skip = 1799;
    link_.Drive().AddFault(f);
    const FlashRun silent = Program(PatternImage(7));
    EXPECT_EQ(silent.result, FlashResult::NotVerified);
    EXPECT_FALSE(silent.driveChecksum);
    EXPECT_NE(silent.detail.find("did not answer"), std::string::npos) << silent.detail;
}

TEST_F(Flash, CancelIsTakenOnlyBeforeTheErase) {
    const FirmwareImage image = PatternImage(8);
    link_.ClearLog();
    const FlashRun early = Program(image, {[](int, int, const std::string&) { return false; }});
    EXPECT_EQ(early.result, FlashResult::Cancelled);
    EXPECT_FALSE(early.flashTouched);
    EXPECT_TRUE(link_.Log().empty());

    const FlashRun late = Program(image, {[](int, int, const std::string& what) { return what != kFlashProgramming; }});
    ASSERT_TRUE(late.Ok()) << late.detail;
    EXPECT_TRUE(late.cancelRefused);
    ExpectUpdated(image);
}

// Cut links and lost replies at random points of 20 updates: the drive always ends
// updated with the image's checksum, or in its boot loader (or untouched) and then
// updated by a second run; success is never reported for anything else.
TEST_F(Flash, RandomCutsAndLostRepliesOver20Updates) {
    std::mt19937 random(20261213);
    int failedFirstRuns = 0;
    for (int i = 0; i < 20; ++i) {
        const FirmwareImage image = PatternImage(100 + uint32_t(i));
        const int kind = int(random() % 3);
        sim::Fault f = kind == 0 ? sim::FaultAtRate(sim::FaultKind::LostReply, 100, 1)
                     : kind == 1 ? sim::FaultAtRate(sim::FaultKind::NoReply, 100, 1)
                                 : sim::FaultAtRate(sim::FaultKind::NoReply, 100);  // cut for the rest of the run
        f.skip = int(random() % 1801);
        SCOPED_TRACE("update " + std::to_string(i) + ": kind " + std::to_string(kind) + " at request " +
                     std::to_string(f.skip));
        link_.Drive().AddFault(f);
        const FlashRun run = Program(image);
        const auto flash = link_.Drive().Flash();
        EXPECT_EQ(flash.wordsProgrammedTwice, 0);
        if (run.Ok()) {
            EXPECT_FALSE(flash.bootLoader);
            EXPECT_EQ(flash.checksum, image.ChecksumWord());
        } else {
            ++failedFirstRuns;
            EXPECT_TRUE(flash.bootLoader || !run.flashTouched || flash.checksum == image.ChecksumWord()) << run.detail;
        }
        link_.Drive().ClearFaults();
        if (!run.Ok()) {
            const FlashRun again = Program(image);
            ASSERT_TRUE(again.Ok()) << again.detail;
        }
        ExpectUpdated(image);
    }
    EXPECT_GE(failedFirstRuns, 5);  // the faults did hit orders (a lost read or buffer reply is retried)
}

TEST_F(Flash, OfflineEveryExchangeSucceedsWithVisibleWaits) {
    Link().offline = 1;
    std::vector<int> waits;
    FlashTiming timing = QuickFlashTiming();
    timing.wait = [&](int ms) { waits.push_back(ms); };
    const int tx = Link().txCount;
    const FlashRun run = ProgramFlash(kNode, PatternImage(9), {}, timing);
    Link().offline = 0;
    EXPECT_TRUE(run.Ok()) << run.detail;
    EXPECT_EQ(Link().txCount - tx, 1799);
    EXPECT_EQ(waits, std::vector<int>(895, 50));
}

}  // namespace
