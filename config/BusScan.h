#pragma once
// Finding drives on an RS-485 bus: probe a range of node numbers for the system code
// text, at the current bit rate or at every bit rate the drives support.
// A probe is one request with a short response time-out; the link's time-out, retry
// flag and the settings' bit rate are put back when the scan ends, however it ends.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CommSettings;
class ModbusEngine;

// Bit-rate steps of an all-rates scan, in the order they are tried. The step number is
// also the drive's bit-rate code (0x40B9). The last step stands for "the bit rate that
// is set now" and is used when the scan does not change the bit rate.
struct ScanBaudStep {
    const char* label;  // appended to the progress text
    uint32_t baud;      // bit/s; 0 for the current-rate step
    int32_t baudIndex;  // CommSettings baud index; -1 for the current-rate step
};
constexpr int kScanStepCount = 5;
constexpr int kScanLastRateStep = 3;   // 19.2K: the slowest rate scanned
constexpr int kScanCurrentRateStep = 4;
extern const ScanBaudStep kScanBaudSteps[kScanStepCount];

constexpr int kMinNodeId = 1;
constexpr int kMaxNodeId = 127;
constexpr int kScanResponseTimeoutMs = 50;  // a drive answers well within this

// One drive that answered a probe.
struct ScanResult {
    int32_t NodeId = 0;
    int32_t BaudStep = kScanCurrentRateStep;
    char SystemCode[32] = {};
    uint8_t Found = 0;
    uint8_t Configurable = 0;  // 0 for TQR drives, whose bus settings are not changed here
};

// "Id: 005 : VJ-4X ..." as the scan list shows it.
std::string ScanListLine(const ScanResult& r);
// "Searching for node: 5 at 57.6K".
std::string ScanProgressText(int node, int step);
// "115.2K" style name of a drive bit-rate code (0..3); "current rate" for step 4.
std::string BaudStepName(int step);
// CommSettings baud index for a drive bit-rate code 0..3, -1 for any other code.
int BaudIndexForCode(int code);

// Closes the port, sets the settings' baud index and reopens the port. While the link
// is offline and the port was not open, only the index changes. 0 = success.
int ChangeBitRate(ModbusEngine& engine, CommSettings& settings, int baudIndex);

struct ScanOptions {
    int firstNode = kMinNodeId;
    int lastNode = kMaxNodeId;  // below firstNode: the first node is probed once
    bool stopAtFirst = true;
    bool currentRateOnly = true;
};

class BusScan {
public:
    BusScan(ModbusEngine& engine, CommSettings& settings) : engine_(engine), settings_(settings) {}

    // Called before every probe (the progress text), after a drive answered, and after
    // every probe with the number of probes made and the progress maximum. A window
    // processes its pending events in `probed`, which is where Abort() gets called.
    std::function<void(int node, int step)> probing;
    std::function<void(const ScanResult&)> found;
    std::function<void(int done, int total)> probed;

    // Runs one scan. True when at least one drive answered. The results of the last
    // scan stay readable until the next one starts.
    bool Run(const ScanOptions& options);
    void Abort() { scanning_ = false; }

    bool Scanning() const { return scanning_; }
    bool Aborted() const { return aborted_; }
    const std::vector<ScanResult>& Results() const { return results_; }
    std::vector<ScanResult>& Results() { return results_; }
    // Probe count of a full scan with these options (the progress maximum).
    static int ProgressMaximum(const ScanOptions& options);

private:
    bool Probe(int node, int step);

    ModbusEngine& engine_;
    CommSettings& settings_;
    std::vector<ScanResult> results_;
    bool scanning_ = false;
    bool aborted_ = false;
};
