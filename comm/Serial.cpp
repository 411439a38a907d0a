#include "comm/Serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/Clock.h"

namespace {

constexpr uint32_t kDefaultBaud = 115200;

SerialLineSettings DefaultLineSettings() {
    SerialLineSettings t{};
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB | PARODD);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return t;
}

void ApplyFormat(SerialLineSettings& t, SerialParity parity, int dataBits, int stopBits) {
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    switch (dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (parity != SerialParity::None) t.c_cflag |= PARENB;
    if (parity == SerialParity::Odd) t.c_cflag |= PARODD;
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    // Received characters are not parity-checked, as on the drive side.
    t.c_iflag &= ~INPCK;
}

}  // namespace

CharacterFormat FormatFromCode(int code) {
    static const CharacterFormat kFormats[6] = {
        {SerialParity::None, 1, "8N1"}, {SerialParity::Even, 1, "8E1"}, {SerialParity::Odd, 1, "8O1"},
        {SerialParity::None, 2, "8N2"}, {SerialParity::Even, 2, "8E2"}, {SerialParity::Odd, 2, "8O2"},
    };
    return (code >= 0 && code <= 5) ? kFormats[code] : kFormats[0];
}

speed_t BaudConstant(uint32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return 0;
    }
}

int64_t SerialLine::NowUs() const { return clk::NowUs(); }

TSerial::TSerial() : line_(DefaultLineSettings()), baud_(kDefaultBaud) {
    modemIoctl = [](int fd, unsigned long request, int* bits) { return ::ioctl(fd, request, bits); };
}

TSerial::~TSerial() {
    if (fd_ >= 0) Close();
}

void TSerial::GetError(const std::string& prefix) { GetError(prefix, errno); }

void TSerial::GetError(const std::string& prefix, int errorCode) {
    lastErrorCode_ = errorCode;
    lastErrorText_ = prefix + "\n\r" + std::strerror(errorCode);
    if (OnError) OnError(this);
}

void TSerial::Fail(const std::string& prefix, bool closeHandle) {
    GetError(prefix);
    if (closeHandle && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        opened_ = 0;
    }
}

bool TSerial::OpenDevice(const std::string& device) {
    device_ = device;
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        GetError(device + ":");
        fd_ = -1;
        return false;
    }
    // Exclusive use: no second open of the tty, and a lock that other tools honour
    // (and that root, who may ignore TIOCEXCL, still sees).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        fd_ = -1;
        GetError(device + ":", err);
        return false;
    }
    // Blocking writes hand the whole frame to the driver; reads never block because
    // they are preceded by poll() and VMIN = VTIME = 0.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    return true;
}

// Applies the whole line setting in one call (a pty refuses a call that changes parity
// alone), then the read rule; closes the device when the system refuses.
bool TSerial::ApplyOpenSettings(SerialLineSettings t, uint32_t baud, bool store) {
    const speed_t speed = BaudConstant(baud);
    if (speed == 0) {
        errno = EINVAL;
        Fail("SetCommState:", true);
        return false;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        Fail("SetCommState:", true);
        return false;
    }
    if (store) line_ = t;
    timeouts_ = SerialTimeouts{};
    baud_ = baud;
    charTimeUs_ = 1000000 / baud;
    opened_ = 1;
    lost_ = false;
    return true;
}

bool TSerial::Open(const std::string& device, uint32_t baud, int formatCode) {
    if (!OpenDevice(device)) return false;
    SerialLineSettings current{};
    if (::tcgetattr(fd_, &current) != 0) {
        Fail("GetCommState:", true);
        return false;
    }
    SerialLineSettings t = line_;
    const CharacterFormat format = FormatFromCode(formatCode);
    ApplyFormat(t, format.parity, 8, format.stopBits);
    return ApplyOpenSettings(t, baud, true);
}

bool TSerial::Open(const std::string& device, uint32_t baud, SerialParity parity, int dataBits, int stopBits) {
    if (!OpenDevice(device)) return false;
    SerialLineSettings t{};
    if (::tcgetattr(fd_, &t) != 0) {
        Fail("GetCommState:", true);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ApplyFormat(t, parity, dataBits, stopBits);
    return ApplyOpenSettings(t, baud, false);
}

bool TSerial::Close() {
    if (opened_ && fd_ >= 0) {
        if (::close(fd_) != 0) {
            GetError("CloseFHandle:");
            fd_ = -1;
            opened_ = 0;
            return false;
        }
    }
    fd_ = -1;
    opened_ = 0;
    lost_ = false;
    return true;
}

bool TSerial::SetDCB(const SerialLineSettings& settings) {
    if (fd_ < 0) return false;
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        Fail("SetFDcb", true);
        return false;
    }
    line_ = settings;
    return true;
}

