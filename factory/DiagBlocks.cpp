/*
 * Reads the drive's diagnostic blocks over Modbus into the byte arrays of DiagData, and turns
 * those bytes into DiagPage rows of control name, label, text and unit for the diagnostics window.
 * The Read functions only fill DiagData and the Page functions only format it, so a page can be
 * rebuilt without using the link. Words are little-endian and 32-bit values have their low word
 * first. Many values are divided by the conversion constants, so they show kNoValueText while the
 * constants block holds zeros. Also holds the three-step reset of the diagnostic values and its
 * failure texts.
 */
#include "factory/DiagBlocks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"

// The texts shown when each kind of read fails. kSensorTypeNames is indexed through
// SensorTypeIndex, never by the raw code.
const char* const kNoConstantsText = "Unable to get conversion constants from drive!";
const char* const kNoDiagnosticText = "Unable to get diagnostic parameters from drive!";
const char* const kNoWorkingText = "Unable to get working parameters from drive!";
const char* const kNoAlarmsText = "Unable to get alarms from drive!";
const char* const kNoCalibrationText = "Unable to get calibration from drive!";
const char* const kNoAdcOffsetsText = "Unable to get ADC offsets from drive!";
const char* const kNoPeripheralsText = "Unable to get internal peripherals from drive!";
const char* const kNoMotorDataText = "Unable to get motor data from drive!";
const char* const kSensorTypeNames[kSensorTypeCount] = {"Undefined", "KTY81 121", "LM35"};
const char* const kDiagResetQuestion =
    "Reset the drive's diagnostic values, clear its error history and restore its default parameters?";

