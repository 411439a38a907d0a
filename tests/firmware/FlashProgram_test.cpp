// Programming the virtual drive's flash: the exact sequence, the progress, the single
// tries of the orders and what a failure leaves in the drive.
#include <gtest/gtest.h>

#include <chrono>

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
        if (what == kFlashProgramming) {
            EXPECT_EQ(done, ++programming);
        }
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

// A lost reply, no reply, a garbled reply or a cut line at each place of a run: before
// the erase, at the erase order, mid-program (a block's data, its program order), at the
// final order. An order is never sent twice: its run stops and leaves the drive in its
// boot loader (or updated, when the final order was carried out), and a second run
// programs it cleanly. Data writes and reads are retried. Success is never reported for
// anything else.
TEST_F(Flash, FaultAtEachPlaceOfARunEndsItSafelyAndASecondRunRecovers) {
    enum Fault { Lost, Silent, Garbled, Cut };
    struct Place {
        const char* name;
        uint16_t reg;     // the register the request touches...
        int touch;        // ...the how-many-th time (0 = first)
        int request;      // its place in the run's sequence (where a cut line starts)
        int order;        // -1: not an order; else 0 = erase, 1..896 = program, 897 = final
    };
    constexpr int kMidBlock = 448;
    const Place presence{"the presence read", drive::kRegFlashControl, 0, 0, -1};
    const Place erase{"the erase order", drive::kRegFlashControl, 1, 1, 0};
    const Place midData{"block 448's data", drive::kRegFlashBuffer, kMidBlock, 5 + 2 * kMidBlock, -1};
    const Place firstProgram{"program order 1", drive::kRegFlashControl, 2, 6, 1};
    const Place midProgram{"program order 449", drive::kRegFlashControl, 2 + kMidBlock, 6 + 2 * kMidBlock, kMidBlock + 1};
    const Place lastProgram{"program order 896", drive::kRegFlashControl, 897, 1797, 896};
    const Place final{"the final order", drive::kRegFlashControl, 898, 1798, 897};
    struct Case {
        Fault fault;
        Place place;
    };
    const Case cases[] = {
        {Lost, presence},    {Silent, presence},   {Cut, presence},
        {Lost, erase},       {Silent, erase},      {Cut, erase},
        {Lost, midData},     {Silent, midData},    {Cut, midData},
        {Lost, firstProgram},
        {Lost, midProgram},  {Silent, midProgram}, {Garbled, midProgram}, {Cut, midProgram},
        {Garbled, lastProgram},
        {Lost, final},       {Silent, final},      {Cut, final},
    };
    const char* const kFaultNames[] = {"lost reply", "no reply", "garbled reply", "cut line"};
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kFaultNames[c.fault]) + " at " + c.place.name);
        const FirmwareImage image = PatternImage(seed++);
        sim::Fault f;
        if (c.fault == Cut) {
            f = sim::FaultAtRate(sim::FaultKind::NoReply, 100);  // silent for the rest of the run
            f.skip = c.place.request;
        } else {
            const sim::FaultKind kind = c.fault == Lost     ? sim::FaultKind::LostReply
                                      : c.fault == Silent   ? sim::FaultKind::NoReply
                                                            : sim::FaultKind::BadCrc;
            f = sim::FaultOn(kind, c.place.reg, 1);
            f.skip = c.place.touch;
        }
        link_.Drive().AddFault(f);
        link_.ClearLog();
        const FlashRun run = Program(image);
        const auto flash = link_.Drive().Flash();
        EXPECT_EQ(flash.wordsProgrammedTwice, 0);
        const auto orders = OrdersHeard(link_.Log());
        if (c.place.order < 0 && c.fault != Cut) {
            // A read or a data write: retried, the run goes on.
            ASSERT_TRUE(run.Ok()) << run.detail;
            ExpectUpdated(image);
            EXPECT_EQ(orders.size(), 898u);
        } else {
            EXPECT_EQ(run.result, FlashResult::LinkFailure);
            const bool touched = c.place.order >= 0 || c.place.request > 1;  // the erase order went out
            EXPECT_EQ(run.flashTouched, touched);
            if (touched) {
                EXPECT_NE(run.detail.find("boot loader"), std::string::npos) << run.detail;
            }
            // Each order went out once, the hit one last (a cut line hears it too).
            const int lastOrder = c.place.order >= 0 ? c.place.order : c.place.request == 0 ? -1 : kMidBlock;
            EXPECT_EQ(int(orders.size()), lastOrder + 1);
            // The drive carries out an order it answers (even when the answer is lost or
            // garbled on the way), not one it never heard.
            const bool carriedOut = c.fault == Lost || c.fault == Garbled;
            const bool erased = touched && !(c.place.order == 0 && !carriedOut);
            const bool finalDone = c.place.order == 897 && carriedOut;
            EXPECT_EQ(flash.bootLoader, erased && !finalDone);
            if (finalDone) {
                EXPECT_EQ(flash.checksum, image.ChecksumWord());
            }
            link_.Drive().ClearFaults();
            const FlashRun again = Program(image);
            ASSERT_TRUE(again.Ok()) << again.detail;
            ExpectUpdated(image);
        }
        link_.Drive().ClearFaults();
    }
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
