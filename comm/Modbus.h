#pragma once
// The Modbus RTU master engine: the only code that talks to the drive.
// Three operations on holding registers (functions 3, 16 and 6), each synchronous:
// build the request, send it, collect the reply by its expected length, check it,
// retry up to three attempts in all, count, and log every frame. They return 0 for
// success and 1 for failure; results of reads are left in LinkState.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "comm/Serial.h"

struct CommSettings;
namespace drive {
struct Order;
}

// Why the last exchange failed. The operations keep returning 0/1; the cause is kept
// beside the result so that messages, the command line and the traffic log can tell a
// drive that said no from a line that said nothing.
enum class LinkFailure : uint8_t {
    None,            // the last exchange succeeded
    NoAnswer,        // no reply byte at all
    Incomplete,      // a reply that stopped short
    BadCrc,          // a reply whose CRC did not match
    Mismatch,        // a reply that did not answer the request (node, function, echo, length)
    Exception,       // the drive refused: an exception reply (its code in lastException)
    PortLost,        // the port's device went away
    OutcomeUnknown,  // an order went out and its reply was lost or doubtful
    Cancelled,       // the user cancelled while the exchange waited
    Refused,         // not sent: another exchange was running, or the request was malformed
};

struct LinkState {
    uint8_t offline = 0;
    int32_t receivedLength = 0;
    std::FILE* logFile = nullptr;
    uint8_t portOpen = 0;
    uint32_t lastValue = 0;
    int32_t nodeId = 1;
    int32_t txCount = 0;
    int32_t errorCount = 0;
    int32_t interCharTimeoutMs = 0;
    int32_t responseTimeoutMs = 1500;
    uint8_t singleTry = 0;
    uint8_t logging = 0;
    int32_t logTimeBase = 0;
    uint8_t echoSuppression = 0;
    std::array<uint8_t, 256> dataArea{};
    // Consecutive exchanges that got no reply byte at all on any attempt; 0 after any
    // exchange that heard something (a reply, an exception, a garbled frame).
    int32_t silentExchanges = 0;
    // The port's other end went away (adapter pulled, pty closed): every exchange fails
    // at once until the port is opened again.
    uint8_t portLost = 0;
    // The cause of the last failed exchange (None after a success), the exception code
    // of the last exception reply, and the order whose outcome is unknown.
    LinkFailure lastFailure = LinkFailure::None;
    uint8_t lastException = 0;
    const drive::Order* unknownOrder = nullptr;
};

// "no answer", "the drive refused: illegal data address (02)", ...
std::string LinkFailureText(const LinkState& link);
// A fixed key for scripts: "no_answer", "incomplete", "bad_crc", "mismatch", "exception",
// "port_lost", "outcome_unknown", "cancelled", "refused" ("none" after a success).
const char* LinkFailureKey(LinkFailure failure);
// The name of a Modbus exception code ("illegal data address").
const char* ExceptionName(uint8_t code);
// True when the last failure was the drive refusing the request (an exception reply):
// the only failure after which an operation may fall back to another request.
inline bool DriveRefused(const LinkState& link) { return link.lastFailure == LinkFailure::Exception; }

// An operation of many exchanges gives up when this many exchanges in a row got no
// reply byte at all: the drive is gone, waiting out every remaining object helps no one.
constexpr int32_t kDeadLinkExchanges = 2;
inline bool LinkSeemsDead(const LinkState& link) {
    return link.portLost || link.silentExchanges >= kDeadLinkExchanges;
}

