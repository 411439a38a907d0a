#pragma once
// Programming a firmware image into the drive's flash over the link.
//
// The sequence: presence read of the control register, erase order, erase result, block
// length 32, start address 0, then per block of 32 words the buffer write and the
// program order, the length rewritten before the last block, and the final order. The
// drive then starts the new firmware; the run waits for it and compares its firmware
// checksum (0x4098) with the image's checksum word. Only a match is a success.
//
// Orders (erase, program, final) go out as single tries: the drive may have executed an
// order whose reply was lost, and programming a block again would shift every later
// block. A lost or doubtful reply to an order ends the run; the drive then stays in its
// boot loader and a new run starts again from the erase. Buffer, length and address
// writes keep the engine's retries (writing them twice does no harm).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/OperationProgress.h"
#include "firmware/FirmwareImage.h"

enum class FlashResult {
    Done = 0,               // programmed, and the drive reports the image's checksum
    EraseNotConfirmed = 1,  // the erase result was not "done": no block was sent
    LinkFailure = 2,        // an exchange failed (or was doubtful)
    NotVerified = 3,        // every block went out, but the drive's checksum is not the image's
    Cancelled = 4,          // stopped before the erase: the drive was not touched
};

// Status texts of the run (the firmware window shows them, the progress callback gets them).
constexpr const char* kFlashConnecting = "Connecting to DRIVE";
constexpr const char* kFlashClearing = "Clearing FLASH";
constexpr const char* kFlashProgramming = "Programming FLASH";
constexpr const char* kFlashVerifying = "Verifying FIRMWARE";

constexpr int kFlashProgressUnits = 100;  // the gauge's range

struct FlashTiming {
    int offlineBlockWaitMs = 50;    // offline: each block takes visible time
    int restartWaitMs = 1000;       // after the final order, before asking the drive again
    int comeBackMs = 15000;         // how long to keep asking for the checksum
    int comeBackRetryMs = 500;      // between those requests
    std::function<void(int ms)> wait;  // default: LinkWaitMs
};

struct FlashRun {
    FlashResult result = FlashResult::LinkFailure;
    OperationEnd end = OperationEnd::Completed;
    std::string detail;            // why it failed (empty on success)
    bool flashTouched = false;     // the erase order went out: the old firmware may be gone
    int blocksProgrammed = 0;      // program orders the drive confirmed
    int requests = 0;              // exchanges of the flash sequence (1799 for a full run)
    std::optional<uint16_t> driveChecksum;  // read back after the run
    bool cancelRefused = false;    // a cancel came after the erase and was not honoured
    bool Ok() const { return result == FlashResult::Done; }
};

// Progress: Step(units done of 100, status text). A false return before the erase order
// cancels the run; once the erase went out the run cannot be stopped safely and goes on.
// Holds the link for its whole length. Offline every exchange succeeds (no erase check,
// no verification) and each block waits offlineBlockWaitMs.
FlashRun ProgramFlash(uint8_t node, const FirmwareImage& image, const OperationProgress& progress = {},
                      const FlashTiming& timing = {});

// The text to show for a run that failed: the window's message, then the detail.
std::string FlashFailureText(const FlashRun& run);
constexpr const char* kFlashSuccessMessage = "Firmware downloaded succesfully!";
constexpr const char* kFlashErrorMessage = "Error downloading firmware!";

// Before a run: is the drive there, does it run application firmware, and does the
// image's file name suit its firmware version text. Read from the drive at `node`:
// the status (0x4000, kept as DriveStatus) and, with application firmware, the version
// text (0x4088). A drive in its boot loader, or whose text cannot be read, is programmed
// without the name check.
constexpr const char* kFlashNoConnectionMessage = "Unable to establish a connection with the drive!";
constexpr const char* kFlashWrongTargetQuestion =
    "The new firmware has not been designed for the target drive!\n\r"
    "Continuing could lead to an unusable drive. Continue anyway?";
struct FlashTarget {
    bool reached = false;       // the status could be read
    bool bootLoader = false;    // status bit 10: no application firmware
    std::optional<std::string> firmwareText;
    bool nameChecked = false;   // the name check was made
    bool nameSuits = true;      // (true when it was not made)
};
FlashTarget CheckFlashTarget(uint8_t node, const std::string& imagePath);
