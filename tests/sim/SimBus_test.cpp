// The virtual drive on a real pseudo-terminal: framing, bit rates, line timing,
// faults, a third-party master and the program itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comm/ModbusCrc.h"
#include "common/Clock.h"
#include "drive/Registers.h"
#include "sim/RtuFramer.h"
#include "sim/SimBus.h"
#include "tests/support/SimFixture.h"

#if __has_include(<modbus/modbus.h>)
#include <modbus/modbus.h>
// Defined only when the libmodbus header is present; it gates the third-party master test.
#define TQR_HAVE_LIBMODBUS 1
#endif

#include "tests/support/Frames.h"

namespace {

using namespace frames;

// Maps a bit rate to its termios constant. Any rate not listed opens at 57600.
speed_t Speed(uint32_t baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 115200: return B115200;
        default: return B57600;
    }
}

// A bare termios master, to see exactly what the line carries.
class RawPort {
public:
    RawPort(const std::string& path, uint32_t baud) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(fd_, 0);
        SetBaud(baud);
    }
    ~RawPort() {
        if (fd_ >= 0) close(fd_);
    }
    // Raw mode passes bytes through without line editing or translation. CLOCAL ignores modem
    // control lines and CREAD enables the receiver. The flush drops anything queued at the old
    // rate.
    void SetBaud(uint32_t baud) {
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, Speed(baud));
        cfsetospeed(&t, Speed(baud));
        tcsetattr(fd_, TCSANOW, &t);
        tcflush(fd_, TCIOFLUSH);
    }
    // A short write fails the test at once, since a partial frame would skew what follows.
    void Send(const Bytes& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Collects bytes until `want` came or the line stays quiet for `quietMs`.
    Bytes Receive(std::size_t want, int quietMs = 150) {
        // Each poll waits at most quietMs for more bytes. A timeout, error or end of file ends the
        // loop with what has come so far. One read takes up to 256 bytes, so the result can hold
        // more than `want`.
        Bytes got;
        while (got.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) break;
            uint8_t b[256];
            const ssize_t n = read(fd_, b, sizeof b);
            if (n <= 0) break;
            got.insert(got.end(), b, b + n);
        }
        return got;
    }

private:
    int fd_ = -1;
};

// Frames are the bytes between silences of 3.5 characters (here 1.75 ms), as a real
// slave cuts them: anything but exactly one good frame between two silences is dropped.
TEST(RtuFramer, CutsFramesAtTheSilences) {
    // A function 3 request is 8 bytes; the split after three bytes falls inside it.
    const Bytes good = Read3(1, 0x4000, 2);
    const Bytes head(good.begin(), good.begin() + 3), tail(good.begin() + 3, good.end());
    Bytes badCrc = good;
    // Flipping the lowest bit of the last CRC byte makes the frame fail its check while keeping
    // its length.
    badCrc.back() ^= 1;
    Bytes twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    Bytes junkFirst{0x55, 0x03, 0x00};
    junkFirst.insert(junkFirst.end(), good.begin(), good.end());
    struct Chunk {
        Bytes bytes;
        int64_t atUs;
    };
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        bool answered;  // the drive answers each frame taken
        int frames;     // frames taken, Next() and Flush() together
    };
    const Case cases[] = {
        {"whole", {{good, 0}}, true, 1},
        {"in two parts 1 ms apart", {{head, 0}, {tail, 1000}}, true, 1},
        {"a pause of 2 ms inside the frame", {{head, 0}, {tail, 2000}}, true, 0},
        {"junk before it in the same burst", {{junkFirst, 0}}, true, 0},
        {"junk, a silence, the frame", {{{0x55, 0x03, 0x00}, 0}, {good, 2000}}, true, 1},
        {"bad CRC, a silence, the frame", {{badCrc, 0}, {good, 2000}}, true, 1},
        {"two frames in one burst", {{twice, 0}}, true, 0},
        {"two frames 1 ms apart, the first unanswered", {{good, 0}, {good, 1000}}, false, 1},
        {"two frames 1 ms apart, the first answered", {{good, 0}, {good, 1000}}, true, 2},
        {"two frames 2 ms apart", {{good, 0}, {good, 2000}}, false, 2},
        {"unknown function taken after the silence", {{WithCrc({1, 0x04, 0, 0, 0, 1}), 0}}, true, 1},
        {"noise only", {{Bytes{0x01, 0x42, 0x99, 0x10, 0x00}, 0}}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::RtuFramer framer;
        // The silence length is set directly in microseconds, so the atUs times below decide every
        // cut: 1000 µs is inside a frame, 2000 µs is a silence.
        framer.SetSilenceUs(1750);
        int frames = 0;
        for (const auto& chunk : c.chunks) {
            framer.Feed(chunk.bytes.data(), chunk.bytes.size(), chunk.atUs);
            while (framer.Next()) {
                ++frames;
                // The last two 1 ms cases show the effect of Answered. After it, a frame arriving
                // 1 ms later is still taken; without it, the second frame counts as breaking the
                // silence rule.
                if (c.answered) framer.Answered();
            }
        }
        // Flush takes a frame still buffered with no silence after it. In every case nothing may
        // be left pending afterwards.
        if (framer.Flush()) ++frames;
        EXPECT_EQ(frames, c.frames);
        EXPECT_FALSE(framer.Pending());
    }
}

