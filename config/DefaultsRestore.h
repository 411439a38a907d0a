#pragma once
// Storing the drive's parameters in non-volatile memory and restoring its defaults:
// command words written to the drive's command registers. Firmware with custom
// defaults (customization 13) also keeps a second, customer-made set of defaults.
#include <cstdint>
#include <functional>
#include <string>

constexpr int kCustomDefaultsFirmware = 13;

enum class RestoreKind {
    Default,  // plain firmware: "load"
    Custom,   // custom-defaults firmware: "ATOR"
    Factory,  // custom-defaults firmware: "load"
};

struct CommandWordAction {
    uint16_t reg;
    uint32_t word;
    const char* success;  // information box
    const char* failure;  // error box
};
CommandWordAction RestoreAction(RestoreKind kind);

// Questions (Yes/No, warning icon). The confirmation guards the plain-firmware restore,
// which the drive cannot undo; on custom-defaults firmware the two questions below are
// the confirmation.
constexpr const char* kRestoreConfirmQuestion =
    "Restore the drive's default parameters?\n\rThe drive's current parameters will be overwritten.";
constexpr const char* kRestoreCustomQuestion = "Restore custom defaults?";
constexpr const char* kRestoreFactoryQuestion = "Restore factory defaults?";
constexpr const char* kStoreCustomQuestion = "Store parameters as custom defaults?";
constexpr const char* kStoreNvramQuestion = "Store parameters in non volatile RAM?";
constexpr const char* kStoreFailedMessage = "Unable to store parameters in non volatile RAM!";
constexpr const char* kStoreSuccessMessage = "Drive Parameters stored in non volatile RAM!";
constexpr int kCustomDefaultsSettleMs = 500;  // the drive copies its parameters after "ATOR"

struct DriveCommandOutcome {
    enum Status {
        NoConnection,  // the firmware version could not be read: kNoConnectionMessage
        Cancelled,     // a question was answered No; nothing more was sent
        Succeeded,     // show `message` with the information icon
        Failed,        // show `message` with the error icon
    } status = Cancelled;
    std::string message;
};

using AskFunction = std::function<bool(const std::string& question)>;
using WaitFunction = std::function<void(int ms)>;

// Which restore a firmware offers: Default alone, or Custom and Factory.
bool HasCustomDefaults(int customizationNumber);

// The window's "Restore Defaults": reads the firmware version, asks which defaults on
// custom-defaults firmware (or for confirmation on the others) and writes the word.
DriveCommandOutcome RestoreDefaults(uint8_t node, const AskFunction& ask);
// Writes the restore word of `kind` (the firmware is not checked).
DriveCommandOutcome RunRestore(uint8_t node, RestoreKind kind);

// The window's "Store in NVRAM": reads the firmware version; on custom-defaults firmware
// offers to store the parameters as custom defaults first and asks before the store.
DriveCommandOutcome StoreInNvram(uint8_t node, const AskFunction& ask, const WaitFunction& wait);
// Writes "save" alone.
DriveCommandOutcome RunStore(uint8_t node);
