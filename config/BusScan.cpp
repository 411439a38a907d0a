/*
 * Probes a range of node numbers for their system-code text, either at the bit rate already set or
 * at each of four bit rates from fastest to slowest, and collects every drive that answers. Run
 * owns the loop: it reports each probe through the probing, found and probed callbacks, lets Probe
 * read and record one node, and stops on the first find, the end of the range, a full result list,
 * or Abort clearing the scanning flag from inside a callback. A scope guard saves the link's
 * time-out, retry flag and the settings' baud index and puts them back however the loop ends.
 */
#include "config/BusScan.h"

#include <cstdio>
#include <cstring>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "comm/NetworkPort.h"
#include "config/DeviceConfig.h"
#include "drive/Registers.h"

// Indexed by step number. Steps 0..3 match the drive's bit-rate codes, so BaudIndexForCode reads
// baudIndex here. Step 4 has an empty label, so progress text at the current rate gets no suffix.
const ScanBaudStep kScanBaudSteps[kScanStepCount] = {
    {" at 115.2k", 115200, 4},
    {" at 57.6K", 57600, 3},
    {" at 38.4K", 38400, 2},
    {" at 19.2K", 19200, 1},
    {"", 0, -1},
};

namespace {

// Puts the link's time-out, retry flag and the settings' bit rate back on every way
// out of a scan.
class ScanLinkGuard {
public:
    // The saved values are read before the two writes below, so the destructor puts back what was
    // set before the scan, not the scan values.
    ScanLinkGuard(ModbusEngine& engine, CommSettings& settings, bool changesRate)
        : engine_(engine),
          settings_(settings),
          timeoutMs_(engine.Link().responseTimeoutMs),
          singleTry_(engine.Link().singleTry),
          baudIndex_(settings.baudIndex),
          changesRate_(changesRate) {
        engine.Link().responseTimeoutMs = kScanResponseTimeoutMs;
        engine.Link().singleTry = 1;
    }
    ~ScanLinkGuard() {
        engine_.Link().responseTimeoutMs = timeoutMs_;
        engine_.Link().singleTry = singleTry_;
        // Only an all-rates scan moved the bit rate, so only then is the port reopened at the baud
        // index saved on entry, whether the loop ended normally, by break or by abort.
        if (changesRate_) ChangeBitRate(engine_, settings_, baudIndex_);
    }
    // A copy would run the restore a second time from its own destructor, so copying is deleted.
    ScanLinkGuard(const ScanLinkGuard&) = delete;
    ScanLinkGuard& operator=(const ScanLinkGuard&) = delete;

private:
    ModbusEngine& engine_;
    CommSettings& settings_;
    int32_t timeoutMs_;
    uint8_t singleTry_;
    int32_t baudIndex_;
    bool changesRate_;
};

}  // namespace

std::string ScanListLine(const ScanResult& r) {
    char buf[64];
    // %.31s stops at 31 characters even without a terminator; %03d pads node 5 to "005".
    std::snprintf(buf, sizeof buf, "Id: %03d : %.31s", r.NodeId, r.SystemCode);
    return buf;
}

std::string ScanProgressText(int node, int step) {
    std::string text = "Searching for node: " + std::to_string(node);
    // Steps outside 0..4 add no suffix instead of reading past the table.
    if (step >= 0 && step < kScanStepCount) text += kScanBaudSteps[step].label;
    return text;
}

std::string BaudStepName(int step) {
    static const char* const names[kScanStepCount] = {"115.2K", "57.6K", "38.4K", "19.2K", "current rate"};
    return step >= 0 && step < kScanStepCount ? names[step] : "?";
}

int BaudIndexForCode(int code) {
    // Codes above 3, including the current-rate step 4, give -1, as do negative codes.
    return code >= 0 && code <= kScanLastRateStep ? kScanBaudSteps[code].baudIndex : -1;
}

