/*
 * Serves the bus's drives over TCP. Listen binds sockets; Serve polls the stop event, the
 * listeners and the clients in one thread. ReadClient splits each connection's stream either into
 * RTU frames, through the client's own framer with gaps unknown, or into MBAP frames by their
 * header length. HandleRtu and HandleMbap ask each drive, wait for the emulated line time and send
 * the reply. A connection marked closing is closed at the top of the next pass.
 */
#include "sim/SimNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "comm/ModbusCrc.h"
#include "comm/NetworkPort.h"
#include "common/Clock.h"
#include "sim/RtuFramer.h"

namespace sim {
namespace {

// A pending RTU frame with no new byte for this long is flushed, as after a silence.
constexpr int kSilenceFallbackMs = 20;  // as on the pseudo-terminal
constexpr std::size_t kMaxBuffered = 4096;  // a client that sends junk without end is cut off

}  // namespace

bool ParseListenAddress(const std::string& text, NetListen& out, std::string& error) {
    std::string host = "127.0.0.1";
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) {
            error = "an IPv6 address is written [ADDRESS]:PORT: " + text;
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        if (colon > 0) host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // The 5-digit limit keeps stol from overflowing; "99999" passes that test but fails the 65535
    // one.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(port) > 65535) {
        error = "the port must be 0 to 65535 (0: any free port): " + text;
        return false;
    }
    out.host = host;
    out.port = uint16_t(std::stol(port));
    return true;
}

struct SimNetServer::Listener {
    int fd = -1;
    NetServeKind kind = NetServeKind::RtuOverTcp;
    std::string host;
    uint16_t port = 0;
};

struct SimNetServer::Client {
    int fd = -1;
    NetServeKind kind = NetServeKind::RtuOverTcp;
    RtuFramer framer;
    std::vector<uint8_t> raw;  // Modbus TCP: bytes of frames not yet whole
    int64_t firstByteUs = 0;
    int64_t lastByteUs = 0;
    int requests = 0;
    bool closing = false;
};

SimNetServer::SimNetServer(SimBus& bus, NetServeOptions options) : bus_(bus), options_(options) {
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SimNetServer::~SimNetServer() {
    Stop();
    for (auto& c : clients_) close(c->fd);
    for (auto& l : listeners_) close(l->fd);
    if (stopFd_ >= 0) close(stopFd_);
}

bool SimNetServer::Listen(const NetListen& where, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(where.port);
    if (const int r = getaddrinfo(where.host.c_str(), service.c_str(), &hints, &found); r != 0 || !found) {
        error = "cannot listen on " + where.host + ": " + gai_strerror(r);
        return false;
    }
    // Only the first address getaddrinfo returns is bound.
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 8) != 0) {
        error = "cannot listen on " + where.host + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        freeaddrinfo(found);
        return false;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Reads back the port actually bound, which differs from the one asked for when that was 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    auto l = std::make_unique<Listener>();
    l->fd = fd;
    l->kind = where.kind;
    l->host = where.host;
    l->port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listeners_.push_back(std::move(l));
    return true;
}

uint16_t SimNetServer::Port(std::size_t i) const { return listeners_.at(i)->port; }

std::string SimNetServer::Url(std::size_t i) const {
    const Listener& l = *listeners_.at(i);
    NetworkAddress a;
    a.kind = l.kind == NetServeKind::RtuOverTcp ? NetworkKind::RtuOverTcp : NetworkKind::ModbusTcp;
    a.host = l.host;
    a.port = l.port;
    return NetworkPortName(a);
}

