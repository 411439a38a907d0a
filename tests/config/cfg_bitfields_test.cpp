// Packing and captions of the three bit-field editors.
#include <gtest/gtest.h>

#include "config/BitFields.h"

namespace {

TEST(BitFields, InputsLevel) {
    struct Case {
        std::array<int, kInputFunctions> positions;
        uint32_t value;
        const char* caption;
    };
    const Case cases[] = {
        {{0, 0, 0, 3, 0}, 0x0808, "Drive_Inputs_Level (0808H)"},  // Trigger Start rising edge
        {{0, 0, 0, 2, 0}, 0x0800, "Drive_Inputs_Level (0800H)"},  // falling edge
        {{1, 1, 1, 1, 1}, 0x001F, "Drive_Inputs_Level (001FH)"},
        {{0, 0, 0, 0, 3}, 0x1010, "Drive_Inputs_Level (1010H)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackInputsLevel(c.positions), c.value);
        EXPECT_EQ(InputsLevelCaption(c.value), c.caption);
        EXPECT_EQ(UnpackInputsLevel(c.value), c.positions);
    }
    // Bits outside 0-4 and 11-12 do not survive a rebuild.
    EXPECT_EQ(PackInputsLevel(UnpackInputsLevel(0xFFFF)), 0x181Fu);
}

TEST(BitFields, InputsSetting) {
    EXPECT_EQ(PackInputsSetting({0, 0, 0, 0, 5}, 0), 0x00050000u);
    EXPECT_EQ(InputsSettingCaption(0x00050000), "Drive_Inputs_Setting (00050000H)");
    EXPECT_EQ(PackInputsSetting({1, 2, 3, 4, 7}, 0), 0x00074321u);
    // Bits 20-31 are dropped at a rebuild.
    EXPECT_EQ(PackInputsSetting(UnpackInputsSetting(0xFFF12345), 0xFFF12345), 0x00012345u);
    // A field the list cannot show (DI 8 to 15) keeps its bits while it is not changed...
    EXPECT_EQ(PackInputsSetting({-1, 2, 0, 0, 0}, 0x0000000B), 0x0000002Bu);
    // ...and takes the new input once one is chosen.
    EXPECT_EQ(PackInputsSetting({6, 2, 0, 0, 0}, 0x0000000B), 0x00000026u);
    EXPECT_EQ(UnpackInputsSetting(0x0009000B)[4], 9);
}

TEST(BitFields, WorkingSettings) {
    std::array<bool, kWorkingFlags> flags{};
    flags[15] = true;
    EXPECT_EQ(PackWorkingSettings(flags), 0x8000u);
    EXPECT_EQ(WorkingSettingsCaption(0x8000), "Drive_Working_Settings (8000H)");
    // A value above 16 bits comes back as its low 16 bits.
    EXPECT_EQ(PackWorkingSettings(UnpackWorkingSettings(0x18001)), 0x8001u);
    EXPECT_STREQ(kWorkingSettingsCaptions[15], "Master_Watchdog_Timeout_Action (on=stop motor,off=no action)");
}

}  // namespace
