#pragma once
// Modbus function codes of the engine's three operations.
#include <cstdint>

constexpr uint8_t kFnRead = 0x03;
constexpr uint8_t kFnWriteOne = 0x06;
constexpr uint8_t kFnWriteMany = 0x10;
