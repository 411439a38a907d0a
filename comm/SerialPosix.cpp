// TSerial on POSIX: a tty device through termios, poll() and the modem-line ioctls.
#include "comm/Serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "comm/CommSettings.h"
#include "comm/NetworkPort.h"

namespace {

// Rate a new TSerial assumes until an Open sets the one asked for.
constexpr uint32_t kDefaultBaud = 115200;

// Raw 8N1 line at 115200 with no flow control: CLOCAL ignores the modem status lines and CREAD
// enables the receiver. VMIN = VTIME = 0 makes read() return at once with whatever is buffered, so
// every wait is done by poll() in ReadSome.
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

// Clears size, parity and stop bits before setting them, so the same record can be reformatted
// repeatedly. Any dataBits outside 5..7 gives 8 bits, and any stopBits other than 2 gives one.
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

// Example: 250000 has no case here and returns 0, which ApplyOpenSettings turns into EINVAL and a
// closed device.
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

// The stored line settings begin as the raw default. Only the first Open form, SetDCB and GetDCB
// use them.
TSerial::TSerial()
    : line_(std::make_unique<SerialLineSettings>(DefaultLineSettings())), handle_(-1), baud_(kDefaultBaud) {
    // The default call reaches the real ioctl; tests may replace it before SetRts or SetDtr is
    // called.
    modemIoctl = [](int fd, unsigned long request, int* bits) { return ::ioctl(fd, request, bits); };
}

TSerial::~TSerial() {
    if (HandleValid()) Close();
}

bool TSerial::HandleValid() const { return handle_ >= 0; }

void TSerial::GetError(const std::string& prefix) { GetError(prefix, errno); }

// Resets the handle and the open flag even when close() fails, so a second close is never tried on
// the same descriptor.
bool TSerial::CloseHandleOnly() {
    const bool closed = ::close(handle_) == 0;
    handle_ = -1;
    opened_ = 0;
    return closed;
}

bool TSerial::OpenDevice(const std::string& device) {
    device_ = device;
    // O_NONBLOCK keeps open() from waiting on the carrier line; it is cleared again once the
    // device is locked.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        GetError(device + ":");
        handle_ = -1;
        return false;
    }
    // Exclusive use: no second open of the tty, and a lock that other tools honour
    // (and that root, who may ignore TIOCEXCL, still sees).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        // flock reports a held lock as EWOULDBLOCK. It is reported as EBUSY, the same code a
        // TIOCEXCL refusal or a second open gives. errno is saved before close() can change it.
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        handle_ = -1;
        GetError(device + ":", err);
        return false;
    }
    // Blocking writes hand the whole frame to the driver; reads never block because
    // they are preceded by poll() and VMIN = VTIME = 0.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The handle is kept only once both locks are held.
    handle_ = fd;
    return true;
}

