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
};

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

    int ReadObject(uint8_t node, uint16_t index, int32_t count);
    int WriteObject(uint8_t node, uint16_t index, int32_t count, const void* value);
    int WriteRegister(uint8_t node, uint16_t index, const uint16_t* value);
    bool StoreParameters(uint8_t node);  // false = success

    int OpenPort(const std::string& device, uint32_t baud, int formatCode);
    int OpenPort(const CommSettings& settings);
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
    enum class Reply { Complete, Incomplete, NoResponse };

    void SendFrame(int length);
    Reply ReceiveReply(int expectedLength, bool longWait);
    bool NextAttempt(int& attempt, bool honourSingleTry, bool heardAnything);
    bool WriteReplyMatches() const;
    void SettleLine(uint8_t node);
    int64_t SettleQuietUs() const;
    void MarkUnsettled(int64_t quietUs);
    void EndExchange(bool ok, bool heardAnything, bool retried, bool silentAttempt);
    bool PortLost();
    int ExchangeWrite(uint16_t index, int length);
    void LogBytes(const char* tag, const uint8_t* bytes, int count);
    int LogHiddenFrom(const uint8_t* bytes) const;
    void LogText(const char* text);

    TSerial* serial_ = nullptr;
    SerialLine& line_;
    LinkState& link_;
    std::array<uint8_t, kRequestBufferSize> request_{};
    std::array<uint8_t, kReplyBufferSize> reply_{};
    int requestLength_ = 0;
    bool inExchange_ = false;    // an exchange is running (the idle hook may call back in)
    bool unsettled_ = false;     // the last attempt to unsettledNode_ failed (or its exchange had one)
    uint8_t unsettledNode_ = 0;
    int64_t quietSinceUs_ = 0;   // when that attempt or exchange ended
    int64_t settleQuietUs_ = 0;  // the quiet the line needs before the next request
    std::vector<std::pair<uint16_t, uint16_t>> logHidden_;  // (first, count) kept out of the log
};

// The text to show when an operation ends because the drive or the port is gone.
std::string LinkLostText(const LinkState& link, const TSerial& port);

// The program's one link: serial port, shared state and engine.
TSerial& SerialPort();
LinkState& Link();
ModbusEngine& Engine();

// The drive operations on the program's link.
int ReadObject(uint8_t node, uint16_t index, int32_t count);
int WriteObject(uint8_t node, uint16_t index, int32_t count, const void* value);
int WriteRegister(uint8_t node, uint16_t index, const uint16_t* value);
bool StoreParameters(uint8_t node);
int OpenPort();  // by the program's CommSettings
int ClosePort();
void CaptureRx();
int ReadByteTimeout(int32_t ms);
