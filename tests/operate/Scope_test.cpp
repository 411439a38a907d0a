// The scope's core: the bounded ring of samples, the plan of block reads with its
// fallback on a refusal (and none after silence), the trace reduction and the CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "comm/Modbus.h"
#include "operate/Scope.h"
#include "tests/support/SimFixture.h"

namespace {

// Builds a channel with its unit left at the default.
ScopeChannel Channel(uint16_t index, int size, const char* name, bool isFloat = false) {
    ScopeChannel c;
    c.index = index;
    c.size = size;
    c.isFloat = isFloat;
    c.name = name;
    return c;
}

TEST(ScopeBuffer, KeepsTheNewestSamplesWithinItsCapacity) {
    // Two channels, capacity 5; channel 1 holds −i, except that every third sample (i % 3 == 0) is
    // not read.
    ScopeBuffer b(2, 5);
    // After 12 pushes into 5 places, samples 7 to 11 remain and 7 are counted as dropped.
    for (int i = 0; i < 12; ++i) b.Push(i, {double(i), i % 3 ? double(-i) : kScopeUnread});
    ASSERT_EQ(b.Size(), 5u);
    EXPECT_EQ(b.Dropped(), 7u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b.Time(i), double(7 + i));
        EXPECT_EQ(b.Value(i, 0), double(7 + i));
    }
    // Sample 9 sits at position 2 (9 − 7), and 9 % 3 == 0, so it was pushed unread.
    EXPECT_TRUE(ScopeIsUnread(b.Value(2, 1)));  // sample 9: not read stays not read
    EXPECT_EQ(b.Value(1, 1), -8.0);
    // LowerBound returns the first position whose time is at or after the argument: 8.5 gives
    // sample 9 at position 2, and a time past the newest gives Size().
    EXPECT_EQ(b.LowerBound(8.5), 2u);
    EXPECT_EQ(b.LowerBound(100), 5u);
    b.Clear();
    EXPECT_TRUE(b.Empty());
}

TEST(ScopeBuffer, ADayAtThePollRateStaysWithinTheMemoryBudget) {
    // Ten objects at the normal poll (2 samples/s) for 24 hours: the ring keeps the
    // newest and never grows past its budget.
    const std::size_t capacity = ScopeCapacityFor(10);
    // For ten channels the budget does not lower the capacity below the fixed maximum.
    EXPECT_EQ(capacity, kScopeMaxSamples);
    EXPECT_LE(ScopeBytesFor(10, capacity), kScopeMemoryBudget);
    ScopeBuffer b(10);
    const std::vector<double> values(10, 1.0);
    const int day = 24 * 3600 * 2, hourFast = 3600 * 200;  // then an hour at the fastest rate
    for (int i = 0; i < day; ++i) b.Push(i * 0.5, values);
    // 172800 day samples all fit, so the capacity is larger than a day at the normal rate.
    EXPECT_EQ(b.Size(), std::size_t(day));
    for (int i = 0; i < hourFast; ++i) b.Push(86400 + i * 0.005, values);
    EXPECT_EQ(b.Size(), capacity);
    EXPECT_EQ(b.Dropped(), std::size_t(day + hourFast) - capacity);
    // The oldest kept time is exactly the first fast sample, so the test holds only when the
    // capacity is exactly 3600 × 200 = 720000 samples.
    EXPECT_EQ(b.Time(0), 86400.0);  // the whole last hour is kept
    // Many channels get fewer samples, never more memory.
    EXPECT_LE(ScopeBytesFor(256, ScopeCapacityFor(256)), kScopeMemoryBudget);
    // Ten percent more samples than the capacity for 256 channels would pass the budget, so the
    // capacity uses nearly all of it.
    EXPECT_GT(ScopeBytesFor(256, ScopeCapacityFor(256) * 11 / 10), kScopeMemoryBudget) << "and uses it";
}

