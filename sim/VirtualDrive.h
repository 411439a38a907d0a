#pragma once
// VirtualDrive: a drive as a Modbus RTU slave, pure logic without I/O. It holds the
// drive's registers (identity, status, every object of both dictionaries, message
// queue, command words, bus settings, commands structure) and answers request frames
// with reply frames. Features are handlers on register ranges (RegisterBank), so a
// new feature is one more handler, installed in the constructor.
//
// Exceptions: 01 for a function other than 3, 6 and 16; 03 for a bad count (read 0 or
// above 125, write 0 or above 123, byte count not twice the count) and for a value the
// drive refuses (a node or bit-rate write without its guard byte, an unknown command
// word, a bad error-buffer clear value); 02 for a register the drive does not hold;
// 04 when the drive cannot keep its non-volatile memory (state file not writable).
// Frames for other nodes get no answer; broadcast writes (node 0) are executed
// without answer.
//
// Thread-safe: every public member takes the drive's lock, so a test may read and
// change registers while a SimBus thread serves the drive.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/DriveIdentity.h"
#include "sim/DriveStateFile.h"
#include "sim/FaultPlan.h"
#include "sim/RegisterBank.h"

namespace sim {

namespace exception {
constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kIllegalAddress = 0x02;
constexpr uint8_t kIllegalValue = 0x03;
constexpr uint8_t kDeviceFailure = 0x04;
}  // namespace exception

// A write handler's refusal of a value it does not take.
inline uint8_t Refuse() { return exception::kIllegalValue; }

struct DriveSettings {
    uint8_t node = 1;              // factory node number (the state file's wins)
    uint32_t baud = 57600;         // factory bit rate: 115200, 57600, 38400, 19200 or 9600
    std::string firmware;          // firmware version text; empty: the "current" preset
    bool noAppFirmware = false;    // status bit 10: no application firmware
    bool calibrationMissing = false;  // status bit 13
    DriveIdentity identity;        // identity.firmwareText is replaced by `firmware`
    std::string statePath;         // non-volatile memory file; empty: kept in memory only
    uint32_t workingTime = 97521;  // seconds of working time at start
    uint16_t dipSwitches = 0x0081; // DIP switch register (bits 0-11)
    bool shortWorkingBlock = false;  // older drive: 10 registers of working parameters only
    std::vector<std::string> alarms;  // "NAME" raised at start, "NAME@SECONDS" later (AlarmNames)
    std::vector<Fault> faults;     // this drive's own faults (the command line's apply to all)
};

// The simulated axis: position in steps, velocity in Hz (signed).
struct AxisState {
    double position = 0;
    double velocity = 0;
    bool moving = false;  // a movement or a stop ramp is running
};

struct LoggedRequest {
    std::vector<uint8_t> frame;  // as received, CRC included
    uint8_t node = 0;
    uint8_t function = 0;
    uint16_t first = 0;
    uint16_t count = 0;
    bool answered = false;
    FaultEffect fault;  // the faults applied to the answer
};

// The answer to one request, with what the line should do around it.
struct DriveAnswer {
    std::optional<std::vector<uint8_t>> reply;
    int delayMs = 0;    // extra wait before the reply (fault)
    int busyMs = 0;     // the drive's own time to carry the request out (flash orders);
                        // the line waits it only with wire timing
    bool echo = false;  // the request bytes go out first (fault: half-duplex echo)
    std::vector<uint8_t> noise;  // bytes on the line right before the reply (fault)
    std::size_t splitAt = 0;     // >0: the reply's first splitAt bytes, a pause, the rest
    int splitPauseMs = 0;
};

struct DriveMessage {
    uint16_t kind = 0;   // kMessageKindText or the register index of the object
    std::string text;    // text message, up to 29 characters
    uint32_t value = 0;  // object message value (a float's bit pattern for floats)
};

// Bit rate <-> 0x40B9 code (9600 has code 4, which the register does not accept).
int BitRateCode(uint32_t baud);  // -1 for a rate the drive does not have
uint32_t BitRateOfCode(int code);  // 0 for an unknown code

// The version text a firmware image carries ("DLKFW 4A1 V01.02.03", ended by a zero
// byte), which the drive reports at 0x4088 once it runs that image.
std::optional<std::string> VersionTextOfImage(const std::vector<uint8_t>& image);

class VirtualDrive {
public:
    // Throws std::runtime_error when the state file cannot be read or the bit rate is not
    // one of the drive's.
    explicit VirtualDrive(DriveSettings settings = {});

