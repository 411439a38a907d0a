#include "comm/Modbus.h"

#include <algorithm>
#include <cstring>

#include "comm/CommSettings.h"
#include "comm/LinkBusy.h"
#include "comm/ModbusCrc.h"
#include "comm/ModbusFunctions.h"
#include "comm/NetworkPort.h"
#include "common/Clock.h"
#include "common/OperationProgress.h"
#include "drive/Orders.h"
#include "drive/Registers.h"

const char* const kTrafficLogHeader = "--TQR DEVURI ZEVUZER COMMUNICATION LOG FILE--";

namespace {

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
    LinkWaitScope wait_;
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
    // A drive behind a network: the replies its line drops go to the traffic log.
    if (NetworkLine* net = serial_->Network()) net->note = [this](const std::string& text) { LogLine(text); };
    link_.portOpen = 1;
    link_.portLost = 0;
    link_.silentExchanges = 0;
    unsettled_ = false;
    pending_.clear();
    lateUs_.fill(0);
    lastHeardUs_.fill(0);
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
        if (inExchange_ && LinkWaitCancelled()) {
            cancelledWait_ = true;
            return -1;
        }
    }
    return -1;
}

int ModbusEngine::ReadByteUntil(int64_t deadlineUs) {
    const int64_t left = deadlineUs - line_.NowUs();
    if (left <= 0) return -1;
    return ReadByteTimeout(int32_t(std::min<int64_t>((left + 999) / 1000, INT32_MAX)));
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

bool ModbusEngine::SendFrame(int length) {
    requestLength_ = length;
    if (!link_.offline) {
        // A write's reply repeats the request whole and is checked so: nothing late can
        // pass for it, and a stop is not held up. A read's reply names nothing.
        if (request_[1] == kFnRead || (unsettled_ && unsettledExchange_ == exchangeId_)) SettleLine(request_[0]);
        if (cancelledWait_) return false;
        DrainBeforePurge();
        line_.PurgeRx();
    }
    Increment(link_.txCount);
    if (!link_.offline) line_.Write(request_.data(), std::size_t(length));
    LogBytes(" TX: ", request_.data(), length);
    if (!link_.offline && link_.echoSuppression) {
        for (int i = 0; i < length; ++i) ReadByteTimeout(timing.echoByteTimeoutMs);
    }
    sentUs_ = line_.NowUs();
    return true;
}

ModbusEngine::Reply ModbusEngine::ReceiveReply(int expectedLength, bool longWait) {
    const uint8_t node = request_[0];
    int64_t deadline = sentUs_ + int64_t(longWait ? timing.flashFirstByteMs : ResponseWaitMs(node)) * 1000;
    int first = -1;
    int64_t firstUs = 0;
    for (;;) {
        first = ReadByteUntil(deadline);
        if (first < 0) break;
        firstUs = line_.NowUs();
        DropExpiredUnanswered();
        auto oldest = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Unanswered& p) { return p.node == uint8_t(first); });
        if (oldest == pending_.end()) {
            AnsweredInTime(node, firstUs - sentUs_);
            break;
        }
        if (oldest->exchange == exchangeId_ && uint8_t(first) == node) {
            // The late answer to an earlier attempt of this same request; the answer to
            // this attempt is still to come.
            LateAnswerFrom(node, firstUs);
            AddUnanswered(node);
            break;
        }
        // The answer to an earlier request: set it aside and keep waiting for ours, as
        // long as this drive has now been seen to take. A write's own reply is known by
        // its content (it repeats the request whole).
        uint8_t burst[kReplyBufferSize];
        const int n = TakeBurst(burst, first, int(sizeof burst));
        if (request_[1] != kFnRead && n == expectedLength && std::memcmp(burst, request_.data(), 6) == 0 &&
            ModbusCrcMatches(burst, 6)) {
            std::memcpy(reply_.data(), burst, std::size_t(n));
            link_.receivedLength = n;
            LogBytes(" RX: ", reply_.data(), n);
            return Reply::Complete;
        }
        CountLateAnswers(burst, n, firstUs);
        if (!longWait) deadline = std::max(deadline, sentUs_ + int64_t(ResponseWaitMs(node)) * 1000);
    }
    if (first < 0) {
        if (cancelledWait_) {
            LogText("!RX: !!CANCELLED!!");
            return Reply::Cancelled;
        }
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
        if (count == 5 && (reply_[1] & 0x80) && reply_[0] == node && (reply_[1] & 0x7F) == request_[1] &&
            ModbusCrcMatches(reply_.data(), 3)) {
            lastExceptionSeen_ = reply_[2];
            char text[96];
            std::snprintf(text, sizeof text, "!RX: exception %02X: %s", unsigned(reply_[2]), ExceptionName(reply_[2]));
            LogText(text);
        }
        return Reply::Incomplete;
    }
    LogBytes(" RX: ", reply_.data(), count);
    lastHeardUs_[node] = line_.NowUs();
    line_.DelaymSec(timing.replyPauseMs);
    return Reply::Complete;
}

