// The engine's failure texts and its count of requests whose answers may still come:
// how a late reply is recognised, and how long the line settles before a read.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "comm/ModbusFunctions.h"

// ---- failures ----------------------------------------------------------------------

void ModbusEngine::Fail(LinkFailure why) {
    link_.lastFailure = why;
    if (why == LinkFailure::Exception) link_.lastException = lastExceptionSeen_;
    // The traffic log says why the exchange failed in the end, after its attempts.
    if (link_.logging && link_.logFile) LogText(("!FAILED: " + LinkFailureText(link_)).c_str());
}

const char* LinkFailureKey(LinkFailure failure) {
    switch (failure) {
        case LinkFailure::None: return "none";
        case LinkFailure::NoAnswer: return "no_answer";
        case LinkFailure::Incomplete: return "incomplete";
        case LinkFailure::BadCrc: return "bad_crc";
        case LinkFailure::Mismatch: return "mismatch";
        case LinkFailure::Exception: return "exception";
        case LinkFailure::PortLost: return "port_lost";
        case LinkFailure::OutcomeUnknown: return "outcome_unknown";
        case LinkFailure::Cancelled: return "cancelled";
        case LinkFailure::Refused: return "refused";
    }
    return "unknown";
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
        case LinkFailure::PortLost: return "the port was lost (the serial device or the network connection)";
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

