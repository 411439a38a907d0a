// The Windows form of the serial port takes its device names, DCB codes and read
// time-outs from these functions; they are checked here on every system (the Windows
// form itself is built by the cross-build test and checks the codes against
// <windows.h> at compile time).
#include <gtest/gtest.h>

#include "comm/Serial.h"

namespace {

TEST(SerialWindowsMapping, DeviceNamesTakeTheDevicePrefixOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"COM9", "\\\\.\\COM9"},
        {"COM10", "\\\\.\\COM10"},  // from COM10 on, CreateFile finds the port only this way
        {"COM256", "\\\\.\\COM256"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
    };
    for (const auto& [port, device] : cases) EXPECT_EQ(win32serial::DeviceName(port), device) << port;
}

TEST(SerialWindowsMapping, FormatCodesGiveTheDcbCodes) {
    // Windows: NOPARITY 0, ODDPARITY 1, EVENPARITY 2; ONESTOPBIT 0, TWOSTOPBITS 2.
    struct Case {
        int code;
        uint8_t parity, stopBits;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 2, 0}, Case{2, 1, 0}, Case{3, 0, 2}, Case{4, 2, 2}, Case{5, 1, 2},
                         Case{7, 0, 0}, Case{-1, 0, 0}}) {
        const CharacterFormat f = FormatFromCode(c.code);
        const auto codes = win32serial::LineCodesFor(f.parity, 8, f.stopBits);
        EXPECT_EQ(codes.byteSize, 8) << c.code;
        EXPECT_EQ(codes.parity, c.parity) << c.code;
        EXPECT_EQ(codes.stopBits, c.stopBits) << c.code;
    }
    EXPECT_EQ(win32serial::LineCodesFor(SerialParity::None, 7, 1).byteSize, 7);
    EXPECT_EQ(win32serial::LineCodesFor(SerialParity::None, 0, 1).byteSize, 8) << "an impossible size is 8";
}

TEST(SerialWindowsMapping, ReadTimeoutsNeverWaitLongerThanThePort) {
    const SerialTimeouts port{};  // MAXDWORD, MAXDWORD, 50: the first byte within 50 ms
    ASSERT_EQ(port.readTotalConstant, 50u);
    EXPECT_EQ(win32serial::ReadTimeoutsFor(port, -1), port) << "no limit of the caller";
    EXPECT_EQ(win32serial::ReadTimeoutsFor(port, 50), port);
    EXPECT_EQ(win32serial::ReadTimeoutsFor(port, 400), port) << "the caller cannot lengthen the port's wait";

    const SerialTimeouts shorter = win32serial::ReadTimeoutsFor(port, 20);
    EXPECT_EQ(shorter.readInterval, 0xFFFFFFFFu);
    EXPECT_EQ(shorter.readTotalMultiplier, 0xFFFFFFFFu);
    EXPECT_EQ(shorter.readTotalConstant, 20u);

    // No wait at all: Windows documents the at-once return for an "infinite" interval
    // with both totals at 0 (the first-byte rule needs a constant above 0).
    const SerialTimeouts none = win32serial::ReadTimeoutsFor(port, 0);
    EXPECT_EQ(none.readInterval, 0xFFFFFFFFu);
    EXPECT_EQ(none.readTotalMultiplier, 0u);
    EXPECT_EQ(none.readTotalConstant, 0u);
    EXPECT_EQ(none.writeTotalMultiplier, 0u);
    EXPECT_EQ(none.writeTotalConstant, 0u);
}

}  // namespace
