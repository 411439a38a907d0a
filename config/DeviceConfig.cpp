/*
 * Reads and writes a drive's node number, bit-rate code and working cycle through the Modbus
 * engine, then resets the drive and looks for it at its new address. ReadDeviceSettings collects
 * what the dialog shows and derives the working-cycle base from the firmware text.
 * StoreDeviceSettings checks the request, writes each register in turn with pauses, and ends with
 * the store command. ResetAndVerify runs after a store: it switches the tool to the new bit rate
 * for the search and back again afterwards.
 */
#include "config/DeviceConfig.h"

#include <cstdio>
#include <cstring>

#include "comm/CommSettings.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "config/BusScan.h"
#include "drive/Registers.h"

const char* const kBaudCodeNames[kBaudCodeCount] = {"115.2K", "57.6K", "38.4K", "19.2K"};

namespace {

constexpr std::size_t kCustomizationOffset = 7;  // two characters

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads up to two hex characters at offsets 7 and 8. "13" gives 0x13 << 4 = 0x130. "1x" stops
// after the 1 and gives 0x10. Text of 7 characters or fewer gives 0.
int WorkingCycleBase(const char* text, std::size_t length) {
    int value = 0;
    for (std::size_t i = kCustomizationOffset; i < kCustomizationOffset + 2 && i < length; ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) break;
        value = value * 16 + d;
    }
    return value << 4;
}

std::array<std::string, 4> WorkingCycleItems(int base) {
    // On the indexing firmware only the second cycle does anything.
    static const char* const indexingSuffix[4] = {" : No Cycle", " : Indexing", " : No Cycle", " : No Cycle"};
    std::array<std::string, 4> items;
    for (int i = 0; i < 4; ++i) {
        char buf[32];
        // Base 0x20 gives "#020".."#023". Only that base gets the suffixes.
        std::snprintf(buf, sizeof buf, "#%03X", unsigned(base + i));
        items[std::size_t(i)] = buf;
        if (base == 0x20) items[std::size_t(i)] += indexingSuffix[i];
    }
    return items;
}

// Only the first three characters are compared. Any other prefix, including an empty code, counts
// as configurable.
bool IsConfigurableSystemCode(const char* systemCode) { return std::strncmp(systemCode, "TQR", 3) != 0; }

DeviceSettings ReadDeviceSettings(ModbusEngine& engine, uint8_t node) {
    DeviceSettings s;
    const LinkState& link = engine.Link();
    // Only the low byte of the value read is kept as the node number.
    if (engine.ReadObject(node, drive::kRegNodeNumber, 1) == 0) s.nodeId = int(link.lastValue & 0xFF);
    else s.failures.push_back(devmsg::kCannotGetNode);
    if (engine.ReadObject(node, drive::kRegBitRateCode, 1) == 0) s.baudCode = int(link.lastValue & 0xFFFF);
    else s.failures.push_back(devmsg::kCannotGetBaud);
    // A failed working-cycle read returns at once, leaving firmwareText empty and cycleBase 0.
    if (engine.ReadObject(node, drive::kRegWorkingCycle, 1) != 0) {
        s.failures.push_back(devmsg::kCannotGetCycle);
        return s;
    }
    s.workingCycle = int(link.lastValue & 0xFFFF);
    if (engine.ReadObject(node, drive::kRegFirmwareText, drive::kFirmwareTextRegisters) != 0) {
        s.failures.push_back(devmsg::kCannotGetFirmware);
        return s;
    }
    const char* text = reinterpret_cast<const char*>(link.dataArea.data());
    // The text is cut at its first zero byte or at 2 bytes per register, whichever comes first.
    s.firmwareText.assign(text, strnlen(text, 2 * drive::kFirmwareTextRegisters));
    s.cycleBase = WorkingCycleBase(s.firmwareText.c_str(), s.firmwareText.size());
    return s;
}

// The guard constant fills the high byte and the id fills the low byte, so an id above 255 keeps
// only its low 8 bits.
uint16_t GuardedNodeValue(int nodeId) { return uint16_t(drive::kNodeNumberWriteGuard << 8 | (nodeId & 0xFF)); }
uint16_t GuardedBaudValue(int baudCode) { return uint16_t(drive::kBitRateWriteGuard << 8 | (baudCode & 0xFF)); }

