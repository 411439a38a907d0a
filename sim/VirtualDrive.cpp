/*
 * Emulates a drive as a Modbus RTU slave over a register bank. The constructor checks the
 * settings, installs every register feature into bank_, raises the starting alarms, records the
 * factory snapshot and then loads any stored state. Respond is the request path: under mutex_ it
 * advances the clock, drops frames with a bad CRC or another address, logs the request, applies
 * the fault plan's effect and calls Execute for functions 0x03, 0x06 and 0x10. Configuration
 * storage works through snapshots of storedSet_: StoreConfiguration captures one, and Reset
 * applies the stored snapshot or the factory one. Each public accessor takes mutex_.
 */
#include "sim/VirtualDrive.h"

#include <bit>
#include <stdexcept>

#include "comm/ModbusCrc.h"
#include "common/Clock.h"
#include "drive/Registers.h"

namespace sim {
namespace {

// Respond pops the oldest entry once the log would exceed this count.
constexpr std::size_t kRequestLogLimit = 4096;
// These are the Modbus limits: 125 registers give 250 data bytes, and a 0x10 request for 123
// registers is 9 + 246 = 255 bytes, both within a 256-byte RTU frame.
constexpr uint16_t kMaxReadCount = 125;
constexpr uint16_t kMaxWriteCount = 123;

struct BitRate {
    uint32_t baud;
    int code;
};
// BitRateCode and BitRateOfCode both search this table front to back, so each rate and each code
// should appear once.
constexpr BitRate kBitRates[] = {{115200, drive::kBitRateCode115200},
                                 {57600, drive::kBitRateCode57600},
                                 {38400, drive::kBitRateCode38400},
                                 {19200, drive::kBitRateCode19200},
                                 {9600, 4}};

// Reads a big-endian 16-bit word, as Modbus sends it, starting at byte `at`.
uint16_t Word(std::span<const uint8_t> bytes, std::size_t at) {
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

// Grows the frame by two bytes before calling AppendModbusCrc over the first n bytes, so the CRC
// has room after the message.
void Finish(std::vector<uint8_t>& frame) {
    const std::size_t n = frame.size();
    frame.resize(n + 2);
    AppendModbusCrc(frame.data(), n);
}

std::vector<uint8_t> ExceptionReply(uint8_t node, uint8_t function, uint8_t code) {
    // Sets the top bit of the function, for example 0x03 becomes 0x83, followed by the one-byte
    // exception code.
    std::vector<uint8_t> reply{node, uint8_t(function | 0x80), code};
    Finish(reply);
    return reply;
}

}  // namespace

// Returns -1 for any rate not in the table. ParseBaud and the constructor use that to reject a
// rate.
int BitRateCode(uint32_t baud) {
    for (const auto& r : kBitRates)
        if (r.baud == baud) return r.code;
    return -1;
}

// Returns 0 for an unknown code. Reset then keeps the current baud_.
uint32_t BitRateOfCode(int code) {
    for (const auto& r : kBitRates)
        if (r.code == code) return r.baud;
    return 0;
}

VirtualDrive::VirtualDrive(DriveSettings settings) : settings_(std::move(settings)) {
    // Both checks throw before anything is installed, so no drive is built from an invalid node or
    // rate.
    if (BitRateCode(settings_.baud) < 0)
        throw std::runtime_error("bit rate " + std::to_string(settings_.baud) +
                                 " is not one of the drive's (115200, 57600, 38400, 19200, 9600)");
    if (settings_.node < 1 || settings_.node > 127)
        throw std::runtime_error("node number " + std::to_string(settings_.node) + " is outside 1 to 127");
    // With no firmware text given, the "current" preset's text is used. The identity registers
    // read firmwareText.
    if (settings_.firmware.empty()) settings_.firmware = *FirmwarePreset("current");
    settings_.identity.firmwareText = settings_.firmware;
    node_ = settings_.node;
    baud_ = settings_.baud;
    noAppFirmware_ = settings_.noAppFirmware;
    calibrationMissing_ = settings_.calibrationMissing;

    // Every install step runs before the alarms are raised and before the factory snapshot.
    // Otherwise RaiseAlarm would find nothing to raise, and factory_ would miss the defaults these
    // steps set.
    InstallObjects();
    InstallIdentity();
    InstallStatus();
    InstallMessageQueue();
    InstallCommandWords();
    InstallCommandRegister();
    InstallBusSettings();
    InstallCommandsStructure();
    InstallErrorBuffer();
    InstallCam();
    InstallMotion();
    InstallAlarms();
    InstallIO();
    InstallWorkingParameters();
    InstallFlash();
    InstallMotorParameters();
    InstallProgram();
    InstallDiagnostics();
    InstallCalibration();
    InstallTuning();
    InstallCapping();
    workingSeconds_ = settings_.workingTime;
    for (const auto& alarm : settings_.alarms)
        if (!RaiseAlarm(alarm)) throw std::runtime_error("unknown alarm " + alarm + " (" + AlarmNames() + ")");
    // factory_ holds the values Reset returns to when no configuration has been stored.
    factory_ = Snapshot();

    if (!settings_.statePath.empty()) {
        std::string error;
        if (!LoadDriveState(settings_.statePath, memory_, error)) throw std::runtime_error(error);
        // A stored configuration is applied through Reset, including its node and bit rate. That
        // is why these override the --node and --baud values checked above.
        if (memory_.stored) Reset();
    }
}

// ---- protocol ----

std::optional<std::vector<uint8_t>> VirtualDrive::HandleRequest(std::span<const uint8_t> frame) {
    // Returns only the reply and drops the timing details in DriveAnswer.
    return Respond(frame).reply;
}

DriveAnswer VirtualDrive::Respond(std::span<const uint8_t> frame) {
    Lock lock(mutex_);
    // Time moves forward even for frames that are dropped next, so time-driven features such as
    // the tuning samples stay current. A manual clock uses manualNowMs_ instead of the real clock.
    Advance(manualClock_ ? manualNowMs_ : clk::NowUs() / 1000);
    DriveAnswer answer;
    // A frame under 4 bytes (node, function, two CRC bytes) or with a bad CRC gets no answer and
    // no log entry.
    if (frame.size() < 4 || !ModbusCrcMatches(frame.data(), frame.size() - 2)) return answer;
    const uint8_t node = frame[0];
    // Node 0, the broadcast address, is accepted. Frames for any other node are ignored without
    // being logged.
    if (node != 0 && node != node_) return answer;

    LoggedRequest log;
    log.frame.assign(frame.begin(), frame.end());
    log.node = node;
    log.function = frame[1];
    // The register range is logged only for frames of 8 bytes or more. For 0x06, the word at byte
    // 4 is the value, so the count is 1.
    if (frame.size() >= 8) {
        log.first = Word(frame, 2);
        log.count = (frame[1] == 0x06) ? 1 : Word(frame, 4);
    }
    // The fault plan picks its effect from the request's register range.
    const FaultEffect fault = faults_.Take(log.first, log.count);
    log.fault = fault;

    std::vector<uint8_t> reply;
    bool replies = false;
    // A noReply request is still logged, but nothing in the bank changes.
    if (fault.noReply) {
        // The drive never heard the request: nothing is executed.
    } else if (fault.exception) {
        reply = ExceptionReply(node, frame[1], fault.exception);
        replies = true;
    } else {
        reply = Execute(frame, replies, log);
        // With lostReply, the write has already taken effect and only the answer is suppressed.
        if (fault.lostReply) replies = false;  // executed, but the master never hears it
    }
    // A broadcast is executed but never answered, even when Execute built an exception reply.
    if (node == 0) replies = false;  // broadcasts are executed without answer

    log.answered = replies;
    log_.push_back(std::move(log));
    if (log_.size() > kRequestLogLimit) log_.pop_front();
    if (!replies) {
        // Busy time from an unanswered request is cleared so it does not delay the next reply.
        busyMs_ = 0;
        return answer;
    }

    // otherNode 0 means node_ + 1; for example, node 5 answers as 6. The CRC is recomputed, so the
    // frame is well formed but comes from the wrong address.
    if (fault.otherNode >= 0) {
        reply[0] = fault.otherNode ? uint8_t(fault.otherNode) : uint8_t(node_ + 1);
        reply.resize(reply.size() - 2);
        Finish(reply);
    }
    // This is applied after the otherNode CRC is recomputed, so the final CRC is always wrong.
    if (fault.badCrc) reply.back() ^= 0x5A;
    // Truncation only applies when it shortens the reply. A length at or beyond the reply size
    // leaves it whole.
    if (fault.truncateTo >= 0 && std::size_t(fault.truncateTo) < reply.size()) reply.resize(fault.truncateTo);
    answer.reply = std::move(reply);
    // Hands over the busy time built up while executing and clears it for the next request.
    answer.busyMs = std::exchange(busyMs_, 0);
    answer.delayMs = fault.delayMs;
    answer.echo = fault.echo;
    answer.noise = fault.noise;
    if (fault.splitPauseMs >= 0 && answer.reply->size() >= 2) {
        // splitAt lies in 1 to size-1, so both parts are non-empty. For example, an 8-byte reply
        // with splitDraw 10 splits at 1 + 10 % 7 = 4.
        answer.splitAt = 1 + fault.splitDraw % (answer.reply->size() - 1);
        answer.splitPauseMs = fault.splitPauseMs;
    }
    return answer;
}

std::vector<uint8_t> VirtualDrive::Execute(std::span<const uint8_t> frame, bool& answer, LoggedRequest& log) {
    const uint8_t node = frame[0];
    const uint8_t function = frame[1];
    // Only a broadcast or malformed 0x03 clears `answer`. Every other path returns a normal or
    // exception reply.
    answer = true;
    switch (function) {
        case 0x03: {
            // A read that is broadcast or not exactly 8 bytes long gets no reply at all, not an
            // exception.
            if (node == 0 || frame.size() != 8) {
                answer = false;
                return {};
            }
            const uint16_t first = Word(frame, 2);
            const uint16_t count = Word(frame, 4);
            // The count is checked before the addresses, so a read of 0 registers at a missing
            // address gives kIllegalValue.
            if (count == 0 || count > kMaxReadCount) return ExceptionReply(node, function, exception::kIllegalValue);
            if (!bank_.HoldsAll(first, count)) return ExceptionReply(node, function, exception::kIllegalAddress);
            std::vector<uint16_t> values;
            // Reading through the bank lets handlers such as the tuning sample block refresh their
            // registers first.
            bank_.Read(first, count, values);
            // The byte count fits in one byte because count is at most 125, giving at most 250.
            std::vector<uint8_t> reply{node, function, uint8_t(2 * count)};
            for (const uint16_t v : values) {
                reply.push_back(uint8_t(v >> 8));
                reply.push_back(uint8_t(v));
            }
            Finish(reply);
            return reply;
        }
        case 0x06: {
            if (frame.size() != 8) return ExceptionReply(node, function, exception::kIllegalValue);
            const uint16_t reg = Word(frame, 2);
            const uint16_t value = Word(frame, 4);
            if (!bank_.Holds(reg)) return ExceptionReply(node, function, exception::kIllegalAddress);
            // A nonzero result from the bank's write is the exception code to send back, for
            // example from a handler that refuses the value.
            if (const uint8_t e = bank_.Write(reg, RegisterSpan(&value, 1))) return ExceptionReply(node, function, e);
            // The normal 0x06 reply echoes node, function, register and value.
            std::vector<uint8_t> reply(frame.begin(), frame.begin() + 6);
            Finish(reply);
            return reply;
        }
        case 0x10: {
            if (frame.size() < 9) return ExceptionReply(node, function, exception::kIllegalValue);
            const uint16_t first = Word(frame, 2);
            const uint16_t count = Word(frame, 4);
            const uint8_t byteCount = frame[6];
            // The frame is 7 header bytes, the data and 2 CRC bytes, so a count of 2 needs
            // byteCount 4 and a total of 13 bytes.
            if (count == 0 || count > kMaxWriteCount || byteCount != 2 * count ||
                frame.size() != std::size_t(9 + byteCount))
                return ExceptionReply(node, function, exception::kIllegalValue);
            if (!bank_.HoldsAll(first, count)) return ExceptionReply(node, function, exception::kIllegalAddress);
            std::vector<uint16_t> values(count);
            for (uint16_t i = 0; i < count; ++i) values[i] = Word(frame, 7 + 2 * i);
            // All values go to the bank in one write. If that write returns an exception, no
            // success reply is sent.
            if (const uint8_t e = bank_.Write(first, values)) return ExceptionReply(node, function, e);
            // The 0x10 reply repeats the first register and the count.
            std::vector<uint8_t> reply(frame.begin(), frame.begin() + 6);
            Finish(reply);
            return reply;
        }
        default:
            // An unknown function records no register range in the log.
            log.count = 0;
            return ExceptionReply(node, function, exception::kIllegalFunction);
    }
}

// ---- registers ----

uint8_t VirtualDrive::Node() const { Lock lock(mutex_); return node_; }
uint32_t VirtualDrive::BaudRate() const { Lock lock(mutex_); return baud_; }
std::string VirtualDrive::FirmwareText() const { Lock lock(mutex_); return settings_.firmware; }
bool VirtualDrive::Holds(uint16_t reg) const { Lock lock(mutex_); return bank_.Holds(reg); }
uint16_t VirtualDrive::Register(uint16_t reg) const { Lock lock(mutex_); return bank_.Get(reg); }
void VirtualDrive::SetRegister(uint16_t reg, uint16_t value) { Lock lock(mutex_); bank_.Set(reg, value); }
uint32_t VirtualDrive::Register32(uint16_t reg) const { Lock lock(mutex_); return bank_.Get32(reg); }
void VirtualDrive::SetRegister32(uint16_t reg, uint32_t value) {
    Lock lock(mutex_);
    bank_.Set32(reg, value);
    // A write to the actual position also moves the simulated axis, read as a signed 32-bit value.
    if (reg == drive::kRegPositionActual) axis_.position = double(int32_t(value));  // the axis keeps it
}
// The two registers' 32 bits are reinterpreted as an IEEE float, not converted numerically.
float VirtualDrive::RegisterFloat(uint16_t reg) const { return std::bit_cast<float>(Register32(reg)); }
void VirtualDrive::SetRegisterFloat(uint16_t reg, float value) { SetRegister32(reg, std::bit_cast<uint32_t>(value)); }
std::string VirtualDrive::RegisterText(uint16_t first, uint16_t count) const {
    Lock lock(mutex_);
    return bank_.GetText(first, count);
}
void VirtualDrive::Hold(uint16_t first, uint16_t count, uint16_t value) {
    Lock lock(mutex_);
    bank_.Hold(first, count, value);
}
void VirtualDrive::AddHandler(RegisterHandler handler) {
    Lock lock(mutex_);
    bank_.AddHandler(std::move(handler));
}

void VirtualDrive::SetNoAppFirmware(bool on) { Lock lock(mutex_); noAppFirmware_ = on; }
void VirtualDrive::SetCalibrationMissing(bool on) { Lock lock(mutex_); calibrationMissing_ = on; }

// ---- messages ----

void VirtualDrive::QueueTextMessage(const std::string& text) {
    Lock lock(mutex_);
    // Text messages are cut to 29 characters. Object messages carry an index and a value instead.
    messages_.push_back({drive::kMessageKindText, text.substr(0, 29), 0});
}

void VirtualDrive::QueueObjectMessage(uint16_t index, uint32_t value) {
    Lock lock(mutex_);
    messages_.push_back({index, {}, value});
}

std::size_t VirtualDrive::PendingMessages() const { Lock lock(mutex_); return messages_.size(); }

// ---- non-volatile memory ----

RegisterSnapshot VirtualDrive::Snapshot() const {
    RegisterSnapshot snapshot;
    // Only registers in storedSet_ are captured, so a snapshot never includes live or computed
    // registers.
    for (const uint16_t reg : storedSet_) snapshot[reg] = bank_.Get(reg);
    return snapshot;
}

void VirtualDrive::Apply(const RegisterSnapshot& snapshot, bool withBusSettings) {
    for (const auto& [reg, value] : snapshot) {
        if (!bank_.Holds(reg)) continue;
        // Without withBusSettings, the node number and bit rate code are left as they are.
        if (!withBusSettings && (reg == drive::kRegNodeNumber || reg == drive::kRegBitRateCode)) continue;
        bank_.Set(reg, value);
    }
}

uint8_t VirtualDrive::SaveNonVolatile() {
    // With no state file, saving succeeds without writing anything. Otherwise a failed write
    // becomes kDeviceFailure.
    if (settings_.statePath.empty()) return 0;
    std::string error;
    return SaveDriveState(settings_.statePath, memory_, error) ? 0 : exception::kDeviceFailure;
}

// Takes no lock: it is called by the constructor and by ResetDrive, which already holds mutex_.
void VirtualDrive::Reset() {
    Apply(memory_.stored ? *memory_.stored : factory_, true);
    node_ = uint8_t(bank_.Get(drive::kRegNodeNumber));
    // The new node and bit rate come from the registers just applied. An unknown rate code keeps
    // the previous baud_.
    if (const uint32_t baud = BitRateOfCode(bank_.Get(drive::kRegBitRateCode))) baud_ = baud;
    bank_.Set(drive::kRegCommandsPtr, 0);
    messages_.clear();
}

void VirtualDrive::StoreConfiguration() {
    Lock lock(mutex_);
    // memory_.stored is updated even when writing the file fails, and the failure is then thrown.
    memory_.stored = Snapshot();
    if (SaveNonVolatile()) throw std::runtime_error("cannot write " + settings_.statePath);
}

void VirtualDrive::ResetDrive() { Lock lock(mutex_); Reset(); }
DriveNonVolatile VirtualDrive::NonVolatile() const { Lock lock(mutex_); return memory_; }

// ---- faults and log ----

void VirtualDrive::AddFault(const Fault& fault) { Lock lock(mutex_); faults_.Add(fault); }
void VirtualDrive::ClearFaults() { Lock lock(mutex_); faults_.Clear(); }
void VirtualDrive::SeedFaults(uint32_t seed) { Lock lock(mutex_); faults_.Seed(seed); }

std::vector<LoggedRequest> VirtualDrive::RequestLog() const {
    Lock lock(mutex_);
    return {log_.begin(), log_.end()};
}

void VirtualDrive::ClearRequestLog() { Lock lock(mutex_); log_.clear(); }

std::vector<LoggedRequest> VirtualDrive::TakeRequestLog() {
    Lock lock(mutex_);
    // Moves the entries out and then empties the log, so each request is handed over once.
    std::vector<LoggedRequest> taken(std::make_move_iterator(log_.begin()), std::make_move_iterator(log_.end()));
    log_.clear();
    return taken;
}

}  // namespace sim
