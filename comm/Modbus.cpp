#include "comm/Modbus.h"

#include <algorithm>
#include <cstring>

#include "comm/Clock.h"
#include "comm/CommSettings.h"
#include "comm/DriveProtocol.h"
#include "comm/LinkBusy.h"
#include "comm/ModbusCrc.h"
#include "comm/OperationProgress.h"

const char* const kTrafficLogHeader = "--TQR DEVURI ZEVUZER COMMUNICATION LOG FILE--";

namespace {

constexpr uint8_t kFnRead = 0x03;
constexpr uint8_t kFnWriteOne = 0x06;
constexpr uint8_t kFnWriteMany = 0x10;

void PutIndex(uint8_t* p, uint16_t index) {
    p[0] = uint8_t(index >> 8);
    p[1] = uint8_t(index & 0xFF);
}

// The counters and the log clock wrap like the 32-bit tick counters they are (after
// 2^31 frames or 24.8 days), without signed overflow.
void Increment(int32_t& counter) { counter = int32_t(uint32_t(counter) + 1u); }
int32_t MsSince(int32_t base) { return int32_t(uint32_t(clk::MsClock()) - uint32_t(base)); }

// One exchange at a time: while an exchange waits, the idle hook may run handlers, and
// none of them may start a second exchange on the same line.
class ExchangeScope {
public:
    explicit ExchangeScope(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
    ~ExchangeScope() {
        if (entered_) flag_ = false;
    }
    bool Entered() const { return entered_; }

private:
    LinkBusyGuard busy_;
    bool& flag_;
    bool entered_;
};

}  // namespace

// ---- traffic log -------------------------------------------------------------------

void ModbusEngine::LogText(const char* text) {
    if (!link_.logging || !link_.logFile) return;
    std::fprintf(link_.logFile, "[%6d]%s\r\n", MsSince(link_.logTimeBase), text);
    std::fflush(link_.logFile);
}

void ModbusEngine::HideInTrafficLog(uint16_t first, uint16_t count) {
    for (const auto& h : logHidden_)
        if (h.first == first && h.second == count) return;
    logHidden_.emplace_back(first, count);
}

// Where the hidden part of a frame of the current exchange starts, or -1: the values of
// a write request, the data of a read reply (the CRC with them: it would betray them).
int ModbusEngine::LogHiddenFrom(const uint8_t* bytes) const {
    if (logHidden_.empty() || requestLength_ < 8) return -1;
    const uint8_t fn = request_[1];
    const unsigned first = unsigned(request_[2]) << 8 | request_[3];
    const unsigned count = fn == kFnWriteOne ? 1u : (unsigned(request_[4]) << 8 | request_[5]);
    bool hidden = false;
    for (const auto& h : logHidden_)
        if (first < unsigned(h.first) + h.second && unsigned(h.first) < first + count) hidden = true;
    if (!hidden) return -1;
    if (bytes == request_.data()) return fn == kFnWriteMany ? 7 : fn == kFnWriteOne ? 4 : -1;
    if (bytes == reply_.data()) return fn == kFnRead ? 3 : -1;
    return -1;
}

void ModbusEngine::LogBytes(const char* tag, const uint8_t* bytes, int count) {
    if (!link_.logging || !link_.logFile) return;
    std::fprintf(link_.logFile, "[%6d]%s", MsSince(link_.logTimeBase), tag);
    const int hiddenFrom = LogHiddenFrom(bytes);
    for (int i = 0; i < count; ++i) {
        if (hiddenFrom >= 0 && i >= hiddenFrom)
            std::fputs("** ", link_.logFile);
        else
            std::fprintf(link_.logFile, "%02X ", bytes[i]);
    }
    std::fputs("\r\n", link_.logFile);
    std::fflush(link_.logFile);
}

bool ModbusEngine::OpenTrafficLog(const std::string& path) {
    CloseTrafficLog();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "%s\r\n\r\n", kTrafficLogHeader);
    std::fflush(f);
    link_.logFile = f;
    link_.logTimeBase = clk::MsClock();
    link_.logging = 1;
    return true;
}

