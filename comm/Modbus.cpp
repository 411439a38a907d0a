#include "comm/Modbus.h"

#include <algorithm>
#include <cstring>

#include "comm/Clock.h"
#include "comm/CommSettings.h"
#include "comm/DriveProtocol.h"
#include "comm/LinkBusy.h"
#include "comm/ModbusCrc.h"
#include "comm/OperationProgress.h"
#include "drive/Orders.h"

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

// ---- failures ----------------------------------------------------------------------

void ModbusEngine::Fail(LinkFailure why) {
    link_.lastFailure = why;
    if (why == LinkFailure::Exception) link_.lastException = lastExceptionSeen_;
}

const char* ExceptionName(uint8_t code) {
    switch (code) {
        case 1: return "illegal function";
        case 2: return "illegal data address";
        case 3: return "illegal data value";
        case 4: return "slave device failure";
        case 5: return "acknowledge";
        case 6: return "slave device busy";
        case 8: return "memory parity error";
        case 10: return "gateway path unavailable";
        case 11: return "gateway target device failed to respond";
        default: return "unknown exception";
    }
}

std::string LinkFailureText(const LinkState& link) {
    switch (link.lastFailure) {
        case LinkFailure::None: return "no failure";
        case LinkFailure::NoAnswer: return "no answer from the drive";
        case LinkFailure::Incomplete: return "the reply stopped short";
        case LinkFailure::BadCrc: return "the reply's CRC was wrong";
        case LinkFailure::Mismatch: return "the reply did not answer the request";
        case LinkFailure::Exception: {
            char code[8];
            std::snprintf(code, sizeof code, "%02X", unsigned(link.lastException));
            return std::string("the drive refused: ") + ExceptionName(link.lastException) + " (" + code + ")";
        }
        case LinkFailure::PortLost: return "the serial port was lost";
        case LinkFailure::OutcomeUnknown: return "no answer to an order: its outcome is unknown";
        case LinkFailure::Cancelled: return "cancelled";
        case LinkFailure::Refused: return "not sent (the link was busy or the request malformed)";
    }
    return "unknown failure";
}

// ---- late answers ------------------------------------------------------------------
//
// A read reply does not name its register: an answer that comes after its request's
// time-out, once the next request has gone out, would pass for that request's answer.
// A drive answers its requests in order, so the engine counts the requests that went
// out without their answer being heard, per node. While some are counted, a reply from
// that node is the oldest one's answer, not the current request's, and is set aside
// (unless it answers an earlier attempt of the same request: that is the same answer).
// Its delay tells how late the drive answers; from then on the engine waits that long
// for the drive (times 5/4, at most EngineTiming::lateWaitLimit time-outs), and before
// the next request to it listens until every counted request has been answered or the
// line has been quiet that long. When the drive answers within the time-out again, the
// longer wait ends. A counted request whose answer never comes (the drive did not hear
// it) is forgotten after that quiet, or, for a drive never seen to answer late, after
// EngineTiming::lateAnswerHorizon time-outs.

int32_t ModbusEngine::ResponseWaitMs(uint8_t node) const {
    const int64_t t = link_.responseTimeoutMs;
    if (lateUs_[node] <= 0) return int32_t(t);
    const int64_t wait = std::max<int64_t>(t, (lateUs_[node] * 5 / 4 + 999) / 1000);
    return int32_t(std::min<int64_t>(wait, t * timing.lateWaitLimit));
}

bool ModbusEngine::HasUnanswered(uint8_t node) const {
    for (const auto& p : pending_)
        if (p.node == node) return true;
    return false;
}

void ModbusEngine::DropExpiredUnanswered() {
    const int64_t now = line_.NowUs();
    std::erase_if(pending_, [now](const Unanswered& p) { return p.expiresUs < now; });
}

// A horizon of 0 turns the count off (the fault soak's control run).
void ModbusEngine::AddUnanswered(uint8_t node) {
    if (node == 0 || timing.lateAnswerHorizon <= 0) return;
    DropExpiredUnanswered();
    if (pending_.size() >= 64) pending_.erase(pending_.begin());
    const int64_t horizonUs = std::max<int64_t>(
        int64_t(timing.lateAnswerHorizon) * link_.responseTimeoutMs * 1000 + 50000, lateUs_[node] * 3 / 2);
    pending_.push_back({node, sentUs_, sentUs_ + horizonUs, exchangeId_});
}

