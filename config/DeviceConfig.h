#pragma once
// A VJ / LN4C drive's bus settings: node number, bit rate and working cycle. Reading
// them, storing new ones (behind the drive's write-guard bytes) and, after a reset,
// checking that the drive answers at its new node and bit rate.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct CommSettings;
class ModbusEngine;

// Texts of the configuration dialog (also used by tqrctl).
namespace devmsg {
constexpr const char* kCannotGetNode = "Unable to get Node Id!";
constexpr const char* kCannotGetBaud = "Unable to get Baud Rate!";
constexpr const char* kCannotGetCycle = "Unable to get Working Cycle!";
constexpr const char* kCannotGetFirmware = "Unable to get Firmware Version!";
constexpr const char* kBaudNotSupported = "Baud Rate 115.2K is not yet supported! Select a lower speed.";
constexpr const char* kStoreQuestion = "Are you sure to store new configuration?";
constexpr const char* kCannotStoreNode = "Unable to store new Node Id!";
constexpr const char* kCannotStoreBaud = "Unable to store new Baud Rate!";
constexpr const char* kCannotStoreCycle = "Unable to store new Working Cycle!";
constexpr const char* kCannotStoreParameters = "Unable to store parameters in non volatile RAM!";
constexpr const char* kStored = "New configuration stored succesfully!\nReset drive to makes it active.";
constexpr const char* kNotConfigurable = "Cannot configure the drive!\nNot an DALK VJ or LN4C Device!";
}  // namespace devmsg

// Only VJ and LN4C drives have their bus settings changed here; a TQR drive sets its
// node and bit rate by switches. The system code text (0x4080) tells which it is.
bool IsConfigurableSystemCode(const char* systemCode);

// Items of the bit-rate list; the position is the drive's bit-rate code.
constexpr int kBaudCodeCount = 4;
extern const char* const kBaudCodeNames[kBaudCodeCount];  // "115.2K", "57.6K", "38.4K", "19.2K"
constexpr int kUnsupportedBaudCode = 0;                  // 115.2K cannot be stored

// Working-cycle base of a firmware: its customization-number characters (text offsets
// 7-8) read as hexadecimal, shifted left by 4 ("02" gives 0x20, "13" gives 0x130).
// Characters that are not hexadecimal digits end the number (none give base 0).
int WorkingCycleBase(const char* firmwareText, std::size_t length);
// The four items of the working-cycle list for a base ("#021 : Indexing", "#131").
std::array<std::string, 4> WorkingCycleItems(int base);

// What the dialog reads when it opens. A failed read leaves its field at -1.
struct DeviceSettings {
    int nodeId = -1;
    int baudCode = -1;
    int workingCycle = -1;
    std::string firmwareText;
    int cycleBase = 0;
    // The messages of the reads that failed, in order. The node and bit-rate failures
    // do not stop the later reads; a failed working-cycle read does.
    std::vector<std::string> failures;
    bool ok() const { return failures.empty(); }
};
DeviceSettings ReadDeviceSettings(ModbusEngine& engine, uint8_t node);

// The new settings to store. `cycleValue` is base + the chosen position.
struct DeviceStoreRequest {
    int nodeId = 1;
    int baudCode = 1;
    int cycleValue = 0;
    // The drive runs at a bit rate whose code is not in the list (a 9600 bit/s drive
    // found by a scan at the current rate): its bit-rate register is left as it is,
    // and the node and working cycle are still stored.
    bool keepBitRate = false;
};

// Waits between the store writes; the drive needs time after a node change.
struct DeviceStoreTiming {
    int afterNodeMs = 500;
    int afterBaudMs = 50;
    int afterCycleMs = 50;
};

// The guarded register values written for the node number and the bit rate.
uint16_t GuardedNodeValue(int nodeId);
uint16_t GuardedBaudValue(int baudCode);

// Writes node, bit rate, working cycle and the store command to the drive at `node`
// (its node before the change). Returns an empty text on success, else the message
// of the step that failed (later writes are not made). 115.2K is refused before any
// write, and a node outside 1..127 or an unknown bit-rate code is refused too (unless
// the request keeps the drive's bit rate).
std::string StoreDeviceSettings(ModbusEngine& engine, uint8_t node, const DeviceStoreRequest& request,
                                const DeviceStoreTiming& timing = {});

// After a store: resets the drive (it answers at its new node and bit rate only after
// a reset), then looks for it there until `timeoutMs` has passed. The bit rate is set
// back to the settings' baud index from before the call when it returns.
struct ResetVerifyResult {
    bool answered = false;
    int nodeId = 0;
    int baudCode = 0;
    bool keptBitRate = false;  // looked for at the tool's current rate
    std::string systemCode;
    std::string Message() const;  // what the technician is told
};
ResetVerifyResult ResetAndVerify(ModbusEngine& engine, CommSettings& settings, uint8_t oldNode,
                                 const DeviceStoreRequest& stored, int timeoutMs = 5000);
