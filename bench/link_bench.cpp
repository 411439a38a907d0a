// Reads of two registers through one pty with the virtual drive at wire timing, by our
// engine and by libmodbus's master, side by side. Prints exchanges/s, CPU time per
// 1,000 exchanges and the ratio of wall time to the wire limit; the last line is our
// ratio. Then the same reads of a drive behind a network over loopback (RTU over TCP
// and Modbus TCP), with the serial side's timing and without, beside libmodbus's Modbus
// TCP master on the same listening socket.
#include <modbus/modbus.h>
#include <time.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "sim/FaultPlan.h"
#include "sim/SimBus.h"
#include "sim/SimNetwork.h"

namespace {

constexpr uint32_t kBaud = 57600;
constexpr uint16_t kRegister = 0x1015;  // Max_Profile_Velocity, two registers

// CPU time of the calling thread only: the virtual drive serves from its own thread.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Result {
    const char* name;
    int exchanges = 0;
    int failures = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
};

// One exchange on the wire: request (8 characters) and reply (9 characters) at 10 bits
// per character, the 3.5-character silence before each frame, and the 2 ms pause our
// master keeps after every reply.
double WireLimitSeconds(int exchanges) {
    const double charSeconds = 10.0 / kBaud;
    return exchanges * ((8 + 9) * charSeconds + 2 * 3.5 * charSeconds + 0.002);
}

Result RunOurs(const std::string& path, int count, int responseTimeoutMs = 1500) {
    Result r{"tqr engine"};
    TSerial port;
    LinkState link;
    link.interCharTimeoutMs = kInterCharTimeoutMs;
    link.responseTimeoutMs = responseTimeoutMs;
    ModbusEngine engine(port, link);
    if (engine.OpenPort(path, kBaud, 0) != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), port.LastErrorText().c_str());
        std::exit(1);
    }
    const double cpu0 = ThreadCpuSeconds();
    const int64_t t0 = clk::NowUs();
    for (int i = 0; i < count; ++i) {
        if (engine.ReadObject(1, kRegister, 2) != 0) ++r.failures;
    }
    r.wallSeconds = double(clk::NowUs() - t0) / 1e6;
    r.cpuSeconds = ThreadCpuSeconds() - cpu0;
    r.exchanges = count;
    engine.ClosePort();
    return r;
}

// With `recovery`, libmodbus sleeps the response time-out and flushes after a failed
// exchange (its protection against late replies), as our engine settles the line.
Result RunLibModbus(const std::string& path, int count, int responseTimeoutMs = 500, bool recovery = false) {
    Result r{"libmodbus 3.1.6"};
    modbus_t* ctx = modbus_new_rtu(path.c_str(), int(kBaud), 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 0, uint32_t(responseTimeoutMs) * 1000);
    if (recovery) modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_PROTOCOL);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus cannot open %s\n", path.c_str());
        std::exit(1);
    }
    uint16_t regs[2];
    const double cpu0 = ThreadCpuSeconds();
    const int64_t t0 = clk::NowUs();
    for (int i = 0; i < count; ++i) {
        if (modbus_read_registers(ctx, kRegister, 2, regs) != 2) ++r.failures;
    }
    r.wallSeconds = double(clk::NowUs() - t0) / 1e6;
    r.cpuSeconds = ThreadCpuSeconds() - cpu0;
    r.exchanges = count;
    modbus_close(ctx);
    modbus_free(ctx);
    return r;
}

Result RunLibModbusTcp(uint16_t port, int count) {
    Result r{"libmodbus 3.1.6"};
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus cannot connect to 127.0.0.1:%u\n", unsigned(port));
        std::exit(1);
    }
    modbus_set_slave(ctx, 1);
    uint16_t regs[2];
    const double cpu0 = ThreadCpuSeconds();
    const int64_t t0 = clk::NowUs();
    for (int i = 0; i < count; ++i) {
        if (modbus_read_registers(ctx, kRegister, 2, regs) != 2) ++r.failures;
    }
    r.wallSeconds = double(clk::NowUs() - t0) / 1e6;
    r.cpuSeconds = ThreadCpuSeconds() - cpu0;
    r.exchanges = count;
    modbus_close(ctx);
    modbus_free(ctx);
    return r;
}