bool TSerial::GetDCB(SerialLineSettings& settings) const {
    if (fd_ < 0) return false;
    settings = line_;
    return true;
}

bool TSerial::SetTimeouts(const SerialTimeouts& timeouts) {
    if (fd_ < 0) return false;
    timeouts_ = timeouts;
    return true;
}

bool TSerial::GetTimeouts(SerialTimeouts& timeouts) const {
    if (fd_ < 0) return false;
    timeouts = timeouts_;
    return true;
}

bool TSerial::Write(const uint8_t* bytes, std::size_t count) {
    if (fd_ < 0) return false;
    if (count == 0 || bytes == nullptr) return true;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            GetError("WriteFile:");
            return false;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    if (done < count && OnTimeOutTx) OnTimeOutTx(this);
    return true;
}

bool TSerial::ModemLine(int bit, bool on, const char* prefix) {
    if (fd_ < 0) return false;
    int bits = bit;
    if (modemIoctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        GetError(prefix);
        return false;
    }
    return true;
}

bool TSerial::SetRts(bool on) { return ModemLine(TIOCM_RTS, on, "SetRts:"); }
bool TSerial::SetDtr(bool on) { return ModemLine(TIOCM_DTR, on, "SetDtr:"); }

bool TSerial::Write485(const uint8_t* bytes, std::size_t count) {
    if (fd_ < 0) return false;
    // A device without modem lines (a pty, some USB adapters) refuses RTS: the frame
    // still goes out, and the refusal is reported through the result and GetError.
    bool lineOk = SetRts(true);
    DelayuSec(50);
    if (count == 0 || bytes == nullptr) {
        lineOk = SetRts(false) && lineOk;
        return lineOk;
    }
    if (!Write(bytes, count)) {
        SetRts(false);
        return false;
    }
    // Transmit-empty: the driver has sent the last bit; then one more bit time.
    ::tcdrain(fd_);
    DelayuSec(charTimeUs_);
    lineOk = SetRts(false) && lineOk;
    return lineOk;
}

int TSerial::ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) {
    if (fd_ < 0) return -1;
    if (count == 0) return 0;
    int wait = int(timeouts_.readTotalConstant);
    if (maxWaitMs >= 0 && maxWaitMs < wait) wait = maxWaitMs;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, wait);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        GetError("ReadFile:");
        return -1;
    }
    if (r == 0) return 0;
    if (!(p.revents & POLLIN)) {
        // Hang-up or error without data: the device is gone (USB adapter pulled, the
        // other end of a pty closed). Every later poll would return at once.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lost_ = true;
            GetError("ReadFile:", EIO);
            return -1;
        }
        return 0;
    }
    ssize_t n;
    do {
        n = ::read(fd_, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN) return 0;
        if (errno == EIO || errno == ENXIO || errno == ENODEV) lost_ = true;
        GetError("ReadFile:");
        return -1;
    }
    if (n == 0) {
        // End of file on a terminal: hung up.
        lost_ = true;
        GetError("ReadFile:", EIO);
        return -1;
    }
    return int(n);
}

bool TSerial::Read(uint8_t* buffer, std::size_t count) {
    if (fd_ < 0) return false;
    const int n = ReadSome(buffer, count, -1);
    if (n < 0) return false;
    if (std::size_t(n) < count) {
        if (OnTimeOutRx) OnTimeOutRx(this);
        return false;
    }
    return true;
}

std::size_t TSerial::RXPending() const {
    if (fd_ < 0) return 0;
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) return 0;
    return std::size_t(n);
}

bool TSerial::PurgeRx() { return fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) == 0; }
bool TSerial::PurgeTxRx() { return fd_ >= 0 && ::tcflush(fd_, TCIOFLUSH) == 0; }

void TSerial::DelayuSec(uint32_t us) const { clk::WaitUs(us); }
void TSerial::DelaymSec(uint32_t ms) const { clk::WaitUs(int64_t(ms) * 1000); }