// Fixed waits of the exchange. Real values by default; tests shorten them.
struct EngineTiming {
    int32_t flashFirstByteMs = 20000;  // first reply byte of a write to the flash control register
    int32_t echoByteTimeoutMs = 50;    // each discarded local-echo byte
    int32_t captureFirstByteMs = 50;   // CaptureRx's wait for a first byte
    uint32_t replyPauseMs = 2;         // pause after a complete reply
    // After an exchange with a failed attempt, and before a retry after an attempt that
    // heard nothing, the next request to the same node waits until the line has been
    // quiet this long (-1: the response time-out), discarding what arrives, so that a late
    // reply is never taken for the answer to a later request. 0 turns settling off.
    int32_t settleQuietMs = -1;
    int32_t settleMaxMs = 5000;        // noise that never stops: give up settling after this
    // A request that got no answer may still be answered later (a slow drive, a busy
    // drive, a buffering adapter). Its answer is expected within this many response
    // time-outs of the request; a drive seen to answer later than the time-out is waited
    // for as long as it took, times 5/4, up to kLateWaitLimit time-outs.
    int32_t lateAnswerHorizon = 5;
    int32_t lateWaitLimit = 6;
};

constexpr int kMaxAttempts = 3;
constexpr int kRequestBufferSize = 255;
constexpr int kReplyBufferSize = 511;
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

// Texts of the traffic log.
extern const char* const kTrafficLogHeader;  // first line written when the log is opened

class ModbusEngine {
public:
    ModbusEngine(TSerial& port, LinkState& link) : serial_(&port), line_(port), link_(link) {}
    // An engine on another line (in memory): OpenPort fails on it.
    ModbusEngine(SerialLine& line, LinkState& link) : line_(line), link_(link) {}

    [[nodiscard]] int ReadObject(uint8_t node, uint16_t index, int32_t count);
    [[nodiscard]] int WriteObject(uint8_t node, uint16_t index, int32_t count, const void* value);
    [[nodiscard]] int WriteRegister(uint8_t node, uint16_t index, const uint16_t* value);
    [[nodiscard]] bool StoreParameters(uint8_t node);  // false = success
    // Sends an order of the order table (drive/Orders.h) once: function 16 of the order's
    // count when it is two registers, function 6 when it is one. A lost or doubtful reply
    // fails with LinkFailure::OutcomeUnknown. Writes of a `byRegister` order through
    // WriteObject and WriteRegister are handled the same way.
    [[nodiscard]] int SendOrder(uint8_t node, const drive::Order& order, uint32_t value);

    // How long the engine now waits for the first byte of a reply from `node`: the
    // response time-out, or longer for a drive seen to answer late.
    int32_t ResponseWaitMs(uint8_t node) const;
    // Requests that went out and whose answer has not been heard (yet).
    int UnansweredRequests() const { return int(pending_.size()); }

    [[nodiscard]] int OpenPort(const std::string& device, uint32_t baud, int formatCode);
    [[nodiscard]] int OpenPort(const CommSettings& settings);
    int ClosePort();
    void CaptureRx();
    int ReadByteTimeout(int32_t ms);

    // Opens the traffic log (created or truncated), writes its header and starts the
    // time base. False when the file cannot be created; logging stays off.
    bool OpenTrafficLog(const std::string& path);
    void CloseTrafficLog();
    // Registers whose values never show in the traffic log (a program password): the
    // data bytes and CRC of a request writing them and of a reply reading them are
    // logged as "**". Kept for the engine's life.
    void HideInTrafficLog(uint16_t first, uint16_t count);

    const uint8_t* RequestFrame() const { return request_.data(); }
    int RequestLength() const { return requestLength_; }
    const uint8_t* ReplyFrame() const { return reply_.data(); }

    TSerial& Port() { return *serial_; }
    LinkState& Link() { return link_; }
    EngineTiming timing;

private:
    enum class Reply { Complete, Incomplete, NoResponse, Cancelled };

    // A request that went out without its answer being heard: the answer may still come.
    struct Unanswered {
        uint8_t node;
        int64_t sentUs;     // when its last byte left
        int64_t expiresUs;  // no answer to it is expected after this
        uint32_t exchange;  // the exchange it belongs to
    };

