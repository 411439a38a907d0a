/*
 * Turns dictionary objects into scope channels, samples them over the link, keeps the samples, and
 * draws and exports them. ScopeSampler groups channels with neighbouring registers into block
 * reads and splits a block into single reads once the drive refuses it. ScopeBuffer keeps samples
 * in a ring of fixed capacity, plus, per summary level, the lowest and highest value of every
 * aligned block of samples. ScopeTrace and ScopeRange use those summaries to skip whole blocks
 * instead of visiting each sample.
 */
#include "operate/Scope.h"

#include <algorithm>
#include <cstring>

#include "comm/Modbus.h"
#include "drive/Registers.h"
#include "model/ObjectDictionary.h"

namespace {

// Units the drive's documentation gives to objects (Analog_In in millivolts).
struct KnownUnit {
    uint16_t index;
    const char* unit;
};
constexpr KnownUnit kUnits[] = {
    {drive::kRegAnalogIn0, "mV"},
    {drive::kRegAnalogIn0 + 1, "mV"},
};

constexpr double kRateWindowSeconds = 3.0;

}  // namespace

std::string ScopeUnitOf(uint16_t index) {
    for (const auto& u : kUnits)
        if (u.index == index) return u.unit;
    return {};
}

ScopeChannel ScopeChannelOfRow(int row) {
    const ObjectDescriptor& d = ActiveDictionary()[row];
    ScopeChannel c;
    c.index = uint16_t(d.index);
    c.size = d.size >= 2 ? 2 : 1;
    c.isFloat = d.isFloat != 0;
    c.name = ObjectDisplayName(row);
    c.unit = ScopeUnitOf(c.index);
    return c;
}

std::string ScopeLabel(const ScopeChannel& channel) {
    return channel.unit.empty() ? channel.name : channel.name + " (" + channel.unit + ")";
}

// Floats take the 32 bits unchanged. One-register integers are unsigned, so 0xFFFF gives 65535;
// two-register integers are signed, so 0xFFFFFFFF gives -1.
double ScopeValueOf(const ScopeChannel& channel, uint32_t raw) {
    if (channel.isFloat) {
        float f;
        std::memcpy(&f, &raw, 4);
        return double(f);
    }
    if (channel.size == 1) return double(raw & 0xFFFFu);
    return double(int32_t(raw));
}

// ---- samples -----------------------------------------------------------------------

std::size_t ScopeBytesFor(std::size_t channels, std::size_t capacity) {
    // Per block and channel: lowest and highest value, their places, the gap mark.
    constexpr std::size_t kSummaryBytes = 2 * sizeof(double) + 2 * sizeof(uint16_t) + 1;
    // Each sample takes one double for its time and one per channel. Each level adds, per ring
    // place and channel, two doubles, two uint16_t and a gap byte: 21 bytes with 8-byte doubles.
    std::size_t bytes = capacity * sizeof(double) * (1 + channels);
    for (std::size_t l = 0; l < ScopeBuffer::kSummaryLevels; ++l)
        bytes += ScopeBuffer::Places(l, capacity) * channels * kSummaryBytes;
    return bytes;
}

std::size_t ScopeCapacityFor(std::size_t channels) {
    // Starts from what the samples alone may take within the budget, then shrinks by about one
    // part in 64 until the summaries fit too. The result is never below one sample.
    std::size_t capacity = std::min(kScopeMaxSamples, kScopeMemoryBudget / (sizeof(double) * (1 + channels)));
    while (capacity > 1 && ScopeBytesFor(channels, capacity) > kScopeMemoryBudget) capacity -= capacity / 64 + 1;
    return std::max<std::size_t>(1, capacity);
}

std::size_t ScopeBuffer::Places(std::size_t level, std::size_t capacity) {
    // Blocks of the kept samples, the oldest one partly dropped and the newest one being
    // filled, in a ring of a power of two.
    if (BlockSize(level) > capacity) return 0;  // a block that would never be whole
    std::size_t places = 1;
    while (places < capacity / BlockSize(level) + 2) places *= 2;
    return places;
}

