// Network port names, Modbus TCP framing and the TCP line (POSIX sockets, or Winsock on
// Windows: the few calls that differ are kept together at the top).
#include "comm/NetworkPort.h"

#ifdef _WIN32
#ifndef _WIN32_WINNT
// Set before the Winsock headers so that they declare the newer calls used below, WSAPoll among
// them; a value already set by the build is kept.
#define _WIN32_WINNT 0x0601
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "comm/ModbusCrc.h"
#include "common/Clock.h"
#include "common/OperationProgress.h"
#include "common/Platform.h"

namespace {

#ifdef _WIN32
using Socket = SOCKET;
// Sockets are held as intptr_t on both platforms, so one member and one sentinel serve Winsock
// handles and POSIX descriptors alike.
constexpr intptr_t kNoSocket = intptr_t(INVALID_SOCKET);
int SocketError() { return WSAGetLastError(); }
bool WouldBlock(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
void CloseSocket(intptr_t s) { ::closesocket(Socket(s)); }
// Winsock must be started once per process before any socket call; call_once runs WSAStartup a
// single time and caches the result, so a failed start is never retried and every later Connect
// reports it again.
bool StartSockets() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA data{};
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}
bool SetNonBlocking(intptr_t s) {
    u_long on = 1;
    return ::ioctlsocket(Socket(s), FIONBIO, &on) == 0;
}
// Returns what WSAPoll returns (ready count, 0 on time-out, negative on error) and hands back the
// events seen, the same contract as the POSIX version below.
int PollSocket(intptr_t s, short events, int waitMs, short& revents) {
    WSAPOLLFD p{Socket(s), events, 0};
    const int r = ::WSAPoll(&p, 1, waitMs);
    revents = p.revents;
    return r;
}
// WSAPoll does not report a connection that failed: the connect wait uses select().
int WaitConnected(intptr_t s, int waitMs) {
    // The first argument of select is ignored on Windows. The socket is put in both the write and
    // the error set, because a failed connect shows up only in the error set; Connect then reads
    // SO_ERROR to tell success from failure.
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(Socket(s), &w);
    FD_SET(Socket(s), &e);
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    return ::select(0, nullptr, &w, &e, &tv);
}
// Bytes readable without blocking; an ioctl failure reads as 0 rather than an error.
std::size_t Available(intptr_t s) {
    u_long n = 0;
    return ::ioctlsocket(Socket(s), FIONREAD, &n) == 0 ? std::size_t(n) : 0;
}
constexpr int kSendFlags = 0;
constexpr int kTimedOut = WSAETIMEDOUT;
constexpr int kNoHost = WSAHOST_NOT_FOUND;
constexpr int kInvalid = WSAEINVAL;
#else
using Socket = int;
constexpr intptr_t kNoSocket = -1;
int SocketError() { return errno; }
bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; }
void CloseSocket(intptr_t s) { ::close(Socket(s)); }
bool StartSockets() { return true; }
bool SetNonBlocking(intptr_t s) {
    const int flags = ::fcntl(Socket(s), F_GETFL);
    return flags >= 0 && ::fcntl(Socket(s), F_SETFL, flags | O_NONBLOCK) == 0;
}
// A signal interrupting poll restarts the whole wait with the full time, so the total wait can
// exceed waitMs when signals keep arriving.
int PollSocket(intptr_t s, short events, int waitMs, short& revents) {
    pollfd p{Socket(s), events, 0};
    int r;
    do {
        r = ::poll(&p, 1, waitMs);
    } while (r < 0 && errno == EINTR);
    revents = p.revents;
    return r;
}
// POLLOUT is reported when a non-blocking connect finishes, whether it succeeded or failed;
// Connect reads SO_ERROR to learn which.
int WaitConnected(intptr_t s, int waitMs) {
    short revents = 0;
    return PollSocket(s, POLLOUT, waitMs, revents);
}
std::size_t Available(intptr_t s) {
    int n = 0;
    // A failed ioctl or a negative count both read as nothing available.
    return ::ioctl(Socket(s), FIONREAD, &n) == 0 && n > 0 ? std::size_t(n) : 0;
}
// MSG_NOSIGNAL makes a send on a closed connection fail with an error code instead of raising
// SIGPIPE, which would end the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kTimedOut = ETIMEDOUT;
// The code reported when the host name cannot be resolved, and the starting value of the last
// error when no address was tried.
constexpr int kNoHost = EHOSTUNREACH;
constexpr int kInvalid = EINVAL;
#endif

