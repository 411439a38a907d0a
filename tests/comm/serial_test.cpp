// TSerial on pseudo-terminals, and the settings record.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "comm/CommSettings.h"
#include "comm/Serial.h"
#include "common/Clock.h"

namespace {

// A raw pseudo-terminal pair. TSerial opens the path (the slave side), and the test reads and
// writes the master to play the far end. Both descriptors are closed on destruction.
struct Pty {
    Pty() {
        char name[128];
        termios t{};
        cfmakeraw(&t);
        EXPECT_EQ(openpty(&master, &slave, name, &t, nullptr), 0);
        path = name;
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    int master = -1, slave = -1;
    std::string path;
};

// An open that fails leaves "path:\n\r" followed by the system message and calls OnError once.
// Read and Write on the unopened port then fail, while Close succeeds.
TEST(Serial, MissingDeviceRecordsItsNameAndTheSystemMessage) {
    TSerial port;
    int errors = 0;
    port.OnError = [&](TSerial*) { ++errors; };
    EXPECT_FALSE(port.Open("/dev/ttyNoSuchPort9", 57600, 0));
    EXPECT_EQ(port.LastErrorText(), "/dev/ttyNoSuchPort9:\n\rNo such file or directory");
    EXPECT_EQ(errors, 1);
    uint8_t b = 0;
    EXPECT_FALSE(port.Read(&b, 1));
    EXPECT_FALSE(port.Write(&b, 1));
    EXPECT_TRUE(port.Close()) << "closing a port that never opened succeeds";
}

TEST(Serial, ReadWaitsFiftyMillisecondsForTheFirstByteOnly) {
    Pty pty;
    TSerial port;
    ASSERT_TRUE(port.Open(pty.path, 9600, 0)) << port.LastErrorText();
    // At 9600 baud, 104 is 1,000,000 / 9600 truncated to whole microseconds.
    EXPECT_EQ(port.CharacterTimeUs(), 104u);
    int timeouts = 0;
    port.OnTimeOutRx = [&](TSerial*) { ++timeouts; };
    uint8_t b[2] = {};
    int64_t start = clk::NowUs();
    // On a silent line Read gives up after at least 49 ms, well under 500 ms, and calls
    // OnTimeOutRx once.
    EXPECT_FALSE(port.Read(b, 1));
    const int64_t waited = clk::NowUs() - start;
    EXPECT_GE(waited, 49000);
    EXPECT_LT(waited, 500000);
    EXPECT_EQ(timeouts, 1);

    const uint8_t two[2] = {0x11, 0x22};
    // Two bytes written at the far end; the 5 ms wait lets them reach the port's input buffer
    // before the timed read.
    ASSERT_EQ(::write(pty.master, two, 2), 2);
    clk::WaitUs(5000);
    start = clk::NowUs();
    ASSERT_TRUE(port.Read(b, 1));
    EXPECT_LT(clk::NowUs() - start, 40000) << "buffered: no 50 ms wait";
    EXPECT_EQ(b[0], 0x11);
    // Reading one byte of two leaves the other pending.
    EXPECT_EQ(port.RXPending(), 1u);
}

TEST(Serial, CharacterFormatCodes) {
    struct Case {
        int code;
        bool parity, odd, twoStops;
    };
    // Code 0 is no parity with one stop bit; 1 even; 2 odd; 3 two stop bits; 4 even with two; 5
    // odd with two. Codes 7 and -1 fall back to code 0. Every code keeps 8 data bits and the given
    // speed.
    for (const Case c : {Case{0, false, false, false}, Case{1, true, false, false}, Case{2, true, true, false},
                         Case{3, false, false, true}, Case{4, true, false, true}, Case{5, true, true, true},
                         Case{7, false, false, false}, Case{-1, false, false, false}}) {
        Pty pty;
        TSerial port;
        ASSERT_TRUE(port.Open(pty.path, 19200, c.code)) << c.code << port.LastErrorText();
        SerialLineSettings t{};
        ASSERT_TRUE(port.GetDCB(t));
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8)) << c.code;
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity) << c.code;
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd) << c.code;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.code;
        EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    }
}

