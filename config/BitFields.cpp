/*
 * Converts the three packed drive Settings values into per-field arrays for the editors and back
 * again. It also builds their captions, with the value in hexadecimal. Each Unpack function
 * reverses its Pack function for the bits that Pack writes.
 */
#include "config/BitFields.h"

#include <cstdio>

namespace {

std::string Caption(const char* name, const char* format, uint32_t value) {
    char text[64];
    // The text is cut to 63 characters; the names used here fit well within that.
    std::snprintf(text, sizeof text, format, name, unsigned(value));
    return text;
}

}  // namespace

std::array<int, kInputFunctions> UnpackInputsSetting(uint32_t value) {
    std::array<int, kInputFunctions> inputs{};
    // Function f occupies bits 4f to 4f+3. For example, 0x00050000 gives 5 for function 4 and 0
    // for the others.
    for (int f = 0; f < kInputFunctions; ++f) inputs[std::size_t(f)] = int(value >> (4 * f) & 0xF);
    return inputs;
}

uint32_t PackInputsSetting(const std::array<int, kInputFunctions>& inputs, uint32_t previous) {
    uint32_t value = 0;
    for (int f = 0; f < kInputFunctions; ++f) {
        const int input = inputs[std::size_t(f)];
        // A negative entry copies its nibble from previous. Given the inputs {1,-1,0,0,0} and
        // previous 0x20, the result is 0x21.
        const uint32_t field = input < 0 ? (previous >> (4 * f) & 0xF) : uint32_t(input & 0xF);
        value |= field << (4 * f);
    }
    return value;
}

std::string InputsSettingCaption(uint32_t value) { return Caption("Drive_Inputs_Setting", "%s (%08XH)", value); }

std::array<int, kInputFunctions> UnpackInputsLevel(uint32_t v) {
    auto bit = [v](int n) { return int(v >> n & 1); };
    // Each trigger position combines a level bit with an edge bit. For 0x0808, bits 3 and 11 are
    // set, so function 3 gets 1 + 2 = 3 (rising edge) and the other functions get 0.
    return {bit(0), bit(1), bit(2), bit(3) + 2 * bit(11), bit(4) + 2 * bit(12)};
}

uint32_t PackInputsLevel(const std::array<int, kInputFunctions>& p) {
    // Only bits 0 and 1 of each position are used, so a position above 3 wraps around.
    return uint32_t((p[0] & 1) | (p[1] & 1) << 1 | (p[2] & 1) << 2 | (p[3] & 1) << 3 | (p[4] & 1) << 4 |
                    (p[3] >> 1 & 1) << 11 | (p[4] >> 1 & 1) << 12);
}

std::string InputsLevelCaption(uint32_t value) { return Caption("Drive_Inputs_Level", "%s (%04XH)", value); }

std::array<bool, kWorkingFlags> UnpackWorkingSettings(uint32_t value) {
    std::array<bool, kWorkingFlags> flags{};
    // Bit n of the value becomes flag n. Bits 16 to 31 are ignored.
    for (int n = 0; n < kWorkingFlags; ++n) flags[std::size_t(n)] = (value >> n & 1) != 0;
    return flags;
}

uint32_t PackWorkingSettings(const std::array<bool, kWorkingFlags>& flags) {
    uint32_t value = 0;
    for (int n = 0; n < kWorkingFlags; ++n)
        if (flags[std::size_t(n)]) value |= 1u << n;
    return value;
}

std::string WorkingSettingsCaption(uint32_t value) {
    return Caption("Drive_Working_Settings", "%s (%04XH)", value);
}
