// Drives behind a network: port names, Modbus TCP framing, the engine over both kinds
// against the virtual drive and against independent peers, lost connections, connect
// failures, and replies of other transactions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "comm/Modbus.h"
#include "comm/ModbusCrc.h"
#include "comm/NetworkPort.h"
#include "common/OperationProgress.h"
#include "drive/Orders.h"
#include "tests/support/ModbusPeer.h"
#include "tests/support/NetSimFixture.h"
#include "tests/support/TestFiles.h"

namespace {

using sim::NetServeKind;
using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock. The tests use it to bound how long a failing
// exchange or connect may take.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each accepted name must come back unchanged from NetworkPortName, so the names in the table are
// already in their canonical form. For each refused name, only a part of the reason is matched.
TEST(NetworkPortName, ParsesBothKindsAndRefusesWhatCannotBeConnected) {
    struct Case {
        const char* name;
        bool ok;
        NetworkKind kind;
        const char* host;
        uint16_t port;
        // A substring looked for in the parser's reason. It is empty for accepted names, where it
        // is not checked.
        const char* why;  // part of the reason when refused
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:4001", true, NetworkKind::RtuOverTcp, "127.0.0.1", 4001, ""},
        {"modbus-tcp://gw.plant.local:502", true, NetworkKind::ModbusTcp, "gw.plant.local", 502, ""},
        {"modbus-tcp://[::1]:1502", true, NetworkKind::ModbusTcp, "::1", 1502, ""},
        {"tcp://127.0.0.1", false, NetworkKind::RtuOverTcp, "", 0, "port number is missing"},
        {"tcp://:502", false, NetworkKind::RtuOverTcp, "", 0, "host is missing"},
        {"tcp://host:0", false, NetworkKind::RtuOverTcp, "", 0, "1 to 65535"},
        {"tcp://host:65536", false, NetworkKind::RtuOverTcp, "", 0, "1 to 65535"},
        {"tcp://host:50x", false, NetworkKind::RtuOverTcp, "", 0, "1 to 65535"},
        {"modbus-tcp://::1:502", false, NetworkKind::ModbusTcp, "", 0, "brackets"},
        {"modbus-tcp://[::1]502", false, NetworkKind::ModbusTcp, "", 0, "[ADDRESS]:PORT"},
        {"tcp://a b:502", false, NetworkKind::RtuOverTcp, "", 0, "cannot have"},
        {"/dev/ttyUSB0", false, NetworkKind::RtuOverTcp, "", 0, "not a network port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkAddress a;
        std::string why;
        // ASSERT rather than EXPECT: a wrong accept or refuse ends the whole test, not just this
        // case.
        ASSERT_EQ(ParseNetworkPort(c.name, a, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            continue;
        }
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(NetworkPortName(a), c.name);
    }
    EXPECT_TRUE(IsNetworkPort("tcp://x"));
    EXPECT_FALSE(IsNetworkPort("/dev/pts/3"));
}

// A read request to node 5 becomes MBAP with the node as unit id and without the CRC. The test
// then parses the header back and rebuilds the same RTU frame.
TEST(NetworkPortName, MbapCarriesTheNodeAsUnitWithoutCrc) {
    // Six request bytes; the last two array slots take the CRC appended next.
    uint8_t rtu[8] = {0x05, 0x03, 0x10, 0x11, 0x00, 0x02};
    AppendModbusCrc(rtu, 6);
    const std::vector<uint8_t> tcp = MbapFromRtu(rtu, sizeof rtu, 0xA1B2);
    // The length field is 6: the unit byte plus function, address and count. The two CRC bytes are
    // not carried.
    EXPECT_EQ(tcp, (std::vector<uint8_t>{0xA1, 0xB2, 0, 0, 0, 6, 0x05, 0x03, 0x10, 0x11, 0x00, 0x02}));
    MbapHeader h;
    ASSERT_TRUE(ReadMbapHeader(tcp.data(), h));
    EXPECT_EQ(h.transaction, 0xA1B2);
    EXPECT_EQ(h.unit, 5);
    // The rebuilt frame matches all 8 bytes, CRC included, so RtuFromMbap computes a fresh CRC.
    EXPECT_EQ(RtuFromMbap(tcp.data(), tcp.size()), std::vector<uint8_t>(rtu, rtu + 8));
    // The protocol id is 1 instead of 0, so the header is refused.
    const uint8_t otherProtocol[7] = {0, 1, 0, 1, 0, 6, 1};
    // A length field of 0x0100 (256) is refused as too long.
    const uint8_t tooLong[7] = {0, 1, 0, 0, 1, 0, 1};
    EXPECT_FALSE(ReadMbapHeader(otherProtocol, h));
    EXPECT_FALSE(ReadMbapHeader(tooLong, h));
    // A 3-byte RTU frame yields an empty MBAP result instead of a frame.
    EXPECT_TRUE(MbapFromRtu(rtu, 3, 1).empty());
}

// ---- the engine over both kinds --------------------------------------------------------

class NetworkEngine : public ::testing::TestWithParam<NetServeKind> {
protected:
    // Opens the port directly, then lets the engine open the same URL. The port must still be open
    // afterwards. Timing is set only after both opens: 300 ms for a reply, 50 ms between
    // characters, 50 ms settling.
    void Connect(const std::string& url) {
        ASSERT_TRUE(port.Open(url, 57600, 0)) << port.LastErrorText();
        // The result is ignored on purpose; the ASSERT below checks that the engine's open of an
        // already open port leaves it open.
        static_cast<void>(engine.OpenPort(url, 57600, 0));  // the engine's own open, as the programs do
        ASSERT_TRUE(port.IsOpen()) << port.LastErrorText();
        link.responseTimeoutMs = 300;
        link.interCharTimeoutMs = 50;
        engine.timing.settleQuietMs = 50;
    }
    // Declaration order matters: the engine is built from references to port and link, and members
    // are constructed in the order declared.
    TSerial port;
    LinkState link;
    ModbusEngine engine{port, link};
};

// ReadObject, WriteObject and SendOrder return 0 on success and 1 on failure; the reason is left
// in link.lastFailure.
TEST_P(NetworkEngine, ReadsWritesAndOrdersReachTheDrive) {
    NetSimFixture sim(GetParam());
    Connect(sim.Url());
    TestFolder dir("net-engine");
    ASSERT_TRUE(engine.OpenTrafficLog(dir.Path("traffic.txt")));

    // Sixteen registers from 0x4088; the first byte of dataArea must be the first character of the
    // drive's firmware text.
    ASSERT_EQ(engine.ReadObject(1, 0x4088, 16), 0) << LinkFailureText(link);
    EXPECT_EQ(link.dataArea[0], uint8_t(sim.Drive().FirmwareText()[0]));
    const uint16_t value = 0xBEEF;
    ASSERT_EQ(engine.WriteObject(1, 0x1202, 1, &value), 0) << LinkFailureText(link);
    EXPECT_EQ(sim.Drive().Register(0x1202), 0xBEEF);
    const uint32_t two = 0x12345678;
    // A 32-bit value written as two registers reads back whole in lastValue.
    ASSERT_EQ(engine.WriteObject(1, 0x1014, 2, &two), 0);
    ASSERT_EQ(engine.ReadObject(1, 0x1014, 2), 0);
    EXPECT_EQ(link.lastValue, 0x12345678u);
    // Another node: the drive is silent, the engine says so.
    EXPECT_EQ(engine.ReadObject(9, 0x1202, 1), 1);
    EXPECT_EQ(link.lastFailure, LinkFailure::NoAnswer);
    // An order goes out once.
    sim.Drive().ClearRequestLog();
    ASSERT_EQ(engine.SendOrder(1, drive::kOrders[0], 1), 0) << LinkFailureText(link);
    EXPECT_EQ(sim.Drive().RequestLog().size(), 1u);
    engine.CloseTrafficLog();

    // The traffic log shows the RTU frames, as on a serial line.
    std::ifstream in(dir.Path("traffic.txt"));
    std::stringstream text;
    text << in.rdbuf();
    // Node 1, function 3, address 0x4088, count 0x10: the read above. The same RTU bytes appear
    // even when the wire carries Modbus TCP.
    EXPECT_NE(text.str().find(" TX: 01 03 40 88 00 10 "), std::string::npos) << text.str();
    // Function 0x10 reply for one register at 0x1202: the acknowledgement of the first write.
    EXPECT_NE(text.str().find(" RX: 01 10 12 02 00 01 "), std::string::npos) << text.str();
}

TEST_P(NetworkEngine, ADroppedConnectionEndsTheExchangeAtOnceAndNamesTheAddress) {
    sim::NetServeOptions net;
    // The first three requests are answered; the fourth meets a closed connection.
    net.dropAfterRequests = 3;
    NetSimFixture sim(GetParam(), {}, net);
    Connect(sim.Url());
    // With a 1500 ms time-out, finishing under 500 ms proves the failure came from the lost
    // connection and not from waiting out the reply.
    link.responseTimeoutMs = 1500;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(engine.ReadObject(1, 0x1202, 1), 0) << i;
    const auto start = Clock::now();
    EXPECT_EQ(engine.ReadObject(1, 0x1202, 1), 1);
    EXPECT_LT(MsSince(start), 500) << "a lost connection is not waited out like a silent drive";
    EXPECT_EQ(link.lastFailure, LinkFailure::PortLost);
    EXPECT_TRUE(LinkSeemsDead(link));
    const std::string text = LinkLostText(link, port);
    // rfind with position 0 tests that the text starts with the lost-connection message.
    EXPECT_EQ(text.rfind(kConnectionLostMessage, 0), 0u) << text;
    EXPECT_NE(text.find(sim.Url()), std::string::npos) << text;
    // Every later exchange fails at once too, and an order is never said to be done.
    const auto again = Clock::now();
    // After the loss, an order fails at once as well; only some failure is required, not a
    // particular kind.
    EXPECT_EQ(engine.SendOrder(1, drive::kOrders[0], 1), 1);
    EXPECT_NE(link.lastFailure, LinkFailure::None);
    EXPECT_LT(MsSince(again), 500);
}

// The drive never answers 0x1202, so only the dropped connection can end the read early. A second
// thread drops the connection 200 ms into a 3000 ms wait.
TEST_P(NetworkEngine, ConnectionDroppedWhileWaitingForAReply) {
    NetSimFixture sim(GetParam());
    Connect(sim.Url());
    link.responseTimeoutMs = 3000;
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, 0x1202));
    std::thread dropper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sim.Server().DropConnections();
    });
    const auto start = Clock::now();
    EXPECT_EQ(engine.ReadObject(1, 0x1202, 1), 1);
    // Joined before the checks, so the thread never outlives the fixture it uses.
    dropper.join();
    // Three attempts timing out would take about 9000 ms; finishing under 1500 ms shows the loss
    // ended the exchange.
    EXPECT_LT(MsSince(start), 1500) << "ended by the lost connection, not by three time-outs";
    EXPECT_EQ(link.lastFailure, LinkFailure::PortLost);
    EXPECT_NE(LinkLostText(link, port).find("was lost"), std::string::npos);
}