TEST(Serial, OpenIsExclusiveAndTheProbeSeesIt) {
    Pty pty;
    // Before any open, the probe reports the pty free.
    EXPECT_FALSE(ProbeComPort(pty.path).inUse);
    TSerial port;
    ASSERT_TRUE(port.Open(pty.path, 57600, 0));
    const PortInfo held = ProbeComPort(pty.path);
    EXPECT_TRUE(held.exists);
    EXPECT_TRUE(held.inUse);
    // PortListLine for a held port is the path followed by ": In Use".
    EXPECT_EQ(PortListLine(held), pty.path + ": In Use");
    TSerial second;
    EXPECT_FALSE(second.Open(pty.path, 57600, 0));
    // The second open fails and its message starts with the same "path:\n\r" form as a missing
    // device.
    EXPECT_NE(second.LastErrorText().find(pty.path + ":\n\r"), std::string::npos);
    port.Close();
    EXPECT_FALSE(ProbeComPort(pty.path).inUse);
    EXPECT_FALSE(ProbeComPort("/dev/ttyNoSuchPort9").exists);
}

// Only lower bounds are checked: a delay may run long but never short.
TEST(Serial, DelaysAreNeverShort) {
    TSerial port;
    const int64_t start = clk::NowUs();
    port.DelaymSec(2);
    const int64_t ms2 = clk::NowUs() - start;
    EXPECT_GE(ms2, 2000);
    const int64_t us = clk::NowUs();
    port.DelayuSec(50);
    EXPECT_GE(clk::NowUs() - us, 50);
}

TEST(Serial, Write485ReportsARefusedRtsButStillSends) {
    Pty pty;
    TSerial port;
    ASSERT_TRUE(port.Open(pty.path, 9600, 0));
    const uint8_t frame[3] = {1, 2, 3};
    // A pty has no modem lines, so raising RTS fails and Write485 returns false. The frame is
    // still written, as the read at the master shows.
    EXPECT_FALSE(port.Write485(frame, 3)) << "a pty has no RTS line";
    // The message starts with "SetRts:\n\r".
    EXPECT_EQ(port.LastErrorText().rfind("SetRts:\n\r", 0), 0u);
    uint8_t got[3] = {};
    clk::WaitUs(5000);
    EXPECT_EQ(::read(pty.master, got, 3), 3);
    EXPECT_EQ(got[2], 3);
}

TEST(Serial, Write485HoldsRtsAroundTheFrame) {
    Pty pty;
    TSerial port;
    ASSERT_TRUE(port.Open(pty.path, 9600, 0));
    struct Event {
        unsigned long request;
        int64_t at;
    };
    std::vector<Event> events;
    // modemIoctl stands in for the modem-line call. Returning 0 reports success, and every call
    // must pass the RTS bit alone.
    port.modemIoctl = [&](int, unsigned long request, int* bits) {
        EXPECT_EQ(*bits, TIOCM_RTS);
        events.push_back({request, clk::NowUs()});
        return 0;
    };
    const uint8_t frame[8] = {1, 3, 0, 0, 0, 1, 0x84, 0x0A};
    const int64_t start = clk::NowUs();
    ASSERT_TRUE(port.Write485(frame, 8));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].request, static_cast<unsigned long>(TIOCMBIS));
    EXPECT_EQ(events[1].request, static_cast<unsigned long>(TIOCMBIC));
    // TIOCMBIS raises RTS and TIOCMBIC drops it. The gap is at least 50 µs before the frame plus
    // one 104 µs bit time after it.
    EXPECT_GE(events[1].at - events[0].at, 50 + 104) << "50 us before the frame, one bit time after";
    EXPECT_GE(clk::NowUs() - start, 154);

    events.clear();
    // Even an empty frame raises and drops RTS, ending cleared.
    EXPECT_TRUE(port.Write485(frame, 0));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back().request, static_cast<unsigned long>(TIOCMBIC)) << "an empty frame leaves RTS cleared";
}

class SettingsFileTest : public ::testing::Test {
protected:
    // A per-process folder under the test temp directory, removed before and after each test. The
    // record's DALK subfolder does not exist at the start, so saving must create it.
    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) / ("settings_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        path = (dir / "DALK" / "TQR_MOD.CFG").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::vector<uint8_t> Bytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::filesystem::path dir;
    std::string path;
};

