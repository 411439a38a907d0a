/*
 * Turns the drive's tuning recordings, pairs of a theoretical and a real speed in 1/8 rpm, into
 * step rates and lays them out on a paged chart. RecordTuning clears the store and makes two start
 * reads. It then repeats TuningAcquisitionStep, which reads one block of sample registers and
 * passes the link's reply bytes to TuningStore::AddBlock. This goes on until there are enough
 * samples, the store is full, a read fails or progress cancels. The scale, layout and text helpers
 * turn stored values into plot offsets, page indices and labels.
 */
#include "operate/Tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/Clock.h"

int32_t TuningSpeedHz(int16_t raw, float stepsPerRev) {
    // 1/8 rpm -> revolutions per second -> steps per second, in extended precision.
    const long double hz = (long double)raw * 0.125L * (1.0L / 60.0L) * (long double)stepsPerRev;
    return int32_t(std::trunc(hz));
}

namespace {

// Low byte first; the 16 bits are then taken as signed.
int16_t LittleEndian16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

}  // namespace

bool TuningStore::AddBlock(const uint8_t* bytes, float stepsPerRev) {
    for (int k = 0; k < drive::kTuningPairsPerBlock; ++k) {
        const int16_t theoretical = LittleEndian16(bytes + 4 * k);
        const int16_t real = LittleEndian16(bytes + 4 * k + 2);
        bool missing = false;
        // Each pair is 4 bytes, theoretical then real. A pair with either value equal to
        // kTuningNoSample adds one to nulls_ per missing value and does not advance count_, so the
        // next pair overwrites this place.
        TuningSample& s = samples_[std::size_t(count_)];
        if (theoretical == drive::kTuningNoSample) {
            s.theoretical = 0;
            ++nulls_;
            missing = true;
        } else {
            s.theoretical = TuningSpeedHz(theoretical, stepsPerRev);
        }
        if (real == drive::kTuningNoSample) {
            s.real = 0;
            ++nulls_;
            missing = true;
        } else {
            s.real = TuningSpeedHz(real, stepsPerRev);
        }
        if (missing) continue;  // the next pair takes this place
        // Returns true as soon as the store is full; the pairs left in the block are not read.
        if (++count_ >= kTuningMaxSamples) return true;
    }
    return false;
}

// ---- chart arithmetic --------------------------------------------------------------

TuningScale InitialTuningScale(int32_t speedLimit) {
    TuningScale s;
    // For a limit of 1000: min -1500, max 1500, range 3001.
    s.min = int32_t(std::trunc(double(speedLimit) * -1.5));
    s.max = int32_t(std::trunc(double(speedLimit) * 1.5));
    s.range = 3 * int64_t(speedLimit) + 1;
    return s;
}

void SetTuningScaleMin(TuningScale& s, int32_t value) {
    // The minimum never passes the maximum, so the range stays at least 1; 64-bit arithmetic keeps
    // max - min from overflowing.
    s.min = std::min(value, s.max);
    s.range = int64_t(s.max) - s.min + 1;
}

void SetTuningScaleMax(TuningScale& s, int32_t value) {
    s.max = std::max(value, s.min);
    s.range = int64_t(s.max) - s.min + 1;
}

// Sixteen divisions, truncated: -1500 to 1500 gives 187 Hz.
int64_t TuningDivisionHz(const TuningScale& s) { return (int64_t(s.max) - s.min) / 16; }

TuningLayout ComputeTuningLayout(double zoom, int count) {
    TuningLayout l;
    l.zoom = zoom;
    const double pixelsPerSample = drive::kTuningSamplePeriodMs * zoom;
    // A sample narrower than a pixel gives one-pixel columns that show every decimation-th sample;
    // 0.25 pixels per sample gives 4. Otherwise each sample gets the whole pixels it spans.
    if (pixelsPerSample < 1) {
        l.columnWidth = 1;
        l.decimation = int(1 / pixelsPerSample);
    } else {
        l.columnWidth = int(pixelsPerSample);
        l.decimation = 1;
    }
    l.lastPage = count / l.SamplesPerPage();
    return l;
}