int ChangeBitRate(ModbusEngine& engine, CommSettings& settings, int baudIndex) {
    // Taken before ClosePort so the choice below reflects the port as the caller left it.
    const bool wasOpen = engine.Link().portOpen != 0;
    engine.ClosePort();
    settings.baudIndex = baudIndex;
    // Offline with a closed port: only the index is stored and 0 is returned. Otherwise OpenPort's
    // result is returned.
    if (engine.Link().offline && !wasOpen) return 0;
    return engine.OpenPort(settings);
}

int BusScan::ProgressMaximum(const ScanOptions& o) {
    // Example: nodes 1..127 give 127 probes per pass, and 4 passes give 508 for an all-rates scan.
    // A reversed range counts one probe per pass, because Run probes firstNode once per rate.
    const int pass = o.lastNode >= o.firstNode ? o.lastNode - o.firstNode + 1 : 1;
    return o.currentRateOnly ? pass : pass * (kScanLastRateStep + 1);
}

bool BusScan::Probe(int node, int step) {
    // A failed or timed-out read means no drive at this node and rate, and nothing is recorded.
    if (engine_.ReadObject(uint8_t(node), drive::kRegSystemCode, drive::kSystemCodeRegisters) != 0) return false;
    ScanResult r;
    r.NodeId = node;
    r.BaudStep = step;
    const char* text = reinterpret_cast<const char*>(engine_.Link().dataArea.data());
    // At most 31 bytes are copied into the zero-initialized array, so SystemCode always keeps a
    // terminator.
    std::memcpy(r.SystemCode, text, strnlen(text, sizeof r.SystemCode - 1));
    r.Found = 1;
    r.Configurable = IsConfigurableSystemCode(r.SystemCode) ? 1 : 0;
    results_.push_back(r);
    if (found) found(results_.back());
    return true;
}

bool BusScan::Run(const ScanOptions& requested) {
    // Behind a network the serial side's bit rate is the device server's or gateway's own
    // setting, which the tool cannot change: only the current rate is scanned.
    ScanOptions options = requested;
    if (IsNetworkPort(settings_.DevicePath())) options.currentRateOnly = true;
    results_.clear();
    // Matches the kMaxNodeId result cap checked at the end of the loop.
    results_.reserve(kMaxNodeId);
    scanning_ = true;
    aborted_ = false;
    const int total = ProgressMaximum(options);
    int done = 0;
    bool anyFound = false;
    {
        // Scoped so the guard restores the link before scanning_ is cleared and Run returns.
        ScanLinkGuard guard(engine_, settings_, !options.currentRateOnly);
        int step = kScanCurrentRateStep;
        if (!options.currentRateOnly) {
            step = 0;
            // An all-rates scan starts at step 0, the fastest rate, and works down.
            ChangeBitRate(engine_, settings_, kScanBaudSteps[step].baudIndex);
        }
        int node = options.firstNode;
        for (;;) {
            if (probing) probing(node, step);
            if (Probe(node, step)) {
                anyFound = true;
                // With stopAtFirst the loop ends here, so this probe is neither counted in done
                // nor reported to probed.
                if (options.stopAtFirst) break;
            }
            ++done;
            if (probed) probed(done, total);
            ++node;
            if (node > options.lastNode) {
                // A pass that found any drive ends the scan instead of trying slower rates. After
                // step 3 the scan ends. Otherwise the rate moves to the next step and the node
                // restarts at firstNode.
                if (options.currentRateOnly || anyFound) break;
                if (++step > kScanLastRateStep) break;
                ChangeBitRate(engine_, settings_, kScanBaudSteps[step].baudIndex);
                node = options.firstNode;
            }
            // The abort button is seen while `probed` lets the window process events.
            if (!scanning_) {
                aborted_ = true;
                break;
            }
            if (results_.size() >= std::size_t(kMaxNodeId)) break;
        }
    }
    scanning_ = false;
    return anyFound;
}