// The oldest counted request of `node` was answered at `atUs`.
void ModbusEngine::LateAnswerFrom(uint8_t node, int64_t atUs) {
    lastHeardUs_[node] = std::max(lastHeardUs_[node], line_.NowUs());
    auto it = std::find_if(pending_.begin(), pending_.end(), [node](const Unanswered& p) { return p.node == node; });
    if (it == pending_.end()) return;
    const int64_t latencyUs = atUs - it->sentUs;
    pending_.erase(it);
    if (latencyUs <= lateUs_[node] || latencyUs <= int64_t(link_.responseTimeoutMs) * 1000) return;
    lateUs_[node] = latencyUs;
    char text[160];
    std::snprintf(text, sizeof text, "!RX: node %u answered after %lld ms: waiting up to %d ms for it from now on",
                  unsigned(node), static_cast<long long>(latencyUs / 1000), int(ResponseWaitMs(node)));
    LogText(text);
}

void ModbusEngine::AnsweredInTime(uint8_t node, int64_t latencyUs) {
    if (lateUs_[node] <= 0 || latencyUs > int64_t(link_.responseTimeoutMs) * 1000) return;
    lateUs_[node] = 0;
    char text[96];
    std::snprintf(text, sizeof text, " RX: node %u answers within the time-out again", unsigned(node));
    LogText(text);
}

// The bytes of one burst: `first`, then every byte that follows within an
// inter-character time-out.
int ModbusEngine::TakeBurst(uint8_t* bytes, int first, int capacity) {
    int count = 0;
    bytes[count++] = uint8_t(first);
    const int64_t gapUs = std::max<int64_t>(int64_t(link_.interCharTimeoutMs) * 1000, 4 * line_.CharacterUs() + 2000);
    for (int b; count < capacity && (b = ReadByteTimeout(int32_t((gapUs + 999) / 1000))) >= 0;) bytes[count++] = uint8_t(b);
    // More than the buffer holds: drop the rest of it too.
    for (int b; count >= capacity && (b = ReadByteTimeout(int32_t((gapUs + 999) / 1000))) >= 0;) (void)b;
    return count;
}

namespace {
// Length of the Modbus reply that starts at `bytes` (at most `left`).
int ReplyFrameLength(const uint8_t* bytes, int left) {
    if (left < 3) return left;
    const uint8_t fn = bytes[1];
    int length = left;
    if (fn & 0x80)
        length = 5;
    else if (fn == kFnRead)
        length = 5 + bytes[2];
    else if (fn == kFnWriteOne || fn == kFnWriteMany)
        length = 8;
    return std::min(length, left);
}
}  // namespace

// Answers heard outside an attempt's own reply: each frame from a node with counted
// requests answers the oldest of them; anything else is noise.
void ModbusEngine::CountLateAnswers(const uint8_t* bytes, int count, int64_t atUs) {
    LogBytes("!RX: ", bytes, count);
    for (int pos = 0; pos < count;) {
        const int length = std::max(1, ReplyFrameLength(bytes + pos, count - pos));
        if (HasUnanswered(bytes[pos])) LateAnswerFrom(bytes[pos], atUs);
        pos += length;
    }
}

