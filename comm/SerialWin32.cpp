// TSerial on Windows: a COM port through the Windows communications functions.
// The handle is opened for overlapped I/O so that every wait has an end (the transmit-
// empty wait of RS-485 direction control above all); each call still completes before
// it returns, as the engine expects.
#include "comm/Serial.h"

#include <windows.h>

#include "comm/CommSettings.h"
#include "comm/NetworkPort.h"

// Ties the plain codes win32serial::LineCodesFor returns to the Windows constants, so ApplyFormat
// can copy them straight into the DCB.
static_assert(NOPARITY == 0 && ODDPARITY == 1 && EVENPARITY == 2, "parity codes of win32serial::LineCodesFor");
static_assert(ONESTOPBIT == 0 && TWOSTOPBITS == 2, "stop-bits codes of win32serial::LineCodesFor");

namespace {

constexpr uint32_t kDefaultBaud = 115200;
// Receive and transmit queue sizes passed to SetupComm at each open.
constexpr DWORD kQueueBytes = 1024;

// Raw 8N1 line at 115200 with all flow control off. DTR and RTS are left alone by the driver, so
// SetRts and SetDtr alone drive them.
DCB DefaultLineSettings() {
    DCB d{};
    d.DCBlength = sizeof d;
    d.BaudRate = kDefaultBaud;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.fBinary = TRUE;  // a raw byte stream
    d.fParity = FALSE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = FALSE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    // With FALSE, a line error does not stop later reads and writes until ClearCommError is
    // called.
    d.fAbortOnError = FALSE;
    d.XonLim = 0;
    d.XoffLim = 0;
    return d;
}

void ApplyFormat(DCB& d, SerialParity parity, int dataBits, int stopBits) {
    const auto codes = win32serial::LineCodesFor(parity, dataBits, stopBits);
    d.ByteSize = codes.byteSize;
    d.Parity = codes.parity;
    d.StopBits = codes.stopBits;
    // Received characters are not parity-checked, as on the drive side.
    d.fParity = FALSE;
}

// What the driver answers once the device is gone (a USB adapter pulled): nothing will
// ever arrive on this handle again.
bool DeviceGone(DWORD code) {
    // These codes set lost_ in FailIo. A read or write failing with one of them makes Lost() true.
    return code == ERROR_ACCESS_DENIED || code == ERROR_BAD_COMMAND || code == ERROR_GEN_FAILURE ||
           code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_DEV_NOT_EXIST || code == ERROR_FILE_NOT_FOUND ||
           code == ERROR_INVALID_HANDLE;
}

// One overlapped operation, waited for: at most `waitMs` (INFINITE for none), after
// which it is cancelled. False with the error in GetLastError().
class Overlapped {
public:
    // A manual-reset event, as an overlapped operation needs. One object serves one operation
    // only.
    Overlapped() { o_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (o_.hEvent) CloseHandle(o_.hEvent);
    }
    OVERLAPPED* Get() { return &o_; }
    bool Finish(HANDLE h, BOOL started, DWORD& transferred, DWORD waitMs = INFINITE) {
        transferred = 0;
        // The call completed at once: the result is fetched without waiting.
        if (started) return GetOverlappedResult(h, &o_, &transferred, FALSE) != 0;
        // Any failure other than "pending" is the call's own error, left in GetLastError for the
        // caller.
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(o_.hEvent, waitMs) != WAIT_OBJECT_0) {
            // On time-out the operation is cancelled, then waited for with bWait TRUE. This way
            // the driver no longer uses the OVERLAPPED or the buffer when this object goes out of
            // scope. ERROR_TIMEOUT then replaces whatever the cancelled result left.
            CancelIoEx(h, &o_);
            GetOverlappedResult(h, &o_, &transferred, TRUE);
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        return GetOverlappedResult(h, &o_, &transferred, FALSE) != 0;
    }

private:
    OVERLAPPED o_{};
};

}  // namespace

TSerial::TSerial()
    : line_(std::make_unique<SerialLineSettings>(DefaultLineSettings())),
      handle_(INVALID_HANDLE_VALUE),
      baud_(kDefaultBaud) {
    // EscapeCommFunction returns non-zero on success, so ModemLine treats 0 as failure, the
    // opposite of the POSIX test.
    modemIoctl = [](SerialHandle h, unsigned long function, int*) { return int(EscapeCommFunction(h, DWORD(function))); };
}

TSerial::~TSerial() {
    if (HandleValid()) Close();
}

// Both the invalid value and null count as no handle.
bool TSerial::HandleValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

void TSerial::GetError(const std::string& prefix) { GetError(prefix, int(GetLastError())); }

bool TSerial::CloseHandleOnly() {
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    opened_ = 0;
    return closed;
}

// GetLastError is read before anything else can overwrite it.
void TSerial::FailIo(const char* prefix) {
    const DWORD code = GetLastError();
    if (DeviceGone(code)) lost_ = true;
    GetError(prefix, int(code));
}