// A write reply repeats node, function, register and count (function 16) or value
// (function 6) of the request, and carries a correct CRC of its own. Anything else is a
// reply to some other request, or a corrupted one: the write is not known to be done.
bool ModbusEngine::WriteReplyMatches() const {
    return std::memcmp(reply_.data(), request_.data(), 6) == 0 && ModbusCrcMatches(reply_.data(), 6);
}

// Book-keeping at the end of an exchange: the dead-link count and whether the next
// request to this node must let the line settle first.
void ModbusEngine::EndExchange(bool ok, bool heardAnything, bool retried, bool) {
    // A wait the user cut short says nothing about the drive.
    if (!cancelledWait_ || heardAnything)
        link_.silentExchanges = heardAnything ? 0 : link_.silentExchanges + (link_.silentExchanges < INT32_MAX);
    if (ok) {
        link_.lastFailure = LinkFailure::None;
        link_.unknownOrder = nullptr;
    }
    if (!ok || retried) MarkUnsettled(SettleQuietUs());
}

int64_t ModbusEngine::SettleQuietUs() const {
    return int64_t(timing.settleQuietMs >= 0 ? timing.settleQuietMs : link_.responseTimeoutMs) * 1000;
}

void ModbusEngine::MarkUnsettled(int64_t quietUs) {
    unsettled_ = true;
    unsettledExchange_ = exchangeId_;
    unsettledNode_ = request_[0];
    quietSinceUs_ = line_.NowUs();
    settleQuietUs_ = quietUs;
}

// Counts a failed attempt. True when another attempt is due; the line then settles
// before it (see SettleLine).
bool ModbusEngine::NextAttempt(int& attempt, bool honourSingleTry, bool heardAnything) {
    Increment(link_.errorCount);
    if (PortLost()) return false;
    if (cancelledWait_ || oneAttempt_) return false;
    if (attempt == kMaxAttempts - 1) return false;
    ++attempt;
    if (honourSingleTry && link_.singleTry) return false;
    if (heardAnything) MarkUnsettled(std::min(SettleQuietUs(), int64_t(link_.interCharTimeoutMs) * 1000));
    return true;
}

namespace {
LinkFailure FailureOf(bool complete, bool heard, bool exception, bool crcOk) {
    if (!heard) return LinkFailure::NoAnswer;
    if (exception) return LinkFailure::Exception;
    if (!complete) return LinkFailure::Incomplete;
    return crcOk ? LinkFailure::Mismatch : LinkFailure::BadCrc;
}
}  // namespace

// The exchange could not start: another one runs, the user stopped the link, or the
// request is malformed. Nothing was sent.
int ModbusEngine::Refuse(LinkFailure why) {
    link_.lastFailure = why;
    return 1;
}

