#pragma once
#include <cstddef>
#include <cstdint>

// Modbus RTU CRC-16 (reflected 0xA001, start 0xFFFF) by the two classic lookup tables.
// The result holds the CRC byte sent first in its high half and the second in its low
// half: for 01 03 00 00 00 01 it is 0x840A, sent as 84 0A.
uint16_t ModbusCrc(const uint8_t* bytes, std::size_t length);

// Appends the CRC to a frame of `length` bytes (writes two bytes at bytes[length]).
void AppendModbusCrc(uint8_t* bytes, std::size_t length);

// True when the two bytes after the first `length` bytes are their CRC.
bool ModbusCrcMatches(const uint8_t* bytes, std::size_t length);