TEST(ScopePlan, ConsecutiveRegistersShareARequestInFastModeOnly) {
    const std::vector<ScopeChannel> chans = {
        Channel(0x1110, 1, "Analog_In[0]"), Channel(0x1002, 2, "Encoder[0]"), Channel(0x1111, 1, "Analog_In[1]"),
        Channel(0x1004, 2, "Encoder[1]"),   Channel(0x1015, 2, "Max_Vel"),    Channel(0x1003, 1, "overlap"),
    };
    struct Row {
        uint16_t first;
        int count;
        std::vector<std::size_t> channels;
    };
    const auto blocks = PlanScopeBlocks(chans, kMaxReadCount);
    // Channels merge by address. 0x1002 (two registers), the overlapping 0x1003 and 0x1004 (two)
    // form one read of 4 registers, with channels listed in address order. 0x1015 stands alone
    // after a gap. The blocks are sorted by first register.
    const std::vector<Row> expected = {{0x1002, 4, {1, 5, 3}}, {0x1015, 2, {4}}, {0x1110, 2, {0, 2}}};
    ASSERT_EQ(blocks.size(), expected.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].first, expected[i].first) << i;
        EXPECT_EQ(blocks[i].count, expected[i].count) << i;
        EXPECT_EQ(blocks[i].channels, expected[i].channels) << i;
    }
    // A limit of 0 gives one block per channel, with no merging.
    EXPECT_EQ(PlanScopeBlocks(chans, 0).size(), chans.size());
    // A block never exceeds what one request may read.
    std::vector<ScopeChannel> many;
    // 130 consecutive single registers: the first block takes kMaxReadCount and the second the
    // rest.
    for (int i = 0; i < 130; ++i) many.push_back(Channel(uint16_t(0x2000 + i), 1, "r"));
    const auto split = PlanScopeBlocks(many, kMaxReadCount);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].count, kMaxReadCount);
    EXPECT_EQ(split[1].count, 130 - kMaxReadCount);
}

// A drive in memory: registers, and a status per (first, count) request.
struct FakeDrive {
    std::map<uint16_t, uint16_t> regs;
    // A status is looked up by the exact (first, count) pair, so a merged read and a split read of
    // the same registers can be answered differently.
    std::map<std::pair<uint16_t, int>, ScopeReadStatus> answers;  // missing: Ok
    std::vector<std::pair<uint16_t, int>> requests;
    ScopeReader Reader() {
        return [this](uint16_t first, int count, uint16_t* out) {
            requests.push_back({first, count});
            const auto it = answers.find({first, count});
            if (it != answers.end() && it->second != ScopeReadStatus::Ok) return it->second;
            // Registers that were never set read as 0 through the map's operator[].
            for (int i = 0; i < count; ++i) out[i] = regs[uint16_t(first + i)];
            return ScopeReadStatus::Ok;
        };
    }
};

TEST(ScopeSampler, ARefusedBlockIsReadObjectByObjectFromThenOn) {
    FakeDrive d;
    d.regs = {{0x1002, 0xFFFF}, {0x1003, 0xFFFE}, {0x1004, 0x0000}, {0x1005, 0x0064}};
    d.answers[{0x1002, 4}] = ScopeReadStatus::Refused;
    ScopeSampler s({Channel(0x1002, 2, "a"), Channel(0x1004, 2, "b")}, true);
    EXPECT_EQ(s.RequestsPerSample(), 1);
    auto r = s.Sample(d.Reader());
    // Two-register values are high word first and signed: 0xFFFF, 0xFFFE gives −2, and 0x0000,
    // 0x0064 gives 100.
    EXPECT_EQ(r.values, (std::vector<double>{-2.0, 100.0}));
    // A refusal is answered by splitting within the same sample, so nothing counts as a failed
    // read.
    EXPECT_EQ(r.failedReads, 0);
    EXPECT_EQ(d.requests, (std::vector<std::pair<uint16_t, int>>{{0x1002, 4}, {0x1002, 2}, {0x1004, 2}}));
    // The split is kept, so from now on every sample needs two requests.
    EXPECT_EQ(s.RequestsPerSample(), 2);
    d.requests.clear();
    s.Sample(d.Reader());
    EXPECT_EQ(d.requests, (std::vector<std::pair<uint16_t, int>>{{0x1002, 2}, {0x1004, 2}}));
}