namespace {

// ---- reading ----

// One read of `count` registers into `out`: the reply's bytes, zeros after them.
int ReadRegistersInto(uint8_t node, uint16_t first, int count, std::span<uint8_t> out) {
    // A failed read returns before `out` is touched, so the previous bytes stay.
    if (ReadObject(node, first, count) != 0) return 1;
    // Copies 2 bytes per register, at most the size of `out`; the rest is zeroed. A short read of
    // 10 registers into a 40-byte block copies 20 bytes and leaves 20 zeros.
    const std::size_t n = std::min<std::size_t>(out.size(), std::size_t(2 * count));
    std::fill(out.begin(), out.end(), uint8_t(0));
    std::memcpy(out.data(), Link().dataArea.data(), n);
    return 0;
}

// An older drive has a shorter block and refuses the full read with an exception: only
// then is the shorter read tried. After silence or a garbled reply the block is unread.
int ReadBlock(uint8_t node, const drive::DiagBlockLayout& b, std::span<uint8_t> out) {
    // The full read is tried first. A failure of it leaves `out` untouched, as above.
    if (ReadRegistersInto(node, b.first, b.registers, out) == 0) return 0;
    // Only blocks with a shorter layout (shortRegisters > 0) retry, and only when Link() holds the
    // drive's refusal.
    if (b.shortRegisters > 0 && DriveRefused(Link())) return ReadRegistersInto(node, b.first, b.shortRegisters, out);
    return 1;
}

std::optional<uint32_t> ReadValue32(uint8_t node, uint16_t reg) {
    // Two registers are read and the value is taken from Link().lastValue, not from the data area.
    if (ReadObject(node, reg, 2) != 0) return std::nullopt;
    return Link().lastValue;
}

// ---- fields of the bytes ----

uint16_t U16(std::span<const uint8_t> b, int at) { return uint16_t(b[at] | b[at + 1] << 8); }
// U16 puts b[at] in the low byte: bytes 34 12 give 0x1234. U32 puts the low word first: 78 56 34
// 12 give 0x12345678.
int16_t I16(std::span<const uint8_t> b, int at) { return int16_t(U16(b, at)); }
uint32_t U32(std::span<const uint8_t> b, int at) { return uint32_t(U16(b, at)) | uint32_t(U16(b, at + 2)) << 16; }
int32_t I32(std::span<const uint8_t> b, int at) { return int32_t(U32(b, at)); }
float F32(std::span<const uint8_t> b, int at) {
    const uint32_t bits = U32(b, at);
    float f;
    // The float is the bit pattern of U32, copied with memcpy into a float.
    std::memcpy(&f, &bits, 4);
    return f;
}

enum class Type { U16, I16, I32, U32, F32 };

// Every field type is widened to double, so one path scales them all.
double Raw(std::span<const uint8_t> b, int at, Type t) {
    switch (t) {
        case Type::U16: return U16(b, at);
        case Type::I16: return I16(b, at);
        case Type::I32: return I32(b, at);
        case Type::U32: return U32(b, at);
        case Type::F32: return F32(b, at);
    }
    return 0;
}

// Integers print exactly as decimal; only F32 goes through FixedText with 6 decimals.
std::string IntegerText(std::span<const uint8_t> b, int at, Type t) {
    switch (t) {
        case Type::U16: return std::to_string(U16(b, at));
        case Type::I16: return std::to_string(I16(b, at));
        case Type::I32: return std::to_string(I32(b, at));
        case Type::U32: return std::to_string(U32(b, at));
        case Type::F32: break;
    }
    return FixedText(F32(b, at), 6);
}

std::string HexDigits(uint32_t v, int digits) {
    char buf[16];
    // Upper case, zero-filled: HexDigits(0xA, 2) gives "0A".
    std::snprintf(buf, sizeof buf, "%0*X", digits, unsigned(v));
    return buf;
}

// The conversion constants the diagnostic values are divided by.
enum class Constant { None, KI, KIm, KImMedia, KVMedia, KVricMedia, KV, KBemf, KK2, KK3, KK4, KK5, KU };

// Byte offsets in the constants block. Offset 0 is the struct format and no divisor; None gives 1
// so unscaled rows divide by nothing.
double ConstantValue(const DiagData& d, Constant c) {
    std::span<const uint8_t> k(d.constants);
    switch (c) {
        case Constant::None: return 1;
        case Constant::KI: return U16(k, 2);
        case Constant::KImMedia: return I32(k, 4);
        case Constant::KVMedia: return I32(k, 8);
        case Constant::KVricMedia: return I32(k, 12);
        case Constant::KV: return U16(k, 16);
        case Constant::KBemf: return U16(k, 18);
        case Constant::KK2: return U16(k, 20);
        case Constant::KK3: return U16(k, 22);
        case Constant::KK4: return U16(k, 24);
        case Constant::KK5: return U16(k, 26);
        case Constant::KU: return U16(k, 28);
        case Constant::KIm: return U16(k, 30);
    }
    return 1;
}

struct IntegerRow {
    int offset;
    Type type;
    const char* control;
    const char* label;
    const char* unit;
};

// Each row becomes one field of unscaled text, in row order.
void AddIntegers(DiagPage& page, std::span<const uint8_t> bytes, std::initializer_list<IntegerRow> rows) {
    for (const IntegerRow& r : rows) page.push_back({r.control, r.label, IntegerText(bytes, r.offset, r.type), r.unit});
}

struct PhaseRow {
    int offset;
    Type type;
    const char* control;  // without the phase suffix
    const char* label;
    Constant divisor;
    int decimals;
    const char* unit;
};

// Offsets inside one phase record, whose B copy follows A at kDiagPhaseRecordBytes. R and L are
// floats shown with 7 decimals and no divisor; the rest divide by their constant.
constexpr PhaseRow kPhaseRows[] = {
    {0, Type::F32, "R", "R", Constant::None, 7, "ohm"},
    {4, Type::F32, "L", "L", Constant::None, 7, "H"},
    {8, Type::U16, "IT", "I target", Constant::KI, 4, "A"},
    {10, Type::I16, "IMN", "Im (n)", Constant::KIm, 4, "A"},
    {12, Type::I16, "IMN1", "Im (n-1)", Constant::KIm, 4, "A"},
    {14, Type::I16, "IN", "I (n)", Constant::KI, 4, "A"},
    {16, Type::I16, "IN1", "I (n-1)", Constant::KI, 4, "A"},
    {18, Type::I16, "IN2", "I (n-2)", Constant::KI, 4, "A"},
    {20, Type::I32, "IMM", "Im media", Constant::KImMedia, 4, "A"},
    {24, Type::I32, "VM", "V media", Constant::KVMedia, 4, "V"},
    {28, Type::I16, "VN", "V (n)", Constant::KV, 4, "V"},
    {30, Type::I16, "VN1", "V (n-1)", Constant::KV, 4, "V"},
    {32, Type::I16, "VN2", "V (n-2)", Constant::KV, 4, "V"},
    {34, Type::I16, "VRICN", "V ric (n)", Constant::KV, 4, "V"},
    {36, Type::I16, "VRICN1", "V ric (n-1)", Constant::KV, 4, "V"},
    {38, Type::I16, "VRICN2", "V ric (n-2)", Constant::KV, 4, "V"},
    {40, Type::I32, "VRICM", "V ric media", Constant::KVricMedia, 4, "V"},
    {44, Type::I16, "UNP1", "U (n+1)", Constant::KU, 4, "V"},
    {46, Type::I16, "UN", "U (n)", Constant::KU, 4, "V"},
    {48, Type::I16, "UN1", "U (n-1)", Constant::KU, 4, "V"},
    {50, Type::I16, "UN2", "U (n-2)", Constant::KU, 4, "V"},
    {52, Type::I16, "BEMFN", "BEMF (n)", Constant::KBemf, 4, "V"},
    {54, Type::I16, "BEMFN1", "BEMF (n-1)", Constant::KBemf, 4, "V"},
    {56, Type::I16, "BEMFN2", "BEMF (n-2)", Constant::KBemf, 4, "V"},
    {58, Type::I16, "K2", "K2", Constant::KK2, 4, ""},
    {60, Type::I16, "K3", "K3", Constant::KK3, 4, ""},
    {62, Type::I16, "K4", "K4", Constant::KK4, 4, ""},
    {64, Type::I16, "K5", "K5", Constant::KK5, 4, ""},
};

// Vrfh / ADC rfh of the calibration block: volts per ADC count.
double VoltsPerCount(const DiagData& d, bool& defined) {
    // Vrfh (offset 4) over ADC rfh (offset 8): 3.3 / 4096 gives about 0.000806 V per count. An
    // unread block of zeros gives ADC rfh 0, so `defined` is false and callers show kNoValueText.
    std::span<const uint8_t> c(d.calibration);
    const double rfh = F32(c, 8);
    defined = rfh != 0 && std::isfinite(rfh);
    return defined ? double(F32(c, 4)) / rfh : 0;
}

std::string HexOrUnread(const std::optional<uint32_t>& v) { return v ? HexDigits(*v, 8) : kNoValueText; }

}  // namespace