ScopeBuffer::ScopeBuffer(std::size_t channels, std::size_t capacity)
    : channels_(channels), capacity_(std::max<std::size_t>(1, capacity)) {
    // A level whose blocks exceed the capacity still gets one place, so the mask places - 1 is 0
    // and does not wrap.
    for (std::size_t l = 0; l < kSummaryLevels; ++l) levels_[l].places = std::max<std::size_t>(1, Places(l, capacity_));
}

// sample is the absolute sample number, counting dropped ones, so block boundaries stay fixed as
// old samples leave the ring. The masks with size - 1 need each BlockSize to be a power of two.
void ScopeBuffer::Summarise(uint64_t sample, std::size_t slot) {
    const double* v = values_.data() + slot * channels_;
    for (std::size_t l = 0; l < kSummaryLevels; ++l) {
        Level& level = levels_[l];
        const std::size_t size = BlockSize(l);
        if (size > capacity_) break;  // a block that would never be whole
        const std::size_t offset = std::size_t(sample & (size - 1));
        const std::size_t place = std::size_t(sample >> BlockShift(l)) & (level.places - 1);
        const std::size_t at = place * channels_;
        if (at + channels_ > level.lo.size()) {
            level.lo.resize(at + channels_);
            level.hi.resize(at + channels_);
            level.loAt.resize(at + channels_);
            level.hiAt.resize(at + channels_);
            level.gap.resize(at + channels_);
        }
        for (std::size_t c = 0; c < channels_; ++c) {
            const double x = v[c];
            // The first sample of a block resets its place, overwriting the block that place held
            // one ring turn earlier.
            if (offset == 0) {
                level.lo[at + c] = level.hi[at + c] = x;
                level.loAt[at + c] = level.hiAt[at + c] = 0;
                level.gap[at + c] = ScopeIsUnread(x);
            } else if (ScopeIsUnread(x)) {
                level.gap[at + c] = 1;
            } else if (x < level.lo[at + c]) {
                level.lo[at + c] = x;
                level.loAt[at + c] = uint16_t(offset);
            } else if (x > level.hi[at + c]) {
                level.hi[at + c] = x;
                level.hiAt[at + c] = uint16_t(offset);
            }
        }
    }
}

// i is a position among the kept samples, 0 being the oldest, and only a block start is answered.
// i = 0 after a partly dropped oldest block gets false. count is cut to the samples pushed so far,
// and loAt and hiAt come back as positions.
bool ScopeBuffer::Summary(std::size_t l, std::size_t i, std::size_t channel, ScopeSummary& out) const {
    if (l >= kSummaryLevels || i >= size_ || channel >= channels_) return false;
    const std::size_t size = BlockSize(l);
    if (size > capacity_) return false;
    const uint64_t sample = dropped_ + i;
    if ((sample & (size - 1)) != 0) return false;
    const Level& level = levels_[l];
    const std::size_t at = (std::size_t(sample >> BlockShift(l)) & (level.places - 1)) * channels_ + channel;
    if (level.gap[at]) return false;
    out.count = std::min(size, size_ - i);
    out.loAt = i + level.loAt[at];
    out.hiAt = i + level.hiAt[at];
    out.lo = level.lo[at];
    out.hi = level.hi[at];
    return true;
}

void ScopeBuffer::Push(double t, const std::vector<double>& values) {
    // Storage grows with use up to the capacity, so a short recording costs little.
    std::size_t slot;
    // While the ring fills, storage grows one slot at a time. Once it is full, the oldest slot is
    // overwritten and first_ and dropped_ move on by one.
    if (size_ < capacity_) {
        slot = Slot(size_);
        if (slot >= times_.size()) {
            times_.resize(slot + 1);
            values_.resize((slot + 1) * channels_);
        }
        ++size_;
    } else {
        slot = first_;
        first_ = (first_ + 1) % capacity_;
        ++dropped_;
    }
    times_[slot] = t;
    for (std::size_t c = 0; c < channels_; ++c)
        values_[slot * channels_ + c] = c < values.size() ? values[c] : kScopeUnread;
    Summarise(dropped_ + size_ - 1, slot);
}