TEST(ScopeSampler, SilenceOrAGarbledReplyLeavesGapsAndKeepsTheBlock) {
    // Failed stands for a single bad reply and Lost for a dead link; both leave the merged block
    // unsplit.
    for (ScopeReadStatus failure : {ScopeReadStatus::Failed, ScopeReadStatus::Lost}) {
        FakeDrive d;
        d.regs = {{0x1110, 7}, {0x1111, 8}, {0x2000, 0}, {0x2001, 5}};
        d.answers[{0x1110, 2}] = failure;
        ScopeSampler s({Channel(0x1110, 1, "a"), Channel(0x1111, 1, "b"), Channel(0x2000, 2, "c")}, true);
        const auto r = s.Sample(d.Reader());
        EXPECT_TRUE(ScopeIsUnread(r.values[0]));
        EXPECT_TRUE(ScopeIsUnread(r.values[1]));
        EXPECT_EQ(r.lost, failure == ScopeReadStatus::Lost);
        // A dead link is not tried further; after a single failure the next block is read.
        EXPECT_EQ(ScopeIsUnread(r.values[2]), failure == ScopeReadStatus::Lost);
        // failedReads counts channels left unread: the two in the failed block, or all three once
        // the link is lost.
        EXPECT_EQ(r.failedReads, failure == ScopeReadStatus::Lost ? 3 : 2);
        EXPECT_EQ(s.RequestsPerSample(), 2) << "no fallback without a refusal";
        d.answers.clear();
        d.requests.clear();
        // Once the faults are cleared, the merged block is read again as one request.
        EXPECT_EQ(s.Sample(d.Reader()).values, (std::vector<double>{7, 8, 5}));
        EXPECT_EQ(d.requests.front(), (std::pair<uint16_t, int>{0x1110, 2}));
    }
}

TEST(ScopeSampler, FallsBackOnTheVirtualDrivesExceptionOverALine) {
    // The exception comes from the drive over a real line; silence there changes nothing.
    SimFixture sim;
    LinkState& link = Link();
    // Online on node 1 with short timeouts and no reply pause, so the no-reply case ends quickly.
    link.offline = 0;
    link.nodeId = 1;
    link.responseTimeoutMs = 100;
    link.interCharTimeoutMs = 20;
    Engine().timing.replyPauseMs = 0;
    // A result of 0 means the port to the virtual drive opened.
    ASSERT_EQ(Engine().OpenPort(sim.SlavePath(), sim.Baud(), 0), 0);
    sim.Drive().SetRegister(0x1110, 11);
    sim.Drive().SetRegister(0x1111, 22);
    ScopeSampler s({Channel(0x1110, 1, "a"), Channel(0x1111, 1, "b")}, true);
    // Silence from the drive counts as failed reads and leaves the block whole.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, 0x1110, 3));
    auto r = s.Sample(LinkScopeReader(1));
    EXPECT_EQ(r.failedReads, 2);
    EXPECT_FALSE(s.Blocks()[0].split);
    // An exception reply is a refusal, so the block splits and both values are still read in this
    // sample.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x1110, 1, 2));
    r = s.Sample(LinkScopeReader(1));
    EXPECT_EQ(r.values, (std::vector<double>{11, 22}));
    EXPECT_TRUE(s.Blocks()[0].split);
    ClosePort();
}