    bool SendFrame(int length);  // false: cancelled before it went out
    int Refuse(LinkFailure why);
    int NotSent();
    void BeginExchange();
    Reply ReceiveReply(int expectedLength, bool longWait);
    int ReadByteUntil(int64_t deadlineUs);
    bool NextAttempt(int& attempt, bool honourSingleTry, bool heardAnything);
    bool WriteReplyMatches() const;
    void SettleLine(uint8_t node);
    int64_t SettleQuietUs() const;
    void MarkUnsettled(int64_t quietUs);
    void EndExchange(bool ok, bool heardAnything, bool retried, bool silentAttempt);
    bool PortLost();
    int ExchangeWrite(uint16_t index, int length, const drive::Order* order);
    void LogBytes(const char* tag, const uint8_t* bytes, int count);
    int LogHiddenFrom(const uint8_t* bytes) const;
    void LogText(const char* text);
    void LogLine(const std::string& text) { LogText(text.c_str()); }
    void Fail(LinkFailure why);
    bool HasUnanswered(uint8_t node) const;
    void AddUnanswered(uint8_t node);
    void DropExpiredUnanswered();
    int TakeBurst(uint8_t* bytes, int first, int capacity);
    void CountLateAnswers(const uint8_t* bytes, int count, int64_t atUs);
    void LateAnswerFrom(uint8_t node, int64_t atUs);
    void AnsweredInTime(uint8_t node, int64_t latencyUs);
    void ListenForLateAnswers(uint8_t node);
    void DrainBeforePurge();

    TSerial* serial_ = nullptr;
    SerialLine& line_;
    LinkState& link_;
    std::array<uint8_t, kRequestBufferSize> request_{};
    std::array<uint8_t, kReplyBufferSize> reply_{};
    int requestLength_ = 0;
    bool inExchange_ = false;    // an exchange is running (the idle hook may call back in)
    bool unsettled_ = false;     // the last attempt to unsettledNode_ failed (or its exchange had one)
    uint8_t unsettledNode_ = 0;
    uint32_t unsettledExchange_ = 0;  // the exchange that left the line unsettled
    int64_t quietSinceUs_ = 0;   // when that attempt or exchange ended
    int64_t settleQuietUs_ = 0;  // the quiet the line needs before the next request
    std::vector<std::pair<uint16_t, uint16_t>> logHidden_;  // (first, count) kept out of the log
    std::vector<Unanswered> pending_;  // oldest first
    std::array<int64_t, 256> lateUs_{};  // per node: the longest latency seen beyond the time-out
    std::array<int64_t, 256> lastHeardUs_{};  // per node: when its last answer ended
    int64_t sentUs_ = 0;                 // when the current attempt's last byte left
    bool cancelledWait_ = false;         // the current attempt's wait was cancelled
    bool oneAttempt_ = false;            // the drive stayed silent while the line settled: no retry
    uint8_t lastExceptionSeen_ = 0;      // exception code of the current exchange's last attempt
    uint32_t exchangeId_ = 0;
    const drive::Order* pendingOrder_ = nullptr;  // SendOrder's order for the write it makes
};

// The text to show when an operation ends because the drive or the port is gone.
std::string LinkLostText(const LinkState& link, const TSerial& port);

// The program's one link: serial port, shared state and engine.
TSerial& SerialPort();
LinkState& Link();
ModbusEngine& Engine();

// The drive operations on the program's link. They return 0 on success (StoreParameters:
// false) and keep the cause of a failure in Link().lastFailure; a result left unread is
// a failure nobody heard of, so the compiler refuses to let it pass.
[[nodiscard]] int ReadObject(uint8_t node, uint16_t index, int32_t count);
[[nodiscard]] int WriteObject(uint8_t node, uint16_t index, int32_t count, const void* value);
[[nodiscard]] int WriteRegister(uint8_t node, uint16_t index, const uint16_t* value);
[[nodiscard]] bool StoreParameters(uint8_t node);
[[nodiscard]] int SendOrder(uint8_t node, const drive::Order& order, uint32_t value);
[[nodiscard]] int OpenPort();  // by the program's CommSettings
int ClosePort();
void CaptureRx();
int ReadByteTimeout(int32_t ms);