    // The protocol. HandleRequest gives the reply bytes, or nothing when the drive stays
    // silent; Respond also says how the line should send it (delay, echo).
    std::optional<std::vector<uint8_t>> HandleRequest(std::span<const uint8_t> frame);
    DriveAnswer Respond(std::span<const uint8_t> frame);

    // Bus address and bit rate in effect (they change only at a reset).
    uint8_t Node() const;
    uint32_t BaudRate() const;
    std::string FirmwareText() const;

    // Registers, without the drive's behaviour (for tests and set-up).
    bool Holds(uint16_t reg) const;
    uint16_t Register(uint16_t reg) const;
    void SetRegister(uint16_t reg, uint16_t value);
    uint32_t Register32(uint16_t reg) const;
    void SetRegister32(uint16_t reg, uint32_t value);
    float RegisterFloat(uint16_t reg) const;
    void SetRegisterFloat(uint16_t reg, float value);
    std::string RegisterText(uint16_t first, uint16_t count) const;
    void Hold(uint16_t first, uint16_t count, uint16_t value = 0);
    void AddHandler(RegisterHandler handler);

    // Status flags.
    void SetNoAppFirmware(bool on);
    void SetCalibrationMissing(bool on);

    // Message queue: the status word's bit 1 is set while messages wait; each read of
    // the 0x4003 block takes the oldest one into the block.
    void QueueTextMessage(const std::string& text);
    void QueueObjectMessage(uint16_t index, uint32_t value);
    std::size_t PendingMessages() const;

    // Non-volatile memory.
    void StoreConfiguration();  // as "save" (throws std::runtime_error if the file fails)
    void ResetDrive();          // as 9520 at 0x4201
    DriveNonVolatile NonVolatile() const;

    // Faults and the log of requests addressed to this drive (broadcasts included).
    void AddFault(const Fault& fault);
    void ClearFaults();
    void SeedFaults(uint32_t seed);
    std::vector<LoggedRequest> RequestLog() const;
    void ClearRequestLog();
    std::vector<LoggedRequest> TakeRequestLog();  // the log so far, emptied at once

    // Live demo behaviour: measurements drift and a message is queued now and then.
    void Tick(int64_t nowMs);

    // Time: the axis moves and the working time advances with the monotonic clock, or,
    // after UseManualClock, only when a test calls AdvanceClock.
    void UseManualClock();
    void AdvanceClock(int64_t ms);
    uint32_t WorkingTime() const;
    void SetWorkingTime(uint32_t seconds);
    AxisState Axis() const;

    // Alarms: raising one sets its status bit (or Drive_Register bit), stops the motor
    // at once, sets Drive_Protection and logs its error code in the error history. A
    // rising edge of Master_Register bit 2 resets them all.
    static std::string AlarmNames();  // "thermal, voltage, ..."
    // "NAME" raises it now, "NAME@SECONDS" that long later. False for an unknown name
    // or a bad delay.
    static bool IsAlarmOption(const std::string& option);
    bool RaiseAlarm(const std::string& option);
    uint32_t ActiveAlarms() const;             // status word bits of the raised alarms
    void LogError(uint8_t code);               // one error at the working time now
    void SetDipSwitches(uint16_t value);

    // The application flash (28672 words) and its boot loader. Erasing puts the drive in
    // its boot loader (status bit 10); the final order after a complete image starts the
    // new firmware. 0x4098 is always the checksum of what the flash holds.
    struct FlashModel {
        bool bootLoader = false;
        uint16_t checksum = 0;
        int programOrders = 0;        // since the last erase
        int wordsProgrammedTwice = 0; // since the last erase: words programmed while not erased
        int erases = 0;
    };
    FlashModel Flash() const;
    std::vector<uint8_t> FlashBytes() const;
    // Erase, program and restart times of the drive (waited by the line with wire timing).
    static constexpr int kFlashEraseMs = 1200;
    static constexpr int kFlashProgramBlockMs = 2;
    static constexpr int kFlashStartMs = 100;

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    void InstallObjects();
    void InstallIdentity();
    void InstallStatus();
    void InstallMessageQueue();
    void InstallCommandWords();
    void InstallCommandRegister();
    void InstallBusSettings();
    void InstallCommandsStructure();
    void InstallErrorBuffer();
    void InstallCam();
    uint8_t RunCamCommand(uint16_t code);
    void MoveCam(int64_t elapsedMs);
    void InstallMotion();
    void InstallAlarms();
    void InstallIO();
    void InstallWorkingParameters();
    void InstallFlash();
    uint8_t FlashOrder(uint16_t order);
    void InstallMotorParameters();
    void InstallProgram();
    void InstallCalibration();
    void InstallDiagnostics();
    void ResetDiagnostics();
    void PutDiagBlock(uint16_t first, int registers, const uint8_t* bytes);
    void RefreshDiagnosticParameters();
    void InstallTuning();
    void InstallCapping();