TEST(ScopeTrace, ReducesToColumnsAndBreaksAtGaps) {
    ScopeBuffer b(1, 100000);
    // 10000 samples 1 ms apart over 10 s, a saw of i % 100, with sample 5000 unread.
    for (int i = 0; i < 10000; ++i) b.Push(i * 0.001, {i == 5000 ? kScopeUnread : double(i % 100)});
    // The view is 0 to 10 s on channel 0, drawn in 100 columns.
    const auto runs = ScopeTrace(b, 0, 0, 10, 100);
    ASSERT_EQ(runs.size(), 2u);
    std::size_t points = 0;
    double lo = 1e9, hi = -1e9;
    for (const auto& r : runs) {
        points += r.size();
        for (const auto& p : r) lo = std::min(lo, p.v), hi = std::max(hi, p.v);
    }
    // The bound allows four points per column plus a few at the edges and the gap.
    EXPECT_LE(points, 4u * 100u + 8u);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 99);  // the extremes survive the reduction
    EXPECT_LT(runs[0].back().t, 5.0);
    EXPECT_GT(runs[1].front().t, 5.0);
    // Few samples: every one, split at the gap.
    const auto near = ScopeTrace(b, 0, 4.998, 5.002, 100);
    // A 4 ms window holds fewer samples than columns, so every sample is drawn and the break at
    // sample 5000 stays.
    ASSERT_EQ(near.size(), 2u);
    EXPECT_EQ(near[0].back().v, 99);  // sample 4999
    EXPECT_EQ(near[1].front().v, 1);  // sample 5001
}

// Every sample walked, one at a time: what the summaries must give the same as.
std::vector<std::vector<ScopePoint>> PlainTrace(const ScopeBuffer& buffer, std::size_t channel, double t0, double t1,
                                                int columns) {
    // The reference reduction: each column keeps its lowest and highest sample in time order, and
    // an unread value closes the current run.
    std::vector<std::vector<ScopePoint>> runs;
    if (buffer.Empty() || t1 <= t0) return runs;
    std::size_t begin = buffer.LowerBound(t0);
    // Starting one sample before the view lets the line enter from the left edge.
    if (begin > 0) --begin;
    // Including the first sample at or past t1 lets the line reach the right edge.
    const std::size_t end = std::min(buffer.Size(), buffer.LowerBound(t1) + 1);
    runs.emplace_back();
    const double width = (t1 - t0) / columns;
    // Negative infinity makes the first sample open a column.
    double columnEnd = -std::numeric_limits<double>::infinity();
    ScopePoint lo{0, 0}, hi{0, 0};
    bool any = false;
    const auto flush = [&] {
        if (!any) return;
        // Equal times mean the minimum and maximum are the same sample, drawn once.
        if (lo.t == hi.t) runs.back().push_back(lo);
        else if (lo.t < hi.t) runs.back().insert(runs.back().end(), {lo, hi});
        else runs.back().insert(runs.back().end(), {hi, lo});
        any = false;
    };
    for (std::size_t i = begin; i < end; ++i) {
        const double t = buffer.Time(i), v = buffer.Value(i, channel);
        if (ScopeIsUnread(v)) {
            flush();
            // An empty run is not started twice, so consecutive unread samples make only one
            // break.
            if (!runs.back().empty()) runs.emplace_back();
            continue;
        }
        if (t >= columnEnd) {
            flush();
            // The column end is counted from t0 in whole widths: with t0 0, width 0.1 and t 0.25,
            // floor(2.5) + 1 = 3 gives 0.3.
            columnEnd = t0 + (std::floor((t - t0) / width) + 1) * width;
            // If rounding leaves the end at or before t, a tiny step past t keeps the next sample
            // from flushing this column again.
            if (columnEnd <= t) columnEnd = t + width * 1e-9;
        }
        // The strict comparisons keep the earliest of equal minima or maxima, which the summaries
        // must match on flat stretches.
        if (!any) lo = hi = {t, v}, any = true;
        else if (v < lo.v) lo = {t, v};
        else if (v > hi.v) hi = {t, v};
    }
    flush();
    // A gap at the very end leaves an empty last run, which is dropped.
    if (runs.back().empty()) runs.pop_back();
    return runs;
}

