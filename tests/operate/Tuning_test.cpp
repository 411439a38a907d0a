// Feedback tuning: sample decoding and null counting, scale, zoom and paging, the access
// check, and acquisition from the virtual drive's position loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "drive/OperateRegisters.h"
#include "operate/DirectCommands.h"
#include "operate/Tuning.h"
#include "tests/model/DriveFixture.h"

namespace {

using Pair = std::pair<int, int>;  // raw theoretical, raw real

// Builds a 32-byte samples block of eight slots. Each slot holds theoretical then real as
// little-endian 16-bit values. Slots beyond the given pairs are filled with 0x7FFF in both halves,
// the value these tests use for "no sample".
std::array<uint8_t, 32> Block(const std::vector<Pair>& pairs) {
    std::array<uint8_t, 32> b{};
    for (int k = 0; k < 8; ++k) {
        const Pair p = k < int(pairs.size()) ? pairs[std::size_t(k)] : Pair{0x7FFF, 0x7FFF};
        b[std::size_t(4 * k)] = uint8_t(p.first);
        // Casting to uint16_t before the shift gives the two's-complement high byte of a negative
        // value. For example, -480 is 0xFE20, stored as 0x20 then 0xFE.
        b[std::size_t(4 * k + 1)] = uint8_t(uint16_t(p.first) >> 8);
        b[std::size_t(4 * k + 2)] = uint8_t(p.second);
        b[std::size_t(4 * k + 3)] = uint8_t(uint16_t(p.second) >> 8);
    }
    return b;
}

TEST(TuningSamples, RawSpeedsBecomeHzTruncatedTowardZero) {
    const struct {
        int raw;
        float spr;
        int32_t hz;
    } cases[] = {{480, 1600, 1600}, {-480, 1600, -1600}, {1, 1600, 3}, {-1, 1600, -3}, {32767 - 1, 200, 13652},
                 {-32768, 51200, -3495253}, {0, 1600, 0}};
    // Every expected value fits raw × steps-per-rev ÷ 480, cut toward zero. Raw 1 at 1600 gives
    // 3.33, so 3; -32768 at 51200 gives -3495253.33, so -3495253. The raw value 32766 is used
    // because 32767 is the "no sample" marker.
    for (const auto& c : cases) EXPECT_EQ(TuningSpeedHz(int16_t(c.raw), c.spr), c.hz) << c.raw << " " << c.spr;
}

TEST(TuningSamples, MissingHalvesCountAsNullsAndTheirPairIsNotKept) {
    const struct {
        std::vector<Pair> pairs;  // the rest of the block is "no sample"
        int count, nulls;
        int32_t lastTheoretical, lastReal;
    } cases[] = {
        {{{480, -480}}, 1, 14, 1600, -1600},
        {{{0x7FFF, 480}, {240, 240}}, 1, 13, 800, 800},       // theoretical half missing
        {{{480, 0x7FFF}, {0x7FFF, 0x7FFF}, {0, 3}}, 1, 13, 0, 10},
        {{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}}, 8, 0, 50, 53},
    };
    // Nulls count missing halves, not slots. In the second case the six filler slots give 12, plus
    // the one missing theoretical half, for 13. The pair with that missing half is dropped, so the
    // kept sample is 240 → 800 Hz. In the last case the final pair {15, 16} becomes 50 and 53.
    for (const auto& c : cases) {
        TuningStore store;
        const auto block = Block(c.pairs);
        // AddBlock returns false while the store still has room after the block, and true once it
        // is full.
        EXPECT_FALSE(store.AddBlock(block.data(), 1600));
        EXPECT_EQ(store.Count(), c.count);
        EXPECT_EQ(store.Nulls(), c.nulls);
        EXPECT_EQ(store[c.count - 1].theoretical, c.lastTheoretical);
        EXPECT_EQ(store[c.count - 1].real, c.lastReal);
    }
}