// Digits only and at most five of them, so v stays below 100000 and cannot overflow; "0", "65536",
// "+1" and " 1" are all rejected.
bool ParsePortNumber(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return false;
    port = uint16_t(v);
    return true;
}

constexpr const char* kRtuPrefix = "tcp://";
constexpr const char* kMbapPrefix = "modbus-tcp://";

}  // namespace

// ---- names ---------------------------------------------------------------------------

bool IsNetworkPort(const std::string& name) {
    // rfind with position 0 can match only at the start, so each test is a prefix check.
    return name.rfind(kRtuPrefix, 0) == 0 || name.rfind(kMbapPrefix, 0) == 0;
}

// out is written only on success; on failure why holds a message that names the expected form.
bool ParseNetworkPort(const std::string& name, NetworkAddress& out, std::string& why) {
    NetworkAddress a;
    std::string rest;
    if (name.rfind(kRtuPrefix, 0) == 0) {
        a.kind = NetworkKind::RtuOverTcp;
        rest = name.substr(std::strlen(kRtuPrefix));
    } else if (name.rfind(kMbapPrefix, 0) == 0) {
        a.kind = NetworkKind::ModbusTcp;
        rest = name.substr(std::strlen(kMbapPrefix));
    } else {
        why = name + ": not a network port (tcp://HOST:PORT or modbus-tcp://HOST:PORT)";
        return false;
    }
    const std::string form = a.kind == NetworkKind::RtuOverTcp ? "tcp://HOST:PORT" : "modbus-tcp://HOST:PORT";
    std::string portText;
    // A bracketed host must be followed by ":PORT": "[::1]:502" gives host "::1" and port text
    // "502"; "[::1]" or "[::1]502" is rejected.
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            why = name + ": an IPv6 address is written [ADDRESS]:PORT (" + form + ")";
            return false;
        }
        a.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) {
            why = name + ": the port number is missing (" + form + ")";
            return false;
        }
        a.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (a.host.find(':') != std::string::npos) {
            why = name + ": an IPv6 address is written in brackets ([::1]:502)";
            return false;
        }
    }
    if (a.host.empty()) {
        why = name + ": the host is missing (" + form + ")";
        return false;
    }
    // Rejects control characters and space, the URL delimiters / @ ? #, DEL and every non-ASCII
    // byte.
    for (char c : a.host) {
        if (c <= ' ' || c == '/' || c == '@' || c == '?' || c == '#' || static_cast<unsigned char>(c) >= 0x7F) {
            why = name + ": the host name holds a character a host name cannot have";
            return false;
        }
    }
    if (!ParsePortNumber(portText, a.port)) {
        why = name + ": the port number must be 1 to 65535 (" + form + ")";
        return false;
    }
    out = a;
    return true;
}

std::string NetworkPortName(const NetworkAddress& a) {
    // A host holding a colon is put back in brackets, so the name this builds parses again with
    // ParseNetworkPort to the same address.
    const std::string host = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
    return std::string(a.kind == NetworkKind::RtuOverTcp ? kRtuPrefix : kMbapPrefix) + host + ":" +
           std::to_string(a.port);
}

// ---- MBAP ----------------------------------------------------------------------------