TEST(ScopeTrace, SummariesDrawTheSameAsEverySample) {
    // Samples every 5 ms with a saw, ties (a flat stretch) and gaps; the view and the
    // columns chosen so that blocks of every size fall inside columns and across their
    // edges.
    struct Case {
        const char* what;
        std::size_t capacity;
        int pushed;
        std::function<bool(int)> unread;  // sample k not read
        double t0, t1;                    // view; t1 < 0: up to the newest sample
        int columns;
    };
    const auto never = [](int) { return false; };
    // Both the point lists and the range must equal the reference exactly, down to each time and
    // value.
    const std::vector<Case> cases = {
        {"no gap, whole ring", 100000, 80000, never, 0, 400, 300},
        {"no gap, few wide columns (the largest blocks)", 100000, 99000, never, 0, 495, 2},
        {"a gap at each column's first sample", 100000, 40000, [](int k) { return k % 500 == 0; }, 0, 200, 100},
        {"a gap at each column's last sample", 100000, 40000, [](int k) { return k % 500 == 499; }, 0, 200, 100},
        {"a gap in every block", 50000, 40000, [](int k) { return k % 16 == 9; }, 0, 200, 30},
        {"one column over blocks of every size", 200000, 150000, never, 0, 760, 1},
        {"long gaps across many blocks and columns", 100000, 90000,
         [](int k) { return (k / 5000) % 3 == 1 || (k > 3000 && k < 3100); }, 0, 450, 40},
        {"wrapped ring, oldest block partly dropped", 70001, 250003, [](int k) { return k % 7919 == 0; }, 0, -1, 3},
        {"wrapped ring, many columns", 40000, 123457, never, 50, -1, 90},
        {"a view inside the recording", 100000, 90000, [](int k) { return k == 45000; }, 123.4567, 345.678, 77},
        {"empty columns (no samples for a while)", 100000, 60000, [](int k) { return k % 10007 == 3; }, 0, 600, 500},
        {"every value unread", 20000, 20000, [](int) { return true; }, 0, 100, 10},
    };
    for (const auto& c : cases) {
        ScopeBuffer b(2, c.capacity);
        double t = 0;
        for (int k = 0; k < c.pushed; ++k) {
            // Samples every 5 ms; in the "empty columns" case pauses of a second now and then.
            t += (std::string(c.what).starts_with("empty") && k % 3000 == 2999) ? 1.0 : 0.005;
            // The saw runs from −500 to 499 and steps by 37 (mod 1000) per sample.
            const double saw = double((k * 37) % 1000) - 500;
            const double flat = (k / 4000) % 2 ? 7.0 : saw;  // stretches of one value: ties
            // Channel 1's gaps come one sample earlier, since it tests unread(k + 1), so the two
            // channels break at different places.
            b.Push(t, {c.unread(k) ? kScopeUnread : saw, c.unread(k + 1) ? kScopeUnread : flat});
        }
        // A negative t1 means a view up to the newest sample, with t0 counted from the oldest
        // sample kept.
        const double t1 = c.t1 < 0 ? b.Time(b.Size() - 1) : c.t1;
        const double t0 = c.t1 < 0 ? b.Time(0) + c.t0 : c.t0;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const auto expected = PlainTrace(b, ch, t0, t1, c.columns);
            const auto runs = ScopeTrace(b, ch, t0, t1, c.columns);
            ASSERT_EQ(runs.size(), expected.size()) << c.what << " channel " << ch;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                ASSERT_EQ(runs[r].size(), expected[r].size()) << c.what << " channel " << ch << " run " << r;
                for (std::size_t p = 0; p < runs[r].size(); ++p) {
                    EXPECT_EQ(runs[r][p].t, expected[r][p].t) << c.what << " run " << r << " point " << p;
                    EXPECT_EQ(runs[r][p].v, expected[r][p].v) << c.what << " run " << r << " point " << p;
                }
            }
            // ScopeRange must give the plain minimum and maximum of the read values in the same
            // span, and false when none was read.
            double lo = 0, hi = 0, plainLo = 0, plainHi = 0;
            bool plainAny = false;
            const std::size_t end = std::min(b.Size(), b.LowerBound(t1) + 1);
            for (std::size_t i = b.LowerBound(t0); i < end; ++i) {
                const double v = b.Value(i, ch);
                if (ScopeIsUnread(v)) continue;
                if (!plainAny) plainLo = plainHi = v, plainAny = true;
                plainLo = std::min(plainLo, v);
                plainHi = std::max(plainHi, v);
            }
            ASSERT_EQ(ScopeRange(b, ch, t0, t1, lo, hi), plainAny) << c.what;
            if (plainAny) {
                EXPECT_EQ(lo, plainLo) << c.what;
                EXPECT_EQ(hi, plainHi) << c.what;
            }
        }
    }
}

