/*
 * Sends the drive's store and restore command words, and decides from the firmware's customization
 * number which questions to ask first. RestoreDefaults and StoreInNvram each read the firmware
 * version, go through the ask callback, and end in RunRestore or RunStore. Those write one word
 * and turn the write result into a DriveCommandOutcome that carries the message to show.
 */
#include "config/DefaultsRestore.h"

#include "comm/Modbus.h"
#include "config/ObjectsConfig.h"
#include "drive/Registers.h"
#include "model/Connection.h"

namespace {

int WriteWord(uint8_t node, uint16_t reg, uint32_t word) { return WriteObject(node, reg, 2, &word); }

DriveCommandOutcome Outcome(DriveCommandOutcome::Status status, const char* message) {
    // A null message becomes empty text, which is how Cancelled outcomes carry no message.
    return {status, message ? message : ""};
}

}  // namespace

// Custom writes the other command word to the same register. Factory and Default send the same
// word and differ only in their messages.
CommandWordAction RestoreAction(RestoreKind kind) {
    switch (kind) {
        case RestoreKind::Custom:
            return {drive::kRegRestoreCommand, drive::kWordAtor, "Drive custom default parameters restored succesfully!",
                    "Unable to restore custom default parameters!"};
        case RestoreKind::Factory:
            return {drive::kRegRestoreCommand, drive::kWordLoad,
                    "Drive factory default parameters restored succesfully!",
                    "Unable to restore factory default parameters!"};
        // Default leaves the switch for the return below, which also covers any value outside the
        // enum.
        case RestoreKind::Default: break;
    }
    return {drive::kRegRestoreCommand, drive::kWordLoad, "Drive default parameters restored succesfully!",
            "Unable to restore default parameters!"};
}

bool HasCustomDefaults(int customizationNumber) { return customizationNumber == kCustomDefaultsFirmware; }

DriveCommandOutcome RunRestore(uint8_t node, RestoreKind kind) {
    const CommandWordAction a = RestoreAction(kind);
    if (WriteWord(node, a.reg, a.word) != 0) return Outcome(DriveCommandOutcome::Failed, a.failure);
    return Outcome(DriveCommandOutcome::Succeeded, a.success);
}

DriveCommandOutcome RestoreDefaults(uint8_t node, const AskFunction& ask) {
    // HasCustomDefaults below reads FirmwareVersion, so a failed read stops here before any
    // question is asked.
    if (ReadDriveFirmware(node) != 0) return Outcome(DriveCommandOutcome::NoConnection, kNoConnectionMessage);
    RestoreKind kind = RestoreKind::Default;
    // On custom-defaults firmware the two questions replace the confirmation. Yes to the first
    // picks Custom. No and then Yes picks Factory. No to both cancels with nothing written.
    if (HasCustomDefaults(FirmwareVersion.customizationNumber)) {
        if (ask(kRestoreCustomQuestion)) {
            kind = RestoreKind::Custom;
        } else if (ask(kRestoreFactoryQuestion)) {
            kind = RestoreKind::Factory;
        } else {
            return Outcome(DriveCommandOutcome::Cancelled, nullptr);
        }
    } else if (!ask(kRestoreConfirmQuestion)) {
        return Outcome(DriveCommandOutcome::Cancelled, nullptr);
    }
    return RunRestore(node, kind);
}

DriveCommandOutcome RunStore(uint8_t node) {
    if (WriteWord(node, drive::kRegStoreCommand, drive::kWordSave) != 0)
        return Outcome(DriveCommandOutcome::Failed, kStoreFailedMessage);
    return Outcome(DriveCommandOutcome::Succeeded, kStoreSuccessMessage);
}

DriveCommandOutcome StoreInNvram(uint8_t node, const AskFunction& ask, const WaitFunction& wait) {
    if (ReadDriveFirmware(node) != 0) return Outcome(DriveCommandOutcome::NoConnection, kNoConnectionMessage);
    // A No to the custom-defaults question only skips that write. The store itself still waits for
    // the second question.
    if (HasCustomDefaults(FirmwareVersion.customizationNumber)) {
        if (ask(kStoreCustomQuestion)) {
            if (WriteWord(node, drive::kRegStoreCommand, drive::kWordAtor) != 0)
                return Outcome(DriveCommandOutcome::Failed, kStoreFailedMessage);
            // An empty wait function means no pause before the save.
            if (wait) wait(kCustomDefaultsSettleMs);
        }
        if (!ask(kStoreNvramQuestion)) return Outcome(DriveCommandOutcome::Cancelled, nullptr);
    }
    // Plain firmware stores without asking anything.
    return RunStore(node);
}
