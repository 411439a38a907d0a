#pragma once
// The final customization of a drive system, the last step at the factory: firmware of
// the customization code, boot loader check, telemetry reset and default parameters, the
// application of the code's setup folder, DIP switches, node number and bit rate, the
// certification record every station appends to the shared certification file, and the
// lot the system is counted in.
//
// One run is RunFinalCustomization: it asks its questions, shows its messages and
// phases, and waits, all through the host's callbacks, so the diagnostics window and
// `tqrctl customize` run the very same procedure. The session holds what lives longer
// than a run: the lot in progress and the texts of the last record.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "factory/Customization.h"
#include "factory/FactorySettings.h"
#include "factory/Lots.h"
#include "model/UserMessage.h"

// Error numbers of a run (0 = successful), as its certification record gives them.
namespace customization_error {
constexpr int kProductId = 1;
constexpr int kFirmwareFile = 3;
constexpr int kFlash = 4;
constexpr int kTelemetry = 6;
constexpr int kRestoreDefaults = 7;
constexpr int kFirmwareRead = 8;
constexpr int kAtomicLoad = 9;
constexpr int kAtomicDownload = 10;
constexpr int kConfiguration = 11;  // no atomic application, or the configuration not sent
constexpr int kCommandsStructure = 12;
constexpr int kWorkingCycle = 13;
constexpr int kStore = 14;
constexpr int kStoreDefaults = 15;
constexpr int kSecondTelemetry = 16;
constexpr int kSetupNotFound = 17;
constexpr int kBootVersion = 18;
constexpr int kNodeOrBitRate = 19;
// The drive's firmware text does not name the code after flashing.
constexpr int kFirmwareMismatch = 20;
// The DIP switches differ from the setup's Dips.txt, or could not be read.
constexpr int kDipSwitches = 21;
// The operator stopped the run (its record says so).
constexpr int kCancelled = 22;
}  // namespace customization_error

constexpr const char* kCustomizationSuccess = "Customization Procedure completed successfully!";
constexpr const char* kCertificationFileFailure =
    "Cannot update Certification File! Unable to add certification results!";

// What lives as long as the program: the lot and the texts of the last run.
struct CustomizationSession {
    FactoryLocations locations;
    LotFiles lotFiles;
    LotState lot;
    std::vector<std::string> lotPreview;  // the lot certificate, one entry per line
    // A completed lot whose delivery file or certificate is still missing: it is
    // finished before the next lot starts.
    bool lotPending = false;
    // The lot name this session reserved in the lots folder while no system of it has
    // been counted yet: released (its empty delivery file deleted) when the lot is
    // given up.
    std::string reservedLot;
    CustomizationTexts texts;
    int codeNumber = 0;  // of the last accepted code (the record's board serial line)
    int error = 0;       // of the last run
    std::string operatorName;  // as the records give it: typed name and login
    std::string toolVersion;
    std::string hostName, hostAddress;
};

// What a run needs from its caller.
struct CustomizationHost {
    std::function<uint8_t()> node;  // the drive to customize
    // A prompt with one text field; nothing when cancelled.
    std::function<std::optional<std::string>(const std::string& title, const std::string& prompt,
                                             const std::string& initial)>
        ask;
    // A "System Message" box.
    std::function<void(const std::string& text, MessageIcon icon)> message;
    std::function<void(const std::string& text)> phase;
    // The file being loaded and its checksum ("----" for other files than firmware).
    std::function<void(const std::string& name, const std::string& checksum)> fileShown;
    std::function<void(const std::vector<std::string>& lines)> info;  // the setup's Info.txt
    // Flash and atomic download progress, and the operator's Cancel: a false return
    // stops the run at the next step where the drive is left in a known state (before
    // the flash erase, between the steps after it; never while the flash is written).
    OperationProgress progress;
    // False while the run cannot be stopped (the flash is being written), true again after.
    std::function<void(bool allowed)> cancelAllowed;
    // The setup folder's files the run used, as the folder names them.
    std::function<void(const std::vector<std::string>& files)> setupFilesApplied;
    std::function<void(bool busy)> busy;            // the drive is being reprogrammed
    std::function<void(bool running)> pollTimer;    // the main window's poll
    std::function<void()> closeDriveWindows;        // windows that talk to the drive
    std::function<void()> refreshAlarms;
    std::function<void(const CustomizationSession&)> lotChanged;
    // Shows the completed lot's certificate until it is printed; false when it was not.
    std::function<bool(const std::vector<std::string>& certificate)> printLot;
    std::function<void(int ms)> wait;  // LinkWaitMs unless given
    std::function<LocalDate()> today;  // Today unless given
};

struct CustomizationRun {
    bool reachedDrive = false;  // the run got past its questions
    bool recordWritten = false;
    bool certified = false;  // successful, with its record written
    bool counted = false;    // counted in the lot
    bool lotCompleted = false;
    bool cancelled = false;  // the operator stopped it: not certified, not counted
    int error = 0;
    std::vector<std::string> setupFilesApplied;
};

CustomizationRun RunFinalCustomization(CustomizationSession& session, const CustomizationHost& host);

// A lot kept on this station from an earlier run of the program: an unfinished lot
// goes on; a completed one is delivered and printed now. Shows the messages of both.
LotLoadStatus ResumeLot(CustomizationSession& session, const CustomizationHost& host);

// Delivers and prints the completed lot, then forgets it. False (the lot stays
// pending, its files stay on disk) when the delivery file could not be written or the
// certificate was not printed.
bool FinishLot(CustomizationSession& session, const CustomizationHost& host);

// A lot reserved by this session in which no system was counted is given up: its
// delivery file is deleted while it is still empty (only the one this station
// created) and the lot is forgotten. True when a reservation was released.
bool ReleaseUnusedLot(CustomizationSession& session);

// The lot's certificate header: five lines.
std::vector<std::string> LotHeader(const std::string& lotName, int systems, const std::string& date,
                                   const std::string& operatorName);

// 6873 to the command register, then the error buffer's clear guard. 0 = success.
[[nodiscard]] int ResetTelemetry(uint8_t node);
// Writes the selected objects of the cache and stores them. 0 = all written.
[[nodiscard]] int SendSelectedObjects(uint8_t node);
