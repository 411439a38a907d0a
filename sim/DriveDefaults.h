#pragma once
// Factory values of the drive's objects: plausible numbers for a stepper drive, zero
// where nothing better is known.
#include <cstdint>

namespace sim {

// The factory value of an object (its 32 bits for a two-register object, a float's bit
// pattern for a float object).
uint32_t FactoryObjectValue(int32_t index, int32_t size, bool isFloat);

}  // namespace sim