// Loading a missing file returns false and resets every field to first-run defaults, replacing the
// 9 and 42 set here.
TEST_F(SettingsFileTest, FirstRunDefaultsAndTheirBytes) {
    CommSettings s;
    s.portIndex = 9;
    s.lastNode = 42;
    EXPECT_FALSE(LoadCommSettings(s, path));
    EXPECT_EQ(s.portIndex, 0);
    EXPECT_EQ(s.baudIndex, 3);
    EXPECT_EQ(s.BaudRate(), 57600u);
    EXPECT_EQ(s.formatCode, 0);
    EXPECT_EQ(s.lastNode, 1);
    ASSERT_TRUE(SaveCommSettings(s, path));
    const auto b = Bytes();
    ASSERT_EQ(b.size(), 784u);
    // The record starts with portIndex and baudIndex as little-endian 32-bit integers: 0, then 3.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0}));
    // The record ends with lastNode, 1, in its final four bytes.
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 8, b.end()), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));
    // No temporary file is left beside the record after saving.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(SettingsFileTest, RoundTripWithFoldersAndDevices) {
    CommSettings s;
    s.baudIndex = 4;
    s.formatCode = 5;
    s.lastNode = 17;
    // SetFolderOf keeps the folder of a file path, trailing slash included.
    ASSERT_TRUE(CommSettings::SetFolderOf(s.saveConfigFolder, "/home/tech/cfg/drive1.cfg"));
    // A device path that is not a ttyS port is kept in TQR_MOD.DEV beside the record, and
    // DevicePath returns it after loading.
    s.SetDevice("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    ASSERT_TRUE(SaveCommSettings(s, path));
    CommSettings r;
    ASSERT_TRUE(LoadCommSettings(r, path));
    EXPECT_EQ(r.baudIndex, 4);
    EXPECT_EQ(r.formatCode, 5);
    EXPECT_EQ(r.lastNode, 17);
    EXPECT_EQ(CommSettings::Folder(r.saveConfigFolder), "/home/tech/cfg/");
    EXPECT_EQ(r.DevicePath(), "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");

    // A ttyS port lives in the record's own port index.
    r.SetDevice("/dev/ttyS4");
    ASSERT_TRUE(SaveCommSettings(r, path));
    CommSettings t;
    ASSERT_TRUE(LoadCommSettings(t, path));
    EXPECT_EQ(t.portIndex, 4);
    EXPECT_EQ(t.DevicePath(), "/dev/ttyS4");
    // The first byte of the record holds the ttyS number, 4.
    EXPECT_EQ(Bytes()[0], 4);

    std::string longName(300, 'x');
    // A folder of over 300 characters does not fit and is refused.
    EXPECT_FALSE(CommSettings::SetFolderOf(t.firmwareFolder, "/" + longName + "/fw.ebi"));
}

// Saved unchanged (each Start and each exit), the files are left alone: the same file,
// not a fresh copy; a change is written, and so is a file reached through a link.
TEST_F(SettingsFileTest, AnUnchangedSaveLeavesTheFilesAsTheyAre) {
    namespace fs = std::filesystem;
    const std::string device = (fs::path(path).parent_path() / "TQR_MOD.DEV").string();
    // lstat looks at a link itself, not its target. A missing file gives inode 0.
    auto inode = [](const std::string& p) {
        struct stat st{};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    CommSettings s;
    s.SetDevice("/dev/ttyUSB1");
    ASSERT_TRUE(SaveCommSettings(s, path));
    const ino_t record = inode(path), dev = inode(device);
    ASSERT_NE(record, 0u);
    ASSERT_NE(dev, 0u);
    ASSERT_TRUE(SaveCommSettings(s, path));
    // A save with nothing changed leaves both files untouched: the same inodes.
    EXPECT_EQ(inode(path), record);
    EXPECT_EQ(inode(device), dev);

    s.lastNode = 42;
    s.SetDevice("/dev/ttyUSB2");
    ASSERT_TRUE(SaveCommSettings(s, path));
    // A changed save gives a new inode, so the record is replaced rather than rewritten in place.
    EXPECT_NE(inode(path), record);
    CommSettings r;
    ASSERT_TRUE(LoadCommSettings(r, path));
    EXPECT_EQ(r.lastNode, 42);
    EXPECT_EQ(r.DevicePath(), "/dev/ttyUSB2");

    // A link in the file's place is saved through as before (the target written anew).
    const std::string target = path + ".target";
    fs::copy_file(path, target);
    fs::remove(path);
    // The record is swapped for a link to a copy. Saving keeps the link and replaces its target,
    // whose inode changes.
    fs::create_symlink(target, path);
    const ino_t before = inode(target);
    ASSERT_TRUE(SaveCommSettings(s, path));
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::symlink);
    EXPECT_NE(inode(target), before);
    CommSettings t;
    ASSERT_TRUE(LoadCommSettings(t, path));
    EXPECT_EQ(t.lastNode, 42);
}