void ScopeBuffer::Clear() {
    times_.clear();
    values_.clear();
    for (Level& level : levels_) {
        level.lo.clear();
        level.hi.clear();
        level.loAt.clear();
        level.hiAt.clear();
        level.gap.clear();
    }
    first_ = size_ = 0;
    dropped_ = 0;
}

// Finds the first kept sample at or after t, or Size() when there is none. It relies on samples
// being pushed in time order.
std::size_t ScopeBuffer::LowerBound(double t) const {
    std::size_t lo = 0, hi = size_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (Time(mid) < t) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

void ScopeRateMeter::Add(double t) {
    times_.push_back(t);
    // Drops timestamps more than three seconds before t; t must not go backwards.
    const auto keep = std::lower_bound(times_.begin(), times_.end(), t - kRateWindowSeconds);
    times_.erase(times_.begin(), keep);
}

double ScopeRateMeter::Rate() const {
    // Counts intervals, not samples: 31 timestamps over 3 s give 30 / 3 = 10 per second.
    if (times_.size() < 2) return 0;
    const double span = times_.back() - times_.front();
    return span > 0 ? double(times_.size() - 1) / span : 0;
}

// ---- reading -----------------------------------------------------------------------

ScopeReader LinkScopeReader(uint8_t node) {
    // A refusal, a dead link and any other failure map to Refused, Lost and Failed.
    return [node](uint16_t first, int count, uint16_t* regs) {
        if (ReadObject(node, first, count) != 0) {
            if (DriveRefused(Link())) return ScopeReadStatus::Refused;
            return LinkSeemsDead(Link()) ? ScopeReadStatus::Lost : ScopeReadStatus::Failed;
        }
        const LinkState& link = Link();
        // Values come high register first: lastValue's low 16 bits for one register, its two
        // halves for two, and big-endian byte pairs of dataArea for more.
        if (count == 1) {
            regs[0] = uint16_t(link.lastValue);
        } else if (count == 2) {
            regs[0] = uint16_t(link.lastValue >> 16);
            regs[1] = uint16_t(link.lastValue);
        } else {
            for (int i = 0; i < count; ++i)
                regs[i] = uint16_t(link.dataArea[std::size_t(2 * i)] << 8 | link.dataArea[std::size_t(2 * i + 1)]);
        }
        return ScopeReadStatus::Ok;
    };
}

// Channels sorted by index join the last block when they start inside it or right after it, and
// the joined span stays within maxCount. With 0x10 (two registers), 0x12 and 0x20 (one each) and
// maxCount 4, the first two make block 0x10 with count 3, and 0x20 starts another. A maxCount of 0
// keeps every channel alone.
std::vector<ScopeBlock> PlanScopeBlocks(const std::vector<ScopeChannel>& channels, int maxCount) {
    std::vector<std::size_t> order(channels.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return channels[a].index < channels[b].index; });
    std::vector<ScopeBlock> blocks;
    for (std::size_t c : order) {
        const int first = channels[c].index;
        const int end = first + channels[c].size;
        if (!blocks.empty()) {
            ScopeBlock& b = blocks.back();
            const int blockEnd = b.first + b.count;
            const int joinedEnd = std::max(blockEnd, end);
            if (first <= blockEnd && joinedEnd - b.first <= maxCount) {
                b.count = joinedEnd - b.first;
                b.channels.push_back(c);
                continue;
            }
        }
        blocks.push_back({uint16_t(first), end - first, {c}, false});
    }
    return blocks;
}

