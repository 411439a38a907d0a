#pragma once
// TSerial: the serial port through which the Modbus engine reaches the line.
// A port is a device path (/dev/ttyS0, /dev/ttyUSB0, /dev/serial/by-id/..., a pty), or
// on Windows a COM port name (COM3, COM12, \\.\COM12).
// Every failure of the system is recorded as "prefix\n\r<system message>" and the
// member returns false; nothing throws.
// The class has two forms with one interface: SerialPosix.cpp (termios) and
// SerialWin32.cpp (the Windows communications functions); Serial.cpp holds what both share.
// A port name tcp://HOST:PORT or modbus-tcp://HOST:PORT opens a connection to a drive
// behind a network instead (comm/NetworkPort.h): the same members then work on it, and
// those of the serial line alone (line settings, modem lines) fail.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#ifdef _WIN32
// Line settings: the Windows device-control block (DCB). <windows.h> stays out of this
// header; code that looks into a DCB includes it.
struct _DCB;
using SerialLineSettings = _DCB;
using SerialHandle = void*;  // HANDLE
#else
#include <termios.h>
// Line settings: the full termios record applied to the device.
using SerialLineSettings = termios;
using SerialHandle = int;  // file descriptor
#endif

// Read and write time-outs, in the shape the engine reasons about. With the interval
// and the multiplier at "infinite" (0xFFFFFFFF) and a constant c, a read returns at
// once with what is buffered, else waits at most c ms for the first byte.
struct SerialTimeouts {
    uint32_t readInterval = 0xFFFFFFFF;
    uint32_t readTotalMultiplier = 0xFFFFFFFF;
    uint32_t readTotalConstant = 50;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
    bool operator==(const SerialTimeouts&) const = default;
};

enum class SerialParity { None, Even, Odd };

class NetworkLine;

// What the Modbus engine needs of a line during an exchange. TSerial is the real one;
// tests and the fuzzer put a line in memory (with its own clock) in its place.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    virtual bool Write(const uint8_t* bytes, std::size_t count) = 0;
    // Up to `count` bytes: at once what is buffered, else waits at most `maxWaitMs`
    // (and never above the port's own first-byte wait) for the first one. Returns the
    // number read, or -1 when the port failed.
    virtual int ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) = 0;
    virtual bool PurgeRx() = 0;
    virtual void DelaymSec(uint32_t ms) const = 0;
    virtual int64_t NowUs() const;
    // Time one character takes on the line (10 bits), 0 when the line has no rate.
    virtual int64_t CharacterUs() const { return 0; }
    // Bytes received and not read yet.
    virtual std::size_t Pending() const { return 0; }
    // The other end went away (hang-up): nothing will ever arrive on this handle.
    virtual bool Lost() const { return false; }
};

struct CharacterFormat {
    SerialParity parity;
    int stopBits;
    const char* name;
};
// Character-format code 0..5 (8N1, 8E1, 8O1, 8N2, 8E2, 8O2); any other code is 8N1.
CharacterFormat FormatFromCode(int code);

// How the Windows form maps onto the Windows communications interface (kept here, in
// plain values, so that the mapping is checked on every system).
namespace win32serial {
// The device name CreateFile needs: "COM3" -> "\\.\COM3" (ports from COM10 on open
// only this way); a name that already has the prefix is kept.
std::string DeviceName(const std::string& port);
// DCB byte size, parity and stop-bits codes (NOPARITY 0, ODDPARITY 1, EVENPARITY 2,
// ONESTOPBIT 0, TWOSTOPBITS 2). Received characters are not parity-checked.
struct LineCodes {
    uint8_t byteSize;
    uint8_t parity;
    uint8_t stopBits;
};
LineCodes LineCodesFor(SerialParity parity, int dataBits, int stopBits);
// The time-outs of one read that waits at most `waitMs` for the first byte (the port's
// own first-byte wait `timeouts.readTotalConstant` is never exceeded); 0 returns at
// once with what is buffered.
SerialTimeouts ReadTimeoutsFor(const SerialTimeouts& timeouts, int waitMs);
}  // namespace win32serial

