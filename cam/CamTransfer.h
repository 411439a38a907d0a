#pragma once
// Talking to the CAM firmware: the firmware check, the table and settings transfer
// both ways, the CAM commands and the status poll. Every operation runs on the
// program's link to the given node and returns what happened; the editor and tqrctl
// show the messages.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "cam/CamData.h"
#include "common/OperationProgress.h"
#include "drive/CamRegisters.h"
#include "model/UserMessage.h"

// ---- firmware check ---------------------------------------------------------------------

constexpr const char* kCamNoConnectionMessage = "Unable to establish a connection with the drive!";
constexpr const char* kCamWrongFirmwareMessage =
    "The drive's firmware does not match the required one.\n\r"
    "Contact DALK to get the right firmware for Electronic CAM.";

enum class CamFirmwareCheck { Allowed, ReadFailed, WrongFirmware };
// Re-reads the firmware version text (and updates FirmwareVersion); allows only the
// CAM firmware. A customization number that does not parse fails the check.
CamFirmwareCheck CheckCamFirmware(uint8_t node);
// The message of a blocking check (error icon for ReadFailed, warning for WrongFirmware).
UserMessage CamFirmwareCheckMessage(CamFirmwareCheck check);

// ---- transfers ----------------------------------------------------------------------------

constexpr const char* kCamGetQuestion = "Replace current data with Drive data?";
constexpr const char* kCamSendQuestion = "Replace Drive data with current edited data?";
constexpr const char* kCamReadFailedMessage = "Unable to read cam data!";
constexpr const char* kCamWriteFailedMessage = "Unable to write cam data!";
constexpr const char* kCamCommandFailedMessage = "Unable to send command to drive!";
constexpr const char* kCamStoreFailedMessage = "Unable to store CAM data in non volatile RAM!";
constexpr const char* kCamReadOkMessage = "CAM data succesfully read from drive";
constexpr const char* kCamWriteOkMessage = "CAM data succesfully written to drive";
constexpr const char* kCamTableIncompleteNote =
    "\n\rThe drive's CAM table is now incomplete: send the CAM again before starting it.";
constexpr const char* kCamStartRefusedMessage =
    "The drive's CAM table is incomplete after an interrupted send. Send the CAM to the drive "
    "again before starting it.";

struct CamTransferResult {
    OperationEnd end = OperationEnd::Completed;
    bool ok = false;               // everything done (and stored, for a send)
    UserMessage message;           // what to show (success or failure)
    int tableEntriesWritten = 0;   // send: entries the drive accepted
    // send: the drive's table holds part of the new table (some entries, not all).
    bool tableIncomplete = false;
};

// Steps of a send (the STOP command, the table, 16 settings writes, the store) and of
// a get (the table, 16 settings reads), for progress.
constexpr int kCamSettingsExchanges = 16;
constexpr int kCamSendSteps = 1 + kCamTableSize + kCamSettingsExchanges + 1;
constexpr int kCamGetSteps = kCamTableSize + kCamSettingsExchanges;

// Reads the table and the settings. Transactional: `cam` and `drive` change only when
// every read succeeded (then the table is converted into cam.table). The points are
// never touched.
CamTransferResult GetCamFromDrive(uint8_t node, CamData& cam, CamDriveTable& drive,
                                  const OperationProgress& progress = {});

// Sends the 361 values (as shown in the editor), then the settings, then stores them.
// Converts first (sets cam.settings.tableScale and `drive`); a value that is not
// finite or does not fit the drive refuses the send before any traffic. The STOP
// command goes first, and a failing STOP ends the send: the table is never changed
// under a running CAM.
CamTransferResult SendCamToDrive(uint8_t node, const std::array<float, kCamTableSize>& values, CamData& cam,
                                 CamDriveTable& drive, const OperationProgress& progress = {});

// ---- commands ---------------------------------------------------------------------------

// Option (0x3203), argument (0x3205, 2 registers), code (0x3204), in this order,
// stopping at the first failing write. 0 = success.
[[nodiscard]] int SendCamCommand(uint8_t node, uint16_t option, uint16_t code, int32_t argument);
// The positioning argument from the typed field: the first ',' becomes '.', the value
// times 128 (as a 32-bit float) with its integer part toward zero. Nothing for a text
// that is not a number or a distance beyond the drive's range.
std::optional<int32_t> CamPositioningArgument(const std::string& text);

// ---- status poll ----------------------------------------------------------------------------

const char* CamStatusText(int32_t code);  // "<< UNKNOWN >>" for codes not in the table

struct CamStatusSample {
    uint16_t errorRegister = 0;
    uint16_t stepsPerRevolution = 0;
    int32_t position = 0;  // steps
    int32_t status = 0;
};
// Error_Register, Motor_SPR, Position_Actual_Value and the status code, in this order.
// Nothing when a read fails.
std::optional<CamStatusSample> ReadCamStatus(uint8_t node);
// "12.5" (one decimal) degrees of the motor position; "----" with 0 steps per revolution.
std::string CamMotorDegreesText(const CamStatusSample& sample);