void ModbusEngine::CloseTrafficLog() {
    if (link_.logFile) std::fclose(link_.logFile);
    link_.logFile = nullptr;
    link_.logging = 0;
}

// ---- port ----------------------------------------------------------------------------

int ModbusEngine::OpenPort(const std::string& device, uint32_t baud, int formatCode) {
    if (!serial_ || !serial_->Open(device, baud, formatCode)) return 1;
    serial_->PurgeTxRx();
    link_.portOpen = 1;
    link_.portLost = 0;
    link_.silentExchanges = 0;
    unsettled_ = false;
    return 0;
}

int ModbusEngine::OpenPort(const CommSettings& settings) {
    return OpenPort(settings.DevicePath(), settings.BaudRate(), settings.formatCode);
}

int ModbusEngine::ClosePort() {
    if (link_.portOpen && serial_) {
        serial_->Close();
        link_.portOpen = 0;
    }
    return 0;
}

bool ModbusEngine::PortLost() {
    if (!line_.Lost()) return false;
    link_.portLost = 1;
    return true;
}

int ModbusEngine::ReadByteTimeout(int32_t ms) {
    const int64_t start = line_.NowUs();
    const int64_t limit = int64_t(ms) * 1000;
    for (int64_t elapsed = 0; elapsed < limit; elapsed = line_.NowUs() - start) {
        uint8_t b = 0;
        // Never wait past the time-out (the port's own first-byte wait is 50 ms), and
        // wake often enough to let the program breathe through the idle hook.
        const int waitMs = int(std::min<int64_t>((limit - elapsed + 999) / 1000, kLinkIdlePeriodMs));
        const int n = line_.ReadSome(&b, 1, waitMs);
        if (n == 1) return b;
        if (n < 0) {
            // A port whose other end is gone will never deliver a byte.
            if (PortLost()) return -1;
            // A closed or broken port finds no byte; let the time-out run its course
            // without spinning.
            clk::SleepUs(std::min<int64_t>(limit - elapsed, 1000));
        }
        LinkIdle();
    }
    return -1;
}

void ModbusEngine::CaptureRx() {
    if (!link_.logging) return;
    int b = ReadByteTimeout(timing.captureFirstByteMs);
    if (b < 0) return;
    uint8_t bytes[255];
    int count = 0;
    bytes[count++] = uint8_t(b);
    while (count < 255 && (b = ReadByteTimeout(link_.interCharTimeoutMs)) >= 0) bytes[count++] = uint8_t(b);
    LogBytes(" Captured RX: ", bytes, count);
}

// ---- one exchange ------------------------------------------------------------------

void ModbusEngine::SendFrame(int length) {
    requestLength_ = length;
    if (!link_.offline) {
        SettleLine(request_[0]);
        line_.PurgeRx();
    }
    Increment(link_.txCount);
    if (!link_.offline) line_.Write(request_.data(), std::size_t(length));
    LogBytes(" TX: ", request_.data(), length);
    if (!link_.offline && link_.echoSuppression) {
        for (int i = 0; i < length; ++i) ReadByteTimeout(timing.echoByteTimeoutMs);
    }
}