class TSerial : public SerialLine {
public:
    using Event = std::function<void(TSerial*)>;
    // The modem-line control call (RTS/DTR). Replaceable so that RS-485 direction control
    // can be tested without a real UART: ioctl(TIOCMBIS/TIOCMBIC) on POSIX, returning 0
    // on success; EscapeCommFunction(SETRTS/CLRRTS/SETDTR/CLRDTR) on Windows, returning
    // non-zero on success (`bits` unused).
    using ModemIoctl = std::function<int(SerialHandle handle, unsigned long request, int* bits)>;

    TSerial();
    ~TSerial() override;
    TSerial(const TSerial&) = delete;
    TSerial& operator=(const TSerial&) = delete;

    // Opens the device exclusively with the stored line settings, `baud` and the
    // character format `formatCode` (8 data bits always).
    bool Open(const std::string& device, uint32_t baud, int formatCode = 0);
    // Starts from the device's current settings and does not store the result.
    bool Open(const std::string& device, uint32_t baud, SerialParity parity, int dataBits, int stopBits);
    bool Close();

    bool SetDCB(const SerialLineSettings& settings);
    bool GetDCB(SerialLineSettings& settings) const;
    bool SetTimeouts(const SerialTimeouts& timeouts);
    bool GetTimeouts(SerialTimeouts& timeouts) const;

    bool Write(const uint8_t* bytes, std::size_t count) override;
    bool Write485(const uint8_t* bytes, std::size_t count);
    // Reads up to `count` bytes by the time-out rule; true only when all came.
    bool Read(uint8_t* buffer, std::size_t count);
    int ReadSome(uint8_t* buffer, std::size_t count, int maxWaitMs) override;
    std::size_t RXPending() const;
    int64_t CharacterUs() const override { return opened_ && baud_ ? 10000000 / int64_t(baud_) : 0; }
    std::size_t Pending() const override { return RXPending(); }
    bool Lost() const override;
    bool PurgeRx() override;
    bool PurgeTxRx();

    bool SetRts(bool on);
    bool SetDtr(bool on);
    void DelayuSec(uint32_t us) const;
    void DelaymSec(uint32_t ms) const override;

    void GetError(const std::string& prefix);
    void GetError(const std::string& prefix, int errorCode);

    bool IsOpen() const { return opened_ != 0; }
    // The connection when the port is a network one, else null.
    NetworkLine* Network() { return net_.get(); }
    const NetworkLine* Network() const { return net_.get(); }
    SerialHandle Handle() const { return handle_; }
    const std::string& Device() const { return device_; }
    uint32_t CharacterTimeUs() const { return charTimeUs_; }
    uint32_t BaudRate() const { return baud_; }
    int LastErrorCode() const { return lastErrorCode_; }
    const std::string& LastErrorText() const { return lastErrorText_; }

    Event OnError;
    Event OnTimeOutRx;
    Event OnTimeOutTx;
    ModemIoctl modemIoctl;

private:
    bool HandleValid() const;
    bool OpenDevice(const std::string& device);
    bool ApplyOpenSettings(SerialLineSettings& settings, uint32_t baud, bool store);
    bool ApplyTimeouts(const SerialTimeouts& timeouts);
    bool ModemLine(unsigned long request, int bit, const char* prefix);
    bool CloseHandleOnly();  // also when it fails: the handle is gone
    // The transmit-empty wait of Write485: asked for before the write, waited for after.
    void ExpectTransmitEmpty();
    bool WaitTransmitEmpty(std::size_t count);
    void FailIo(const char* prefix);  // Windows: records a failed transfer, and a lost device
    void Fail(const std::string& prefix, bool closeHandle);
    bool OpenNetwork(const std::string& name, uint32_t baud);
    void SetError(int code, const std::string& text);

    SerialTimeouts timeouts_{};
    SerialTimeouts appliedTimeouts_{};  // Windows: what the driver has now
    std::unique_ptr<SerialLineSettings> line_;
    SerialHandle handle_;
    std::string device_;
    uint32_t charTimeUs_ = 0;
    uint32_t baud_ = 0;
    uint8_t opened_ = 0;
    bool lost_ = false;
    std::unique_ptr<NetworkLine> net_;
    int lastErrorCode_ = 0;
    std::string lastErrorText_;
};

#ifndef _WIN32
// Standard rates only; 0 when the rate has no termios constant.
speed_t BaudConstant(uint32_t baud);
#endif
