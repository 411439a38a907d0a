#pragma once
// Drives behind a network. A port name may name a TCP peer instead of a serial device:
//   tcp://HOST:PORT         RTU frames carried over a TCP stream (a device server in
//                           transparent mode); the bit rate and character format still
//                           describe the serial side behind the server.
//   modbus-tcp://HOST:PORT  Modbus TCP to a gateway: each request is wrapped in an MBAP
//                           header whose unit identifier is the drive's node, without CRC;
//                           a reply is taken only when it carries the transaction
//                           identifier of the request in flight.
// HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]).
// The program only connects; it never listens.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "comm/Serial.h"

enum class NetworkKind { RtuOverTcp, ModbusTcp };

struct NetworkAddress {
    NetworkKind kind = NetworkKind::RtuOverTcp;
    std::string host;
    uint16_t port = 0;
};

// True when the name starts like a network port (tcp:// or modbus-tcp://), well formed or not.
bool IsNetworkPort(const std::string& name);
// Parses a network port name; false with the reason in `why`.
bool ParseNetworkPort(const std::string& name, NetworkAddress& out, std::string& why);
// The port name of an address ("tcp://127.0.0.1:5020", "modbus-tcp://[::1]:502").
std::string NetworkPortName(const NetworkAddress& address);

// How long connecting may take before it is given up.
constexpr int kNetworkConnectTimeoutMs = 3000;

// ---- Modbus TCP framing (MBAP) -------------------------------------------------------
constexpr std::size_t kMbapHeaderSize = 7;  // transaction, protocol, length (2 each), unit
constexpr uint16_t kMbapMaxLength = 254;    // unit + the longest PDU (253)

struct MbapHeader {
    uint16_t transaction = 0;
    uint16_t protocol = 0;
    uint16_t length = 0;  // bytes after the length field: unit + PDU
    uint8_t unit = 0;
};
// The header at `p` (7 bytes); false when it cannot start a Modbus frame (protocol not
// 0, length outside 2..254).
bool ReadMbapHeader(const uint8_t* p, MbapHeader& header);
// An RTU frame (node, PDU, CRC) as a Modbus TCP frame with the given transaction
// identifier: the node becomes the unit identifier, the CRC is left off. Empty when the
// frame is too short or too long to carry.
std::vector<uint8_t> MbapFromRtu(const uint8_t* rtu, std::size_t length, uint16_t transaction);
// A Modbus TCP frame's unit and PDU as an RTU frame (the CRC computed here).
std::vector<uint8_t> RtuFromMbap(const uint8_t* frame, std::size_t length);

// The line to a drive behind a network: one TCP connection, non-blocking, read through
// poll(). The engine sees RTU frames in both kinds; for Modbus TCP this class converts
// them both ways and drops every reply whose transaction identifier is not the one in
// flight (counted in LateReplies(), said through `note`).
class NetworkLine : public SerialLine {
public:
    NetworkLine(NetworkAddress address, uint32_t baud);
    ~NetworkLine() override;
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    // Resolves the host and connects within `timeoutMs`. False with the reason in
    // `error` and a system error code in `code`.
    bool Connect(int timeoutMs, std::string& error, int& code);
    void Close();
    bool IsConnected() const;

    bool Write(const uint8_t* bytes, std::size_t count) override;
    int ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) override;
    bool PurgeRx() override;
    void DelaymSec(uint32_t ms) const override;
    // The serial side behind a device server keeps its timing; a gateway hands whole
    // frames over.
    int64_t CharacterUs() const override;
    std::size_t Pending() const override;
    bool Lost() const override { return lost_; }

    const NetworkAddress& Address() const { return address_; }
    std::string Name() const { return NetworkPortName(address_); }
    // Modbus TCP replies dropped because they answered another transaction.
    int LateReplies() const { return lateReplies_; }
    // Modbus TCP frames dropped because their header was broken.
    int BrokenFrames() const { return brokenFrames_; }
    uint16_t TransactionInFlight() const { return transaction_; }
    // The last failure: its text and system error code.
    const std::string& LastErrorText() const { return errorText_; }
    int LastErrorCode() const { return errorCode_; }

    // Lines for the traffic log (dropped replies).
    std::function<void(const std::string&)> note;

private:
    int Receive(int waitMs);  // bytes taken from the socket, -1 when the connection is gone
    void Decode();
    void Lose(const char* what, int code);

    NetworkAddress address_;
    uint32_t baud_;
    intptr_t socket_ = -1;
    bool lost_ = false;
    std::deque<uint8_t> rx_;    // ready for the engine (RTU form)
    std::vector<uint8_t> raw_;  // Modbus TCP: received, not yet a whole frame
    uint16_t transaction_ = 0;  // the last one sent
    bool inFlight_ = false;     // its answer has not come yet
    int lateReplies_ = 0;
    int brokenFrames_ = 0;
    std::string errorText_;
    int errorCode_ = 0;
};

// The text shown when an operation ends because the connection went away: names the
// address and the reason.
std::string NetworkLostText(const NetworkLine& line);