// Before the receive buffer is purged for a new request: answers already waiting in it
// are counted, not lost from the count.
void ModbusEngine::DrainBeforePurge() {
    if (pending_.empty()) return;
    uint8_t bytes[kReplyBufferSize];
    int count = 0;
    for (int n; count < int(sizeof bytes) && (n = line_.ReadSome(bytes + count, sizeof bytes - std::size_t(count), 0)) > 0;)
        count += n;
    if (count > 0) CountLateAnswers(bytes, count, line_.NowUs());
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

// Before a request to a node whose last exchange had a failed attempt: whatever that
// exchange's requests still bring (a reply that came too late, the second answer to a
// retried request) must not pass for the answer to this one. Wait until the line has
// been quiet for the settle time (the response time-out T), counting what arrives as
// late answers. Costs nothing after clean exchanges.
//
// Requests of earlier exchanges whose answers are still due (see "late answers") are
// waited for here too: for a drive known to answer late, until they are answered or the
// line has been quiet for that delay; for any other, until they are answered or can no
// longer be (EngineTiming::lateAnswerHorizon time-outs after they went out). A drive
// that stays silent all that while after a silent exchange gets one attempt, not three:
// the link counts as dead after 8 T (three silent attempts, the rest of the horizon,
// one more).
//
// Between the attempts of one exchange the line settles only after a broken reply, and
// only for an inter-character time-out, so the rest of that reply cannot spoil the retry.
// A retry after silence goes out at once: a late answer to the first attempt answers the
// same request.
void ModbusEngine::SettleLine(uint8_t node) {
    if (node == 0) return;
    DropExpiredUnanswered();
    const bool quietNeeded = unsettled_ && node == unsettledNode_;
    // Requests of earlier exchanges whose answers may still come (the current exchange's
    // own attempts do not hold up its retries: their answers answer the same request).
    auto earlier = [&](const Unanswered& p) {
        return p.node == node && p.exchange != exchangeId_ && request_[1] == kFnRead;
    };
    auto anyEarlier = [&] { return std::any_of(pending_.begin(), pending_.end(), earlier); };
    if (!quietNeeded && !anyEarlier()) return;
    if (quietNeeded) unsettled_ = false;
    const bool silentBefore = link_.silentExchanges > 0;
    bool waitedForUnknown = false;
    bool heard = false;
    int64_t lastHeard = INT64_MIN / 2;
    const int64_t margin = 4 * line_.CharacterUs() + 2000;
    const int64_t giveUpUs = line_.NowUs() + std::max<int64_t>(int64_t(timing.settleMaxMs) * 1000,
                                                              int64_t(timing.lateAnswerHorizon + 2) * link_.responseTimeoutMs * 1000);
    for (;;) {
        const int64_t now = line_.NowUs();
        DropExpiredUnanswered();
        int64_t readyAt = quietNeeded ? std::max(quietSinceUs_, lastHeard) + settleQuietUs_ : now;
        if (anyEarlier()) {
            int64_t lastSent = 0, lastExpiry = 0;
            for (const auto& p : pending_)
                if (earlier(p)) {
                    lastSent = std::max(lastSent, p.sentUs);
                    lastExpiry = std::max(lastExpiry, p.expiresUs);
                }
            if (lateUs_[node] > 0) {
                // A drive known to answer late: its answers come within that delay of the
                // request, or, when it works through them one by one, of its last answer.
                const int64_t since = std::max({lastSent, lastHeard, lastHeardUs_[node]});
                readyAt = std::max(readyAt, since + lateUs_[node] * 5 / 4 + margin);
            } else {
                // Nothing known: until each of them can no longer be answered.
                readyAt = std::max(readyAt, lastExpiry);
                waitedForUnknown = true;
            }
        }
        if (now >= readyAt || now >= giveUpUs) break;
        const int b = ReadByteTimeout(int32_t(std::min<int64_t>((readyAt - now + 999) / 1000, INT32_MAX)));
        if (cancelledWait_) return;
        if (b >= 0) {
            const int64_t at = line_.NowUs();
            uint8_t burst[kReplyBufferSize];
            CountLateAnswers(burst, TakeBurst(burst, b, int(sizeof burst)), at);
            lastHeard = line_.NowUs();
            heard = true;
        }
        if (PortLost()) return;
    }
    if (lateUs_[node] > 0 && anyEarlier()) {
        // No answer came to them within the drive's known delay: the drive never heard them.
        std::erase_if(pending_, earlier);
    }
    // After an exchange that heard nothing, the drive stayed silent for as long as any
    // answer could take: this request gets one attempt, and if it is not answered either
    // the link is dead (two silent exchanges).
    if (waitedForUnknown && !heard && silentBefore) oneAttempt_ = true;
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
