#pragma once
// The scope: drive objects sampled over time, for the chart window and `tqrctl watch`.
//
// - ScopeChannel: one charted object and how its registers become a number (the watch
//   list's rules: a float, a one-register object unsigned, a two-register one signed).
// - ScopeBuffer: the samples, a ring of bounded size; an unread value is NaN (a gap),
//   never 0.
// - ScopeSampler: reads every channel once per sample, consecutive registers in one
//   request. When the drive refuses such a block (an exception reply) the block is read
//   object by object from then on; after silence or a garbled reply nothing changes,
//   the values of that request are gaps.
// - ScopeTrace: the points of one channel to draw in a time window, at most a few per
//   pixel column, split at the gaps.
// - CSV text of the samples and the wire limit of a sample at a bit rate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

struct ObjectDescriptor;

struct ScopeChannel {
    uint16_t index = 0;
    int size = 1;  // registers: 1 or 2
    bool isFloat = false;
    std::string name;
    std::string unit;  // empty when the drive's documentation gives none
};

// The channel of a dictionary row of the active table.
ScopeChannel ScopeChannelOfRow(int row);
// The unit the drive gives an object, or "".
std::string ScopeUnitOf(uint16_t index);
// "Analog_In[0] (mV)" or "Encoder_Actual_Value[0]".
std::string ScopeLabel(const ScopeChannel& channel);

constexpr double kScopeUnread = std::numeric_limits<double>::quiet_NaN();
inline bool ScopeIsUnread(double v) { return std::isnan(v); }
// The value of a channel's register contents (high word first for two registers).
double ScopeValueOf(const ScopeChannel& channel, uint32_t raw);

// ---- samples -----------------------------------------------------------------------

// At most this many samples are kept (one hour at 200 samples per second), and never
// more than kScopeMemoryBudget bytes of them and their summaries: the oldest make room
// for the newest.
constexpr std::size_t kScopeMaxSamples = 720000;
constexpr std::size_t kScopeMemoryBudget = std::size_t(80) << 20;
std::size_t ScopeCapacityFor(std::size_t channels);
// Bytes a full buffer of this size takes: the samples and their summaries.
std::size_t ScopeBytesFor(std::size_t channels, std::size_t capacity);

// A channel's lowest and highest value over a block of samples (the first sample of each
// when it comes more than once), kept as the samples come so that a drawing of many
// samples reads these in place of every value.
struct ScopeSummary {
    std::size_t count = 0;  // samples in the block (the newest block may be incomplete)
    std::size_t loAt = 0;   // sample of the lowest value (0 the oldest kept)
    std::size_t hiAt = 0;
    double lo = 0;
    double hi = 0;
};

class ScopeBuffer {
public:
    ScopeBuffer(std::size_t channels, std::size_t capacity);
    explicit ScopeBuffer(std::size_t channels) : ScopeBuffer(channels, ScopeCapacityFor(channels)) {}

    // One sample at time t (seconds, not before the last one); values has one entry per
    // channel, NaN for a value not read.
    void Push(double t, const std::vector<double>& values);
    void Clear();

    std::size_t Channels() const { return channels_; }
    std::size_t Capacity() const { return capacity_; }
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    // Samples pushed out by newer ones since the last Clear.
    uint64_t Dropped() const { return dropped_; }
    // Sample i, 0 the oldest kept.
    double Time(std::size_t i) const { return times_[Slot(i)]; }
    double Value(std::size_t i, std::size_t channel) const { return values_[Slot(i) * channels_ + channel]; }
    // The first sample at or after t (Size() when none).
    std::size_t LowerBound(double t) const;
    // Summaries in levels of blocks, each 16 times the size of the one below: block
    // sizes 16, 256, 4096 and 65536 samples.
    static constexpr std::size_t kSummaryLevels = 4;
    static constexpr unsigned kSummaryShift = 4;  // a factor of 16
    static constexpr unsigned BlockShift(std::size_t level) { return kSummaryShift * unsigned(level + 1); }
    static constexpr std::size_t BlockSize(std::size_t level) { return std::size_t(1) << BlockShift(level); }
    // Blocks a level keeps for a buffer of this capacity (0: the level is not kept).
    static std::size_t Places(std::size_t level, std::size_t capacity);
    // The summary of the block of `level` that starts at sample i: false when no block
    // starts there or the block holds a value not read (a gap).
    bool Summary(std::size_t level, std::size_t i, std::size_t channel, ScopeSummary& out) const;
    // Calls f(time, value) for the samples [begin, end) of a channel, oldest first
    // (the fast way through many samples).
    template <class F>
    void Visit(std::size_t begin, std::size_t end, std::size_t channel, F&& f) const {
        if (begin >= end) return;
        std::size_t slot = Slot(begin);
        const double* times = times_.data();
        const double* values = values_.data() + channel;
        for (std::size_t i = begin; i < end; ++i) {
            f(times[slot], values[slot * channels_]);
            if (++slot == capacity_) slot = 0;
        }
    }

private:
    std::size_t Slot(std::size_t i) const {
        const std::size_t slot = first_ + i;  // both below the capacity
        return slot >= capacity_ ? slot - capacity_ : slot;
    }
    void Summarise(uint64_t sample, std::size_t slot);
    std::size_t channels_;
    std::size_t capacity_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    uint64_t dropped_ = 0;  // samples pushed = dropped_ + size_; sample k is in slot k % capacity_
    std::vector<double> times_;
    std::vector<double> values_;
    struct Level {
        std::size_t places = 0;  // a ring of blocks, a power of two: block j in place j & (places - 1)
        std::vector<double> lo, hi;           // per place and channel
        std::vector<uint16_t> loAt, hiAt;     // offset in the block
        std::vector<uint8_t> gap;             // the block holds a value not read
    };
    Level levels_[kSummaryLevels];
};