bool ReadMbapHeader(const uint8_t* p, MbapHeader& h) {
    // All fields are big-endian. The caller must supply at least a full header. The length field
    // counts the unit byte and the PDU, so it must be at least 2 (unit and function) and at most
    // kMbapMaxLength.
    h.transaction = uint16_t(p[0] << 8 | p[1]);
    h.protocol = uint16_t(p[2] << 8 | p[3]);
    h.length = uint16_t(p[4] << 8 | p[5]);
    h.unit = p[6];
    return h.protocol == 0 && h.length >= 2 && h.length <= kMbapMaxLength;
}

// The RTU CRC is dropped and the node byte becomes the unit. For 01 03 00 00 00 01 84 0A (8 bytes)
// the body is 6, the length field is 00 06 and the frame is 12 bytes. A frame that is too short or
// too long gives an empty vector, which Write treats as an error.
std::vector<uint8_t> MbapFromRtu(const uint8_t* rtu, std::size_t length, uint16_t transaction) {
    // node + function + CRC at least; unit + PDU at most 254.
    if (length < 4 || length - 2 > kMbapMaxLength) return {};
    const std::size_t body = length - 2;  // unit + PDU
    std::vector<uint8_t> f(6 + body);
    f[0] = uint8_t(transaction >> 8);
    f[1] = uint8_t(transaction);
    f[2] = 0;
    f[3] = 0;
    f[4] = uint8_t(body >> 8);
    f[5] = uint8_t(body);
    std::memcpy(&f[6], rtu, body);
    return f;
}

// The reverse of MbapFromRtu: the unit byte becomes the node and a fresh CRC is appended, so the
// engine's CRC check passes on a frame that never had one. A 12-byte MBAP frame gives a 6-byte
// body and an 8-byte RTU frame.
std::vector<uint8_t> RtuFromMbap(const uint8_t* frame, std::size_t length) {
    if (length < kMbapHeaderSize) return {};
    const std::size_t body = length - 6;
    std::vector<uint8_t> rtu(body + 2);
    std::memcpy(rtu.data(), frame + 6, body);
    AppendModbusCrc(rtu.data(), body);
    return rtu;
}

// ---- the line ------------------------------------------------------------------------

NetworkLine::NetworkLine(NetworkAddress address, uint32_t baud) : address_(std::move(address)), baud_(baud) {}

NetworkLine::~NetworkLine() { Close(); }

// Clears the buffered bytes and the in-flight mark but leaves lost_, the transaction number and
// the counters; Connect resets those.
void NetworkLine::Close() {
    if (socket_ != kNoSocket) CloseSocket(socket_);
    socket_ = kNoSocket;
    rx_.clear();
    raw_.clear();
    inFlight_ = false;
}

bool NetworkLine::IsConnected() const { return socket_ != kNoSocket && !lost_; }