// A master that pauses inside a frame, or sends the next frame before 3.5 characters of
// silence, gets no answer, as from a real drive.
TEST(SimBus, AMasterThatBreaksTheSilenceRuleGetsNoAnswer) {
    SimFixture sim;
    RawPort port(sim.SlavePath(), sim.Baud());
    const Bytes frame = Read3(1, 0x1010, 1);
    port.Send(Bytes(frame.begin(), frame.begin() + 4));
    // 20 ms is far beyond the inter-character silence at any rate used here, so the two parts are
    // separate, broken frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.Send(Bytes(frame.begin() + 4, frame.end()));
    EXPECT_TRUE(port.Receive(1, 100).empty()) << "a pause inside the frame";
    // A write and a read sent back to back with no silence form one burst. Neither is answered,
    // the register keeps its value, and nothing reaches the request log.
    Bytes twice = Write6(1, 0x1012, 5);
    twice.insert(twice.end(), frame.begin(), frame.end());
    port.Send(twice);
    EXPECT_TRUE(port.Receive(1, 100).empty()) << "the next frame too soon";
    EXPECT_NE(sim.Drive().Register(0x1012), 5);
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
    port.Send(frame);
    // A one-register read reply is 7 bytes: address, function, byte count, two data bytes, two CRC
    // bytes.
    EXPECT_EQ(port.Receive(7).size(), 7u) << "a frame between two silences";
}

TEST(SimBus, AnswersOverThePtyAndNotForOtherNodes) {
    SimFixture sim(SimFixtureOptions().Node(3));
    RawPort port(sim.SlavePath(), sim.Baud());
    port.Send(Read3(3, drive::kRegSystemCode, 8));
    // Reading 8 registers returns 3 header bytes, 16 data bytes and 2 CRC bytes, 21 in all.
    const Bytes reply = port.Receive(21);
    ASSERT_EQ(reply.size(), 21u);
    // The data is read as a C string starting at the first data byte, so it ends at the first zero
    // byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[3])), "VJ4012-A");
    port.Send(Read3(4, drive::kRegSystemCode, 8));
    // Node 4 is not this drive's address, so the line stays silent.
    EXPECT_TRUE(port.Receive(1, 100).empty());
    // Junk ahead of a frame in the same burst: one broken frame, no answer; the frame
    // alone after a silence is answered.
    Bytes junk{0x13, 0x37};
    const Bytes frame = Read3(3, 0x1010, 1);
    junk.insert(junk.end(), frame.begin(), frame.end());
    port.Send(junk);
    EXPECT_TRUE(port.Receive(1, 100).empty());
    port.Send(frame);
    EXPECT_EQ(port.Receive(7).size(), 7u);
}