TEST(TuningSamples, StoreStopsAt16383AndDropsTheRestOfTheBlock) {
    TuningStore store;
    const auto full = Block({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}});
    // 16383 ÷ 8 = 2047.875. The first 2047 blocks add 16376 samples and return false. The next
    // block adds 7 more, fills the store and returns true, so its eighth pair is discarded; the
    // last stored sample is the raw 7.
    int blocks = 0;
    while (!store.AddBlock(full.data(), 1600)) ++blocks;
    EXPECT_EQ(blocks, 2047);  // 2047 whole blocks, then 7 pairs of the last one
    EXPECT_EQ(store.Count(), kTuningMaxSamples);
    EXPECT_EQ(store.ProgressPercent(), 99);
    EXPECT_EQ(store[kTuningMaxSamples - 1].theoretical, TuningSpeedHz(7, 1600));
    // Clear resets both the sample count and the null count.
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.Nulls(), 0);
}

TEST(TuningChart, ScaleFromTheSpeedLimitAndTypedBounds) {
    // A limit of 2000 gives a scale of ±3000, 1.5 times the limit. The range counts both ends:
    // 3000 − (−3000) + 1 = 6001.
    TuningScale s = InitialTuningScale(2000);
    EXPECT_EQ(s.min, -3000);
    EXPECT_EQ(s.max, 3000);
    EXPECT_EQ(s.range, 6001);
    // Both expected divisions equal (max − min) / 16: 6000 / 16 = 375 here, and 4000 / 16 = 250
    // below.
    EXPECT_EQ(TuningDivisionHz(s), 375);
    const TuningScale odd = InitialTuningScale(3);
    EXPECT_EQ(odd.min, -4);  // -4.5 truncated toward zero
    EXPECT_EQ(odd.max, 4);

    // Bounds never cross. A minimum above the maximum is set to the maximum, leaving a range of 1.
    // A maximum below the minimum is set to the minimum, so the maximum stays at 3000.
    SetTuningScaleMin(s, 5000);  // above the maximum: both at the maximum
    EXPECT_EQ(s.min, 3000);
    EXPECT_EQ(s.range, 1);
    SetTuningScaleMax(s, -10);   // below the minimum: the minimum
    EXPECT_EQ(s.max, 3000);
    SetTuningScaleMin(s, -1000);
    EXPECT_EQ(s.range, 4001);
    EXPECT_EQ(TuningDivisionHz(s), 250);

    // Values are kept inside the scale; the zero line only when zero is inside it.
    EXPECT_EQ(TuningPlotValue(s, -5000), 0);
    EXPECT_EQ(TuningPlotValue(s, 0), 1000);
    EXPECT_EQ(TuningPlotValue(s, 99999), 4000);
    EXPECT_EQ(TuningZeroLine(s), 1000);
    // A minimum of 10 puts zero outside the scale, so there is no zero line to draw.
    SetTuningScaleMin(s, 10);
    EXPECT_EQ(TuningZeroLine(s), std::nullopt);
}

TEST(TuningChart, ZoomSetsColumnWidthDecimationPagesAndTimeTexts) {
    const struct {
        double zoom;
        int count;
        int columnWidth, decimation, lastPage;
        const char *dt, *pageEnd;
    } cases[] = {
        {0.5, 1500, 1, 1, 3, "50 ms", "999 ms"},
        {0.125, 1500, 1, 4, 0, "200 ms", "3999 ms"},
        {0.25, 16383, 1, 2, 16, "100 ms", "1999 ms"},
        {1, 1500, 2, 1, 6, "25 ms", "499 ms"},
        {16, 1500, 32, 1, 100, "1.5625 ms", "30.25 ms"},
        {0.5, 0, 1, 1, 0, "50 ms", "999 ms"},
    };
    for (const auto& c : cases) {
        // Column width is twice the zoom, never below 1. Below zoom 0.5, decimation grows instead:
        // 0.25 keeps every second sample and 0.125 every fourth. The division time text is 25 ms ÷
        // zoom in every case.
        const TuningLayout l = ComputeTuningLayout(c.zoom, c.count);
        EXPECT_EQ(l.columnWidth, c.columnWidth) << c.zoom;
        EXPECT_EQ(l.decimation, c.decimation) << c.zoom;
        EXPECT_EQ(l.lastPage, c.lastPage) << c.zoom;
        EXPECT_EQ(TuningDivisionTimeText(c.zoom), c.dt);
        EXPECT_EQ(TuningPageStartText(0, c.zoom), "0 ms");
        EXPECT_EQ(TuningPageEndText(0, c.zoom), c.pageEnd);
    }
    // Page 2 at zoom 0.5 starts at 2000 ms, since each page there spans 1000 ms.
    EXPECT_EQ(TuningPageStartText(2, 0.5), "2000 ms");
    EXPECT_EQ(TuningPageText(0, 3), "0 of 3");
}