bool SimNetServer::Start() {
    if (thread_.joinable()) return true;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void SimNetServer::Stop() {
    if (!thread_.joinable()) return;
    RequestStop();
    thread_.join();
}

void SimNetServer::RequestStop() {
    if (stopFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
}

void SimNetServer::Accept(Listener& l) {
    const int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    // With Nagle's algorithm off, a small reply goes out at once instead of waiting to be joined
    // with more data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->kind = l.kind;
    clients_.push_back(std::move(c));
}

void SimNetServer::Serve() {
    int64_t nextTickMs = clk::NowUs() / 1000;
    for (;;) {
        // exchange clears the flag, so one DropConnections closes the connections open now, once.
        if (dropNow_.exchange(false)) {
            for (auto& c : clients_) c->closing = true;
        }
        // Closing clients are removed before the poll list is built, so fds holds the stop event,
        // then the listeners, then the clients, in order.
        std::erase_if(clients_, [](const std::unique_ptr<Client>& c) {
            if (c->closing) close(c->fd);
            return c->closing;
        });
        std::vector<pollfd> fds;
        fds.push_back({stopFd_, POLLIN, 0});
        for (auto& l : listeners_) fds.push_back({l->fd, POLLIN, 0});
        for (auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
        int timeout = kLiveTickMs;
        const int64_t now = clk::NowUs();
        for (auto& c : clients_)
            if (c->framer.Pending())
                timeout = int(std::clamp<int64_t>(kSilenceFallbackMs - (now - c->lastByteUs) / 1000, 1, timeout));
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        for (std::size_t i = 0; i < listeners_.size(); ++i)
            if (fds[1 + i].revents & POLLIN) Accept(*listeners_[i]);
        const std::size_t base = 1 + listeners_.size();
        const std::size_t polled = fds.size() - base;
        // Accept may have appended clients after fds was built; the bound leaves them for the next
        // pass.
        for (std::size_t i = 0; i < polled && i < clients_.size(); ++i) {
            Client& c = *clients_[i];
            if (fds[base + i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!ReadClient(c)) c.closing = true;
            }
            if (!c.closing && c.framer.Pending() && clk::NowUs() - c.lastByteUs >= kSilenceFallbackMs * 1000) {
                while (auto frame = c.framer.Flush()) HandleRtu(c, *frame, c.firstByteUs);
            }
        }
        // Drives tick every 200 ms here.
        if (clk::NowUs() / 1000 >= nextTickMs) {
            nextTickMs = clk::NowUs() / 1000 + kLiveTickMs;
            for (std::size_t i = 0; i < bus_.DriveCount(); ++i) bus_.Drive(i).Tick(nextTickMs);
        }
    }
}

bool SimNetServer::ReadClient(Client& c) {
    uint8_t bytes[1024];
    const ssize_t n = recv(c.fd, bytes, sizeof bytes, 0);
    // 0 means the peer closed; EAGAIN and EINTR keep the connection.
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    const int64_t at = clk::NowUs();
    if (c.kind == NetServeKind::RtuOverTcp) {
        if (!c.framer.Pending()) c.firstByteUs = at;
        c.lastByteUs = at;
        // A TCP stream keeps no silences: frames are taken by their length and CRC.
        c.framer.Feed(bytes, std::size_t(n), at, true);
        while (auto frame = c.framer.Next()) {
            c.framer.Answered();
            HandleRtu(c, *frame, c.firstByteUs);
            // The next frame in the same read is timed from the latest byte.
            c.firstByteUs = c.lastByteUs;
            if (c.closing) return false;
        }
        return true;
    }
    c.raw.insert(c.raw.end(), bytes, bytes + n);
    while (c.raw.size() >= kMbapHeaderSize) {
        MbapHeader h;
        // A gateway cannot find the next frame after a broken header: it closes the link.
        if (!ReadMbapHeader(c.raw.data(), h)) return false;
        // The length field counts the bytes after the first 6 of the header: a length of 6 makes a
        // 12-byte frame.
        const std::size_t total = 6 + std::size_t(h.length);
        if (c.raw.size() < total) break;
        const std::vector<uint8_t> frame(c.raw.begin(), c.raw.begin() + std::ptrdiff_t(total));
        c.raw.erase(c.raw.begin(), c.raw.begin() + std::ptrdiff_t(total));
        HandleMbap(c, frame.data(), frame.size());
        if (c.closing) return false;
    }
    // More than 4096 bytes still waiting to form frames closes the connection.
    return c.raw.size() <= kMaxBuffered;
}

void SimNetServer::WaitAnswerTime(std::size_t requestBytes, std::size_t replyBytes, int delayMs, int busyMs,
                                  int64_t firstByteUs) {
    // At 57600 a character takes 174 µs; an 8-byte request and a 9-byte reply wait 1392 + 609 +
    // 1566 = 3567 µs plus the delays. The rate comes from the first drive.
    int64_t at = firstByteUs + int64_t(delayMs) * 1000;
    if (options_.wireTiming) {
        const int64_t charUs = CharTimeUs(bus_.DriveCount() ? bus_.Drive(0).BaudRate() : 57600);
        at += int64_t(requestBytes) * charUs + charUs * 7 / 2 + int64_t(replyBytes) * charUs + int64_t(busyMs) * 1000;
    }
    clk::WaitUntilUs(at);
}

bool SimNetServer::SendAll(Client& c, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE.
        const ssize_t n = send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // Waits up to 100 ms for room in the socket, then tries again.
            pollfd p{c.fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            c.closing = true;
            return false;
        }
    }
    return true;
}

void SimNetServer::HandleRtu(Client& c, const std::vector<uint8_t>& frame, int64_t firstByteUs) {
    for (std::size_t i = 0; i < bus_.DriveCount(); ++i) {
        const DriveAnswer answer = bus_.Drive(i).Respond(frame);
        if (!answer.reply) continue;
        const std::vector<uint8_t>& reply = *answer.reply;
        std::vector<uint8_t> head;
        // The echo, the noise and the first part of the reply go out in one send, and all of them
        // count as reply bytes in the wait.
        if (answer.echo) head = frame;
        head.insert(head.end(), answer.noise.begin(), answer.noise.end());
        const std::size_t splitAt = answer.splitAt > 0 && answer.splitAt < reply.size() ? answer.splitAt : reply.size();
        head.insert(head.end(), reply.begin(), reply.begin() + std::ptrdiff_t(splitAt));
        WaitAnswerTime(frame.size(), head.size(), answer.delayMs, answer.busyMs, firstByteUs);
        if (!SendAll(c, head)) return;
        if (splitAt < reply.size()) {
            clk::WaitUs(int64_t(answer.splitPauseMs) * 1000);
            if (!SendAll(c, {reply.begin() + std::ptrdiff_t(splitAt), reply.end()})) return;
        }
        ++answered_;
        // Counted per connection; once the count is reached the connection is marked closing and
        // ReadClient returns false.
        if (options_.dropAfterRequests > 0 && ++c.requests >= options_.dropAfterRequests) c.closing = true;
    }
}

void SimNetServer::HandleMbap(Client& c, const uint8_t* frame, std::size_t length) {
    // An MBAP request is timed from when it was taken out of the stream.
    const int64_t firstByteUs = clk::NowUs();
    const std::vector<uint8_t> rtu = RtuFromMbap(frame, length);
    for (std::size_t i = 0; i < bus_.DriveCount(); ++i) {
        const DriveAnswer answer = bus_.Drive(i).Respond(rtu);
        // A reply the drive garbled on its serial side fails the gateway's CRC check.
        if (!answer.reply || answer.reply->size() < 4 || !ModbusCrcMatches(answer.reply->data(), answer.reply->size() - 2))
            continue;
        // The transaction identifier from the first two header bytes is copied into the reply so
        // the client can match it.
        const uint16_t transaction = uint16_t(frame[0] << 8 | frame[1]);
        const std::vector<uint8_t> out = MbapFromRtu(answer.reply->data(), answer.reply->size(), transaction);
        WaitAnswerTime(rtu.size(), answer.reply->size(), answer.delayMs, answer.busyMs, firstByteUs);
        if (!SendAll(c, out)) return;
        ++answered_;
        if (options_.dropAfterRequests > 0 && ++c.requests >= options_.dropAfterRequests) c.closing = true;
    }
}

}  // namespace sim