TEST(SimBus, TwoDrivesAtDifferentBitRatesOnOneLine) {
    // Both drives share one line, each listening at its own rate. A frame sent at the other
    // drive's rate is not understood, so that drive stays silent.
    sim::SimBus bus;
    sim::DriveSettings first;
    first.node = 1;
    first.baud = 57600;
    sim::DriveSettings second;
    second.node = 2;
    second.baud = 19200;
    bus.AddDrive(first);
    bus.AddDrive(second);
    std::string error;
    ASSERT_TRUE(bus.Start(error)) << error;
    RawPort port(bus.SlavePath(), 57600);
    port.Send(Read3(1, 0x1010, 1));
    EXPECT_EQ(port.Receive(7).size(), 7u);
    port.Send(Read3(2, 0x1010, 1));
    EXPECT_TRUE(port.Receive(1, 100).empty()) << "node 2 listens at 19200";
    // Changing the port's rate is enough to switch which drive can understand the frames.
    port.SetBaud(19200);
    port.Send(Read3(2, 0x1010, 1));
    EXPECT_EQ(port.Receive(7).size(), 7u);
    port.Send(Read3(1, 0x1010, 1));
    EXPECT_TRUE(port.Receive(1, 100).empty()) << "node 1 listens at 57600";
    bus.Stop();
}

TEST(SimBus, WireTimingEmulatesTheLine) {
    SimFixture sim(SimFixtureOptions().Baud(9600).WireTiming());
    RawPort port(sim.SlavePath(), 9600);
    const Bytes request = Read3(1, 0x1010, 2);  // 8 bytes out, 9 back
    const int64_t start = clk::NowUs();
    port.Send(request);
    const Bytes reply = port.Receive(9, 200);
    const int64_t elapsedUs = clk::NowUs() - start;
    ASSERT_EQ(reply.size(), 9u);
    // A character takes 10 bits (start, eight data bits, stop): 1041 µs at 9600. With 17
    // characters plus the 3.5-character silence before the reply, 17697 + 3643 = 21340 µs.
    const int64_t charUs = 10'000'000 / 9600;
    const int64_t expectedUs = (8 + 9) * charUs + 7 * charUs / 2;  // about 21.4 ms
    // Half a millisecond of slack below allows for the integer division in the estimate.
    EXPECT_GE(elapsedUs, expectedUs - 500);
    EXPECT_LT(elapsedUs, expectedUs + 50000);  // generous: a loaded machine delays wake-ups
}

TEST(SimBus, EchoAndDelayFaults) {
    SimFixture sim;
    // Echo sends the request itself back before the reply, so 8 + 7 = 15 bytes arrive. Delay holds
    // the reply to the second register for 120 ms; the check allows 5 ms less.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Echo, 0x1010, 1));
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Delay, 0x1011, 1, 120));
    RawPort port(sim.SlavePath(), sim.Baud());
    const Bytes request = Read3(1, 0x1010, 1);
    port.Send(request);
    const Bytes got = port.Receive(8 + 7);
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), request) << "the request comes back first";

    const auto start = std::chrono::steady_clock::now();
    port.Send(Read3(1, 0x1011, 1));
    EXPECT_EQ(port.Receive(7, 400).size(), 7u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(115));
}

// Noise: bytes on the line right before an intact reply. Split: the reply's two parts
// with the pause between them, at wire timing.
TEST(SimBus, NoiseAndSplitFaults) {
    SimFixture sim(SimFixtureOptions().WireTiming());
    // Noise adds 3 bytes ahead of the reply. Split pauses 60 ms inside the reply.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Noise, 0x1010, 1, 3));
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Split, 0x1011, 1, 60));
    RawPort port(sim.SlavePath(), sim.Baud());
    port.Send(Read3(1, 0x1010, 1));
    const Bytes noisy = port.Receive(3 + 7);
    ASSERT_EQ(noisy.size(), 10u);
    const Bytes reply(noisy.begin() + 3, noisy.end());
    EXPECT_EQ(reply[0], 1);
    // The CRC of the first five bytes must match the last two, showing the noise came before the
    // reply and did not alter it.
    EXPECT_TRUE(ModbusCrcMatches(reply.data(), reply.size() - 2)) << "the reply itself is intact";

    port.Send(Read3(1, 0x1011, 1));
    // A 30 ms quiet limit is shorter than the 60 ms split pause, so this receive stops after the
    // first part.
    const Bytes head = port.Receive(7, 30);  // the pause ends the first part
    ASSERT_GE(head.size(), 1u);
    ASSERT_LT(head.size(), 7u);
    const Bytes tail = port.Receive(7 - head.size(), 200);
    Bytes whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());
    ASSERT_EQ(whole.size(), 7u);
    EXPECT_TRUE(ModbusCrcMatches(whole.data(), 5));
    // The request log holds both requests together with the fault applied to each.
    const auto log = sim.Drive().RequestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].fault.Has(sim::FaultKind::Noise));
    EXPECT_EQ(log[1].fault.splitPauseMs, 60);
}