ScopeSampler::ScopeSampler(std::vector<ScopeChannel> channels, bool fast)
    : channels_(std::move(channels)), blocks_(PlanScopeBlocks(channels_, fast ? kMaxReadCount : 0)) {}

int ScopeSampler::RequestsPerSample() const {
    int n = 0;
    for (const auto& b : blocks_) n += b.split ? int(b.channels.size()) : 1;
    return n;
}

ScopeReadStatus ScopeSampler::ReadOne(const ScopeReader& read, std::size_t channel, ScopeSampleResult& out) {
    const ScopeChannel& c = channels_[channel];
    uint16_t regs[2] = {0, 0};
    const ScopeReadStatus status = read(c.index, c.size, regs);
    if (status == ScopeReadStatus::Ok)
        out.values[channel] = ScopeValueOf(c, c.size == 1 ? regs[0] : uint32_t(regs[0]) << 16 | regs[1]);
    return status;
}

ScopeReadStatus ScopeSampler::ReadBlock(const ScopeReader& read, const ScopeBlock& block, ScopeSampleResult& out) {
    std::vector<uint16_t> regs(std::size_t(block.count), 0);
    const ScopeReadStatus status = read(block.first, block.count, regs.data());
    if (status != ScopeReadStatus::Ok) return status;
    for (std::size_t ch : block.channels) {
        const ScopeChannel& c = channels_[ch];
        const std::size_t at = std::size_t(c.index - block.first);
        const uint32_t raw = c.size == 1 ? regs[at] : uint32_t(regs[at]) << 16 | regs[at + 1];
        out.values[ch] = ScopeValueOf(c, raw);
    }
    return status;
}

ScopeSampleResult ScopeSampler::Sample(const ScopeReader& read) {
    ScopeSampleResult out;
    // Every value starts unread, so a channel whose read fails or is skipped stays unread and
    // counts in failedReads.
    out.values.assign(channels_.size(), kScopeUnread);
    for (ScopeBlock& block : blocks_) {
        if (out.lost) break;
        // A block read that fails without a refusal leaves all its channels unread for this
        // sample. A refusal splits the block for every later sample and reads its channels one by
        // one now.
        if (!block.split && block.channels.size() > 1) {
            const ScopeReadStatus status = ReadBlock(read, block, out);
            if (status == ScopeReadStatus::Ok) continue;
            out.lost = status == ScopeReadStatus::Lost;
            // Only a refusal says the drive cannot serve the block; silence or a garbled
            // reply says nothing about the block, so it stays as it is.
            if (status != ScopeReadStatus::Refused) continue;
            block.split = true;
        }
        for (std::size_t ch : block.channels) {
            // A lost link stops this block, and through the check at the loop's top every later
            // block; other failures only leave that channel unread.
            if (ReadOne(read, ch, out) == ScopeReadStatus::Lost) {
                out.lost = true;
                break;
            }
        }
    }
    for (double v : out.values)
        if (ScopeIsUnread(v)) ++out.failedReads;
    return out;
}

// Each read counts as an 8-character request and a reply of 5 characters plus 2 per register, with
// a 3.5-character silence after each and the reply pause. At 19200 baud and 10 bits a character,
// one single-register read takes 15 × 0.52 + 2 × 1.82 ≈ 11.5 ms, about 87 samples a second.
double ScopeWireLimit(const ScopeSampler& sampler, uint32_t baud, double pauseAfterReplyMs, int bitsPerCharacter) {
    if (baud == 0) return 0;
    const double charSeconds = double(bitsPerCharacter) / double(baud);
    const double silence = 3.5 * charSeconds;
    double seconds = 0;
    const auto one = [&](int count) {
        return (8 + 5 + 2 * count) * charSeconds + 2 * silence + pauseAfterReplyMs / 1000;
    };
    for (const auto& b : sampler.Blocks()) {
        if (!b.split) {
            seconds += one(b.count);
            continue;
        }
        for (std::size_t ch : b.channels) seconds += one(sampler.Channels()[ch].size);
    }
    return seconds > 0 ? 1.0 / seconds : 0;
}