int ModbusEngine::ReadObject(uint8_t node, uint16_t index, int32_t count) {
    // A count the frame cannot carry is refused without traffic.
    if (count < 1 || count > kMaxReadCount) return Refuse(LinkFailure::Refused);
    ExchangeScope scope(inExchange_);
    if (!scope.Entered()) return 1;
    if (LinkStopped()) return Refuse(LinkFailure::Cancelled);
    BeginExchange();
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
        if (!SendFrame(8)) return NotSent();
        if (link_.offline) {
            link_.lastValue = 0;
            // Every requested byte reads as zero, so an offline block never shows the
            // data of an earlier read.
            link_.dataArea.fill(0);
            link_.lastFailure = LinkFailure::None;
            return 0;
        }
        const Reply r = ReceiveReply(expected, false);
        if (r == Reply::NoResponse || r == Reply::Cancelled) AddUnanswered(node);
        heard = heard || (r != Reply::NoResponse && r != Reply::Cancelled);
        silentAttempt = silentAttempt || r == Reply::NoResponse;
        if (r != Reply::Complete) {
            const bool answered = r == Reply::Incomplete;
            if (NextAttempt(attempt, true, answered)) continue;
            EndExchange(false, heard, attempt > 0, silentAttempt);
            Fail(r == Reply::Cancelled       ? LinkFailure::Cancelled
                 : PortLost()                ? LinkFailure::PortLost
                 : lastExceptionSeen_ != 0 && answered ? LinkFailure::Exception
                                             : FailureOf(false, answered, false, false));
            return 1;
        }
        lastExceptionSeen_ = 0;
        const bool crcOk = ModbusCrcMatches(reply_.data(), std::size_t(2 * count + 3));
        const bool ok = reply_[0] == request_[0] && reply_[1] == request_[1] && reply_[2] == uint8_t(2 * count) && crcOk;
        if (!ok) {
            // A garbled reply is retried even on a single-try link.
            if (NextAttempt(attempt, false, true)) continue;
            EndExchange(false, heard, attempt > 0, silentAttempt);
            Fail(FailureOf(true, true, false, crcOk));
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

// The request did not go out: the user cancelled while the line settled.
int ModbusEngine::NotSent() { return Refuse(LinkFailure::Cancelled); }

void ModbusEngine::BeginExchange() {
    ++exchangeId_;
    cancelledWait_ = false;
    oneAttempt_ = false;
    lastExceptionSeen_ = 0;
}

// An order goes out once: its second copy would do something the first did not. When
// its reply is lost or doubtful the drive may have carried it out: the outcome is
// unknown, and only the drive's own state can tell. An exception reply is a clear no.
int ModbusEngine::ExchangeWrite(uint16_t index, int length, const drive::Order* order) {
    const uint8_t node = request_[0];
    const bool longWait = index == drive::kRegFlashControl;
    int attempt = 0;
    bool heard = false;
    bool silentAttempt = false;
    for (;;) {
        if (!SendFrame(length)) return NotSent();
        if (link_.offline) {
            link_.lastFailure = LinkFailure::None;
            return 0;
        }
        if (node == 0) {
            link_.receivedLength = 0;
            link_.lastFailure = LinkFailure::None;
            return 0;
        }
        const Reply r = ReceiveReply(8, longWait);
        if (r == Reply::NoResponse || r == Reply::Cancelled) AddUnanswered(node);
        heard = heard || (r != Reply::NoResponse && r != Reply::Cancelled);
        silentAttempt = silentAttempt || r == Reply::NoResponse;
        if (r == Reply::Complete && WriteReplyMatches()) {
            EndExchange(true, true, attempt > 0, silentAttempt);
            return 0;
        }
        const bool exception = r == Reply::Incomplete && lastExceptionSeen_ != 0;
        if (r == Reply::Complete) lastExceptionSeen_ = 0;
        if (order) {
            Increment(link_.errorCount);
            PortLost();
            EndExchange(false, heard, false, silentAttempt);
            if (exception) {
                Fail(LinkFailure::Exception);
            } else {
                Fail(LinkFailure::OutcomeUnknown);
                link_.unknownOrder = order;
                LogLine("!RX: " + drive::OutcomeUnknownText(order->name));
            }
            return 1;
        }
        if (!NextAttempt(attempt, true, r == Reply::Incomplete || r == Reply::Complete)) {
            EndExchange(false, heard, attempt > 0, silentAttempt);
            Fail(r == Reply::Cancelled ? LinkFailure::Cancelled
                 : PortLost()          ? LinkFailure::PortLost
                 : exception           ? LinkFailure::Exception
                 : r == Reply::Complete ? (ModbusCrcMatches(reply_.data(), 6) ? LinkFailure::Mismatch : LinkFailure::BadCrc)
                                       : FailureOf(false, r == Reply::Incomplete, false, false));
            return 1;
        }
    }
}

int ModbusEngine::WriteObject(uint8_t node, uint16_t index, int32_t count, const void* value) {
    if (count < 1 || count > kMaxWriteCount || value == nullptr) return Refuse(LinkFailure::Refused);
    ExchangeScope scope(inExchange_);
    if (!scope.Entered()) return 1;
    if (LinkStopped()) return Refuse(LinkFailure::Cancelled);
    BeginExchange();
    request_[0] = node;
    request_[1] = kFnWriteMany;
    PutIndex(&request_[2], index);
    request_[4] = 0;
    request_[5] = uint8_t(count);
    request_[6] = uint8_t(2 * count);
    uint8_t* data = &request_[7];
    uint32_t plain = 0;  // the value as a number (one or two registers), for the order table
    if (count == 1) {
        uint32_t v = 0;
        std::memcpy(&v, value, 2);
        data[0] = uint8_t(v >> 8);
        data[1] = uint8_t(v);
        plain = v & 0xFFFF;
    } else if (count == 2) {
        uint32_t v = 0;
        std::memcpy(&v, value, 4);
        data[0] = uint8_t(v >> 24);
        data[1] = uint8_t(v >> 16);
        data[2] = uint8_t(v >> 8);
        data[3] = uint8_t(v);
        plain = v;
    } else {
        std::memcpy(data, value, std::size_t(2 * count));
    }
    const int length = 2 * count + 9;
    AppendModbusCrc(request_.data(), std::size_t(length - 2));
    const drive::Order* order = count <= 2 ? drive::OrderByRegister(index, plain) : nullptr;
    for (int i = 0; count > 2 && !order && i < count; ++i)  // a block that carries an order register
        order = drive::OrderByRegister(uint16_t(index + i), uint32_t(data[2 * i]) << 8 | data[2 * i + 1]);
    if (pendingOrder_) order = pendingOrder_;
    return ExchangeWrite(index, length, order);
}

int ModbusEngine::WriteRegister(uint8_t node, uint16_t index, const uint16_t* value) {
    ExchangeScope scope(inExchange_);
    if (!scope.Entered()) return 1;
    if (LinkStopped()) return Refuse(LinkFailure::Cancelled);
    BeginExchange();
    request_[0] = node;
    request_[1] = kFnWriteOne;
    PutIndex(&request_[2], index);
    request_[4] = uint8_t(*value >> 8);
    request_[5] = uint8_t(*value & 0xFF);
    AppendModbusCrc(request_.data(), 6);
    const drive::Order* order = pendingOrder_ ? pendingOrder_ : drive::OrderByRegister(index, *value);
    return ExchangeWrite(index, 8, order);
}

int ModbusEngine::SendOrder(uint8_t node, const drive::Order& order, uint32_t value) {
    pendingOrder_ = &order;
    int r;
    if (order.count == 1) {
        const uint16_t v = uint16_t(value);
        r = WriteObject(node, order.reg, 1, &v);
    } else {
        r = WriteObject(node, order.reg, order.count, &value);
    }
    pendingOrder_ = nullptr;
    return r;
}

bool ModbusEngine::StoreParameters(uint8_t node) {
    const uint32_t word = drive::kWordSave;
    return WriteObject(node, drive::kRegStoreCommand, 2, &word) != 0;
}

std::string LinkLostText(const LinkState& link, const TSerial& port) {
    if (!link.portLost) return kConnectionLostMessage;
    if (const NetworkLine* net = port.Network()) return NetworkLostText(*net);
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
int SendOrder(uint8_t node, const drive::Order& order, uint32_t value) { return Engine().SendOrder(node, order, value); }
int OpenPort() { return Engine().OpenPort(Settings()); }
int ClosePort() { return Engine().ClosePort(); }
void CaptureRx() { Engine().CaptureRx(); }
int ReadByteTimeout(int32_t ms) { return Engine().ReadByteTimeout(ms); }
