/*
 * Turns the drive's status word and Drive_Register into indicator states and readable bit names,
 * polls both registers and pulses the alarm reset bit. PollDriveStatus fills the shared
 * DriveStatus, DriveRegisterValue and DriveRegisterAvailable values. SetStatusBitNames and
 * SetDriveRegisterBitNames look each set bit up in the two indicator tables. SetLed decides for
 * each indicator whether its picture must change, and ResetAlarms changes Master_Register by
 * read-modify-write so that its other bits keep their value.
 */
#include "operate/DriveHealth.h"

#include "comm/Modbus.h"
#include "model/Connection.h"

namespace {
constexpr LedColour G = LedColour::Green, R = LedColour::Red, N = LedColour::Grey;
}  // namespace

// Ordered as the window shows them, not by bit. Bit 0 (PE) is green when set and grey when clear;
// every other entry is red when set and green when clear.
const BitIndicator kStatusIndicators[kStatusIndicatorCount] = {
    {0, "PE", "Application Execution:", G, N},
    {2, "PT", "Drive Thermal Protection:", R, G},
    {3, "PV", "Drive Voltage Protection:", R, G},
    {4, "PC", "Current Protection:", R, G},
    {5, "ESW", "Internal Software Error:", R, G},
    {15, "EHW", "Internal Hardware Error:", R, G},
    {17, "WD", " Watchdog Occurred:", R, G},
    {18, "CUS1", "Custom 1:", R, G},
    {19, "CUS2", "Custom 2:", R, G},
    {22, "CUS3", "Custom 3:", R, G},
    {23, "CUS4", "Custom 4:", R, G},
    {20, "PF", "Power Fail Inserted:", R, G},
    {7, "OP", "Open Phase:", R, G},
    {21, "EF", "EEPROM Fail:", R, G},
    {24, "INNC", "I nominal or RL not computed:", R, G},
    {25, "DRVVNL", "Drive Voltage Near Limit:", R, G},
    {26, "DRVTNL", "Drive Temp. Near Limit:", R, G},
    {27, "L6386", "Check L6386:", R, G},
    {28, "VR", "Voltage Ripple:", R, G},
    {29, "CR", "Current Ripple:", R, G},
    {30, "RCO", "Regulation Const. Overflow:", R, G},
    {31, "CCS", "Check Current Setting:", R, G},
    {9, "MCTE", "Bridge Max Conduct. Time:", R, G},
    {8, "ANIMC", "Analog In Missing Calibration:", R, G},
    {11, "CROR", "Current regulation out range:", R, G},
};

// Listed by bit 0 to 15 in order; each is red when set and grey when clear.
const BitIndicator kDriveRegisterIndicators[kDriveRegisterIndicatorCount] = {
    {0, "MTR", "Motor_Running", R, N},
    {1, "MTD", "Motor_Direction (off=fw,on=bw)", R, N},
    {2, "MTFE", "Motor_Feedback_Error", R, N},
    {3, "MTB", "Motor_Busy", R, N},
    {4, "MTI", "Motor_Impacted", R, N},
    {5, "MTO", "Motor_Overrun", R, N},
    {6, "MTLSNF", "Motor_Limit_Switch_Not_Found", R, N},
    {7, "MTMNE", "Motor_Movement_Not_Executed", R, N},
    {8, "DP", "Drive_Protection", R, N},
    {9, "SA", "SYNC_Armed", R, N},
    {10, "STA", "Start_Trigger_Armed", R, N},
    {11, "STTA", "Stop_Trigger_Armed", R, N},
    {12, "FSA", "Fast_Stop_Active", R, N},
    {13, "MTSBY", "Motor_Stand_By", R, N},
    {14, "MWT", "Master_Watchdog_Timeouted", R, N},
    {15, "DW", "Drive_Watchdog", R, N},
};

// Reports only a transition, so a poll that repeats the same state redraws nothing; any nonzero
// state counts as lit. Example: remembered 0 and state 0x4 give Lit and remembered 1, the next 0x4
// gives None, then 0 gives Dark.
LedChange SetLed(int& remembered, uint32_t state) {
    if (state != 0 && remembered != 1) {
        remembered = 1;
        return LedChange::Lit;
    }
    if (state == 0 && remembered != 0) {
        remembered = 0;
        return LedChange::Dark;
    }
    return LedChange::None;
}

int PollDriveStatus(uint8_t node) {
    // The status word spans two registers. A failed read returns before either shared value is
    // touched.
    if (ReadObject(node, drive::kRegStatus, 2) != 0) return 1;
    DriveStatus = Link().lastValue;
    if (DriveRegisterAvailable) {
        // After one failed read the flag stays 0, so later polls skip this register and still
        // succeed on the status word alone.
        if (ReadObject(node, drive::kRegDriveRegister, 1) != 0) {
            DriveRegisterAvailable = 0;
            DriveRegisterValue = 0;
        } else {
            DriveRegisterValue = Link().lastValue & 0xFFFF;
        }
    }
    return 0;
}

int ResetAlarms(uint8_t node) {
    if (ReadObject(node, drive::kRegMasterRegister, 1) != 0) return 1;
    // Only the low 16 bits of the reply belong to the single register; the other bits of it are
    // kept as read.
    uint32_t value = (Link().lastValue & 0xFFFF) | drive::kMasterAlarmReset;
    if (WriteObject(node, drive::kRegMasterRegister, 1, &value) != 0) return 1;
    // Read again before clearing, so bits the drive changed while the reset bit was set are not
    // overwritten with the first copy.
    if (ReadObject(node, drive::kRegMasterRegister, 1) != 0) return 1;
    value = Link().lastValue & 0xFFFF & ~uint32_t(drive::kMasterAlarmReset);
    return WriteObject(node, drive::kRegMasterRegister, 1, &value) != 0 ? 1 : 0;
}

namespace {

std::vector<std::string> SetBitNames(const BitIndicator* table, int count, uint32_t value) {
    std::vector<std::string> names;
    for (int bit = 0; bit < 32; ++bit) {
        // Bits are visited from 0 to 31, so the names come out in ascending bit order, not in the
        // window's order.
        if (!(value >> bit & 1u)) continue;
        std::string name = "bit " + std::to_string(bit);  // a bit the windows do not show
        for (int i = 0; i < count; ++i)
            if (table[i].bit == bit) {
                // Trimmed for one line of text: the leading blank and the trailing colon go, so
                // bit 17 gives "WD  Watchdog Occurred".
                std::string label = table[i].label;
                while (!label.empty() && (label.front() == ' ')) label.erase(label.begin());
                if (!label.empty() && label.back() == ':') label.pop_back();
                name = std::string(table[i].name) + "  " + label;
            }
        names.push_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::string> SetStatusBitNames(uint32_t status) {
    return SetBitNames(kStatusIndicators, kStatusIndicatorCount, status);
}

std::vector<std::string> SetDriveRegisterBitNames(uint32_t value) {
    // Drive_Register is one 16-bit register, so higher bits are masked out before the lookup.
    return SetBitNames(kDriveRegisterIndicators, kDriveRegisterIndicatorCount, value & 0xFFFF);
}