TEST(TuningChart, PageColumnsStepByDecimationAndStopAtTheLastSample) {
    const TuningLayout half = ComputeTuningLayout(0.5, 1500);
    std::vector<int> page0 = TuningPageSamples(half, 1500, 0);
    // Page 0 at zoom 0.5 shows samples 0…499 plus sample 500, which joins its last column to the
    // next page.
    ASSERT_EQ(page0.size(), 501u);  // a page and the column that joins the next one
    EXPECT_EQ(page0.front(), 0);
    EXPECT_EQ(page0.back(), 500);
    std::vector<int> page2 = TuningPageSamples(half, 1500, 2);
    // The last page is cut at the final stored sample, 1499, instead of running to 1500.
    EXPECT_EQ(page2.front(), 1000);
    EXPECT_EQ(page2.back(), 1499);
    EXPECT_TRUE(TuningPageSamples(half, 1500, 3).empty());  // nothing stored there

    // At zoom 0.125 a page spans 2000 samples and columns step by the decimation of 4, so page 1
    // runs 2000, 2004, … 2996.
    const TuningLayout quarter = ComputeTuningLayout(0.125, 3000);
    std::vector<int> q = TuningPageSamples(quarter, 3000, 1);
    EXPECT_EQ(q.front(), 2000);
    EXPECT_EQ(q[1], 2004);
    EXPECT_EQ(q.back(), 2996);
}

// ---- on the virtual drive ----------------------------------------------------------

TEST(TuningOnDrive, AccessNeedsTheFeedbackLoopThenReadsTheSpeedLimit) {
    // Four cases: with the 0x0010 settings bit clear, major 3 online is refused. Setting the bit,
    // using major 34, or working offline each allow access. Every allowed result carries the speed
    // limit 20000 read from the drive.
    LinkOnDrive d;
    d.Drive().SetRegister(drive::kRegDriveWorkingSettings, 0x0000);
    const struct {
        uint16_t settings;
        bool offline;
        int major;
        TuningAccess access;
    } cases[] = {
        {0x0000, false, 3, TuningAccess::FeedbackNotRunning},
        {0x0010, false, 3, TuningAccess::Allowed},
        {0x0000, false, 34, TuningAccess::Allowed},
        {0x0000, true, 3, TuningAccess::Allowed},
    };
    for (const auto& c : cases) {
        d.Drive().SetRegister(drive::kRegDriveWorkingSettings, c.settings);
        const TuningAccessResult r = CheckTuningAccess(1, c.offline, c.major);
        EXPECT_EQ(r.access, c.access) << c.settings << " " << c.major;
        if (r.access == TuningAccess::Allowed) {
            EXPECT_EQ(r.speedLimit, 20000);
        }
    }
    d.ClearLog();
    // Failing a register on every retry attempt turns the access check into ReadFailed instead of
    // a refusal or an allowance.
    d.FailRegister(drive::kRegMaxProfileVelocity, kMaxAttempts);
    EXPECT_EQ(CheckTuningAccess(1, false, 34).access, TuningAccess::ReadFailed);
    d.FailRegister(drive::kRegDriveWorkingSettings, kMaxAttempts);
    EXPECT_EQ(CheckTuningAccess(1, false, 34).access, TuningAccess::ReadFailed);
}

// Summarises one step response: the final commanded speed, the highest measured speed, and how
// many missing halves were seen.
struct Response {
    int32_t theoretical = 0;
    int32_t peak = 0;
    int nulls = 0;
};