ModbusEngine::Reply ModbusEngine::ReceiveReply(int expectedLength, bool longWait) {
    const int first = ReadByteTimeout(longWait ? timing.flashFirstByteMs : link_.responseTimeoutMs);
    if (first < 0) {
        LogText("!RX: !!NO RESPONSE!!");
        return Reply::NoResponse;
    }
    reply_[0] = uint8_t(first);
    int count = 1;
    bool complete = count == expectedLength;
    // The rest of the reply follows at one character per character time. Sleeping while
    // all but the last awaited byte come in, and waiting for that one on the port, costs
    // no latency and spares a wake-up per byte. A long reply is awaited up to its fifth
    // byte first, where an exception reply ends.
    const int64_t charUs = line_.CharacterUs();
    int awaited = count;
    while (!complete) {
        if (charUs > 0 && count >= awaited) {
            awaited = (count < 5 && expectedLength > 5 + 8) ? 5 : expectedLength;
            const int64_t missing = int64_t(awaited - count) - int64_t(line_.Pending());
            for (int64_t left = (missing - 1) * charUs; left > 0; left -= int64_t(kLinkIdlePeriodMs) * 1000) {
                clk::SleepUs(std::min<int64_t>(left, int64_t(kLinkIdlePeriodMs) * 1000));
                LinkIdle();
            }
        }
        const int b = ReadByteTimeout(link_.interCharTimeoutMs);
        if (b < 0) break;
        reply_[std::size_t(count++)] = uint8_t(b);
        if (count == expectedLength) {
            complete = true;
        } else if (count == 5 && (reply_[1] & 0x80)) {
            break;  // exception reply: node, function | 0x80, code, CRC
        }
    }
    link_.receivedLength = count;
    if (!complete) {
        LogBytes("!RX: ", reply_.data(), count);
        return Reply::Incomplete;
    }
    LogBytes(" RX: ", reply_.data(), count);
    line_.DelaymSec(timing.replyPauseMs);
    return Reply::Complete;
}

// A write reply repeats node, function, register and count (function 16) or value
// (function 6) of the request, and carries a correct CRC of its own. Anything else is a
// reply to some other request, or a corrupted one: the write is not known to be done.
bool ModbusEngine::WriteReplyMatches() const {
    return std::memcmp(reply_.data(), request_.data(), 6) == 0 && ModbusCrcMatches(reply_.data(), 6);
}

// Before a request to a node whose last exchange had a failed attempt: whatever that
// exchange's requests still bring (a reply that came too late, the second answer to a
// retried request) must not pass for the answer to this one, since a read reply does not
// name its register. Wait until the line has been quiet for the settle time, throwing
// away what arrives. Costs nothing after clean exchanges.
//
// How long (T = the response time-out): a reply that comes within 2 T of its request is
// never taken for another request's answer.
//  - After an exchange in which no attempt heard anything, T: the last request's answer
//    could still come; the earlier ones would have been heard by the later attempts.
//  - After an exchange with a silent attempt that then heard something, 2 T: the retry
//    went out while the drive may still have been busy with the first request, so the
//    answer heard may have been the late one, and the drive's answer to the retry may
//    follow as late again.
//  - After an exchange that heard only broken replies, T as well.
// Between the attempts of one exchange the line settles only after a broken reply, and
// only for an inter-character time-out, so the rest of that reply cannot spoil the retry.
// A retry after silence goes out at once: if the late answer to the first attempt comes
// meanwhile it answers the same request, and the wait after the exchange covers the
// retry's own answer. A drive that has gone silent is thus given up after 3 T, and an
// operation notices a dead link (two silent exchanges) after 7 T.
void ModbusEngine::SettleLine(uint8_t node) {
    if (!unsettled_ || node != unsettledNode_ || node == 0) return;
    unsettled_ = false;
    const int64_t quietUs = settleQuietUs_;
    const int64_t giveUpUs = line_.NowUs() + int64_t(timing.settleMaxMs) * 1000;
    int64_t quietSince = quietSinceUs_;
    uint8_t discarded[255];
    int count = 0;
    auto discard = [&](int b) {
        if (count < int(sizeof discarded)) discarded[count++] = uint8_t(b);
        quietSince = line_.NowUs();
    };
    for (int64_t now = line_.NowUs(); now - quietSince < quietUs && now < giveUpUs; now = line_.NowUs()) {
        const int b = ReadByteTimeout(int32_t((quietUs - (now - quietSince) + 999) / 1000));
        if (b >= 0) discard(b);
        if (PortLost()) break;
    }
    if (count > 0) LogBytes("!RX: ", discarded, count);
}