// Resolves the host, then tries each resolved address in turn under one overall deadline; the
// first address that connects is kept and the others are never tried.
bool NetworkLine::Connect(int timeoutMs, std::string& error, int& code) {
    Close();
    lost_ = false;
    const std::string name = Name();
    if (!StartSockets()) {
        code = SocketError();
        error = name + ": the network is not available: " + platform::SystemErrorText((unsigned long)code);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address_.port);
    const int gai = ::getaddrinfo(address_.host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0 || !found) {
        code = kNoHost;
#ifdef _WIN32
        const std::string reason = platform::SystemErrorText((unsigned long)gai);
#else
        const std::string reason = ::gai_strerror(gai);
#endif
        error = name + ": the host name " + address_.host + " cannot be resolved (" + reason + ")";
        return false;
    }
    const int64_t deadline = clk::NowUs() + int64_t(timeoutMs) * 1000;
    int lastCode = kNoHost;
    bool timedOut = false;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        const intptr_t s = intptr_t(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
        if (s == kNoSocket) {
            lastCode = SocketError();
            continue;
        }
#ifndef _WIN32
        ::fcntl(int(s), F_SETFD, FD_CLOEXEC);
#endif
        if (!SetNonBlocking(s)) {
            lastCode = SocketError();
            CloseSocket(s);
            continue;
        }
        // The socket is non-blocking, so connect normally returns at once with an in-progress code
        // and the result is awaited below.
        int r = ::connect(Socket(s), ai->ai_addr, int(ai->ai_addrlen));
        if (r != 0 && WouldBlock(SocketError())) {
            const int64_t left = (deadline - clk::NowUs() + 999) / 1000;
            // With no time left the attempt counts as timed out without waiting.
            r = left > 0 ? WaitConnected(s, int(left)) : 0;
            if (r == 0) {
                timedOut = true;
                lastCode = kTimedOut;
                CloseSocket(s);
                break;  // the time is up for every further address too
            }
            int soError = 0;
            socklen_t len = sizeof soError;
            // A failed wait gives its own error code; a finished wait leaves the connect result in
            // SO_ERROR, 0 meaning connected.
            if (r < 0) {
                soError = SocketError();
            } else if (::getsockopt(Socket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0) {
                soError = SocketError();
            }
            r = soError == 0 ? 0 : -1;
            if (r != 0) lastCode = soError;
        } else if (r != 0) {
            lastCode = SocketError();
        }
        if (r != 0) {
            CloseSocket(s);
            continue;
        }
        // TCP_NODELAY sends each small frame at once instead of holding it to coalesce with later
        // data; keepalive lets a silently dead peer be noticed eventually. A failure of either
        // option is ignored.
        const int on = 1;
        ::setsockopt(Socket(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        ::setsockopt(Socket(s), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
        socket_ = s;
        break;
    }
    ::freeaddrinfo(found);
    if (socket_ == kNoSocket) {
        code = lastCode;
        error = timedOut ? name + ": no connection within " + std::to_string((timeoutMs + 999) / 1000) +
                               " s (the host does not answer)"
                         : name + ": cannot connect: " + platform::SystemErrorText((unsigned long)lastCode);
        return false;
    }
    // Each connection starts a fresh transaction sequence, so its first Modbus TCP request carries
    // transaction 1.
    transaction_ = 0;
    inFlight_ = false;
    lateReplies_ = 0;
    brokenFrames_ = 0;
    errorText_.clear();
    errorCode_ = 0;
    return true;
}

// The loss is sticky: IsConnected stays false and ReadSome returns -1 once its buffer is empty,
// until Connect is called again. The system text is appended only for a nonzero code.
void NetworkLine::Lose(const char* what, int code) {
    lost_ = true;
    errorCode_ = code;
    errorText_ = Name() + ": " + what + (code ? ": " + platform::SystemErrorText((unsigned long)code) : std::string());
}

// Returns false on a lost or closed line without touching the error text. For Modbus TCP the
// transaction number advances only when the frame can be built, wrapping from 65535 to 0, and
// inFlight_ marks the one reply Decode will accept.
bool NetworkLine::Write(const uint8_t* bytes, std::size_t count) {
    if (socket_ == kNoSocket || lost_) return false;
    if (count == 0 || bytes == nullptr) return true;
    std::vector<uint8_t> frame;
    const uint8_t* out = bytes;
    std::size_t length = count;
    if (address_.kind == NetworkKind::ModbusTcp) {
        const uint16_t next = uint16_t(transaction_ + 1);
        frame = MbapFromRtu(bytes, count, next);
        if (frame.empty()) {
            errorCode_ = kInvalid;
            errorText_ = Name() + ": a frame of " + std::to_string(count) + " bytes cannot be sent over Modbus TCP";
            return false;
        }
        transaction_ = next;
        inFlight_ = true;
        out = frame.data();
        length = frame.size();
    }
    // A frame fits the socket's buffer many times over; a peer that stops reading is
    // given a second before the connection counts as lost.
    const int64_t deadline = clk::NowUs() + 1'000'000;
    std::size_t done = 0;
    // send may take part of the frame; the loop continues from where it stopped until every byte
    // is out.
    while (done < length) {
        const auto n = ::send(Socket(socket_), reinterpret_cast<const char*>(out + done), int(length - done), kSendFlags);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        const int code = SocketError();
#ifndef _WIN32
        if (n < 0 && code == EINTR) continue;
#endif
        // A full socket buffer is waited on in 10 ms polls until the one-second deadline, instead
        // of spinning on send.
        if (n < 0 && WouldBlock(code) && clk::NowUs() < deadline) {
            short revents = 0;
            PollSocket(socket_, POLLOUT, 10, revents);
            continue;
        }
        // A real socket error keeps its own code; a full buffer past the deadline, or a send that
        // returned 0, is reported with the time-out code.
        Lose(n < 0 && WouldBlock(code) ? "the peer does not take what is sent" : "the connection was lost",
             n < 0 && !WouldBlock(code) ? code : kTimedOut);
        return false;
    }
    return true;
}

// Takes what the socket holds (waiting up to `waitMs` for the first of it).
int NetworkLine::Receive(int waitMs) {
    // Returns the bytes taken in one recv of at most 1024, 0 when nothing came within waitMs, or
    // -1 once the connection is lost.
    short revents = 0;
    const int r = PollSocket(socket_, POLLIN, waitMs, revents);
    if (r < 0) {
        Lose("the connection failed", SocketError());
        return -1;
    }
    if (r == 0) return 0;
    uint8_t buffer[1024];
    const auto n = ::recv(Socket(socket_), reinterpret_cast<char*>(buffer), int(sizeof buffer), 0);
    // recv returning 0 means the peer closed its side of the connection.
    if (n == 0) {
        Lose("the peer closed the connection", 0);
        return -1;
    }
    if (n < 0) {
        const int code = SocketError();
        if (WouldBlock(code)) return 0;
#ifndef _WIN32
        if (code == EINTR) return 0;
#endif
        Lose("the connection was lost", code);
        return -1;
    }
    // RTU over TCP passes the bytes straight to the engine; Modbus TCP bytes gather in raw_ until
    // Decode finds whole frames.
    if (address_.kind == NetworkKind::RtuOverTcp) {
        rx_.insert(rx_.end(), buffer, buffer + n);
    } else {
        raw_.insert(raw_.end(), buffer, buffer + n);
        Decode();
    }
    return int(n);
}

// Whole Modbus TCP frames out of what came: the answer to the transaction in flight goes
// to the engine as an RTU frame; any other is dropped. A broken header leaves no way to
// find the next frame in the stream: what is buffered is dropped with it.
void NetworkLine::Decode() {
    while (raw_.size() >= kMbapHeaderSize) {
        MbapHeader h;
        if (!ReadMbapHeader(raw_.data(), h)) {
            ++brokenFrames_;
            if (note) note("!RX: broken Modbus TCP header dropped with " + std::to_string(raw_.size()) + " bytes");
            raw_.clear();
            return;
        }
        // The length field counts from the unit byte on: a length of 6 means a 12-byte frame. A
        // partial frame stays in raw_ until the rest arrives.
        const std::size_t total = 6 + std::size_t(h.length);
        if (raw_.size() < total) return;
        // Byte 7 is the function and byte 8 the exception code; exception codes 0A and 0B come
        // from a gateway, not the drive (see ExceptionName).
        const bool gatewayNoAnswer = h.length == 3 && (raw_[7] & 0x80) && (raw_[8] == 0x0A || raw_[8] == 0x0B);
        // The transaction is closed but nothing reaches rx_, so the engine times out as on a
        // silent drive rather than taking the reply for a refusal.
        if (inFlight_ && h.transaction == transaction_ && gatewayNoAnswer) {
            // The gateway says the drive did not answer (or cannot be reached): that is
            // silence from the drive, never a refusal by it.
            inFlight_ = false;
            if (note) {
                char text[128];
                std::snprintf(text, sizeof text, "!RX: gateway: %s (exception %02X from unit %u): no answer",
                              raw_[8] == 0x0A ? "no path to the drive" : "the drive did not respond",
                              unsigned(raw_[8]), unsigned(h.unit));
                note(text);
            }
        } else if (inFlight_ && h.transaction == transaction_) {
            const std::vector<uint8_t> rtu = RtuFromMbap(raw_.data(), total);
            rx_.insert(rx_.end(), rtu.begin(), rtu.end());
            inFlight_ = false;
        } else {
            // Any other transaction, or a second reply to one already answered, is counted and
            // dropped.
            ++lateReplies_;
            if (note) {
                char text[128];
                std::snprintf(text, sizeof text,
                              "!RX: reply to transaction %u dropped (unit %u; transaction %u %s)",
                              unsigned(h.transaction), unsigned(h.unit), unsigned(transaction_),
                              inFlight_ ? "in flight" : "already answered");
                note(text);
            }
        }
        raw_.erase(raw_.begin(), raw_.begin() + std::ptrdiff_t(total));
    }
}

// Returns the bytes copied, 0 when nothing came within maxWaitMs, or -1 when the socket is closed,
// or lost with nothing left buffered; bytes decoded before a loss are still handed out.
int NetworkLine::ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) {
    if (socket_ == kNoSocket) return -1;
    if (count == 0) return 0;
    if (rx_.empty() && !lost_) {
        // A part of a Modbus TCP frame, or a dropped reply, is not an answer yet: wait on
        // for the rest within the same time.
        const int64_t deadline = clk::NowUs() + int64_t(std::max(maxWaitMs, 0)) * 1000;
        for (;;) {
            const int64_t left = deadline - clk::NowUs();
            if (Receive(int(std::max<int64_t>(0, (left + 999) / 1000))) < 0) break;
            if (!rx_.empty() || clk::NowUs() >= deadline) break;
        }
    }
    if (rx_.empty()) return lost_ ? -1 : 0;
    const std::size_t n = std::min(count, rx_.size());
    std::copy_n(rx_.begin(), n, buffer);
    rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(n));
    return int(n);
}

// Reads whatever the socket holds now and discards every decoded byte, while raw_ keeps an
// incomplete Modbus TCP frame. Returns false when the connection is lost.
bool NetworkLine::PurgeRx() {
    if (socket_ == kNoSocket) return false;
    // Everything the socket holds now goes; a part of a Modbus TCP frame stays, so that
    // the stream keeps its frame boundaries.
    while (!lost_ && Receive(0) > 0) {
    }
    rx_.clear();
    return !lost_;
}

// For Modbus TCP the bytes in the socket are not counted: they may be a partial frame or a reply
// that Decode would drop.
std::size_t NetworkLine::Pending() const {
    if (socket_ == kNoSocket) return 0;
    return rx_.size() + (address_.kind == NetworkKind::RtuOverTcp ? Available(socket_) : 0);
}

void NetworkLine::DelaymSec(uint32_t ms) const { clk::WaitUs(int64_t(ms) * 1000); }

// Ten bit times per character: at 9600 baud, 10000000 / 9600 = 1041 µs. Modbus TCP, or a baud of
// 0, gives 0, leaving only the engine's fixed 2 ms margin in its gap waits.
int64_t NetworkLine::CharacterUs() const {
    return address_.kind == NetworkKind::RtuOverTcp && baud_ ? 10000000 / int64_t(baud_) : 0;
}

std::string NetworkLostText(const NetworkLine& line) {
    std::string reason = line.LastErrorText();
    const std::string prefix = line.Name() + ": ";
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    return std::string(kConnectionLostMessage) + "\nThe connection to " + line.Name() + " was lost" +
           (reason.empty() ? std::string() : " (" + reason + ")") +
           ": check the network and the device behind it, then reconnect.";
}