std::string StoreDeviceSettings(ModbusEngine& engine, uint8_t node, const DeviceStoreRequest& r,
                                const DeviceStoreTiming& timing) {
    // The 115.2K refusal is checked first, so it wins over the range checks below.
    if (!r.keepBitRate && r.baudCode == kUnsupportedBaudCode) return devmsg::kBaudNotSupported;
    // Values the drive would take as garbage are never written.
    if (r.nodeId < kMinNodeId || r.nodeId > kMaxNodeId) return devmsg::kCannotStoreNode;
    // With keepBitRate the code is not checked, because the bit-rate register is left alone.
    if (!r.keepBitRate && (r.baudCode < 0 || r.baudCode >= kBaudCodeCount)) return devmsg::kCannotStoreBaud;

    const uint32_t nodeValue = GuardedNodeValue(r.nodeId);
    // All writes go to the old node, since the drive takes its new node only after a reset.
    if (engine.WriteObject(node, drive::kRegNodeNumber, 1, &nodeValue) != 0) return devmsg::kCannotStoreNode;
    LinkWaitMs(timing.afterNodeMs);
    if (!r.keepBitRate) {
        const uint32_t baudValue = GuardedBaudValue(r.baudCode);
        if (engine.WriteObject(node, drive::kRegBitRateCode, 1, &baudValue) != 0) return devmsg::kCannotStoreBaud;
        LinkWaitMs(timing.afterBaudMs);
    }
    // The working-cycle register takes the low 16 bits only.
    const uint32_t cycle = uint32_t(r.cycleValue) & 0xFFFF;
    if (engine.WriteObject(node, drive::kRegWorkingCycle, 1, &cycle) != 0) return devmsg::kCannotStoreCycle;
    LinkWaitMs(timing.afterCycleMs);
    // A nonzero result from StoreParameters is reported as a failed store.
    if (engine.StoreParameters(node)) return devmsg::kCannotStoreParameters;
    return {};
}

std::string ResetVerifyResult::Message() const {
    const std::string where = "node " + std::to_string(nodeId) + " at " +
                              (keptBitRate ? std::string("its unchanged bit rate") : BaudStepName(baudCode) + " bit/s");
    if (answered) return "The drive answers at " + where + ".";
    return "The drive does not answer at " + where +
           "!\nAfter a reset it should answer there: check its power and wiring, then scan again.";
}

ResetVerifyResult ResetAndVerify(ModbusEngine& engine, CommSettings& settings, uint8_t oldNode,
                                 const DeviceStoreRequest& stored, int timeoutMs) {
    ResetVerifyResult result;
    result.nodeId = stored.nodeId;
    result.baudCode = stored.baudCode;
    result.keptBitRate = stored.keepBitRate;
    // A code outside 0..3 gives -1, and then the result comes back with answered false and no
    // reset is sent.
    const int newIndex = stored.keepBitRate ? settings.baudIndex : BaudIndexForCode(stored.baudCode);
    if (newIndex < 0) return result;

    // The drive may restart before it answers the reset; its reply is not needed.
    const uint32_t reset = drive::kCmdResetDrive;
    static_cast<void>(engine.WriteObject(oldNode, drive::kRegCommand, 1, &reset));

    LinkState& link = engine.Link();
    const int32_t savedTimeout = link.responseTimeoutMs;
    const uint8_t savedSingleTry = link.singleTry;
    const int savedIndex = settings.baudIndex;
    // When the index does not change, both port reopens are skipped.
    const bool changeRate = newIndex != savedIndex;
    if (changeRate) ChangeBitRate(engine, settings, newIndex);
    // Short single probes, so the restart is seen soon after it completes.
    link.responseTimeoutMs = 100;
    link.singleTry = 1;
    // The deadline is in microseconds. The do-while makes at least one probe even when timeoutMs
    // is 0.
    const int64_t deadline = clk::NowUs() + int64_t(timeoutMs) * 1000;
    do {
        if (engine.ReadObject(uint8_t(stored.nodeId), drive::kRegSystemCode, drive::kSystemCodeRegisters) == 0) {
            const char* text = reinterpret_cast<const char*>(link.dataArea.data());
            // Keeps at most 16 characters of the reply, fewer when a zero byte comes first.
            result.systemCode.assign(text, strnlen(text, 16));
            result.answered = true;
            break;
        }
    } while (clk::NowUs() < deadline);
    // The link settings are put back before the rate, which leaves the link as it was on entry.
    link.responseTimeoutMs = savedTimeout;
    link.singleTry = savedSingleTry;
    if (changeRate) ChangeBitRate(engine, settings, savedIndex);
    return result;
}