// ---- texts ----

std::string FixedText(double value, int decimals) {
    char buf[64];
    // Non-finite values print as NAN, INF or -INF instead of going through the rounding.
    if (!std::isfinite(value)) {
        std::snprintf(buf, sizeof buf, "%s", std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF"));
        return buf;
    }
    // Seven significant digits, as the drive's values are shown everywhere.
    std::snprintf(buf, sizeof buf, "%.6E", value);
    // The value is rounded to 7 significant digits through "%.6E" and read back. 1234.56789 gives
    // "1.234568E+03", then 1234.568, then with 4 decimals "1234.5680". From 1e7 up in magnitude
    // the exponent form is returned as it is.
    const double rounded = std::strtod(buf, nullptr);
    if (std::fabs(rounded) >= 1e7) return buf;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    return buf;
}

std::string ScaledText(double raw, double divisor, int decimals) {
    // A zero divisor, such as an unread constant, gives kNoValueText instead of a division by
    // zero.
    if (divisor == 0) return kNoValueText;
    return FixedText(raw / divisor, decimals);
}

// Codes past the table, such as 7, map to 0, "Undefined".
int SensorTypeIndex(uint32_t raw) { return raw < uint32_t(kSensorTypeCount) ? int(raw) : 0; }

std::string ProductCodeLabel(uint32_t p) {
    if (p == 0xFFFFFFFFu) return {};
    const char* board = "???";
    switch (p >> 16) {
        case 848: board = " ZRB04"; break;
        case 866: board = " ZRB05"; break;
        case 1074: board = " ZRB06"; break;
        case 1144: board = " ZRB09"; break;
        default: break;
    }
    return std::string(board) + " V" + HexDigits(p & 0xFFu, 2);
}

std::string RevisionLabel(uint32_t r) {
    if (r == 0xFFFFFFFFu) return {};
    // The mounting revision is bits 23 to 16 and the PCB revision bits 7 to 0: 0x00030002 gives "
    // Mount R03 PCB-02".
    return " Mount R" + HexDigits((r >> 16) & 0xFFu, 2) + " PCB-" + HexDigits(r & 0xFFu, 2);
}

std::string FieldText(const DiagPage& page, const std::string& control) {
    // The first field with that control, or an empty text when none has it.
    for (const DiagField& f : page)
        if (f.control == control) return f.text;
    return {};
}

// ---- reads ----

int ReadConversionConstants(uint8_t node, DiagData& d) { return ReadBlock(node, drive::kConversionConstantsBlock, d.constants); }

int ReadDiagnosticParameters(uint8_t node, DiagData& d) {
    // The guard holds the link for the read and the acknowledge write, so no other exchange comes
    // between them.
    LinkBusyGuard busy;
    std::array<uint8_t, drive::kDiagnosticParametersBlock.bytes> bytes{};
    if (ReadBlock(node, drive::kDiagnosticParametersBlock, bytes) != 0) return 1;
    const uint32_t zero = 0;
    // A zero is written to the acknowledge register after the read. d.diagnostic is replaced only
    // when both the read and this write succeed.
    if (WriteObject(node, drive::kRegDiagnosticAcknowledge, 1, &zero) != 0) return 1;
    d.diagnostic = bytes;
    return 0;
}

int ReadDiagWorkingParameters(uint8_t node, DiagData& d) { return ReadWorkingParameters(node, d.working); }

int ReadAlarmCounters(uint8_t node, DiagData& d) { return ReadBlock(node, drive::kAlarmCountersBlock, d.alarms); }

int ReadCalibration(uint8_t node, DiagData& d) {
    LinkBusyGuard busy;
    // A failure of the calibration block ends here. A later failure returns 1 with d.calibration
    // already replaced.
    if (ReadBlock(node, drive::kCalibrationBlock, d.calibration) != 0) return 1;
    if (ReadBlock(node, drive::kAnalogCalibrationBlock, d.analogCalibration) != 0) {
        // A drive without analog calibration refuses the block: it has none (zeros).
        if (!DriveRefused(Link())) return 1;
        d.analogCalibration.fill(0);
    }
    // Each 32-bit value is read separately. One that fails is left empty without failing the whole
    // read, and its field shows kNoValueText.
    d.serialNumber = ReadValue32(node, drive::kRegSerialNumber);
    d.productCode = ReadValue32(node, drive::kRegProductCode);
    d.revision = ReadValue32(node, drive::kRegRevision);
    // The 16-bit halves are swapped: 0x00020003 as read becomes 0x00030002, putting the mounting
    // revision in the upper half, where RevisionLabel looks for it.
    if (d.revision) d.revision = (*d.revision << 16) | (*d.revision >> 16);
    return 0;
}

int ReadAdcOffsets(uint8_t node, DiagData& d) { return ReadBlock(node, drive::kAdcOffsetsBlock, d.adcOffsets); }

int ReadInternalPeripherals(uint8_t node, DiagData& d) {
    LinkBusyGuard busy;
    std::array<uint8_t, drive::kPeripherals1Block.bytes> first{};
    // Both blocks are read before either is stored, so a failure leaves d.peripherals1 and
    // d.peripherals2 as they were.
    if (ReadBlock(node, drive::kPeripherals1Block, first) != 0) return 1;
    std::array<uint8_t, drive::kPeripherals2Block.bytes> second{};
    if (ReadBlock(node, drive::kPeripherals2Block, second) != 0) return 1;
    d.peripherals1 = first;
    d.peripherals2 = second;
    return 0;
}

int ReadMotorData(uint8_t node, DiagData& d) {
    LinkBusyGuard busy;
    std::array<uint8_t, drive::kMotorPhaseABlock.bytes> a{};
    std::array<uint8_t, drive::kMotorPhaseBBlock.bytes> b{};
    // As with the peripherals, motorA and motorB change only when both phases read.
    if (ReadBlock(node, drive::kMotorPhaseABlock, a) != 0) return 1;
    if (ReadBlock(node, drive::kMotorPhaseBBlock, b) != 0) return 1;
    d.motorA = a;
    d.motorB = b;
    return 0;
}

// ---- pages ----

DiagPage ConstantsPage(const DiagData& d) {
    DiagPage page;
    AddIntegers(page, d.constants,
                {{0, Type::U16, "STF", "Struct Format", ""},
                 {2, Type::U16, "KI", "K I", ""},
                 {4, Type::I32, "KIMM", "K Im media", ""},
                 {8, Type::I32, "KVM", "K Vmedia", ""},
                 {12, Type::I32, "KVRM", "K Vric media", ""},
                 {16, Type::U16, "KV", "K V", ""},
                 {18, Type::U16, "KBEMF", "K BEMF", ""},
                 {20, Type::U16, "KK2", "K K2", ""},
                 {22, Type::U16, "KK3", "K K3", ""},
                 {24, Type::U16, "KK4", "K K4", ""},
                 {26, Type::U16, "KK5", "K K5", ""},
                 {28, Type::U16, "KU", "K U", ""},
                 {30, Type::U16, "KIM", "K Im", ""}});
    return page;
}

DiagPage DiagnosticPage(const DiagData& d) {
    DiagPage page;
    std::span<const uint8_t> all(d.diagnostic);
    for (const char* phase : {"A", "B"}) {
        // The phase B record begins kDiagPhaseRecordBytes after phase A, with the same row
        // offsets.
        const int base = phase[0] == 'A' ? 0 : drive::kDiagPhaseRecordBytes;
        for (const PhaseRow& r : kPhaseRows) {
            const double raw = Raw(all, base + r.offset, r.type);
            page.push_back({std::string(r.control) + "_PH" + phase, std::string("Phase ") + phase + " " + r.label,
                            ScaledText(raw, ConstantValue(d, r.divisor), r.decimals), r.unit});
        }
    }
    // The bus voltage word sits after both phase records and is scaled by K V.
    page.push_back({"VBUS", "Vbus", ScaledText(U16(all, drive::kDiagBusVoltageByte), ConstantValue(d, Constant::KV), 4), "V"});
    return page;
}

DiagPage WorkingPage(const DiagData& d) {
    DiagPage page;
    std::span<const uint8_t> b(d.working.bytes);
    AddIntegers(page, b,
                {{2, Type::U16, "MIN_TEMP", "Min Temperature", "°C"},
                 {4, Type::U16, "MAX_TEMP", "Max Temperature", "°C"},
                 {6, Type::U16, "AVG_TEMP", "Avg Temperature", "°C"}});
    // Working time at offset 8 and burn-in at 12 are seconds. 3725 s gives 1 h, 2 m and 5 s;
    // burn-in shows whole hours only.
    const int32_t work = I32(b, 8), burn = I32(b, 12);
    page.push_back({"WORK_HH", "Working Hours", std::to_string(work / 3600), "h"});
    page.push_back({"WORK_HM", "Working Minutes", std::to_string((work % 3600) / 60), "m"});
    page.push_back({"WORK_HS", "Working Seconds", std::to_string(work % 60), "s"});
    page.push_back({"BURN_H", "Burnin Hours", std::to_string(burn / 3600), "h"});
    AddIntegers(page, b, {{16, Type::U16, "SWON_CNT", "Switch on Count", ""}});
    // Six 16-bit values at offsets 20 to 30, then eight 32-bit values at 32 to 60.
    for (int k = 0; k < 6; ++k)
        page.push_back({"IS" + std::to_string(k), "Int_Stored[" + std::to_string(k) + "]",
                        std::to_string(I16(b, 20 + 2 * k)), ""});
    for (int k = 0; k < 8; ++k)
        page.push_back({"LS" + std::to_string(k), "Long_Stored[" + std::to_string(k) + "]",
                        std::to_string(I32(b, 32 + 4 * k)), ""});
    return page;
}

DiagPage AlarmsPage(const DiagData& d) {
    static const char* const kNames[] = {"P0", "P1", "P2", "P3", "P6", "S4", "S1", "S3", "S6", "S8",
                                         "S9", "Sa", "Srv", "Src", "F0", "F1", "F2", "F3", "F4"};
    DiagPage page;
    // Nineteen 16-bit counters from byte 2 on, in table order.
    int at = 2;
    for (const char* name : kNames) {
        std::string control = name;
        // The control is the name in upper case plus "C" ("Sa" gives "SAC"); the label keeps the
        // name's own case.
        std::transform(control.begin(), control.end(), control.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        page.push_back({control + "C", std::string(name) + " Counter", std::to_string(U16(d.alarms, at)), ""});
        at += 2;
    }
    return page;
}

DiagPage CalibrationPage(const DiagData& d) {
    DiagPage page;
    std::span<const uint8_t> c(d.calibration), ai(d.analogCalibration);
    static const struct {
        const char* control;
        const char* label;
    } kFloats[] = {{"VRFH", "Vrfh"},        {"ADCRFH", "ADC rfh"},       {"AVIS", "AV Is"},
                   {"AVIS_PHB", "AV Is PHB"}, {"AVVW", "AV Vw"},         {"AVVW_PHB", "AV Vw PHB"},
                   {"AVVWPR", "AV Vw + res"}, {"AVVWPR_PHB", "AV Vw + res PHB"},
                   {"AVTEMP", "AV Temp"},   {"AVVBUS", "AV Vbus"}};
    // The ten calibration floats lie at offsets 4 to 40; the two limits and the sensor code follow
    // at 44, 46 and 48.
    int at = 4;
    for (const auto& f : kFloats) {
        page.push_back({f.control, f.label, FixedText(F32(c, at), 6), ""});
        at += 4;
    }
    AddIntegers(page, c,
                {{44, Type::U16, "MOTTHWL", "Mot. Th. W. Lim", ""}, {46, Type::U16, "MOTTHPL", "Mot. Th. P. Lim", ""}});
    page.push_back({"SENSTYPE", "Thermal Sensor", kSensorTypeNames[SensorTypeIndex(U16(c, 48))], ""});
    // In the analog block the AI0 and AI1 gains are floats at 4 and 8, and the 0 V offsets are
    // 16-bit words at 12 and 14.
    page.push_back({"AI0GAIN", "AI0 Gain", FixedText(F32(ai, 4), 6), ""});
    page.push_back({"AI1GAIN", "AI1 Gain", FixedText(F32(ai, 8), 6), ""});
    AddIntegers(page, ai,
                {{12, Type::U16, "AI00VOFF", "AI0 0V Offset", "bit"}, {14, Type::U16, "AI10VOFF", "AI1 0V Offset", "bit"}});
    page.push_back({"PCODE", "Product_Code", HexOrUnread(d.productCode), ""});
    // The label fields stay empty when their value was not read.
    page.push_back({"PCODE_LABEL", "Product", d.productCode ? ProductCodeLabel(*d.productCode) : "", ""});
    page.push_back({"RNUM", "Revision_Number", HexOrUnread(d.revision), ""});
    page.push_back({"RNUM_LABEL", "Revision", d.revision ? RevisionLabel(*d.revision) : "", ""});
    page.push_back({"SNUM", "Serial_Number", HexOrUnread(d.serialNumber), ""});
    return page;
}

DiagPage AdcOffsetsPage(const DiagData& d) {
    DiagPage page;
    std::span<const uint8_t> b(d.adcOffsets);
    bool defined = false;
    const double vpc = VoltsPerCount(d, defined);
    for (const char* phase : {"A", "B"}) {
        // Phase B offsets start 12 bytes after phase A.
        const int base = phase[0] == 'A' ? 0 : 12;
        const std::string sfx = std::string("_PH") + phase, ph = std::string(" PH") + phase;
        page.push_back({"K1IS" + sfx, "K1Is" + ph, std::to_string(U16(b, base + 0)), ""});
        page.push_back({"K1VW" + sfx, "K1Vw" + ph, std::to_string(U16(b, base + 2)), ""});
        page.push_back({"K1VWPR" + sfx, "K1Vw + res" + ph, std::to_string(U16(b, base + 4)), ""});
        static const struct {
            int offset;
            const char* bits;
            const char* volts;
            const char* label;
        } kOffsets[] = {{6, "ADCB0A", "ADC0A", "0A"}, {8, "ADCB0VVW", "ADC0VVW", "0V Vw"},
                        {10, "ADCB0VVWPR", "ADC0VVWPR", "0V Vw + r"}};
        for (const auto& o : kOffsets) {
            const uint16_t raw = U16(b, base + o.offset);
            // Bits are raw / 64 by integer division (32768 gives 512). The volts keep the
            // fraction: 32768 * 0.015625 * 0.000806 gives about 0.4126 V.
            page.push_back({o.bits + sfx, std::string("ADC bit ") + o.label + ph, std::to_string(raw / 64), ""});
            page.push_back({o.volts + sfx, std::string("ADC ") + o.label + ph,
                            defined ? FixedText(raw * 0.015625 * vpc, 6) : kNoValueText, "V"});
        }
    }
    return page;
}

DiagPage PeripheralsPage(const DiagData& d) {
    DiagPage page;
    AddIntegers(page, d.peripherals1,
                {{2, Type::U16, "EESPI_STATUS", "EEPROM Error Status", ""},
                 {4, Type::U16, "EESPI_WR_CNT", "EEPROM Wr.Timeout Cnt", ""},
                 {6, Type::U16, "EESPI_VER_CNT", "EEPROM Verify Counter", ""},
                 {8, Type::U16, "EESPI_TIMEOUT_CNT", "SPI Timeout Counter", ""},
                 {10, Type::U16, "EESPIECKD1", "EEPROM Err Cks Dom 1", ""},
                 {12, Type::U16, "EESPIECKD2", "EEPROM Err Cks Dom 2", ""},
                 {16, Type::U32, "EESPI_WRITE_CNT", "EEPROM Write Counter", ""}});
    AddIntegers(page, d.peripherals2,
                {{2, Type::U16, "SCI_TX_CNT", "MODBUS Tx Counter", ""},
                 {4, Type::U16, "SCI_RX_CNT", "MODBUS Rx Counter", ""},
                 {6, Type::U16, "SCI_RX_FAIL", "MODBUS Rx Fail Cnt", ""},
                 {8, Type::U16, "CAN_BUSOFF_CNT", "CAN Busoff Counter", ""}});
    return page;
}

DiagPage MotorPage(const DiagData& d) {
    DiagPage page;
    bool defined = false;
    const double vpc = VoltsPerCount(d, defined);
    const double ki = ConstantValue(d, Constant::KI), kv = ConstantValue(d, Constant::KV);
    for (const char* phase : {"A", "B"}) {
        std::span<const uint8_t> b(phase[0] == 'A' ? d.motorA : d.motorB);
        const std::string ph = std::string("Phase ") + phase + " ";
        // The nominal current word at offset 2 is divided by K I.
        page.push_back({std::string("IN") + phase, ph + "Nominal Current", ScaledText(U16(b, 2), ki, 4), "A"});
        static const struct {
            int offset;
            const char* control;
            const char* label;
            const char* unit;
        } kFloats[] = {{4, "RMIN", "R min", "ohm"}, {8, "RMAX", "R max", "ohm"}, {12, "LMIN", "L min", "H"}, {16, "LMAX", "L max", "H"}};
        // The R and L limits are floats shown with 7 decimals, with no divisor.
        for (const auto& f : kFloats) page.push_back({f.control + std::string(phase), ph + f.label, FixedText(F32(b, f.offset), 7), f.unit});
        static const struct {
            int offset;
            const char* control;
            const char* label;
        } kOffsets[] = {{20, "COFMIN", "Current Offset min"}, {22, "COFMAX", "Current Offset max"},
                        {24, "VOFMRESMIN", "V Offset + res min"}, {26, "VOFMRESMAX", "V Offset + res max"},
                        {28, "VOFMIN", "V Offset min"}, {30, "VOFMAX", "V Offset max"}};
        for (const auto& o : kOffsets)
            page.push_back({o.control + std::string(phase), ph + o.label,
                            defined ? FixedText(double(U16(b, o.offset) / 64) * vpc, 6) : kNoValueText, "V"});
        // Both Vbus limits are divided by K V.
        page.push_back({std::string("VBUSMIN") + phase, ph + "Vbus min", ScaledText(U16(b, 32), kv, 4), "V"});
        page.push_back({std::string("VBUSMAX") + phase, ph + "Vbus max", ScaledText(U16(b, 34), kv, 4), "V"});
    }
    return page;
}

// ---- reset ----

DiagResetStep ResetDiagnosticValues(uint8_t node) {
    // The three steps run in order and the first that fails is returned; the steps after it are
    // not attempted.
    LinkBusyGuard busy;
    const uint32_t reset = drive::kCmdResetDiagnostics;
    if (WriteObject(node, drive::kRegCommand, 1, &reset) != 0) return DiagResetStep::DiagnosticValues;
    if (ClearErrorBuffer(node) != 0) return DiagResetStep::ErrorBuffer;
    const uint32_t load = drive::kWordLoad;
    // The restore command takes kWordLoad as two registers.
    if (WriteObject(node, drive::kRegRestoreCommand, 2, &load) != 0) return DiagResetStep::DefaultParameters;
    return DiagResetStep::Done;
}

std::string DiagResetFailureText(DiagResetStep step) {
    switch (step) {
        case DiagResetStep::Done: return {};
        case DiagResetStep::DiagnosticValues: return "Unable to reset diagnostic values!";
        case DiagResetStep::ErrorBuffer: return "Unable to clear buffer errors!";
        case DiagResetStep::DefaultParameters: return "Unable to restore default parameters!";
    }
    return {};
}

// Only a failure of the first step counts as a system error; the later ones are plain failures.
bool DiagResetFailureIsSystemError(DiagResetStep step) { return step == DiagResetStep::DiagnosticValues; }
