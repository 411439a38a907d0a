// What both forms of TSerial share: the character formats, the reading rule, the error
// record, the delays, and the mapping onto the Windows communications interface.
#include "comm/Serial.h"

#include "comm/NetworkPort.h"
#include "common/Clock.h"
#include "common/Platform.h"

CharacterFormat FormatFromCode(int code) {
    static const CharacterFormat kFormats[6] = {
        {SerialParity::None, 1, "8N1"}, {SerialParity::Even, 1, "8E1"}, {SerialParity::Odd, 1, "8O1"},
        {SerialParity::None, 2, "8N2"}, {SerialParity::Even, 2, "8E2"}, {SerialParity::Odd, 2, "8O2"},
    };
    return (code >= 0 && code <= 5) ? kFormats[code] : kFormats[0];
}

namespace win32serial {

std::string DeviceName(const std::string& port) {
    static const std::string kPrefix = "\\\\.\\";
    return port.rfind(kPrefix, 0) == 0 ? port : kPrefix + port;
}

LineCodes LineCodesFor(SerialParity parity, int dataBits, int stopBits) {
    LineCodes codes{};
    codes.byteSize = uint8_t(dataBits >= 5 && dataBits <= 8 ? dataBits : 8);
    codes.parity = parity == SerialParity::Odd ? 1 : parity == SerialParity::Even ? 2 : 0;
    codes.stopBits = stopBits == 2 ? 2 : 0;
    return codes;
}

SerialTimeouts ReadTimeoutsFor(const SerialTimeouts& timeouts, int waitMs) {
    SerialTimeouts t = timeouts;
    if (waitMs < 0 || uint32_t(waitMs) >= timeouts.readTotalConstant) return t;
    if (waitMs == 0) {
        // Interval "infinite" with no total: ReadFile returns at once with what is there.
        t.readInterval = 0xFFFFFFFF;
        t.readTotalMultiplier = 0;
        t.readTotalConstant = 0;
        return t;
    }
    t.readTotalConstant = uint32_t(waitMs);
    return t;
}

}  // namespace win32serial

int64_t SerialLine::NowUs() const { return clk::NowUs(); }

void TSerial::GetError(const std::string& prefix, int errorCode) {
    lastErrorCode_ = errorCode;
    lastErrorText_ = prefix + "\n\r" + platform::SystemErrorText((unsigned long)errorCode);
    if (OnError) OnError(this);
}

void TSerial::Fail(const std::string& prefix, bool closeHandle) {
    GetError(prefix);
    if (closeHandle && HandleValid()) CloseHandleOnly();
}

void TSerial::SetError(int code, const std::string& text) {
    lastErrorCode_ = code;
    lastErrorText_ = text;
    if (OnError) OnError(this);
}

bool TSerial::OpenNetwork(const std::string& name, uint32_t baud) {
    device_ = name;
    NetworkAddress address;
    std::string why;
    if (!ParseNetworkPort(name, address, why)) {
        SetError(EINVAL, why);
        return false;
    }
    auto line = std::make_unique<NetworkLine>(address, baud);
    int code = 0;
    if (!line->Connect(kNetworkConnectTimeoutMs, why, code)) {
        SetError(code, why);
        return false;
    }
    net_ = std::move(line);
    timeouts_ = SerialTimeouts{};
    baud_ = baud;
    charTimeUs_ = baud ? 1000000 / baud : 0;
    opened_ = 1;
    lost_ = false;
    return true;
}

bool TSerial::Lost() const { return net_ ? net_->Lost() : lost_; }

bool TSerial::Close() {
    if (net_) {
        net_.reset();
        opened_ = 0;
        lost_ = false;
        return true;
    }
    const bool wasOpen = opened_ != 0;
    bool ok = true;
    if (HandleValid() && !CloseHandleOnly() && wasOpen) {
        GetError("CloseFHandle:");
        ok = false;
    }
    opened_ = 0;
    lost_ = false;
    return ok;
}

bool TSerial::GetTimeouts(SerialTimeouts& timeouts) const {
    if (!HandleValid()) return false;
    timeouts = timeouts_;
    return true;
}

bool TSerial::Write485(const uint8_t* bytes, std::size_t count) {
    if (!HandleValid()) return false;
    ExpectTransmitEmpty();
    // A device without modem lines (a pty, some USB adapters) refuses RTS: the frame
    // still goes out, and the refusal is reported through the result and GetError.
    bool lineOk = SetRts(true);
    DelayuSec(50);
    if (count == 0 || bytes == nullptr) return SetRts(false) && lineOk;
    if (!Write(bytes, count) || !WaitTransmitEmpty(count)) {
        SetRts(false);
        return false;
    }
    // The driver has sent the last character; one more bit time, then the bus is free.
    DelayuSec(charTimeUs_);
    return SetRts(false) && lineOk;
}

bool TSerial::Read(uint8_t* buffer, std::size_t count) {
    if (!HandleValid()) return false;
    const int n = ReadSome(buffer, count, -1);
    if (n < 0) return false;
    if (std::size_t(n) < count) {
        if (OnTimeOutRx) OnTimeOutRx(this);
        return false;
    }
    return true;
}

void TSerial::DelayuSec(uint32_t us) const { clk::WaitUs(us); }
void TSerial::DelaymSec(uint32_t ms) const { clk::WaitUs(int64_t(ms) * 1000); }