// Times have three decimals, a unit follows the name in parentheses, and a name with a comma is
// quoted. An unread value leaves its field empty, and a float is printed with enough digits to
// read back the same (0.1f gives 0.100000001).
TEST(ScopeCsv, HeaderNamesUnitsAndOnlyReadValues) {
    const std::vector<ScopeChannel> chans = {Channel(0x1110, 1, "Analog_In[0]"), Channel(0x0100, 2, "Speed, set", true),
                                             Channel(0x1002, 2, "Encoder_Actual_Value[0]")};
    std::vector<ScopeChannel> withUnit = chans;
    // Only the first channel gets a unit; the others print the bare name.
    withUnit[0].unit = ScopeUnitOf(0x1110);
    ScopeBuffer b(3, 10);
    b.Push(0.5, {512, 1.25, -40});
    b.Push(1.0, {kScopeUnread, 0.1f, 2147483647});
    EXPECT_EQ(ScopeCsv(withUnit, b),
              "time_s,Analog_In[0] (mV),\"Speed, set\",Encoder_Actual_Value[0]\n"
              "0.500,512,1.25,-40\n"
              "1.000,,0.100000001,2147483647\n");
}

TEST(ScopeCsvFile, TheTargetChangesOnlyWhenTheRecordingIsFinished) {
    // The process id keeps the directory apart from other runs, so the file count below sees only
    // this test's files.
    const auto dir = std::filesystem::temp_directory_path() / ("scope-csv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "log.csv").string();
    { std::ofstream(path) << "old\n"; }
    const std::vector<ScopeChannel> chans = {Channel(0x1110, 1, "a")};
    const auto read = [&] {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string error;
    {
        // Until Finish, the rows go elsewhere and the target keeps its old content.
        ScopeCsvFile f;
        ASSERT_TRUE(f.Open(path, chans, error)) << error;
        ASSERT_TRUE(f.Append(0, {1}, error));
        EXPECT_EQ(read(), "old\n");
        // Dropped without Finish: the old file stays, no temporary file is left.
    }
    EXPECT_EQ(read(), "old\n");
    // Only log.csv is left, so the abandoned recording left no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    ScopeCsvFile f;
    ASSERT_TRUE(f.Open(path, chans, error));
    ASSERT_TRUE(f.Append(0, {1}, error));
    ASSERT_TRUE(f.Append(0.25, {kScopeUnread}, error));
    ASSERT_TRUE(f.Finish(error)) << error;
    EXPECT_EQ(read(), "time_s,a\n0.000,1\n0.250,\n");
    // Open refuses a directory as its target.
    EXPECT_FALSE(f.Open(dir.string(), chans, error));  // a folder is not a file to replace
    std::filesystem::remove_all(dir);
}

TEST(ScopeWireLimit, CountsFramesAndSilences) {
    // Two adjacent registers make one request. It takes 8 request characters, 9 reply characters
    // (5 + 2 × 2) and 7 characters of silence, 24 × 10 = 240 bits: about 2.08 ms at 115200, plus
    // the 2 ms pause.
    ScopeSampler s({Channel(0x1110, 1, "a"), Channel(0x1111, 1, "b")}, true);
    // One request: 8 + 9 characters of 10 bits, two silences of 3.5 characters, the pause.
    EXPECT_NEAR(ScopeWireLimit(s, 115200), 1.0 / (240.0 / 115200 + 0.002), 0.01);
    // Two objects apart: two requests of 8 + 7 characters.
    ScopeSampler apart({Channel(0x1110, 1, "a"), Channel(0x2000, 1, "b")}, true);
    // Apart, each request takes 8 + 5 + 2 characters plus 7 of silence, 220 bits. Two requests are
    // 440 bits at 9600, about 45.8 ms or 21.8 samples per second; with 0 as the last argument the
    // expected value has no pause term.
    EXPECT_NEAR(ScopeWireLimit(apart, 9600, 0), 1.0 / (2 * 220.0 / 9600), 0.01);
}

}  // namespace
