#pragma once
// SHA-256 (FIPS 180-4), for the salted hashes of the access codes.
#include <array>
#include <cstdint>
#include <string>

std::array<uint8_t, 32> Sha256(const void* data, std::size_t length);
std::string Sha256Hex(const std::string& data);  // 64 lower-case hex digits