// Samples per second over the last few seconds.
class ScopeRateMeter {
public:
    void Add(double t);
    void Clear() { times_.clear(); }
    double Rate() const;

private:
    std::vector<double> times_;  // the last kWindow seconds
};

// ---- reading -----------------------------------------------------------------------

enum class ScopeReadStatus {
    Ok,
    Refused,  // the drive answered with an exception
    Failed,   // silence, a garbled or a mismatched reply
    Lost,     // the link seems dead: the rest of the sample is not tried
};

// Reads `count` registers from `first` into regs (count entries).
using ScopeReader = std::function<ScopeReadStatus(uint16_t first, int count, uint16_t* regs)>;
// The reader on the program's link (comm/Modbus.h) for a node.
ScopeReader LinkScopeReader(uint8_t node);

struct ScopeBlock {
    uint16_t first = 0;
    int count = 0;
    std::vector<std::size_t> channels;  // in register order
    bool split = false;                 // the drive refused the block: one request per object
};

// Channels in consecutive (or overlapping) registers share a block of at most maxCount
// registers; with maxCount 0 every object has a request of its own.
std::vector<ScopeBlock> PlanScopeBlocks(const std::vector<ScopeChannel>& channels, int maxCount);

struct ScopeSampleResult {
    std::vector<double> values;  // per channel, NaN when not read
    int failedReads = 0;         // channels not read
    bool lost = false;           // the link seems dead
};

class ScopeSampler {
public:
    // fast: consecutive registers in one request; otherwise one request per object.
    ScopeSampler(std::vector<ScopeChannel> channels, bool fast);
    ScopeSampleResult Sample(const ScopeReader& read);
    const std::vector<ScopeChannel>& Channels() const { return channels_; }
    const std::vector<ScopeBlock>& Blocks() const { return blocks_; }
    // Requests one sample takes now.
    int RequestsPerSample() const;

private:
    ScopeReadStatus ReadBlock(const ScopeReader& read, const ScopeBlock& block, ScopeSampleResult& out);
    ScopeReadStatus ReadOne(const ScopeReader& read, std::size_t channel, ScopeSampleResult& out);
    std::vector<ScopeChannel> channels_;
    std::vector<ScopeBlock> blocks_;
};

// Samples per second the line carries at best for these requests: each request frame
// (8 bytes) and reply (5 + 2 per register), a 3.5-character silence before each frame
// and the engine's pause after each reply.
double ScopeWireLimit(const ScopeSampler& sampler, uint32_t baud, double pauseAfterReplyMs = 2,
                      int bitsPerCharacter = 10);

// ---- drawing -----------------------------------------------------------------------

struct ScopePoint {
    double t;
    double v;
};
// The channel's points between t0 and t1 (plus the neighbours just outside, so lines
// reach the edges), reduced to the first, lowest, highest and last value of each of
// `columns` time columns when there are more (then *reduced is set; the points of column
// k lie in [t0 + k w, t0 + (k+1) w), w = (t1 - t0) / columns); each inner vector is a run
// without gaps.
std::vector<std::vector<ScopePoint>> ScopeTrace(const ScopeBuffer& buffer, std::size_t channel, double t0, double t1,
                                                int columns, bool* reduced = nullptr);
// Lowest and highest value read between t0 and t1; false when there is none.
bool ScopeRange(const ScopeBuffer& buffer, std::size_t channel, double t0, double t1, double& lo, double& hi);

// ---- CSV ---------------------------------------------------------------------------

// "time_s,Analog_In[0] (mV),..." and its line end.
std::string ScopeCsvHeader(const std::vector<ScopeChannel>& channels);
// "12.345,512,,1.5": a value not read is an empty field.
std::string ScopeCsvLine(const std::vector<ScopeChannel>& channels, double t, const std::vector<double>& values);
std::string ScopeCsv(const std::vector<ScopeChannel>& channels, const ScopeBuffer& buffer);
// A value as the CSV and the command line write it ("????" is the caller's).
std::string ScopeValueText(const ScopeChannel& channel, double v);

// A CSV file written line by line, each line flushed, into a temporary file beside the
// target that becomes the target only when Finish is called: the target holds its old
// contents or a complete recording, never half a line.
class ScopeCsvFile {
public:
    ~ScopeCsvFile();
    // False with the reason when the target is not a regular file (or a new one) or the
    // temporary file cannot be made.
    bool Open(const std::string& path, const std::vector<ScopeChannel>& channels, std::string& error);
    bool Append(double t, const std::vector<double>& values, std::string& error);
    bool Finish(std::string& error);
    void Abandon();  // removes the temporary file, the target stays as it was

private:
    std::string path_;
    std::string temp_;
    std::vector<ScopeChannel> channels_;
    std::FILE* file_ = nullptr;
};