#ifdef TQR_HAVE_LIBMODBUS
// A third-party master must find the drive a correct slave.
TEST(SimBus, LibmodbusMasterReadsAndWrites) {
    SimFixture sim(SimFixtureOptions().Node(7).Baud(38400));
    modbus_t* ctx = modbus_new_rtu(sim.SlavePath().c_str(), 38400, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 7);
    // One second to answer, far beyond normal reply times here, so only a missing reply fails.
    modbus_set_response_timeout(ctx, 1, 0);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);

    uint16_t regs[16] = {};
    ASSERT_EQ(modbus_read_registers(ctx, drive::kRegFirmwareText, 16, regs), 16) << modbus_strerror(errno);
    // Registers carry text high byte first, two characters per register.
    EXPECT_EQ(regs[0], uint16_t('D' << 8 | 'L'));
    ASSERT_EQ(modbus_write_register(ctx, 0x1010, 777), 1) << modbus_strerror(errno);
    // The two registers form 0x000186A0 = 100000, high word first, as Register32 reads it back.
    const uint16_t values[2] = {0x0001, 0x86A0};
    ASSERT_EQ(modbus_write_registers(ctx, 0x1015, 2, values), 2) << modbus_strerror(errno);
    ASSERT_EQ(modbus_read_registers(ctx, 0x1010, 1, regs), 1);
    EXPECT_EQ(regs[0], 777);
    EXPECT_EQ(sim.Drive().Register32(0x1015), 100000u);
    errno = 0;
    // Address 0x7000 is not mapped, so the drive answers with an illegal data address exception,
    // which libmodbus reports as EMBXILADD.
    EXPECT_EQ(modbus_read_registers(ctx, 0x7000, 1, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(ctx, drive::kRegNodeNumber, 9), -1) << "no guard byte";
    EXPECT_EQ(errno, EMBXILVAL);

    modbus_close(ctx);
    modbus_free(ctx);
}
#endif

#ifdef TQR_BIN_DIR
// The program: first line the terminal, a link, served until SIGTERM.
TEST(DriveSimProgram, ServesUntilTerminated) {
    // The program path comes from the build directory; the test fails when the binary isn't there.
    const std::string program = std::string(TQR_BIN_DIR) + "/sim/tqr-drive-sim";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    const std::string link =
        (std::filesystem::temp_directory_path() / ("tqr-sim-link-" + std::to_string(getpid()))).string();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The child sends its standard output into the pipe and runs the simulator with a command-line
    // fault. It exits with 127 if exec fails.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(program.c_str(), program.c_str(), "--node", "4", "--preset", "indexing", "--link", link.c_str(),
              "--fault", "noreply@0x4000x1", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes the write end so fgets sees end of file if the child dies before printing.
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256] = {};
    // The first output line is the pseudo-terminal path. After its newline is stripped, the --link
    // symlink must point to it.
    ASSERT_NE(fgets(line, sizeof line, in), nullptr);
    std::string path(line);
    path.erase(path.find_last_not_of("\n") + 1);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);

    RawPort port(link, 57600);
    port.Send(Read3(4, drive::kRegStatus, 2));
    // The fault from the command line swallows the status read, so no reply comes.
    EXPECT_TRUE(port.Receive(1, 100).empty()) << "fault from the command line";
    port.Send(Read3(4, drive::kRegFirmwareText, 16));
    // Sixteen text registers give 3 + 32 + 2 = 37 bytes.
    const Bytes reply = port.Receive(37);
    ASSERT_EQ(reply.size(), 37u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reply[3])).substr(6, 3), "002");

    // SIGTERM must end the program with exit status 0.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // symlink_status checks the link itself, so a leftover link pointing at a vanished terminal
    // still counts as present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "link removed";
    fclose(in);
}
#endif

}  // namespace