// Book-keeping at the end of an exchange: the dead-link count and whether the next
// request to this node must let the line settle first.
void ModbusEngine::EndExchange(bool ok, bool heardAnything, bool retried, bool silentAttempt) {
    link_.silentExchanges = heardAnything ? 0 : link_.silentExchanges + (link_.silentExchanges < INT32_MAX);
    if (!ok || retried) MarkUnsettled(SettleQuietUs() * (silentAttempt && heardAnything ? 2 : 1));
}

int64_t ModbusEngine::SettleQuietUs() const {
    return int64_t(timing.settleQuietMs >= 0 ? timing.settleQuietMs : link_.responseTimeoutMs) * 1000;
}

void ModbusEngine::MarkUnsettled(int64_t quietUs) {
    unsettled_ = true;
    unsettledNode_ = request_[0];
    quietSinceUs_ = line_.NowUs();
    settleQuietUs_ = quietUs;
}

// Counts a failed attempt. True when another attempt is due; the line then settles
// before it (see SettleLine).
bool ModbusEngine::NextAttempt(int& attempt, bool honourSingleTry, bool heardAnything) {
    Increment(link_.errorCount);
    if (PortLost()) return false;
    if (attempt == kMaxAttempts - 1) return false;
    ++attempt;
    if (honourSingleTry && link_.singleTry) return false;
    if (heardAnything) MarkUnsettled(std::min(SettleQuietUs(), int64_t(link_.interCharTimeoutMs) * 1000));
    return true;
}

int ModbusEngine::ReadObject(uint8_t node, uint16_t index, int32_t count) {
    // A count the frame cannot carry is refused without traffic.
    if (count < 1 || count > kMaxReadCount) return 1;
    ExchangeScope scope(inExchange_);
    if (!scope.Entered()) return 1;
    request_[0] = node;
    request_[1] = kFnRead;
    PutIndex(&request_[2], index);
    request_[4] = 0;
    request_[5] = uint8_t(count);
    AppendModbusCrc(request_.data(), 6);
    const int expected = 2 * count + 5;
    int attempt = 0;
    bool heard = false;
    bool silentAttempt = false;
    for (;;) {
        SendFrame(8);
        if (link_.offline) {
            link_.lastValue = 0;
            // Every requested byte reads as zero, so an offline block never shows the
            // data of an earlier read.
            link_.dataArea.fill(0);
            return 0;
        }
        const Reply r = ReceiveReply(expected, false);
        heard = heard || r != Reply::NoResponse;
        silentAttempt = silentAttempt || r == Reply::NoResponse;
        if (r != Reply::Complete) {
            if (NextAttempt(attempt, true, r != Reply::NoResponse)) continue;
            EndExchange(false, heard, attempt > 0, silentAttempt);
            return 1;
        }
        const bool ok = reply_[0] == request_[0] && reply_[1] == request_[1] &&
                        reply_[2] == uint8_t(2 * count) && ModbusCrcMatches(reply_.data(), std::size_t(2 * count + 3));
        if (!ok) {
            // A garbled reply is retried even on a single-try link.
            if (NextAttempt(attempt, false, true)) continue;
            EndExchange(false, heard, attempt > 0, silentAttempt);
            return 1;
        }
        break;
    }
    EndExchange(true, true, attempt > 0, silentAttempt);
    if (count == 1) {
        link_.lastValue = uint32_t(reply_[3]) << 8 | reply_[4];
    } else if (count == 2) {
        link_.lastValue = uint32_t(reply_[3]) << 24 | uint32_t(reply_[4]) << 16 | uint32_t(reply_[5]) << 8 | reply_[6];
    } else {
        link_.dataArea.fill(0);
        std::memcpy(link_.dataArea.data(), &reply_[3], std::min<std::size_t>(std::size_t(2 * count), 256));
    }
    return 0;
}