// ---- drawing -----------------------------------------------------------------------

std::vector<std::vector<ScopePoint>> ScopeTrace(const ScopeBuffer& buffer, std::size_t channel, double t0, double t1,
                                                int columns, bool* reduced) {
    std::vector<std::vector<ScopePoint>> runs;
    if (reduced) *reduced = false;
    if (buffer.Empty() || t1 <= t0) return runs;
    // Widened by one sample on each side, so the line runs to the edges of the view.
    std::size_t begin = buffer.LowerBound(t0);
    if (begin > 0) --begin;
    const std::size_t end = std::min(buffer.Size(), buffer.LowerBound(t1) + 1);
    runs.emplace_back();
    const auto gap = [&] {
        if (!runs.back().empty()) runs.emplace_back();
    };
    // Every sample becomes a point when there are no columns, or at most four samples per column.
    if (columns <= 0 || end - begin <= std::size_t(4 * columns)) {
        buffer.Visit(begin, end, channel, [&](double t, double v) {
            if (ScopeIsUnread(v)) gap();
            else runs.back().push_back({t, v});
        });
    } else {
        if (reduced) *reduced = true;
        // Per time column the lowest and the highest value, in the order they came: the
        // line still reaches every extreme, with two points a pixel. A block of samples
        // without a gap that lies within one column counts by its summary.
        const double width = (t1 - t0) / columns;
        double columnEnd = -std::numeric_limits<double>::infinity();
        ScopePoint lo{0, 0}, hi{0, 0};
        bool any = false;
        const auto flush = [&] {
            if (!any) return;
            auto& r = runs.back();
            // A column whose lowest and highest are the same sample gives one point.
            if (lo.t == hi.t) {
                r.push_back(lo);
            } else if (lo.t < hi.t) {
                r.push_back(lo);
                r.push_back(hi);
            } else {
                r.push_back(hi);
                r.push_back(lo);
            }
            any = false;
        };
        const auto startColumn = [&](double t) {
            if (t < columnEnd) return;
            flush();
            // The column ends at the next multiple of width after t0. With t0 = 0, width 0.1 and t
            // = 0.25 it ends at 0.3, and t = -0.05 gives 0.
            columnEnd = t0 + (std::floor((t - t0) / width) + 1) * width;
            if (columnEnd <= t) columnEnd = t + width * 1e-9;  // rounding at a column edge
        };
        const auto sample = [&](double t, double v) {
            if (ScopeIsUnread(v)) {
                flush();
                gap();
                return;
            }
            startColumn(t);
            if (!any) {
                lo = hi = {t, v};
                any = true;
            } else if (v < lo.v) {
                lo = {t, v};
            } else if (v > hi.v) {
                hi = {t, v};
            }
        };
        constexpr std::size_t kSmallest = ScopeBuffer::BlockSize(0);
        std::size_t i = begin;
        while (i < end) {
            // At the start of a block: the largest one without a gap that lies within the
            // column its first sample falls in counts as a whole.
            const std::size_t into = std::size_t((buffer.Dropped() + i) & (kSmallest - 1));
            if (into == 0) {
                bool summed = false;
                ScopeSummary s;
                // Levels are tried from the largest. A block counts only when its summary exists,
                // it ends within the range, and its last sample falls before the end of the column
                // its first sample opens.
                for (std::size_t l = ScopeBuffer::kSummaryLevels; l-- > 0;) {
                    if (!buffer.Summary(l, i, channel, s) || i + s.count > end) continue;
                    startColumn(buffer.Time(i));
                    if (buffer.Time(i + s.count - 1) >= columnEnd) continue;
                    const ScopePoint blockLo{buffer.Time(s.loAt), s.lo}, blockHi{buffer.Time(s.hiAt), s.hi};
                    if (!any) {
                        lo = blockLo;
                        hi = blockHi;
                        any = true;
                    } else {
                        if (blockLo.v < lo.v) lo = blockLo;
                        if (blockHi.v > hi.v) hi = blockHi;
                    }
                    i += s.count;
                    summed = true;
                    break;
                }
                if (summed) continue;
            }
            // Otherwise sample by sample to the next block.
            const std::size_t next = std::min(end, i + (kSmallest - into));
            buffer.Visit(i, next, channel, sample);
            i = next;
        }
        flush();
    }
    // A trailing empty run, left by a final gap or an empty range, is dropped.
    if (runs.back().empty()) runs.pop_back();
    return runs;
}