bool TSerial::OpenDevice(const std::string& device) {
    device_ = device;
    // Example: "COM12" becomes "\\.\COM12", without which ports from COM10 on fail to open.
    const std::string name = win32serial::DeviceName(device);
    // No sharing: the port is this program's alone while it is open.
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    // The error is recorded under the prefixed name actually passed to CreateFile.
    if (h == INVALID_HANDLE_VALUE) {
        GetError(name + ":");
        handle_ = INVALID_HANDLE_VALUE;
        return false;
    }
    handle_ = h;
    return true;
}

// appliedTimeouts_ changes only when the driver accepts the values, so it always matches what the
// driver holds.
bool TSerial::ApplyTimeouts(const SerialTimeouts& t) {
    COMMTIMEOUTS c{};
    c.ReadIntervalTimeout = t.readInterval;
    c.ReadTotalTimeoutMultiplier = t.readTotalMultiplier;
    c.ReadTotalTimeoutConstant = t.readTotalConstant;
    c.WriteTotalTimeoutMultiplier = t.writeTotalMultiplier;
    c.WriteTotalTimeoutConstant = t.writeTotalConstant;
    if (!SetCommTimeouts(handle_, &c)) return false;
    appliedTimeouts_ = t;
    return true;
}

// Order: line state, then the queue sizes, then the default time-outs. Any failure closes the
// device through Fail.
bool TSerial::ApplyOpenSettings(SerialLineSettings& d, uint32_t baud, bool store) {
    if (baud == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        Fail("SetCommState:", true);
        return false;
    }
    d.DCBlength = sizeof d;
    d.BaudRate = baud;
    if (!SetCommState(handle_, &d)) {
        Fail("SetCommState:", true);
        return false;
    }
    if (store) *line_ = d;
    if (!SetupComm(handle_, kQueueBytes, kQueueBytes)) {
        Fail("SetupComm;", true);
        return false;
    }
    timeouts_ = SerialTimeouts{};
    if (!ApplyTimeouts(timeouts_)) {
        Fail("SetFTimeOuts:", true);
        return false;
    }
    baud_ = baud;
    // One bit time in whole µs, e.g. 9600 baud gives 104. WaitTransmitEmpty derives its limit from
    // it.
    charTimeUs_ = 1000000 / baud;
    opened_ = 1;
    lost_ = false;
    return true;
}

bool TSerial::Open(const std::string& device, uint32_t baud, int formatCode) {
    if (IsNetworkPort(device)) return OpenNetwork(device, baud);
    if (!OpenDevice(device)) return false;
    DCB current{};
    current.DCBlength = sizeof current;
    if (!GetCommState(handle_, &current)) {
        Fail("GetCommState:", true);
        return false;
    }
    // Starts from the stored DCB, so only the format and rate change. The values GetCommState just
    // read do not enter it.
    DCB d = *line_;
    const CharacterFormat format = FormatFromCode(formatCode);
    ApplyFormat(d, format.parity, 8, format.stopBits);
    return ApplyOpenSettings(d, baud, true);
}

bool TSerial::Open(const std::string& device, uint32_t baud, SerialParity parity, int dataBits, int stopBits) {
    if (IsNetworkPort(device)) return OpenNetwork(device, baud);
    if (!OpenDevice(device)) return false;
    DCB d{};
    d.DCBlength = sizeof d;
    if (!GetCommState(handle_, &d)) {
        Fail("GetCommState:", true);
        return false;
    }
    ApplyFormat(d, parity, dataBits, stopBits);
    return ApplyOpenSettings(d, baud, false);
}

bool TSerial::SetDCB(const SerialLineSettings& settings) {
    if (!HandleValid()) return false;
    // A copy, so DCBlength can be set without touching the caller's record.
    DCB d = settings;
    d.DCBlength = sizeof d;
    if (!SetCommState(handle_, &d)) {
        Fail("SetFDcb", true);
        return false;
    }
    *line_ = d;
    return true;
}

bool TSerial::GetDCB(SerialLineSettings& settings) const {
    if (!HandleValid()) return false;
    settings = *line_;
    return true;
}

bool TSerial::SetTimeouts(const SerialTimeouts& timeouts) {
    if (!HandleValid()) return false;
    // Applied to the driver first; the port's own time-outs change only when the driver accepts
    // them.
    if (!ApplyTimeouts(timeouts)) {
        Fail("SetFTimeOuts:", true);
        return false;
    }
    timeouts_ = timeouts;
    return true;
}

bool TSerial::Write(const uint8_t* bytes, std::size_t count) {
    if (net_) return net_->Write(bytes, count);
    if (!HandleValid()) return false;
    if (count == 0 || bytes == nullptr) return true;
    Overlapped o;
    DWORD written = 0;
    // The whole frame goes in one call, and the wait has no limit. The driver's write time-outs
    // are what can end it early.
    const BOOL started = WriteFile(handle_, bytes, DWORD(count), nullptr, o.Get());
    if (!o.Finish(handle_, started, written)) {
        FailIo("WriteFile:");
        return false;
    }
    // Fewer bytes written than asked means the write time-out expired. This is reported through
    // OnTimeOutTx, and the call still returns true.
    if (written < count && OnTimeOutTx) OnTimeOutTx(this);
    return true;
}