// Each instance is named after KindName of its parameter.
INSTANTIATE_TEST_SUITE_P(BothKinds, NetworkEngine, ::testing::Values(NetServeKind::RtuOverTcp, NetServeKind::ModbusTcp),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// ---- independent peers -----------------------------------------------------------------

TEST(NetworkPeers, LibModbusGatewayAndAnRtuSlaveBehindADeviceServer) {
    // Both peers hold 0x100 registers from 0x1000. The read at 0x2000 is therefore outside them
    // and draws Modbus exception 2, illegal data address.
    constexpr uint16_t kFirst = 0x1000;
    LibModbusTcpServer gateway(kFirst, 0x100);
    // deviceServer offers a TCP URL, and the RTU slave with node 1 is opened on its PeerPath.
    TcpPtyBridge deviceServer;
    LibModbusSlave slave(deviceServer.PeerPath(), 1, kFirst, 0x100);
    struct Peer {
        std::string url;
        // reg returns a reference, so the test can set and inspect each peer's registers directly.
        std::function<uint16_t&(uint16_t)> reg;
    };
    // The lambdas capture by reference; they stay valid only while gateway and slave live, which
    // covers the loop.
    const Peer peers[] = {{gateway.Url(), [&](uint16_t r) -> uint16_t& { return gateway.Register(r); }},
                          {deviceServer.Url(), [&](uint16_t r) -> uint16_t& { return slave.Register(r); }}};
    for (const auto& p : peers) {
        SCOPED_TRACE(p.url);
        TSerial port;
        LinkState link;
        link.responseTimeoutMs = 500;
        link.interCharTimeoutMs = 50;
        ModbusEngine engine(port, link);
        ASSERT_EQ(engine.OpenPort(p.url, 57600, 0), 0) << port.LastErrorText();
        p.reg(0x1010) = 0x0102;
        p.reg(0x1011) = 0x0304;
        ASSERT_EQ(engine.ReadObject(1, 0x1010, 2), 0) << LinkFailureText(link);
        // 0x0102 at 0x1010 and 0x0304 at 0x1011 give 0x01020304: the lower address holds the high
        // word.
        EXPECT_EQ(link.lastValue, 0x01020304u);
        const uint16_t one = 0x5A5A;
        // A single-register write at 0x1020, then a 32-bit write over 0x1021 and 0x1022.
        ASSERT_EQ(engine.WriteRegister(1, 0x1020, &one), 0) << LinkFailureText(link);
        const uint32_t two = 0xCAFEF00D;
        ASSERT_EQ(engine.WriteObject(1, 0x1021, 2, &two), 0) << LinkFailureText(link);
        // The three registers come back as six big-endian bytes: 5A 5A CA FE F0 0D. Bytes 0, 2 and
        // 5 check one end of each value.
        ASSERT_EQ(engine.ReadObject(1, 0x1020, 3), 0);
        EXPECT_EQ(link.dataArea[0], 0x5A);
        EXPECT_EQ(link.dataArea[2], 0xCA);
        EXPECT_EQ(link.dataArea[5], 0x0D);
        // The low word of the 32-bit value landed in the higher register.
        EXPECT_EQ(p.reg(0x1022), 0xF00D);
        // The peer's own refusal comes through as a refusal.
        EXPECT_EQ(engine.ReadObject(1, 0x2000, 1), 1);
        EXPECT_EQ(link.lastFailure, LinkFailure::Exception);
        EXPECT_EQ(link.lastException, 2);
        engine.ClosePort();
    }
}

// ---- connecting ------------------------------------------------------------------------

int LoopbackListener(uint16_t& port, int backlog) {
    // Binds to port 0 (sin_port is value-initialised) so the system picks a free loopback port.
    // getsockname reads that port back into `port`.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

TEST(NetworkConnect, FailuresAreClearAndBounded) {
    TSerial port;
    // Nobody listens: refused at once, the message names the address.
    uint16_t closedPort = 0;
    ::close(LoopbackListener(closedPort, 1));
    const std::string refusedUrl = "tcp://127.0.0.1:" + std::to_string(closedPort);
    EXPECT_FALSE(port.Open(refusedUrl, 57600, 0));
    EXPECT_NE(port.LastErrorText().find(refusedUrl + ": cannot connect"), std::string::npos) << port.LastErrorText();
    EXPECT_FALSE(port.IsOpen());

    // A missing port number is caught by the name parser, before any connect is tried.
    EXPECT_FALSE(port.Open("modbus-tcp://127.0.0.1", 57600, 0));
    EXPECT_NE(port.LastErrorText().find("port number is missing"), std::string::npos) << port.LastErrorText();

    // A host name that does not resolve (.invalid never does).
    EXPECT_FALSE(port.Open("modbus-tcp://no-such-drive.invalid:502", 57600, 0));
    EXPECT_NE(port.LastErrorText().find("no-such-drive.invalid cannot be resolved"), std::string::npos)
        << port.LastErrorText();

    // A peer that never completes the handshake (its accept queue full): given up after
    // the connect time-out, not the system's minutes.
    uint16_t busyPort = 0;
    // A backlog of 0, with the three connects below never accepted, leaves the accept queue full.
    // The connect under test then never completes its handshake.
    const int listener = LoopbackListener(busyPort, 0);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(busyPort);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so each filler connect returns at once instead of hanging on the full
        // queue.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(busyPort);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    // Gives the filler handshakes time to reach the listener before the timed connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    EXPECT_FALSE(port.Open(url, 57600, 0));
    const int64_t took = MsSince(start);
    // The open must wait for the connect time-out (less 100 ms of slack) but end well before a
    // system time-out.
    EXPECT_GE(took, kNetworkConnectTimeoutMs - 100);
    EXPECT_LT(took, kNetworkConnectTimeoutMs + 1500);
    EXPECT_NE(port.LastErrorText().find("no connection within 3 s"), std::string::npos) << port.LastErrorText();
    for (int s : fillers) ::close(s);
    ::close(listener);
}

// ---- Modbus TCP transactions -----------------------------------------------------------

// A gateway of the test's own: for each request, the frames `answer` gives are sent back.
class ScriptedGateway {
public:
    using Answer = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& request)>;
    // The listener is created before the thread starts, so Url is valid once the constructor
    // returns and Run finds the socket ready.
    explicit ScriptedGateway(Answer answer) : answer_(std::move(answer)) {
        listener_ = LoopbackListener(port_, 1);
        thread_ = std::thread([this] { Run(); });
    }
    // Run polls in 20 ms steps and rechecks stop_, so the join returns soon. The listener is
    // closed only after the thread has ended.
    ~ScriptedGateway() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string Url() const { return "modbus-tcp://127.0.0.1:" + std::to_string(port_); }

    // A reply to `request` (MBAP) with the given transaction and register values.
    static std::vector<uint8_t> ReadReply(const std::vector<uint8_t>& request, uint16_t transaction,
                                          std::vector<uint16_t> values, uint8_t unit = 0) {
        // MBAP header with the given transaction, protocol 0 and length 3 + 2n (unit, function,
        // byte count, data), then the values big-endian. For one value the length is 5 and the
        // byte count 2. A unit of 0 means the request's own unit.
        std::vector<uint8_t> f = {uint8_t(transaction >> 8), uint8_t(transaction), 0, 0, 0,
                                  uint8_t(3 + 2 * values.size()), unit ? unit : request[6], request[7],
                                  uint8_t(2 * values.size())};
        for (uint16_t v : values) {
            f.push_back(uint8_t(v >> 8));
            f.push_back(uint8_t(v));
        }
        return f;
    }
    // The transaction id is the first two MBAP bytes, high byte first.
    static uint16_t Transaction(const std::vector<uint8_t>& request) { return uint16_t(request[0] << 8 | request[1]); }

private:
    // Serves one connection at a time. While none is open it polls for an accept; once one is open
    // it polls that socket. Every wait is 20 ms, so stop_ is seen promptly.
    void Run() {
        int s = -1;
        std::vector<uint8_t> raw;
        while (!stop_) {
            if (s < 0) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) s = ::accept(listener_, nullptr, nullptr);
                continue;
            }
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            uint8_t bytes[512];
            const ssize_t n = ::recv(s, bytes, sizeof bytes, 0);
            // Zero or an error means the client closed or failed; the socket is dropped and the
            // loop goes back to accepting.
            if (n <= 0) {
                ::close(s);
                s = -1;
                continue;
            }
            raw.insert(raw.end(), bytes, bytes + n);
            // A request is complete once the buffer holds 6 header bytes plus the length field; 7
            // bytes are needed before the length can be read. A read request has length 6, so 12
            // bytes. Several requests in one recv are handled in turn, and a partial one waits for
            // more bytes.
            while (raw.size() >= 7 && raw.size() >= 6u + (raw[4] << 8 | raw[5])) {
                const std::size_t total = 6u + (raw[4] << 8 | raw[5]);
                const std::vector<uint8_t> request(raw.begin(), raw.begin() + std::ptrdiff_t(total));
                raw.erase(raw.begin(), raw.begin() + std::ptrdiff_t(total));
                // Each scripted frame is sent on its own; MSG_NOSIGNAL keeps a vanished client
                // from raising SIGPIPE.
                for (const auto& f : answer_(request)) ::send(s, f.data(), f.size(), MSG_NOSIGNAL);
            }
        }
        if (s >= 0) ::close(s);
    }
    Answer answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor sets it on the test thread while Run reads it on the gateway
    // thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ModbusTcpTransactions, OnlyTheReplyOfTheTransactionInFlightIsTaken) {
    using G = ScriptedGateway;
    using Frames = std::vector<std::vector<uint8_t>>;
    // lateCounted says whether the port's count of late replies, replies of other transactions,
    // must end above zero.
    struct Case {
        const char* what;
        G::Answer answer;
        int result;
        LinkFailure failure;
        bool lateCounted;
    };
    const Case cases[] = {
        {"an old transaction's reply comes first, then ours",
         [](const std::vector<uint8_t>& rq) {
             // Transaction minus one is an earlier request's reply. The engine must skip it, count
             // it as late and take the next frame, 0x1234.
             return Frames{G::ReadReply(rq, uint16_t(G::Transaction(rq) - 1), {0xDEAD}),
                                G::ReadReply(rq, G::Transaction(rq), {0x1234})};
         },
         0, LinkFailure::None, true},
        {"only replies of other transactions",
         [](const std::vector<uint8_t>& rq) {
             // Neither reply matches; the arithmetic wraps in 16 bits. Both are counted late and
             // discarded, and the read ends as NoAnswer.
             return Frames{G::ReadReply(rq, uint16_t(G::Transaction(rq) - 1), {0xDEAD}),
                                G::ReadReply(rq, uint16_t(G::Transaction(rq) + 7), {0xDEAD})};
         },
         1, LinkFailure::NoAnswer, true},
        {"the gateway says the drive did not respond (exception 0B)",
         [](const std::vector<uint8_t>& rq) {
             // An exception reply: function with its high bit set and code 0x0B. It is reported as
             // NoAnswer, not Exception, and is not counted late.
             return Frames{std::vector<uint8_t>{rq[0], rq[1], 0, 0, 0, 3, rq[6], uint8_t(rq[7] | 0x80), 0x0B}};
         },
         1, LinkFailure::NoAnswer, false},
        {"our transaction, another unit",
         [](const std::vector<uint8_t>& rq) { return Frames{G::ReadReply(rq, G::Transaction(rq), {0xDEAD}, 9)}; },
         1, LinkFailure::Mismatch, false},
    };
    // A fresh gateway, port and engine per case, so neither late counts nor buffered frames carry
    // over. The last case has the right transaction but unit 9, which must end as Mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        G gateway(c.answer);
        TSerial port;
        LinkState link;
        link.responseTimeoutMs = 150;
        link.interCharTimeoutMs = 30;
        ModbusEngine engine(port, link);
        engine.timing.settleQuietMs = 20;
        ASSERT_EQ(engine.OpenPort(gateway.Url(), 57600, 0), 0) << port.LastErrorText();
        // Reset so the 0xDEAD check below concerns this exchange only.
        link.lastValue = 0;
        EXPECT_EQ(engine.ReadObject(1, 0x1202, 1), c.result);
        EXPECT_EQ(link.lastFailure, c.failure) << LinkFailureText(link);
        if (c.result == 0) {
            EXPECT_EQ(link.lastValue, 0x1234u);
        }
        EXPECT_NE(link.lastValue, 0xDEADu) << "a reply of another transaction was taken";
        // Network() exposes the network side of the port, where late replies are counted.
        EXPECT_EQ(port.Network()->LateReplies() > 0, c.lateCounted);
        engine.ClosePort();
    }
}

}  // namespace