// A step of the commanded speed to 5000 Hz, sampled one block per 16 ms of drive time.
Response StepResponse(uint16_t kv, int msPerRead = 16) {
    LinkOnDrive d;
    // The manual clock makes drive time move only through AdvanceClock, so each acquisition step
    // sees a known amount of new position-loop data.
    d.Drive().UseManualClock();
    d.Drive().SetRegister(drive::kRegFeedbackKv, kv);
    d.Drive().SetRegister(drive::kRegProfileAcceleration, 0);
    d.Drive().SetRegister32(drive::kRegProfileVelocity, 5000);
    const std::optional<float> spr = ReadTuningStepsPerRev(1, false);
    EXPECT_EQ(spr, 1600.0f);
    // Acquisition is started before the move, so the samples include the rise from standstill.
    EXPECT_EQ(StartTuningAcquisition(1), 0);
    EXPECT_EQ(MoveMotor(1, drive::kMoveFreeForward, 0), 0);
    TuningStore store;
    for (int i = 0; i < 60; ++i) {
        d.Drive().AdvanceClock(msPerRead);
        // Every one of the 60 polls must deliver data. Each poll advances drive time by msPerRead
        // first, so the block holds that much new data.
        EXPECT_EQ(TuningAcquisitionStep(1, *spr, store), TuningStepResult::Sampled);
    }
    Response r;
    r.theoretical = store[store.Count() - 1].theoretical;
    // The peak is taken over the real speeds only. The overshoot tests below compare it against
    // the 5000 Hz command.
    for (int i = 0; i < store.Count(); ++i) r.peak = std::max(r.peak, store[i].real);
    r.nulls = store.Nulls();
    return r;
}

TEST(TuningOnDrive, TheLoopOvershootsLessWithMoreDamping) {
    // Only the feedback Kv register differs between the two runs. The expectations below need the
    // low value to overshoot past 5500 Hz and the high one to stay under 5100 Hz.
    const Response loose = StepResponse(4);
    const Response damped = StepResponse(80);
    EXPECT_EQ(loose.theoretical, 5000);
    EXPECT_GT(loose.peak, 5500);  // a visible overshoot
    EXPECT_LT(damped.peak, 5100);
    // At 6 ms per poll each block has three new pairs. The five empty slots give 10 missing halves
    // per poll, so 60 polls give 600.
    EXPECT_EQ(loose.nulls, 0);    // a block every 16 ms: eight new samples each
    // Polled every 6 ms the drive has three new pairs: five empty slots of two halves.
    EXPECT_EQ(StepResponse(10, 6).nulls, 60 * 5 * 2);
}

TEST(TuningOnDrive, RecordGivesTheRequestedSamplesAsCsvAndStopsOnAFailure) {
    LinkOnDrive d;
    TuningStore store;
    // The store may end up with more than 20 samples because blocks arrive whole. TuningCsv writes
    // only the first 20.
    const TuningRecordResult r = RecordTuning(1, 1600, 20, store);
    EXPECT_FALSE(r.failed);
    EXPECT_GE(store.Count(), 20);
    const std::string csv = TuningCsv(store, 20);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 21);
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "time_ms,theoretical_hz,real_hz\r\n");
    // Samples are 2 ms apart from 0 ms, so the 20th, index 19, is at 38 ms.
    EXPECT_NE(csv.find("\r\n38,"), std::string::npos);  // the 20th sample at 38 ms

    // A failed recording leaves the store empty, so no partial data can be written out.
    d.FailRegister(drive::kRegTuningSamples, kMaxAttempts);
    const TuningRecordResult failed = RecordTuning(1, 1600, 20, store);
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(store.Count(), 0);

    int steps = 0;
    // The progress callback returns false on its third call. Recording then ends as Cancelled with
    // two blocks taken.
    const OperationProgress cancelAtThird{[&steps](int, int, const std::string&) { return ++steps < 3; }};
    const TuningRecordResult cancelled = RecordTuning(1, 1600, 1000, store, cancelAtThird);
    EXPECT_EQ(cancelled.end, OperationEnd::Cancelled);
    EXPECT_EQ(cancelled.blocks, 2);
}

}  // namespace
