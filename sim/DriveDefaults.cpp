#include "sim/DriveDefaults.h"

#include <bit>

namespace sim {
namespace {

struct DefaultValue {
    int32_t index;
    int32_t value;
};

// Currents in mA, velocities in Hz, accelerations in Hz/s, resistance in mOhm,
// inductance in uH; the step angle is the microstep division (8: 1/8 step), so a
// 200-step motor makes 1600 steps per revolution.
constexpr DefaultValue kDefaults[] = {
    {0x1010, 300},    {0x1011, 2000},   {0x1012, 2500},  {0x1013, 1500},  {0x1014, 100},
    {0x1015, 20000},  {0x1017, 5000},   {0x1019, 1000},  {0x101A, 1000},  {0x101B, 200},
    {0x101C, 400},    {0x101D, -100000}, {0x101F, 100000}, {0x1022, 1},   {0x1024, 1},
    {0x1026, 8}  ,    {0x1027, 50},     {0x1028, 1600},   {0x1029, 100},   {0x102A, 1000},
    {0x1033, 100},    {0x1110, 512},    {0x1120, 8},     {0x2000, 1200},  {0x2002, 3500},
    {0x2230, 1000},   {0x2234, 4000},   {0x2235, 100},   {0x2236, 10},    {0x223D, 100},
    {0x223E, 20},     {0x223F, 50},     {0x2242, 500},   {0x2440, 10},    {0x2442, 200},
    {0x2443, 1000},   {0x2445, 4},      {0x3002, 10},    {0x3003, 1000},
};

struct FloatDefault {
    int32_t index;
    float value;
};
constexpr FloatDefault kFloatDefaults[] = {{0x1030, 1.0f}, {0x2246, 1.0f}};

}  // namespace

uint32_t FactoryObjectValue(int32_t index, int32_t size, bool isFloat) {
    if (isFloat) {
        for (const auto& d : kFloatDefaults)
            if (d.index == index) return std::bit_cast<uint32_t>(d.value);
        return std::bit_cast<uint32_t>(0.0f);
    }
    for (const auto& d : kDefaults)
        if (d.index == index) return size == 1 ? uint32_t(d.value) & 0xFFFF : uint32_t(d.value);
    return 0;
}

}  // namespace sim
