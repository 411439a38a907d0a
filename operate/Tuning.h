#pragma once
// Feedback tuning: the drive samples its theoretical (commanded) and real speed every
// 2 ms into a block of 8 pairs that the tool polls as fast as the line allows. This
// holds the sample store, the block decoding, the chart's scale, zoom and paging
// arithmetic, the access check of the main window and the acquisition exchanges.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "drive/TuneRegisters.h"

struct TuningSample {
    int32_t theoretical = 0;  // Hz (steps per second)
    int32_t real = 0;         // Hz
};

constexpr int kTuningStoreSize = 16384;
constexpr int kTuningMaxSamples = 16383;  // acquisition stops when this many are stored
constexpr int kTuningChartWidth = 500;    // pixels
constexpr int kTuningChartHeight = 400;
constexpr int kTuningGridPixels = 25;
constexpr float kTuningOfflineSpr = 1600;

// A raw speed in 1/8 rpm as Hz at `stepsPerRev`, truncated toward zero.
int32_t TuningSpeedHz(int16_t raw, float stepsPerRev);

// Room for every sample of one acquisition, allocated once: decoding a block never
// allocates, so the poll runs as fast as the line.
class TuningStore {
public:
    TuningStore() : samples_(kTuningStoreSize) {}
    void Clear() { count_ = 0; nulls_ = 0; }
    // Decodes the 32 bytes of one sample block. A half marked "no sample" counts as a
    // null and its pair is not kept. True when the store reached kTuningMaxSamples (the
    // rest of the block is dropped).
    bool AddBlock(const uint8_t* bytes, float stepsPerRev);
    int Count() const { return count_; }
    int Nulls() const { return nulls_; }
    bool Full() const { return count_ >= kTuningMaxSamples; }
    const TuningSample& operator[](int i) const { return samples_[std::size_t(i)]; }
    int ProgressPercent() const { return count_ * 100 / kTuningStoreSize; }

private:
    std::vector<TuningSample> samples_;
    int count_ = 0;
    int nulls_ = 0;
};

// ---- chart arithmetic --------------------------------------------------------------

// Vertical scale in Hz. `range` is how many Hz the chart's height spans.
struct TuningScale {
    int32_t min = 0;
    int32_t max = 0;
    int64_t range = 1;
};
TuningScale InitialTuningScale(int32_t speedLimit);  // -1.5 to 1.5 x limit, range 3 x limit + 1
// A minimum above the maximum becomes the maximum (and a maximum below the minimum the
// minimum); the range becomes max - min + 1.
void SetTuningScaleMin(TuningScale& s, int32_t value);
void SetTuningScaleMax(TuningScale& s, int32_t value);
int64_t TuningDivisionHz(const TuningScale& s);  // one of 16 vertical divisions

constexpr double kTuningZoomMin = 0.125;  // pixels per millisecond
constexpr double kTuningZoomMax = 16;
constexpr double kTuningZoomStart = 0.5;

struct TuningLayout {
    double zoom = kTuningZoomStart;  // pixels per millisecond
    int columnWidth = 1;             // pixels one new column scrolls
    int decimation = 1;              // samples one column advances
    int lastPage = 0;
    int ColumnsPerPage() const { return kTuningChartWidth / columnWidth; }
    int SamplesPerPage() const { return ColumnsPerPage() * decimation; }
};
TuningLayout ComputeTuningLayout(double zoom, int count);

// Texts: a real number as the drive documentation writes it ("999", "1.5625").
std::string TuningNumberText(double v);
std::string TuningDivisionTimeText(double zoom);  // DT: "50 ms"
std::string TuningPageStartText(int page, double zoom);  // T_START
std::string TuningPageEndText(int page, double zoom);    // T_END
std::string TuningPageText(int page, int lastPage);      // "0 of 3"

// Samples of the page's columns: one every `decimation` from the page's first sample,
// at most one column more than the page holds, never past the stored samples.
std::vector<int> TuningPageSamples(const TuningLayout& layout, int count, int page);
// A value's height above the chart's bottom in Hz, kept inside the scale.
int64_t TuningPlotValue(const TuningScale& s, int32_t value);
// Where the zero line goes, when zero lies inside the scale.
std::optional<int64_t> TuningZeroLine(const TuningScale& s);

// ---- drive exchanges ---------------------------------------------------------------

enum class TuningAccess { Allowed, ReadFailed, FeedbackNotRunning };
struct TuningAccessResult {
    TuningAccess access = TuningAccess::ReadFailed;
    int32_t speedLimit = 0;  // Max_Profile_Velocity, Hz
};
// The main window's check before it opens the tuning: the feedback loop must run
// (Drive_Working_Settings bit 4, the feedback firmware, or the offline link), then the
// speed limit is read.
TuningAccessResult CheckTuningAccess(uint8_t node, bool offline, int firmwareMajor);

// Motor_SPR; 1600 offline. nullopt when the read failed.
std::optional<float> ReadTuningStepsPerRev(uint8_t node, bool offline);

// Reads the sample block twice and drops both: the drive's buffer then holds only
// samples taken from now on. 0 = success.
[[nodiscard]] int StartTuningAcquisition(uint8_t node);

enum class TuningStepResult { Sampled, Full, ReadFailed };
TuningStepResult TuningAcquisitionStep(uint8_t node, float stepsPerRev, TuningStore& store);

// The whole acquisition for the command line: start, then blocks until `samples` are
// stored (at most kTuningMaxSamples). Progress is reported per block as samples done
// of samples wanted.
struct TuningRecordResult {
    OperationEnd end = OperationEnd::Completed;
    bool failed = false;   // an exchange failed (the samples so far stay in the store)
    int blocks = 0;        // block reads after the start
    int64_t elapsedMs = 0;
};
TuningRecordResult RecordTuning(uint8_t node, float stepsPerRev, int samples, TuningStore& store,
                                const OperationProgress& progress = {});

// The first `limit` samples as text: a header line, then "ms,theoretical,real" per
// sample (CR LF).
std::string TuningCsv(const TuningStore& store, int limit = kTuningMaxSamples);