void Print(const Result& r, double limit) {
    std::printf("%-18s %8d %8d %12.1f %14.3f %10.3f %12.3f\n", r.name, r.exchanges, r.failures,
                r.exchanges / r.wallSeconds, 1000.0 * r.cpuSeconds / r.exchanges, r.wallSeconds / limit,
                100.0 * r.cpuSeconds / r.wallSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    sim::SimBusOptions options;
    options.wireTiming = true;
    sim::SimBus bus(options);
    sim::DriveSettings drive;
    drive.node = 1;
    drive.baud = kBaud;
    bus.AddDrive(drive);
    std::string error;
    if (!bus.Start(error)) {
        std::fprintf(stderr, "virtual drive: %s\n", error.c_str());
        return 1;
    }
    const double limit = WireLimitSeconds(count);
    std::printf("%d reads of 2 registers at %u baud, virtual drive with wire timing; wire limit %.3f s\n", count,
                kBaud, limit);
    std::printf("%-18s %8s %8s %12s %14s %10s %12s\n", "master", "reads", "failed", "exchanges/s", "CPU s/1000",
                "wall/limit", "CPU % wall");
    const Result ours = RunOurs(bus.SlavePath(), count);
    const Result theirs = RunLibModbus(bus.SlavePath(), count);
    Print(ours, limit);
    Print(theirs, limit);

    // A faulty line: 2 % of the requests get no reply. After such an exchange our engine
    // lets the line settle for the response time-out before the next request; libmodbus
    // with error recovery sleeps the time-out and flushes. Cost per unanswered request,
    // beyond the healthy run, in units of the response time-out.
    constexpr int kFaultTimeoutMs = 100;
    bus.Drive(0).AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 2));
    bus.Drive(0).ClearRequestLog();
    const Result oursFaulty = RunOurs(bus.SlavePath(), count, kFaultTimeoutMs);
    const int oursFaults = int(bus.Drive(0).RequestLog().size()) - count;  // the retried requests
    bus.Drive(0).ClearRequestLog();
    const Result theirsFaulty = RunLibModbus(bus.SlavePath(), count, kFaultTimeoutMs, true);
    const int theirsFaults = theirsFaulty.failures;
    std::printf("\nfaulty line, 2 %% unanswered, response time-out %d ms:\n", kFaultTimeoutMs);
    std::printf("%-18s %8s %8s %12s %22s\n", "master", "reads", "failed", "unanswered", "extra per unanswered");
    auto printFaulty = [&](const Result& faulty, const Result& healthy, int unanswered) {
        const double extra = faulty.wallSeconds - healthy.wallSeconds * faulty.exchanges / healthy.exchanges;
        std::printf("%-18s %8d %8d %12d %13.1f ms = %.2f T\n", faulty.name, faulty.exchanges, faulty.failures,
                    unanswered, unanswered ? 1000.0 * extra / unanswered : 0.0,
                    unanswered ? 1000.0 * extra / unanswered / kFaultTimeoutMs : 0.0);
    };
    printFaulty(oursFaulty, ours, oursFaults);
    printFaulty(theirsFaulty, theirs, theirsFaults);
    bus.Stop();

    // Drives behind a network, over loopback: the virtual drive as a device server (RTU
    // over TCP) and as a Modbus TCP gateway, once holding each reply back as long as the
    // serial side behind it would take, once answering at once (the cost of the link
    // itself). libmodbus has no RTU-over-TCP master: it reads through the gateway only.
    double networkRatio = 0;
    for (const bool wire : {true, false}) {
        sim::SimBus netBus;
        netBus.AddDrive(drive);
        sim::NetServeOptions netOptions;
        netOptions.wireTiming = wire;
        sim::SimNetServer server(netBus, netOptions);
        for (const auto kind : {sim::NetServeKind::RtuOverTcp, sim::NetServeKind::ModbusTcp}) {
            sim::NetListen where;
            where.kind = kind;
            if (!server.Listen(where, error)) {
                std::fprintf(stderr, "virtual drive: %s\n", error.c_str());
                return 1;
            }
        }
        server.Start();
        Result rtuTcp = RunOurs(server.Url(0), count);
        rtuTcp.name = "tqr tcp://";
        Result mbap = RunOurs(server.Url(1), count);
        mbap.name = "tqr modbus-tcp://";
        Result theirsTcp = RunLibModbusTcp(server.Port(1), count);
        theirsTcp.name = "libmodbus TCP";
        server.Stop();
        std::printf("\nnetwork over loopback, %s:\n",
                    wire ? "replies held back by the serial side's time at 57600 baud" : "replies at once");
        std::printf("%-18s %8s %8s %12s %14s %10s %12s\n", "master", "reads", "failed", "exchanges/s", "CPU s/1000",
                    "wall/limit", "CPU % wall");
        for (const Result* r : {&rtuTcp, &mbap, &theirsTcp}) Print(*r, limit);
        const double vsLibmodbus = (mbap.exchanges / mbap.wallSeconds) / (theirsTcp.exchanges / theirsTcp.wallSeconds);
        std::printf("modbus-tcp exchanges/s against libmodbus on the same socket: %.3f\n", vsLibmodbus);
        if (wire) {
            networkRatio = std::max(rtuTcp.wallSeconds, mbap.wallSeconds) / limit;
            std::printf("network ratio: %.3f (wall/limit, the slower kind)\n", networkRatio);
        }
    }

    // A slow drive: every request answered 2.5 T after it came, in order (it queues them).
    // Our engine learns the delay and then waits for it; a master that does not takes
    // each late reply for the answer to its next request.
    constexpr int kSlowReads = 40;
    sim::SimBusOptions slowOptions = options;
    slowOptions.queuedReplyDelayMs = kFaultTimeoutMs * 5 / 2;
    sim::SimBus slowBus(slowOptions);
    slowBus.AddDrive(drive);
    if (!slowBus.Start(error)) {
        std::fprintf(stderr, "virtual drive: %s\n", error.c_str());
        return 1;
    }
    const Result oursSlow = RunOurs(slowBus.SlavePath(), kSlowReads, kFaultTimeoutMs);
    const Result theirsSlow = RunLibModbus(slowBus.SlavePath(), kSlowReads, kFaultTimeoutMs, true);
    slowBus.Stop();
    std::printf("\nslow drive, replies 2.5 T late, response time-out %d ms:\n", kFaultTimeoutMs);
    std::printf("%-18s %8s %8s %16s\n", "master", "reads", "failed", "time per read");
    for (const Result* r : {&oursSlow, &theirsSlow})
        std::printf("%-18s %8d %8d %9.1f ms = %.2f T\n", r->name, r->exchanges, r->failures,
                    1000.0 * r->wallSeconds / r->exchanges, 1000.0 * r->wallSeconds / r->exchanges / kFaultTimeoutMs);
    std::printf("ratio: %.3f\n", ours.wallSeconds / limit);
    return ours.failures == 0 ? 0 : 1;
}
