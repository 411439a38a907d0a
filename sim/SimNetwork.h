#pragma once
// SimNetServer: the virtual drives behind a network, as a device server (RTU frames over
// TCP) or a Modbus TCP gateway (MBAP, unit identifier = node). It listens on loopback
// unless told otherwise; port 0 takes a free port (Port() says which). Connections are
// served one request at a time each, in one thread; several may be open at once.
//
// With wire timing a reply is held back as long as the serial side behind the server
// would take: the request's transmission, a 3.5-character silence and the reply's own
// transmission, at the drive's bit rate. Fault plans of the drives apply (delays, no
// reply, noise and split replies over RTU).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimBus.h"

namespace sim {

enum class NetServeKind { RtuOverTcp, ModbusTcp };

struct NetListen {
    NetServeKind kind = NetServeKind::RtuOverTcp;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
};

// "HOST:PORT", "PORT" or ":PORT" (host 127.0.0.1), "[::1]:PORT"; false with the reason.
bool ParseListenAddress(const std::string& text, NetListen& out, std::string& error);

struct NetServeOptions {
    bool wireTiming = false;
    // Every connection is closed by the server after it has answered this many requests
    // (0: never): a device server that drops the link in the middle of an operation.
    int dropAfterRequests = 0;
};

class SimNetServer {
public:
    // Serves the drives of `bus` (which need not be open: its terminal is not used).
    SimNetServer(SimBus& bus, NetServeOptions options = {});
    ~SimNetServer();
    SimNetServer(const SimNetServer&) = delete;
    SimNetServer& operator=(const SimNetServer&) = delete;

    // Binds and listens; call before serving. False with the reason.
    bool Listen(const NetListen& where, std::string& error);
    std::size_t ListenerCount() const { return listeners_.size(); }
    uint16_t Port(std::size_t i = 0) const;
    // The port name the tool is given: "tcp://127.0.0.1:40123", "modbus-tcp://...".
    std::string Url(std::size_t i = 0) const;

    bool Start();  // serves in a thread of its own
    void Stop();
    void Serve();  // in the calling thread until RequestStop (async-signal-safe)
    void RequestStop();

    // Requests answered over every connection so far.
    int Answered() const { return answered_.load(); }
    // Closes every open connection now (a cable pulled on the network side).
    void DropConnections() { dropNow_.store(true); }

private:
    struct Listener;
    struct Client;
    void Accept(Listener& l);
    bool ReadClient(Client& c);  // false: the connection is closed
    void HandleRtu(Client& c, const std::vector<uint8_t>& frame, int64_t firstByteUs);
    void HandleMbap(Client& c, const uint8_t* frame, std::size_t length);
    bool SendAll(Client& c, const std::vector<uint8_t>& bytes);
    void WaitAnswerTime(std::size_t requestBytes, std::size_t replyBytes, int delayMs, int busyMs,
                        int64_t firstByteUs);

    SimBus& bus_;
    NetServeOptions options_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<std::unique_ptr<Client>> clients_;
    int stopFd_ = -1;
    std::atomic<int> answered_{0};
    std::atomic<bool> dropNow_{false};
    std::thread thread_;
};

}  // namespace sim