int ModbusEngine::ExchangeWrite(uint16_t index, int length) {
    const uint8_t node = request_[0];
    const bool longWait = index == drive::kRegFlashControl;
    int attempt = 0;
    bool heard = false;
    bool silentAttempt = false;
    for (;;) {
        SendFrame(length);
        if (link_.offline) return 0;
        if (node == 0) {
            link_.receivedLength = 0;
            return 0;
        }
        const Reply r = ReceiveReply(8, longWait);
        heard = heard || r != Reply::NoResponse;
        silentAttempt = silentAttempt || r == Reply::NoResponse;
        if (r == Reply::Complete && WriteReplyMatches()) {
            EndExchange(true, true, attempt > 0, silentAttempt);
            return 0;
        }
        if (!NextAttempt(attempt, true, r != Reply::NoResponse)) {
            EndExchange(false, heard, attempt > 0, silentAttempt);
            return 1;
        }
    }
}

int ModbusEngine::WriteObject(uint8_t node, uint16_t index, int32_t count, const void* value) {
    if (count < 1 || count > kMaxWriteCount || value == nullptr) return 1;
    ExchangeScope scope(inExchange_);
    if (!scope.Entered()) return 1;
    request_[0] = node;
    request_[1] = kFnWriteMany;
    PutIndex(&request_[2], index);
    request_[4] = 0;
    request_[5] = uint8_t(count);
    request_[6] = uint8_t(2 * count);
    uint8_t* data = &request_[7];
    if (count == 1) {
        uint32_t v = 0;
        std::memcpy(&v, value, 2);
        data[0] = uint8_t(v >> 8);
        data[1] = uint8_t(v);
    } else if (count == 2) {
        uint32_t v = 0;
        std::memcpy(&v, value, 4);
        data[0] = uint8_t(v >> 24);
        data[1] = uint8_t(v >> 16);
        data[2] = uint8_t(v >> 8);
        data[3] = uint8_t(v);
    } else {
        std::memcpy(data, value, std::size_t(2 * count));
    }
    const int length = 2 * count + 9;
    AppendModbusCrc(request_.data(), std::size_t(length - 2));
    return ExchangeWrite(index, length);
}

int ModbusEngine::WriteRegister(uint8_t node, uint16_t index, const uint16_t* value) {
    ExchangeScope scope(inExchange_);
    if (!scope.Entered()) return 1;
    request_[0] = node;
    request_[1] = kFnWriteOne;
    PutIndex(&request_[2], index);
    request_[4] = uint8_t(*value >> 8);
    request_[5] = uint8_t(*value & 0xFF);
    AppendModbusCrc(request_.data(), 6);
    return ExchangeWrite(index, 8);
}

bool ModbusEngine::StoreParameters(uint8_t node) {
    const uint32_t word = drive::kWordSave;
    return WriteObject(node, drive::kRegStoreCommand, 2, &word) != 0;
}

std::string LinkLostText(const LinkState& link, const TSerial& port) {
    if (!link.portLost) return kConnectionLostMessage;
    return std::string(kConnectionLostMessage) + "\nThe serial port " + port.Device() +
           " was lost (adapter unplugged or device gone): check the cable, then reconnect.";
}

// ---- the program's link -------------------------------------------------------------

TSerial& SerialPort() {
    static TSerial port;
    return port;
}

LinkState& Link() {
    static LinkState link;
    return link;
}

ModbusEngine& Engine() {
    static ModbusEngine engine(SerialPort(), Link());
    return engine;
}

int ReadObject(uint8_t node, uint16_t index, int32_t count) { return Engine().ReadObject(node, index, count); }
int WriteObject(uint8_t node, uint16_t index, int32_t count, const void* value) {
    return Engine().WriteObject(node, index, count, value);
}
int WriteRegister(uint8_t node, uint16_t index, const uint16_t* value) {
    return Engine().WriteRegister(node, index, value);
}
bool StoreParameters(uint8_t node) { return Engine().StoreParameters(node); }
int OpenPort() { return Engine().OpenPort(Settings()); }
int ClosePort() { return Engine().ClosePort(); }
void CaptureRx() { Engine().CaptureRx(); }
int ReadByteTimeout(int32_t ms) { return Engine().ReadByteTimeout(ms); }