bool TSerial::ModemLine(unsigned long request, int bit, const char* prefix) {
    if (!HandleValid()) return false;
    if (modemIoctl(handle_, request, &bit) == 0) {
        GetError(prefix);
        return false;
    }
    return true;
}

// The function code selects the line and the state; the bit argument is not used on Windows.
bool TSerial::SetRts(bool on) { return ModemLine(on ? SETRTS : CLRRTS, 0, "SetRts:"); }
bool TSerial::SetDtr(bool on) { return ModemLine(on ? SETDTR : CLRDTR, 0, "SetDtr:"); }

void TSerial::ExpectTransmitEmpty() {
    // Asked before the write, so that the event of this frame cannot be missed.
    SetCommMask(handle_, EV_TXEMPTY);
}

// Example: 256 bytes at 9600 baud (charTimeUs_ 104) gives a frameMs of 256 × 11 × 104 / 1000 = 292
// ms, so the wait is at most 2 × 292 + 1000 = 1584 ms.
bool TSerial::WaitTransmitEmpty(std::size_t count) {
    // A driver that never signals the event would hold the bus: the wait ends after
    // twice the frame's time plus a second.
    const DWORD frameMs = DWORD(uint64_t(count) * 11 * charTimeUs_ / 1000);
    Overlapped o;
    DWORD events = 0, unused = 0;
    const BOOL started = WaitCommEvent(handle_, &events, o.Get());
    // The event was armed by ExpectTransmitEmpty before the write. Without that, WaitCommEvent
    // would have no mask to wait for.
    if (o.Finish(handle_, started, unused, 2 * frameMs + 1000)) return true;
    GetError("WaitCommEvent:");
    return false;
}

int TSerial::ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) {
    if (net_) {
        const int portWait = int(timeouts_.readTotalConstant);
        return net_->ReadSome(buffer, count, maxWaitMs < 0 || maxWaitMs > portWait ? portWait : maxWaitMs);
    }
    if (!HandleValid()) return -1;
    if (count == 0) return 0;
    // The driver applies the first-byte wait; a shorter one is set for this read only.
    const SerialTimeouts wanted = win32serial::ReadTimeoutsFor(timeouts_, maxWaitMs);
    // SetCommTimeouts runs only when this read needs different values from the last ones applied,
    // so repeated reads with the same wait make no extra driver call.
    if (!(wanted == appliedTimeouts_) && !ApplyTimeouts(wanted)) {
        FailIo("SetFTimeOuts:");
        return -1;
    }
    Overlapped o;
    DWORD n = 0;
    const BOOL started = ReadFile(handle_, buffer, DWORD(count), nullptr, o.Get());
    // The wait has no limit here: the driver's read time-outs end the read. Fewer bytes than
    // asked, or none, is a normal result.
    if (!o.Finish(handle_, started, n)) {
        FailIo("ReadFile:");
        return -1;
    }
    return int(n);
}

std::size_t TSerial::RXPending() const {
    if (net_) return net_->Pending();
    if (!HandleValid()) return 0;
    DWORD errors = 0;
    COMSTAT status{};
    // ClearCommError also clears any line-error state the driver holds. If it fails, nothing is
    // reported pending.
    if (!ClearCommError(handle_, &errors, &status)) return 0;
    return status.cbInQue;
}

bool TSerial::PurgeRx() {
    if (net_) return net_->PurgeRx();
    // PURGE_RXABORT also ends any read still pending on the handle.
    return HandleValid() && PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT);
}
bool TSerial::PurgeTxRx() {
    if (net_) return net_->PurgeRx();
    return HandleValid() && PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_TXABORT);
}

// ---- port list ---------------------------------------------------------------------

PortInfo ProbeComPort(const std::string& device) {
    PortInfo info{device, false, false};
    // A plain synchronous open with no sharing, closed again at once. It only tells whether the
    // port can be had.
    const HANDLE h = CreateFileA(win32serial::DeviceName(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        info.exists = true;
        return info;
    }
    // Held by a program (this one too): the port is there, but busy.
    const DWORD code = GetLastError();
    // Access denied or a sharing violation means another handle, possibly this program's own,
    // holds the port.
    info.exists = info.inUse = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    return info;
}

std::vector<PortInfo> ListSerialPorts() {
    std::vector<PortInfo> out;
    // Each name COM1..COM256 is probed in turn, so the result is in numeric order and lists only
    // ports that exist.
    for (int n = 1; n <= 256; ++n) {
        PortInfo p = ProbeComPort("COM" + std::to_string(n));
        if (p.exists) out.push_back(p);
    }
    return out;
}