std::string TuningNumberText(double v) {
    char text[40];
    // Up to 15 significant digits without trailing zeros: 2.5 gives "2.5".
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

std::string TuningDivisionTimeText(double zoom) { return TuningNumberText(kTuningGridPixels / zoom) + " ms"; }

std::string TuningPageStartText(int page, double zoom) {
    return TuningNumberText(double(kTuningChartWidth) * page / zoom) + " ms";
}

std::string TuningPageEndText(int page, double zoom) {
    return TuningNumberText(double(page + 1) * kTuningChartWidth / zoom - 1) + " ms";
}

std::string TuningPageText(int page, int lastPage) {
    return std::to_string(page) + " of " + std::to_string(lastPage);
}

std::vector<int> TuningPageSamples(const TuningLayout& layout, int count, int page) {
    std::vector<int> samples;
    const int columns = layout.ColumnsPerPage() + 1;
    samples.reserve(std::size_t(columns));
    int index = layout.SamplesPerPage() * page;
    // Indices start at the page's first sample and step by decimation, at most ColumnsPerPage() +
    // 1 of them, stopping at the end of the recording.
    for (int c = 0; c < columns && index < count; ++c, index += layout.decimation) samples.push_back(index);
    return samples;
}

int64_t TuningPlotValue(const TuningScale& s, int32_t value) {
    // Values outside the scale are pinned to its edges.
    return std::clamp<int64_t>(int64_t(value) - s.min, 0, int64_t(s.max) - s.min);
}

std::optional<int64_t> TuningZeroLine(const TuningScale& s) {
    const int64_t zero = -int64_t(s.min);
    if (zero < 0 || zero > int64_t(s.max) - s.min) return std::nullopt;
    return zero;
}

// ---- drive exchanges ---------------------------------------------------------------

TuningAccessResult CheckTuningAccess(uint8_t node, bool offline, int firmwareMajor) {
    LinkBusyGuard busy;
    TuningAccessResult r;
    if (ReadObject(node, drive::kRegDriveWorkingSettings, 1) != 0) return r;
    const uint32_t settings = Link().lastValue;
    // The feedback bit is checked only online, and only when the firmware major is not
    // kFeedbackFirmwareMajor.
    if (!offline && firmwareMajor != drive::kFeedbackFirmwareMajor && !(settings & drive::kWorkingFeedbackOn)) {
        r.access = TuningAccess::FeedbackNotRunning;
        return r;
    }
    if (ReadObject(node, drive::kRegMaxProfileVelocity, 2) != 0) return r;
    r.speedLimit = int32_t(Link().lastValue);
    r.access = TuningAccess::Allowed;
    return r;
}

std::optional<float> ReadTuningStepsPerRev(uint8_t node, bool offline) {
    if (ReadObject(node, drive::kRegMotorSpr, 1) != 0) return std::nullopt;
    // Offline the read must still succeed, but its value is replaced by kTuningOfflineSpr; online
    // only the low 16 bits count.
    if (offline) return kTuningOfflineSpr;
    return float(Link().lastValue & 0xFFFF);
}

int StartTuningAcquisition(uint8_t node) {
    LinkBusyGuard busy;
    // The sample block is read twice before recording; either failure returns 1, and the error
    // count is reset only after both succeed.
    for (int i = 0; i < 2; ++i)
        if (ReadObject(node, drive::kRegTuningSamples, drive::kTuningSampleRegisters) != 0) return 1;
    Link().errorCount = 0;
    return 0;
}

TuningStepResult TuningAcquisitionStep(uint8_t node, float stepsPerRev, TuningStore& store) {
    if (ReadObject(node, drive::kRegTuningSamples, drive::kTuningSampleRegisters) != 0)
        return TuningStepResult::ReadFailed;
    return store.AddBlock(Link().dataArea.data(), stepsPerRev) ? TuningStepResult::Full : TuningStepResult::Sampled;
}

TuningRecordResult RecordTuning(uint8_t node, float stepsPerRev, int samples, TuningStore& store,
                                const OperationProgress& progress) {
    LinkBusyGuard busy;
    TuningRecordResult r;
    store.Clear();
    // A request outside 1..kTuningMaxSamples is clamped into it.
    samples = std::clamp(samples, 1, kTuningMaxSamples);
    if (StartTuningAcquisition(node) != 0) {
        r.failed = true;
        if (LinkSeemsDead(Link())) r.end = OperationEnd::ConnectionLost;
        return r;
    }
    const int64_t start = clk::NowUs();
    while (store.Count() < samples) {
        // Progress is asked before each block; a refusal ends the recording as Cancelled and keeps
        // the samples so far.
        if (!progress.Step(store.Count(), samples, "samples")) {
            r.end = OperationEnd::Cancelled;
            break;
        }
        ++r.blocks;
        const TuningStepResult step = TuningAcquisitionStep(node, stepsPerRev, store);
        if (step == TuningStepResult::ReadFailed) {
            r.failed = true;
            // End is set to ConnectionLost only when the link seems dead; otherwise only failed is
            // set.
            if (LinkSeemsDead(Link())) r.end = OperationEnd::ConnectionLost;
            break;
        }
        if (step == TuningStepResult::Full) break;
    }
    // The elapsed time counts from after the start reads.
    r.elapsedMs = (clk::NowUs() - start) / 1000;
    return r;
}

std::string TuningCsv(const TuningStore& store, int limit) {
    const int count = std::min(store.Count(), std::max(limit, 0));
    std::string text = "time_ms,theoretical_hz,real_hz\r\n";
    text.reserve(text.size() + std::size_t(count) * 24);
    char line[64];
    for (int i = 0; i < count; ++i) {
        // Each row's time is its index times the sample period.
        std::snprintf(line, sizeof line, "%d,%d,%d\r\n", i * drive::kTuningSamplePeriodMs, int(store[i].theoretical),
                      int(store[i].real));
        text += line;
    }
    return text;
}