// Applies the whole line setting in one call (a pty refuses a call that changes parity
// alone), then the read rule; closes the device when the system refuses.
bool TSerial::ApplyOpenSettings(SerialLineSettings& t, uint32_t baud, bool store) {
    // Only the standard rates have a constant. Any other rate fails here, before the device is
    // touched.
    const speed_t speed = BaudConstant(baud);
    if (speed == 0) {
        errno = EINVAL;
        Fail("SetCommState:", true);
        return false;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (::tcsetattr(handle_, TCSANOW, &t) != 0) {
        Fail("SetCommState:", true);
        return false;
    }
    // Only the first Open form keeps the result as the stored settings. Each successful open also
    // resets the time-outs to their defaults and clears a recorded hang-up.
    if (store) *line_ = t;
    timeouts_ = SerialTimeouts{};
    baud_ = baud;
    // One bit time in whole µs, e.g. 115200 baud gives 8 and 9600 gives 104. CharacterUs uses ten
    // of these per character instead.
    charTimeUs_ = 1000000 / baud;
    opened_ = 1;
    lost_ = false;
    return true;
}

bool TSerial::Open(const std::string& device, uint32_t baud, int formatCode) {
    if (IsNetworkPort(device)) return OpenNetwork(device, baud);
    if (!OpenDevice(device)) return false;
    SerialLineSettings current{};
    if (::tcgetattr(handle_, &current) != 0) {
        Fail("GetCommState:", true);
        return false;
    }
    // Built from the stored settings rather than the device's, so a record stored by SetDCB
    // carries over into later opens. Only parity and stop bits change here.
    SerialLineSettings t = *line_;
    const CharacterFormat format = FormatFromCode(formatCode);
    ApplyFormat(t, format.parity, 8, format.stopBits);
    return ApplyOpenSettings(t, baud, true);
}

bool TSerial::Open(const std::string& device, uint32_t baud, SerialParity parity, int dataBits, int stopBits) {
    if (IsNetworkPort(device)) return OpenNetwork(device, baud);
    if (!OpenDevice(device)) return false;
    SerialLineSettings t{};
    if (::tcgetattr(handle_, &t) != 0) {
        Fail("GetCommState:", true);
        return false;
    }
    // Keeps the device's other settings but forces raw mode and the non-blocking read rule that
    // ReadSome relies on.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ApplyFormat(t, parity, dataBits, stopBits);
    return ApplyOpenSettings(t, baud, false);
}

bool TSerial::SetDCB(const SerialLineSettings& settings) {
    if (!HandleValid()) return false;
    // A refused setting closes the device, the same as a failed open.
    if (::tcsetattr(handle_, TCSANOW, &settings) != 0) {
        Fail("SetFDcb", true);
        return false;
    }
    *line_ = settings;
    return true;
}

bool TSerial::GetDCB(SerialLineSettings& settings) const {
    if (!HandleValid()) return false;
    // Returns the stored copy, not a fresh tcgetattr. After the second Open form this may differ
    // from what the device uses.
    settings = *line_;
    return true;
}

bool TSerial::SetTimeouts(const SerialTimeouts& timeouts) {
    if (!HandleValid()) return false;
    // Only stored here: ReadSome reads readTotalConstant as its first-byte wait, and the write
    // fields have no effect on POSIX.
    timeouts_ = timeouts;
    return true;
}

bool TSerial::Write(const uint8_t* bytes, std::size_t count) {
    if (net_) return net_->Write(bytes, count);
    if (!HandleValid()) return false;
    if (count == 0 || bytes == nullptr) return true;
    std::size_t done = 0;
    // write() may hand over less than asked, so the loop repeats from the first byte not yet
    // written. An interrupted call is retried.
    while (done < count) {
        const ssize_t n = ::write(handle_, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            GetError("WriteFile:");
            return false;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    // A short write still returns true; the shortfall is reported only through OnTimeOutTx.
    if (done < count && OnTimeOutTx) OnTimeOutTx(this);
    return true;
}

bool TSerial::ModemLine(unsigned long request, int bit, const char* prefix) {
    if (!HandleValid()) return false;
    // TIOCMBIS raises and TIOCMBIC drops the lines set in this mask; the replaceable call must
    // return 0 on success.
    int bits = bit;
    if (modemIoctl(handle_, request, &bits) != 0) {
        GetError(prefix);
        return false;
    }
    return true;
}

bool TSerial::SetRts(bool on) { return ModemLine(on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS, "SetRts:"); }
bool TSerial::SetDtr(bool on) { return ModemLine(on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR, "SetDtr:"); }

// Nothing to arm on POSIX: tcdrain in WaitTransmitEmpty waits by itself.
void TSerial::ExpectTransmitEmpty() {}

// tcdrain blocks until the driver has sent every queued byte. The frame length is not needed here.
bool TSerial::WaitTransmitEmpty(std::size_t) {
    ::tcdrain(handle_);
    return true;
}

int TSerial::ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) {
    if (net_) {
        // The network wait is the smaller of the caller's and the port's. A negative maxWaitMs
        // means the port's own.
        const int portWait = int(timeouts_.readTotalConstant);
        return net_->ReadSome(buffer, count, maxWaitMs < 0 || maxWaitMs > portWait ? portWait : maxWaitMs);
    }
    if (!HandleValid()) return -1;
    if (count == 0) return 0;
    int wait = int(timeouts_.readTotalConstant);
    // Example: readTotalConstant 50 with maxWaitMs 20 polls for 20 ms; maxWaitMs -1 or 80 polls
    // for 50 ms.
    if (maxWaitMs >= 0 && maxWaitMs < wait) wait = maxWaitMs;
    pollfd p{handle_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, wait);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        GetError("ReadFile:");
        return -1;
    }
    // Nothing arrived within the wait. This returns 0, which the Lost() check tells apart from a
    // hang-up.
    if (r == 0) return 0;
    if (!(p.revents & POLLIN)) {
        // Hang-up or error without data: the device is gone (USB adapter pulled, the
        // other end of a pty closed). Every later poll would return at once.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            lost_ = true;
            GetError("ReadFile:", EIO);
            return -1;
        }
        // Woken without data and without a hang-up flag: treated as an empty read.
        return 0;
    }
    ssize_t n;
    do {
        n = ::read(handle_, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Data signalled but already taken: nothing read, no failure.
        if (errno == EAGAIN) return 0;
        // These errors mark the device as gone, so Lost() reports true from then on.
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

std::size_t TSerial::RXPending() const {
    if (net_) return net_->Pending();
    if (!HandleValid()) return 0;
    int n = 0;
    // A failed query is reported as nothing pending.
    if (::ioctl(handle_, FIONREAD, &n) != 0) return 0;
    return std::size_t(n);
}

bool TSerial::PurgeRx() {
    if (net_) return net_->PurgeRx();
    // Discards bytes received but not read; bytes still queued for sending stay.
    return HandleValid() && ::tcflush(handle_, TCIFLUSH) == 0;
}
bool TSerial::PurgeTxRx() {
    if (net_) return net_->PurgeRx();
    return HandleValid() && ::tcflush(handle_, TCIOFLUSH) == 0;
}


// ---- port list ---------------------------------------------------------------------

PortInfo ProbeComPort(const std::string& device) {
    // Fields: device, exists, inUse.
    PortInfo info{device, false, false};
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A refused open still proves the node is there. EBUSY comes from a TIOCEXCL holder, and
        // the access errors from permissions. All three also count as in use.
        info.exists = (errno == EBUSY || errno == EACCES || errno == EPERM);
        info.inUse = info.exists;
        return info;
    }
    info.exists = true;
    // A port another program has locked with flock, as OpenDevice does, counts as in use.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) info.inUse = true;
    ::close(fd);
    return info;
}

namespace {

// A ttyS node exists for every possible UART; only those with a port behind it count.
bool HasUart(const std::string& device) {
    // A refused open is taken as a real port, the same as ProbeComPort does.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY || errno == EACCES;
    serial_struct ss{};
    // TIOCGSERIAL reports the UART type; PORT_UNKNOWN means no hardware behind the node.
    const bool ok = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<PortInfo> ListSerialPorts() {
    namespace fs = std::filesystem;
    std::vector<std::string> devices;
    std::error_code ec;
    // With ec, a missing directory yields no entries instead of throwing.
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 || name.rfind("ttyAMA", 0) == 0 ||
            (name.rfind("ttyS", 0) == 0 && HasUart(e.path().string()))) {
            devices.push_back(e.path().string());
        }
    }
    // The by-id links are added as well, so an adapter can appear under both its ttyUSB name and
    // its link.
    for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec)) devices.push_back(e.path().string());
    std::sort(devices.begin(), devices.end(), [](const std::string& a, const std::string& b) {
        // Natural order: ttyS2 before ttyS10.
        auto split = [](const std::string& s) {
            // Splits off the trailing digits, e.g. "/dev/ttyS10" gives ("/dev/ttyS", 10). A name
            // without trailing digits gets -1, so it sorts before numbered names with the same
            // stem.
            auto p = s.find_last_not_of("0123456789");
            const std::string digits = s.substr(p + 1);
            return std::pair(s.substr(0, p + 1), digits.empty() ? -1 : std::stoi(digits));
        };
        return split(a) < split(b);
    });
    std::vector<PortInfo> out;
    for (const auto& d : devices) {
        PortInfo p = ProbeComPort(d);
        // Each device is probed once more and kept only when it exists.
        if (p.exists) out.push_back(p);
    }
    return out;
}