    void Advance(int64_t nowMs);
    void StepAxis(double seconds);
    void StartMovement(uint16_t code, int32_t parameter);
    void StartStop(uint16_t code, int32_t parameter);
    void GoTo(double target);
    uint16_t DriveRegisterBits() const;
    uint16_t EffectiveInputs() const;
    void InputsChanged(uint16_t before);
    void RaiseAlarmLocked(int alarm);
    std::vector<uint8_t> Execute(std::span<const uint8_t> frame, bool& answer, LoggedRequest& log);
    uint32_t StatusWord() const;
    RegisterSnapshot Snapshot() const;
    void Apply(const RegisterSnapshot& snapshot, bool withBusSettings);
    uint8_t SaveNonVolatile();
    void Reset();

    mutable std::recursive_mutex mutex_;
    DriveSettings settings_;
    RegisterBank bank_;
    std::vector<uint16_t> storedSet_;  // registers kept by "save"
    RegisterSnapshot factory_;
    DriveNonVolatile memory_;
    uint8_t node_ = 1;
    uint32_t baud_ = 57600;
    bool noAppFirmware_ = false;
    bool calibrationMissing_ = false;
    std::deque<DriveMessage> messages_;
    FaultPlan faults_;
    std::deque<LoggedRequest> log_;
    int64_t liveStartMs_ = -1;
    int64_t nextMessageMs_ = 0;
    int liveMessageCount_ = 0;
    int64_t lastCamTickMs_ = -1;
    double camMasterDegrees_ = 0;

    // Axis and time.
    enum class AxisMode { Idle, Free, ToTarget, Auto, Stopping };
    AxisState axis_;
    AxisMode mode_ = AxisMode::Idle;
    double target_ = 0;
    int direction_ = 1;       // of the last movement: 1 forward, -1 backward
    bool homing_ = false;     // the position becomes 0 when the target is reached
    bool notExecuted_ = false;  // the last movement was refused (alarm active)
    struct Armed {
        bool sync = false;    // waits for input 1 (SYNC) or input 0 (trigger)
        uint16_t code = 0;    // plain movement code
        int32_t parameter = 0;
    };
    std::optional<Armed> armed_;
    bool manualClock_ = false;
    int64_t manualNowMs_ = 0;
    int64_t clockMs_ = -1;
    double workingSeconds_ = 0;
    double servedSeconds_ = 0;  // since the drive started
    std::vector<std::pair<int, double>> scheduledAlarms_;  // alarm, served seconds to raise it at
    uint16_t driveRegisterComputed_ = 0;  // bits of Drive_Register set by the axis last read

    // Alarms, application, I/O, error history.
    uint32_t alarmStatus_ = 0;
    uint16_t alarmDriveBits_ = 0;
    bool applicationRunning_ = false;
    bool inputSimulation_ = false;
    uint16_t simulatedInputs_ = 0;
    struct ErrorRecord {
        uint8_t code = 0;
        uint32_t time = 0;
    };
    std::array<ErrorRecord, 8> errors_{};  // oldest first; the newest is the last

    // Flash.
    std::vector<uint8_t> flash_;   // the image bytes as the master sent them
    bool flashErased_ = false;     // erased since the last start: program orders are taken
    bool flashAddressSet_ = false;
    uint32_t flashPointer_ = 0;    // next word to program
    FlashModel flashStats_;
    int busyMs_ = 0;               // busy time of the request being executed
    // Diagnostics: the data memory behind the memory window, and the diagnostic values
    // the reset command clears.
    std::vector<uint16_t> dataMemory_;
    uint16_t memoryAddress_ = 0;
    uint32_t diagSamples_ = 0;       // diagnostic reads acknowledged since the last reset
    double diagResetSeconds_ = 0;    // served time at the last reset of the diagnostic values
};

}  // namespace sim