TEST_F(SettingsFileTest, ShortFileOverlaysTheStart) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary);
        const char head[8] = {2, 0, 0, 0, 1, 0, 0, 0};
        out.write(head, 8);
    }
    CommSettings s;
    s.lastNode = 33;
    // An 8-byte file still loads, returning true: portIndex 2 and baudIndex 1 come from it, and
    // the rest of the record keeps its value in memory.
    ASSERT_TRUE(LoadCommSettings(s, path));
    EXPECT_EQ(s.portIndex, 2);
    EXPECT_EQ(s.baudIndex, 1);
    EXPECT_EQ(s.lastNode, 33) << "bytes past the end of the file keep their value";
}

// Both settings files are read through the bounded reader (every tqrctl command reads
// them): a FIFO, a device or a huge file in their place is refused at once with the
// reason, as if nothing had been saved.
TEST_F(SettingsFileTest, FilesThatAreNotSmallRegularFilesAreRefusedAtOnce) {
    namespace fs = std::filesystem;
    // A good record and device file are saved, and the record is copied aside to be restored after
    // each case.
    CommSettings saved;
    saved.baudIndex = 1;
    saved.SetDevice("/dev/ttyUSB3");
    ASSERT_TRUE(SaveCommSettings(saved, path));
    const std::string device = (dir / "DALK" / "TQR_MOD.DEV").string();
    const std::string aside = path + ".good";
    fs::copy_file(path, aside);
    // The ASSERT returns only from the lambda; the case then goes on with whatever was made.
    auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    auto zero = [](const std::string& p) { fs::create_symlink("/dev/zero", p); };
    auto huge = [](const std::string& p) {
        { std::ofstream(p, std::ios::binary) << "/dev/ttyUSB3\n"; }
        // Grows the file to 1 GiB without writing data, to exceed the reader's size limit cheaply.
        fs::resize_file(p, std::uintmax_t(1) << 30);  // sparse
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* says;
    };
    const Case cases[] = {
        {"fifo", fifo, "is not a regular file"},
        {"link to /dev/zero", zero, "is not a regular file"},
        {"1 GiB", huge, "is larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device file refused: the record stands, the saved device is not used.
        fs::remove(device);
        c.make(device);
        CommSettings s;
        std::string refused;
        // A refused device file does not fail the load: the record's baudIndex 1 still applies, no
        // device is taken, and the reason names the device file.
        EXPECT_TRUE(LoadCommSettings(s, path, &refused));
        EXPECT_EQ(s.baudIndex, 1);
        EXPECT_EQ(s.device, "");
        EXPECT_NE(refused.find(device), std::string::npos) << refused;
        EXPECT_NE(refused.find(c.says), std::string::npos) << refused;
        fs::remove(device);
        // The record refused: the defaults of a first run.
        fs::remove(path);
        c.make(path);
        refused.clear();
        // A refused record fails the load and brings back the defaults. baudIndex returns from 1
        // to 3 on the same object.
        EXPECT_FALSE(LoadCommSettings(s, path, &refused));
        EXPECT_EQ(s.baudIndex, 3);
        EXPECT_NE(refused.find(c.says), std::string::npos) << refused;
        fs::remove(path);
        // The good record is restored for the next case.
        fs::copy_file(aside, path);
    }
    // A record longer than its 784 bytes is not one of ours.
    { std::ofstream(path, std::ios::binary | std::ios::app) << "x"; }
    std::string refused;
    CommSettings s;
    EXPECT_FALSE(LoadCommSettings(s, path, &refused));
    EXPECT_NE(refused.find("is larger than 784 bytes"), std::string::npos) << refused;
}

}  // namespace