// Uses the same block walk as ScopeTrace, but with no columns, so any summary within the range
// counts whole. The range runs from the first sample at or after t0 to one past t1. It returns
// false, with lo and hi untouched, when no read sample lies there.
bool ScopeRange(const ScopeBuffer& buffer, std::size_t channel, double t0, double t1, double& lo, double& hi) {
    bool any = false;
    const auto add = [&](double l, double h) {
        if (!any) lo = l, hi = h;
        lo = std::min(lo, l);
        hi = std::max(hi, h);
        any = true;
    };
    const std::size_t end = std::min(buffer.Size(), buffer.LowerBound(t1) + 1);
    std::size_t i = buffer.LowerBound(t0);
    constexpr std::size_t kSmallest = ScopeBuffer::BlockSize(0);
    while (i < end) {
        const std::size_t into = std::size_t((buffer.Dropped() + i) & (kSmallest - 1));
        ScopeSummary s;
        bool summed = false;
        for (std::size_t l = ScopeBuffer::kSummaryLevels; into == 0 && l-- > 0;) {
            if (buffer.Summary(l, i, channel, s) && i + s.count <= end) {
                add(s.lo, s.hi);
                i += s.count;
                summed = true;
                break;
            }
        }
        if (summed) continue;
        const std::size_t next = std::min(end, i + (kSmallest - into));
        buffer.Visit(i, next, channel, [&](double, double v) {
            if (!ScopeIsUnread(v)) add(v, v);
        });
        i = next;
    }
    return any;
}

// ---- CSV ---------------------------------------------------------------------------

namespace {

std::string CsvField(const std::string& text) {
    // Quoted only when it holds a comma, a quote or a line break, with quotes doubled, so a"b
    // becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string ScopeValueText(const ScopeChannel& channel, double v) {
    if (ScopeIsUnread(v)) return {};
    char buf[40];
    // An unread value is an empty field. Nine significant digits give back the same float, and
    // integers print with no decimals.
    if (channel.isFloat) std::snprintf(buf, sizeof buf, "%.9g", v);
    else std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

std::string ScopeCsvHeader(const std::vector<ScopeChannel>& channels) {
    std::string line = "time_s";
    for (const auto& c : channels) line += "," + CsvField(ScopeLabel(c));
    return line + "\n";
}

std::string ScopeCsvLine(const std::vector<ScopeChannel>& channels, double t, const std::vector<double>& values) {
    char buf[32];
    // Time is in seconds with three decimals; values missing from the vector become empty fields.
    std::snprintf(buf, sizeof buf, "%.3f", t);
    std::string line = buf;
    for (std::size_t c = 0; c < channels.size(); ++c)
        line += "," + ScopeValueText(channels[c], c < values.size() ? values[c] : kScopeUnread);
    return line + "\n";
}

std::string ScopeCsv(const std::vector<ScopeChannel>& channels, const ScopeBuffer& buffer) {
    std::string text = ScopeCsvHeader(channels);
    std::vector<double> values(channels.size());
    for (std::size_t i = 0; i < buffer.Size(); ++i) {
        for (std::size_t c = 0; c < channels.size(); ++c) values[c] = buffer.Value(i, c);
        text += ScopeCsvLine(channels, buffer.Time(i), values);
    }
    return text;
}
