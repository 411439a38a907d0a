/*
 * Turns a tester report into calibration field texts, and those texts into the bytes the drive
 * stores. ImportCalibration reads the report, SearchTesterReport keeps the last record whose
 * seventh line holds the typed board id, and the record is saved as a result file, checked by
 * CheckTolerances and then CheckCompleteness, and turned into fields by ComputeCalibration.
 * ReadCalibrationBlocks reads the drive's current blocks, and FieldsOfBlocks shows them as texts.
 * BuildCalibrationImages parses the texts back over a copy of those blocks, and StoreCalibration
 * writes the images, then writes node number and bit rate back to themselves. Fields stay strings
 * throughout and are parsed only when images are built; every multi-byte value is stored low byte
 * first.
 */
#include "factory/Calibration.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <istream>
#include <sstream>

#include "comm/CommSettings.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/IniFile.h"
#include "common/Platform.h"
#include "common/SafeFile.h"
#include "common/Text.h"
#include "drive/Registers.h"
#include "factory/DiagBlocks.h"

namespace {

// Six decimals, e.g. 0.1125f gives "0.112500"; this is the text form of every computed or
// read-back float field.
std::string F6(float value) { return StrPrintf("%.6f", double(value)); }

// Every refusal in this file is built here; the title defaults to the calibration error title.
UserMessage Error(std::string text, const char* title = kCalibrationErrorTitle) {
    return {std::move(text), title, MessageIcon::Error};
}

// ---- defaults ----

struct DefaultTexts {
    // Texts exactly as they go into the fields, so defaults need no formatting.
    const char *AI0GAIN, *AI00VOFF, *AVTEMP;
    int SENSTYPE;
};
// FamilyB breaks out to the last return, which also serves any value outside the listed cases;
// only FamilyB gets sensor type 2.
DefaultTexts DefaultsOf(BoardFamily family) {
    switch (family) {
    case BoardFamily::Zrb9: return {"0.13985", "563", "0.0052974", 1};
    case BoardFamily::FamilyA: return {"0.1222222", "562", "0.0052974", 1};
    case BoardFamily::FamilyB: break;
    }
    return {"0.1368631", "554", "0.03105", 2};
}

// What step 9 of an import sets whether or not the board was found: the family's
// thermal and bus defaults and the identity typed by the operator.
void SetFamilyAndIdentityFields(BoardFamily family, const std::string& boardText, CalibrationFields& f) {
    // A complete default set is built only to copy its thermal and bus fields; the calibration
    // floats and analog fields of f are left as they are.
    CalibrationFields defaults;
    ApplyDefaultValues(family, defaults);
    f.SENSTYPE = defaults.SENSTYPE;
    f.AVTEMP = defaults.AVTEMP;
    f.AVVBUS = defaults.AVVBUS;
    f.MOTTHWL = defaults.MOTTHWL;
    f.MOTTHPL = defaults.MOTTHPL;
    // HexAt gives 255 for a code position with no digit, so such a code prints as 00FF.
    const BoardId id = ParseBoardId(boardText);
    // SNUM is the first kBoardSerialChars characters of the id with blanks removed.
    f.SNUM = BoardIdText(boardText).substr(0, kBoardSerialChars);
    // Two 16-bit codes side by side as eight digits, e.g. product code 0x1A2 and version 0x3 give
    // "01A20003".
    f.PCODE = StrPrintf("%04X%04X", id.productCode, id.productVersion);
    f.RNUM = StrPrintf("%04X%04X", id.mountingRevision, id.pcbRevision);
}

// ---- report ----

// Hexadecimal digits at `at`, at most `width`; 255 when there is none.
uint32_t HexAt(const std::string& text, std::size_t at, int width) {
    // Accumulates digits high first; e.g. "1A2x" with width 3 gives 0x1A2. A text with no digit at
    // `at`, or `at` past the end, gives 255, which reads the same as the digits "FF".
    uint32_t value = 0;
    int digits = 0;
    for (; digits < width && at + digits < text.size(); ++digits) {
        const char c = text[at + digits];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        value = value * 16 + uint32_t(d);
    }
    return digits ? value : 255;
}

// A decimal number at a fixed position, leading blanks skipped; it must start before
// `before` (column A's blanks never reach over into column B's number). Nothing when
// the line has no number there; a non-finite number reads as NaN (the checks refuse it).
std::optional<float> NumberAt(const std::string& line, std::size_t at, std::size_t before) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // A number whose first character lies at or past `before` belongs to the next column and is
    // not taken.
    if (at >= line.size() || at >= before) return std::nullopt;
    const char* first = line.data() + at;
    const char* last = line.data() + line.size();
    // from_chars takes a leading minus but not a plus, so the plus is stepped over here.
    if (*first == '+') ++first;
    float value = 0;
    // from_chars reads the longest valid prefix, so text after the number (a unit, say) is
    // ignored.
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    // An out-of-range number becomes NaN instead of absent, so it is reported by the range checks,
    // not as missing.
    if (r.ec == std::errc::result_out_of_range) return std::nanf("");
    if (r.ec != std::errc()) return std::nullopt;
    if (!std::isfinite(value)) return std::nanf("");
    return value;
}

// A single character decides: '3' gives 30, '4' gives 40; anything else, or a line too short,
// gives 0, which CheckTolerances refuses as wrong data.
int DividerAt(const std::string& line, std::size_t at) {
    if (at >= line.size()) return 0;
    return line[at] == '3' ? 30 : line[at] == '4' ? 40 : 0;
}

// One report line of a record, counted from 1 at the marker line, with the measure in column A and
// the one in column B.
struct Slot {
    int line;
    Measure a;
    Measure b;  // Measure::Count: no column B
};
// Each line number appears once; the lines of a record not listed here carry no value that is
// read.
constexpr Slot kSlots[] = {
    {9, Measure::VCC, Measure::P5},         {10, Measure::P33, Measure::VREF},
    {11, Measure::pVA, Measure::M11},       {12, Measure::M12A, Measure::M12B},
    {13, Measure::M13A, Measure::M13B},     {14, Measure::M14A, Measure::VAA_Rp},
    {15, Measure::VBB_Rp, Measure::VAA_Rn}, {16, Measure::VBB_Rn, Measure::VAA_p},
    {17, Measure::VBB_p, Measure::VAA_n},   {18, Measure::VBB_n, Measure::M18},
    {19, Measure::M19A, Measure::M19B},     {20, Measure::M20, Measure::Count},
    {25, Measure::AIN0_OFF, Measure::Count}, {27, Measure::AIN0_GAIN, Measure::Count},
    {28, Measure::AIN1_OFF, Measure::Count}, {30, Measure::AIN1_GAIN, Measure::Count},
};
// Character offsets from the line's start, a tab counting as one character.
constexpr std::size_t kColumnA = 23;
constexpr std::size_t kColumnB = 52;

// A measure with no number keeps the zeroed state the record started with and stays not present.
void ReadRecordLine(int lineNumber, const std::string& line, TesterRecord& record) {
    auto read = [&](Measure m, std::size_t at, std::size_t before) {
        if (m == Measure::Count) return;
        if (const auto v = NumberAt(line, at, before)) {
            record.value[std::size_t(m)] = *v;
            record.present[std::size_t(m)] = true;
        }
    };
    // A line matches at most one slot, and may match none.
    for (const Slot& s : kSlots)
        if (s.line == lineNumber) {
            read(s.a, kColumnA, kColumnB);
            // Column B runs to the end of the line.
            read(s.b, kColumnB, std::string::npos);
        }
    // Divider digits sit at fixed columns 17 and 46, separate from the number columns.
    if (lineNumber == 16) record.VAAp_Div = DividerAt(line, 46);
    if (lineNumber == 17) {
        record.VBBp_Div = DividerAt(line, 17);
        record.VAAn_Div = DividerAt(line, 46);
    }
    if (lineNumber == 18) record.VBBn_Div = DividerAt(line, 17);
}

// ---- tolerances ----

struct Range {
    // Both ends are inclusive.
    float min, max;
};
constexpr Range kVcc{13.05f, 15.95f}, kP5{4.75f, 5.25f}, kP33{3.135f, 3.465f}, kVref{2.907672f, 3.087528f},
    kPva{4.75f, 5.25f}, kResistive{0.5f, 1.0f}, kVoltage40{0.34f, 0.36f}, kVoltage30{0.254f, 0.275f},
    kVref2{1.58819f, 1.70681f};

// Outside the range, or not a number at all.
bool Outside(float v, Range r) { return !(v >= r.min && v <= r.max); }

// kToleranceFormat takes the name, the value, then min and max.
UserMessage ToleranceMessage(const char* name, float value, Range r) {
    return Error(StrPrintf(kToleranceFormat, name, double(value), double(r.min), double(r.max)));
}

// Order in which the checks run and the result lines are written; the first failing measure in
// this order is the one reported.
constexpr Measure kResistiveOrder[] = {Measure::VAA_Rp, Measure::VAA_Rn, Measure::VBB_Rp, Measure::VBB_Rn};
constexpr Measure kVoltageOrder[] = {Measure::VAA_p, Measure::VBB_p, Measure::VAA_n, Measure::VBB_n};

// Only a VAA_p divider of 40 picks the 40 range; any other divider, 30 included, gives the 30
// range, and this one divider decides the range for all four voltage measures.
Range VoltageRange(const TesterRecord& r) { return r.VAAp_Div == 40 ? kVoltage40 : kVoltage30; }

// ---- plausibility ----

// Every board voltage the tester measures lies within the board's supply (VCC at most
// 15.95 V); a value beyond this is a misread column, not a measurement.
constexpr Range kPlausibleVolts{-20.0f, 20.0f};
// The measures ComputeCalibration uses that no tolerance covers; each must be present and within
// ±20 before any arithmetic.
constexpr Measure kArithmeticInputs[] = {Measure::M11,  Measure::M12A, Measure::M12B, Measure::M13A,
                                         Measure::M13B, Measure::M14A, Measure::M18,  Measure::M19A,
                                         Measure::M19B, Measure::M20};

// Used for a measure the record never filled, and for VREF being 0.
UserMessage MissingMessage(Measure m) {
    return Error(StrPrintf("Board calibration data incomplete:\n %s not found in the tester report", MeasureName(m)));
}
UserMessage ImplausibleMessage(Measure m, float value, Range r) {
    return Error(StrPrintf("Board calibration data not plausible:\n %s Value: %f Min: %f Max: %f", MeasureName(m),
                        double(value), double(r.min), double(r.max)));
}

// Analog input gain as the drive takes it: a tenth of the tester's value, 0 (not
// calibrated) above 0.2.
float AnalogGain(float testerGain) {
    // Computed in double and then narrowed; e.g. a tester value of 1.5 gives 0.15, kept, while 2.5
    // gives 0.25, above 0.2, so 0.
    const float gain = float(0.1 * double(testerGain));
    return gain > 0.2f ? 0.0f : gain;
}

// Order: a present gain that is negative or NaN is refused; a gain the drive would not take (0, or
// above 2 on the tester's scale) leaves the input at its defaults and skips the offset; otherwise
// the offset must be present and lie between 0 and VREF.
std::optional<UserMessage> CheckAnalogInput(const TesterRecord& r, Measure gainMeasure, Measure offsetMeasure) {
    const float g = r[gainMeasure];
    // The {0, 2} range only fills the message; the check itself is the sign.
    if (r.Has(gainMeasure) && !(g >= 0)) return ImplausibleMessage(gainMeasure, g, {0.0f, 2.0f});
    if (AnalogGain(g) == 0) return std::nullopt;  // left at the defaults
    if (!r.Has(offsetMeasure)) return MissingMessage(offsetMeasure);
    // E.g. with VREF 3.0 an offset of 3.1 is refused, since ComputeCalibration turns offset/VREF
    // into ADC counts.
    const Range offsetRange{0.0f, r[Measure::VREF]};
    if (Outside(r[offsetMeasure], offsetRange)) return ImplausibleMessage(offsetMeasure, r[offsetMeasure], offsetRange);
    return std::nullopt;
}

// ---- fields ----

// A field's float: a point or a comma as the decimal separator, the whole text a
// finite number that a single-precision float holds.
std::optional<float> FieldFloat(const std::string& text) {
    // Blanks around the number are allowed and removed first.
    std::string t = Trim(text, " \t");
    // A comma becomes the point only when no point is present, so "1,5" reads as 1.5 while
    // "1,000.5" keeps its comma and is refused below.
    if (const auto comma = t.find(','); comma != std::string::npos && t.find('.') == std::string::npos)
        t[comma] = '.';
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars takes no leading plus, so it is stepped over; a bare "+" is then empty and
    // refused.
    if (first != last && *first == '+') ++first;
    if (first == last) return std::nullopt;
    double value = 0;
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    // r.ptr must reach the end, so any trailing character refuses the whole field.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(value)) return std::nullopt;
    const float f = float(value);
    // A finite double beyond float range, e.g. 1e39, narrows to infinity and is refused here.
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

std::optional<uint16_t> FieldU16(const std::string& text) {
    const std::string t = Trim(text, " \t");
    unsigned value = 0;
    // Decimal digits only: from_chars for an unsigned type accepts no sign, so "-1" and "+1" are
    // refused.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value, 10);
    // Above 65535, e.g. "70000", is refused rather than wrapped.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
}

// 1 to 8 hexadecimal digits, nothing else.
std::optional<uint32_t> FieldHex(const std::string& text) {
    const std::string t = Trim(text, " \t");
    // Capping the length at 8 keeps every accepted text within 32 bits; a "0x" prefix is refused
    // because the 'x' stops the parse.
    if (t.empty() || t.size() > 8) return std::nullopt;
    uint32_t value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value, 16);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return value;
}

// Low byte first, e.g. 0x1234 is stored as 0x34 then 0x12.
void PutU16(uint8_t* bytes, uint16_t v) {
    bytes[0] = uint8_t(v);
    bytes[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* bytes, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(v >> (8 * i));
}
// The float's bit pattern goes through memcpy into an integer and is then stored low byte first
// like any 32-bit value.
void PutFloat(uint8_t* bytes, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU32(bytes, bits);
}
// Reverse of PutU16.
uint16_t GetU16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }
// Reverse of PutFloat: four bytes low first rebuilt into bits, then copied into a float.
float GetFloat(const uint8_t* bytes) {
    const uint32_t bits = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                          uint32_t(bytes[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

UserMessage NotFloat(const char* name, const std::string& text) {
    return Error(StrPrintf("%s: '%s' is not a valid floating point value", name, text.c_str()));
}
UserMessage NotInteger(const char* name, const std::string& text) {
    return Error(StrPrintf("%s: '%s' is not a valid integer value (0 to 65535)", name, text.c_str()));
}

}  // namespace

// ---- family and defaults ---------------------------------------------------------------------

BoardFamily BoardFamilyOf(const std::string& firmwareText) {
    // Case-sensitive substring tests; ZRB9 is tested first, so a text naming both ZRB9 and ZRB04
    // counts as Zrb9.
    if (firmwareText.find("ZRB9") != std::string::npos) return BoardFamily::Zrb9;
    if (firmwareText.find("ZRB04") != std::string::npos || firmwareText.find("ZRB06") != std::string::npos)
        return BoardFamily::FamilyA;
    // Any other text, an empty one included, counts as FamilyB.
    return BoardFamily::FamilyB;
}

// The order here places float i at kCalibrationFloatsOffset + 4*i and names it
// kCalibrationFloatNames[i]; both overloads must list the same order.
std::array<std::string*, drive::kCalibrationFloats> CalibrationFields::Floats() {
    return {&VRFH, &ADCRFH, &AVIS, &AVIS_PHB, &AVVW, &AVVW_PHB, &AVVWPR, &AVVWPR_PHB, &AVTEMP, &AVVBUS};
}
std::array<const std::string*, drive::kCalibrationFloats> CalibrationFields::Floats() const {
    return {&VRFH, &ADCRFH, &AVIS, &AVIS_PHB, &AVVW, &AVVW_PHB, &AVVWPR, &AVVWPR_PHB, &AVTEMP, &AVVBUS};
}

// Sets every field except SNUM, PCODE and RNUM; both analog inputs get the same family defaults.
void ApplyDefaultValues(BoardFamily family, CalibrationFields& f) {
    const DefaultTexts d = DefaultsOf(family);
    f.VRFH = "3";
    f.ADCRFH = "1023";
    f.AVIS = f.AVIS_PHB = "0.1125";
    f.AVVW = f.AVVW_PHB = "0.008849";
    f.AVVWPR = f.AVVWPR_PHB = "0.2389";
    f.AI0GAIN = f.AI1GAIN = d.AI0GAIN;
    f.AI00VOFF = f.AI10VOFF = d.AI00VOFF;
    f.SENSTYPE = d.SENSTYPE;
    f.AVTEMP = d.AVTEMP;
    f.AVVBUS = "0.017544";
    f.MOTTHWL = "80";
    f.MOTTHPL = "100";
}

// Removes spaces and tabs anywhere in the text, e.g. "AB 12\t3" gives "AB123"; ids are compared
// and checked in this form.
std::string BoardIdText(const std::string& typed) {
    std::string id;
    for (char c : typed)
        if (c != ' ' && c != '\t') id.push_back(c);
    return id;
}

std::optional<std::string> BoardIdRefusal(const std::string& typed) {
    const std::string id = BoardIdText(typed);
    // Only the length is bounded; an empty id passes here.
    if (id.size() > kBoardIdChars)
        return "Board id not valid: \"" + id + "\" has " + std::to_string(id.size()) + " characters besides blanks; " +
               "a board id has at most 16 (serial number, product code, version, mounting and PCB revision).";
    struct Code {
        const char* name;
        std::size_t at, width;
    };
    // Positions are 0-based and must match those ParseBoardId reads.
    constexpr Code kCodes[] = {{"product code", 7, 3}, {"product version", 10, 2}, {"mounting revision", 12, 2},
                               {"PCB revision", 14, 2}};
    // Stops at the first code that starts past the id's end, so an id with only a serial passes; a
    // partly typed code has just its typed characters checked, e.g. the nine-character "1234567AB"
    // checks "AB" and stops. Characters before position 7 are not checked here.
    for (const Code& code : kCodes) {
        if (code.at >= id.size()) break;
        const std::string digits = id.substr(code.at, code.width);
        for (char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return "Board id not valid: its " + std::string(code.name) + " (characters " +
                       std::to_string(code.at + 1) + " to " + std::to_string(code.at + code.width) + " of \"" + id +
                       "\") is \"" + digits + "\", not hexadecimal.";
    }
    return std::nullopt;
}

std::string BoardIdCodesText(const BoardId& id) {
    // Code in the high 16 bits, version in the low, e.g. 0x1A2 and 0x3 give 0x01A20003.
    const uint32_t product = id.productCode << 16 | id.productVersion;
    const uint32_t revision = id.mountingRevision << 16 | id.pcbRevision;
    // The labels can begin with blanks; those are dropped before they go into the parentheses.
    auto trimmed = [](std::string label) {
        label.erase(0, label.find_first_not_of(' '));
        return label;
    };
    return StrPrintf("%08X", product) + " (" + trimmed(ProductCodeLabel(product)) + "), " + StrPrintf("%08X", revision) +
           " (" + trimmed(RevisionLabel(revision)) + ")";
}

BoardId ParseBoardId(const std::string& typed) {
    BoardId id;
    const std::string text = BoardIdText(typed);
    // With no characters past the serial, the BoardId keeps its own initial values.
    if (text.size() <= kBoardSerialChars) return id;
    id.productCode = HexAt(text, 7, 3);
    id.productVersion = HexAt(text, 10, 2);
    id.mountingRevision = HexAt(text, 12, 2);
    id.pcbRevision = HexAt(text, 14, 2);
    return id;
}

const char* MeasureName(Measure m) {
    // Listed in the order of the Measure enum, which is what makes indexing by the enum value
    // right.
    static constexpr const char* kNames[kMeasureCount] = {
        "VCC",    "P5",     "P33",    "VREF",  "pVA",   "M11",  "M12A",     "M12B",      "M13A",
        "M13B",   "M14A",   "VAA_Rp", "VBB_Rp", "VAA_Rn", "VBB_Rn", "VAA_p", "VBB_p",    "VAA_n",
        "VBB_n",  "M18",    "M19A",   "M19B",  "M20",   "AIN0_OFF", "AIN0_GAIN", "AIN1_OFF", "AIN1_GAIN"};
    // Count names no measure and gives an empty name.
    return m == Measure::Count ? "" : kNames[std::size_t(m)];
}

// ---- report ------------------------------------------------------------------------------------

ReportSearch SearchTesterReport(std::istream& report, const std::string& typedBoard) {
    // A line longer than this is taken in pieces, and each later piece counts as a line of its own
    // and advances the line number.
    constexpr std::size_t kChunk = 127;  // characters taken at a time, line end included
    const std::string boardText = BoardIdText(typedBoard);
    ReportSearch search;
    int lineNumber = 0;  // within the current record; 0 before the first record
    bool matching = false;
    TesterRecord current;
    auto endRecord = [&] {
        if (matching) {
            search.matched = true;
            search.record = current;
        }
        matching = false;
    };
    std::string line;
    for (;;) {
        line.clear();
        char c;
        while (line.size() < kChunk && report.get(c)) {
            line.push_back(c);
            if (c == '\n') break;
        }
        // Nothing read means the stream is at its end.
        if (line.empty()) break;
        if (line.find("DALK s.n.c.") != std::string::npos) {
            endRecord();
            ++search.records;
            lineNumber = 1;
            current = {};
            continue;
        }
        // Text before the first marker is skipped.
        if (lineNumber == 0) continue;
        ++lineNumber;
        // The whole seventh line, blanks removed, must contain the typed id, blanks removed, as a
        // substring; an empty typed id is found in every line.
        if (lineNumber == 7) matching = BoardIdText(line).find(boardText) != std::string::npos;
        if (matching && lineNumber >= 9 && lineNumber <= 30) ReadRecordLine(lineNumber, line, current);
    }
    // Closes the last record, which no following marker ends; when several records match, the last
    // one is the one kept.
    endRecord();
    return search;
}

// ---- checks -----------------------------------------------------------------------------------

std::optional<UserMessage> CheckTolerances(const TesterRecord& r) {
    const std::pair<Measure, Range> whenSet[] = {{Measure::VCC, kVcc},   {Measure::P5, kP5},
                                                 {Measure::P33, kP33},   {Measure::VREF, kVref},
                                                 {Measure::pVA, kPva}};
    // A value of 0 skips its check, so a supply missing from the report passes here.
    for (const auto& [m, range] : whenSet)
        if (r[m] != 0 && Outside(r[m], range)) return ToleranceMessage(MeasureName(m), r[m], range);
    // Every divider is checked before any resistive or voltage value, because ComputeCalibration
    // divides by each of them.
    if (r.VAAp_Div == 0 || r.VBBp_Div == 0 || r.VAAn_Div == 0 || r.VBBn_Div == 0) return Error(kWrongDataMessage);
    for (Measure m : kResistiveOrder)
        if (Outside(std::fabs(r[m]), kResistive)) return ToleranceMessage(MeasureName(m), std::fabs(r[m]), kResistive);
    const Range voltage = VoltageRange(r);
    for (Measure m : kVoltageOrder)
        if (Outside(std::fabs(r[m]), voltage)) return ToleranceMessage(MeasureName(m), std::fabs(r[m]), voltage);
    // VREF2 has no position in the report: it stays 0 and is not checked.
    return std::nullopt;
}

std::optional<UserMessage> CheckCompleteness(const TesterRecord& r) {
    // VREF must be nonzero because ComputeCalibration divides the analog offsets by it and
    // CheckAnalogInput uses it as the offset's upper bound.
    if (!r.Has(Measure::VREF) || r[Measure::VREF] == 0) return MissingMessage(Measure::VREF);
    for (Measure m : kArithmeticInputs) {
        if (!r.Has(m)) return MissingMessage(m);
        if (Outside(r[m], kPlausibleVolts)) return ImplausibleMessage(m, r[m], kPlausibleVolts);
    }
    if (auto refused = CheckAnalogInput(r, Measure::AIN0_GAIN, Measure::AIN0_OFF)) return refused;
    return CheckAnalogInput(r, Measure::AIN1_GAIN, Measure::AIN1_OFF);
}

// Lines have no line ends; ImportCalibration joins them with CRLF.
std::vector<std::string> ImportResultLines(const TesterRecord& r, const std::string& boardText) {
    std::vector<std::string> lines;
    lines.push_back("--- SPEA IMPORT DATA RESULTS ---");
    lines.push_back("SN: " + BoardIdText(boardText) + " ");
    auto line = [&](const char* label, float value, Range range) {
        lines.push_back(StrPrintf("%-9s= %f Min: %f Max: %f", label, double(value), double(range.min), double(range.max)));
    };
    line("VCC", r[Measure::VCC], kVcc);
    line("P5", r[Measure::P5], kP5);
    line("P33", r[Measure::P33], kP33);
    line("VREF", r[Measure::VREF], kVref);
    line("pVA", r[Measure::pVA], kPva);
    // The dividers print as floats, e.g. 40 as 40.000000.
    lines.push_back(StrPrintf("VAAp_Div = %f VAAn_Div: %f VBBp_Div: %f VBBn_Div: %f", double(r.VAAp_Div),
                           double(r.VAAn_Div), double(r.VBBp_Div), double(r.VBBn_Div)));
    for (Measure m : kResistiveOrder) line(MeasureName(m), std::fabs(r[m]), kResistive);
    for (Measure m : kVoltageOrder) line(MeasureName(m), std::fabs(r[m]), VoltageRange(r));
    // VREF2 is always written as 0 beside its range.
    line("VREF2", 0.0f, kVref2);
    lines.push_back(std::string(32, '-'));
    return lines;
}

// Called only after both checks in ImportCalibration, so every divider and VREF is nonzero here.
// Each sensitivity is the mean of two half-steps; e.g. M18 1.5, M13B 0, M19A -1.5 give (1.5/3 +
// 1.5/3) * 0.5 = 0.5.
std::vector<UserMessage> ComputeCalibration(const TesterRecord& r, BoardFamily family, CalibrationFields& f) {
    using M = Measure;
    const float three = 3;
    const float avis = ((r[M::M18] - r[M::M13B]) / three + (r[M::M13B] - r[M::M19A]) / three) * 0.5f;
    const float avisB = ((r[M::M19B] - r[M::M14A]) / three + (r[M::M14A] - r[M::M20]) / three) * 0.5f;
    // The same shape divided by the phase's dividers, e.g. VAA_p 0.35, M12B 0, VAA_n -0.35 with
    // both dividers 40 give 0.00875.
    const float avvw = ((r[M::VAA_p] - r[M::M12B]) / float(r.VAAp_Div) +
                        (r[M::M12B] - r[M::VAA_n]) / float(r.VAAn_Div)) * 0.5f;
    const float avvwB = ((r[M::VBB_p] - r[M::M13A]) / float(r.VBBp_Div) +
                         (r[M::M13A] - r[M::VBB_n]) / float(r.VBBn_Div)) * 0.5f;
    const float avvwpr = ((r[M::VAA_Rn] - r[M::M11]) / three + (r[M::M11] - r[M::VAA_Rp]) / three) * 0.5f;
    const float avvwprB = ((r[M::VBB_Rn] - r[M::M12A]) / three + (r[M::M12A] - r[M::VBB_Rp]) / three) * 0.5f;
    f.VRFH = F6(r[M::VREF]);
    // ADCRFH is always 1023, and the analog offsets below are counted on that scale.
    f.ADCRFH = "1023";
    f.AVIS = F6(avis);
    f.AVIS_PHB = F6(avisB);
    f.AVVW = F6(avvw);
    f.AVVW_PHB = F6(avvwB);
    f.AVVWPR = F6(avvwpr);
    f.AVVWPR_PHB = F6(avvwprB);

    std::vector<UserMessage> warnings;
    const DefaultTexts defaults = DefaultsOf(family);
    // Sets both fields of one analog input; the thermal and identity fields of f are not touched
    // here.
    auto analog = [&](M gainM, M offsetM, std::string& gainField, std::string& offsetField, int input) {
        const float gain = AnalogGain(r[gainM]);
        if (gain != 0) {
            gainField = F6(gain);
            // Offset in ADC counts, rounded half up: offset 1.5 with VREF 3.0 gives 511.5, so 512.
            const float counts = 1023.0f * r[offsetM] / r[M::VREF];
            offsetField = StrPrintf("%d", int(double(counts) + 0.5));
        } else {
            // Both inputs fall back to the input-0 family defaults, which are the same texts
            // ApplyDefaultValues gives input 1.
            gainField = defaults.AI0GAIN;
            offsetField = defaults.AI00VOFF;
            warnings.push_back({StrPrintf("Analog Input %d not calibrated.Default values have been set!", input),
                                "System Warning", MessageIcon::Warning});
        }
    };
    analog(M::AIN0_GAIN, M::AIN0_OFF, f.AI0GAIN, f.AI00VOFF, 0);
    analog(M::AIN1_GAIN, M::AIN1_OFF, f.AI1GAIN, f.AI10VOFF, 1);
    return warnings;
}

// ---- import -----------------------------------------------------------------------------------

ImportOutcome ImportCalibration(const ImportRequest& request, CalibrationFields& fields) {
    ImportOutcome out;
    out.resultPath = request.resultPath;
    // An unknown drive version stops the import before any file is read or any field changes.
    if (request.driveVersionText == kUnknownDriveVersion) {
        out.messages.push_back(Error(kUnknownBoardMessage));
        return out;
    }
    // A refused id stops the import before the report is read; badBoardId tells the caller the id
    // is at fault.
    if (auto refused = BoardIdRefusal(request.boardText)) {
        out.badBoardId = true;
        out.messages.push_back(Error(*refused));
        return out;
    }
    const BoardFamily family = BoardFamilyOf(request.firmwareText);

    std::string text, error;
    ReadFileLimits limits;
    // A report larger than 64 MiB makes the read fail and stops the import.
    limits.maxBytes = std::size_t(64) << 20;  // the report grows with every board tested
    limits.maxLineChars = limits.maxBytes;
    if (ReadFileBounded(request.reportPath, limits, text, error) != ReadFileStatus::Ok) {
        out.messages.push_back(Error(std::string(kCannotOpenReportMessage) + "\n" + error));
        return out;
    }
    std::istringstream report(text);
    const ReportSearch search = SearchTesterReport(report, request.boardText);
    // A board not in the report still changes the fields: they are reset to the family's defaults
    // and given the typed identity.
    if (!search.matched) {
        out.status = ImportStatus::NotFound;
        out.messages.push_back(Error(kBoardNotFoundMessage));
        ApplyDefaultValues(family, fields);
        SetFamilyAndIdentityFields(family, request.boardText, fields);
        return out;
    }

    std::string file;
    for (const std::string& line : ImportResultLines(search.record, request.boardText)) file += line + "\r\n";
    std::string saveError;
    std::error_code ec;
    // Errors creating the folder are ignored here; SaveFileSafely then reports any write failure.
    std::filesystem::create_directories(std::filesystem::path(request.resultPath).parent_path(), ec);
    // The result file is written before the checks, so a refused record still leaves its results;
    // a failed write is only a warning and the import goes on.
    out.resultWritten = SaveFileSafely(request.resultPath, file, saveError);
    if (!out.resultWritten)
        out.messages.push_back({"Unable to write the import results: " + saveError, "System Warning",
                                MessageIcon::Warning});

    // A refusal from either check returns with the fields unchanged.
    if (auto refused = CheckTolerances(search.record)) {
        out.messages.push_back(*refused);
        return out;
    }
    if (auto refused = CheckCompleteness(search.record)) {
        out.messages.push_back(*refused);
        return out;
    }
    // Computed on a copy so the caller's fields change only after everything has been applied.
    CalibrationFields computed = fields;
    for (UserMessage& w : ComputeCalibration(search.record, family, computed)) out.messages.push_back(std::move(w));
    SetFamilyAndIdentityFields(family, request.boardText, computed);
    fields = computed;
    out.status = ImportStatus::Imported;
    out.messages.push_back({kImportedMessage, "System Information", MessageIcon::Information});
    return out;
}

std::string TesterReportPath() {
    // A non-empty installation setting takes precedence over the default path under the settings
    // folder.
    if (const auto value = InstallationSetting("calibration", "testerReport"); value && !value->empty()) return *value;
    return platform::SettingsFolder() + "/SPEA/" + kTesterReportName;
}

std::string ImportResultPath() { return platform::SettingsFolder() + "/" + kResultFileName; }

// ---- blocks, images and STORE ------------------------------------------------------------------

std::optional<CalibrationBlocks> ReadCalibrationBlocks(uint8_t node) {
    // The same reads as the diagnostics page's, but the store needs every identity value.
    DiagData d;
    // Any read failure, or any of the three identity values missing, gives nothing.
    if (ReadCalibration(node, d) != 0 || !d.serialNumber || !d.productCode || !d.revision) return std::nullopt;
    CalibrationBlocks b;
    // The copies below take the stored sizes; these asserts hold the read blocks at least that
    // long.
    static_assert(drive::kCalibrationBlock.bytes >= drive::kCalibrationBytes);
    static_assert(drive::kAnalogCalibrationBlock.bytes >= drive::kAnalogCalibrationBytes);
    std::memcpy(b.calibration.data(), d.calibration.data(), b.calibration.size());
    std::memcpy(b.analog.data(), d.analogCalibration.data(), b.analog.size());
    b.serial = *d.serialNumber;
    b.product = *d.productCode;
    b.revision = *d.revision;
    return b;
}

CalibrationFields FieldsOfBlocks(const CalibrationBlocks& b) {
    CalibrationFields f;
    const auto floats = f.Floats();
    for (int i = 0; i < drive::kCalibrationFloats; ++i)
        *floats[std::size_t(i)] = F6(GetFloat(&b.calibration[std::size_t(drive::kCalibrationFloatsOffset + 4 * i)]));
    f.MOTTHWL = std::to_string(GetU16(&b.calibration[drive::kCalibrationWarningLimitOffset]));
    f.MOTTHPL = std::to_string(GetU16(&b.calibration[drive::kCalibrationProtectionLimitOffset]));
    const uint16_t sensor = GetU16(&b.calibration[drive::kCalibrationSensorTypeOffset]);
    // A sensor type outside 0 to 2 shows as 0.
    f.SENSTYPE = sensor <= 2 ? sensor : 0;
    f.AI0GAIN = F6(GetFloat(&b.analog[drive::kAnalogGain0Offset]));
    f.AI1GAIN = F6(GetFloat(&b.analog[drive::kAnalogGain1Offset]));
    f.AI00VOFF = std::to_string(GetU16(&b.analog[drive::kAnalogZero0Offset]));
    f.AI10VOFF = std::to_string(GetU16(&b.analog[drive::kAnalogZero1Offset]));
    // Identity values show as eight hex digits, the form FieldHex reads back.
    f.PCODE = StrPrintf("%08X", b.product);
    f.RNUM = StrPrintf("%08X", b.revision);
    f.SNUM = StrPrintf("%08X", b.serial);
    return f;
}

// Starts from the drive's blocks, so bytes no field covers keep the drive's values. Fields are
// checked in a fixed order and the first bad one is the only refusal; on a refusal no images are
// returned.
ImagesOrRefusal BuildCalibrationImages(const CalibrationFields& f, const CalibrationBlocks& base) {
    ImagesOrRefusal out;
    CalibrationImages im;
    im.calibration = base.calibration;
    im.analog = base.analog;
    const auto floats = f.Floats();
    for (int i = 0; i < drive::kCalibrationFloats; ++i) {
        const auto v = FieldFloat(*floats[std::size_t(i)]);
        if (!v) {
            out.refusal = NotFloat(kCalibrationFloatNames[i], *floats[std::size_t(i)]);
            return out;
        }
        PutFloat(&im.calibration[std::size_t(drive::kCalibrationFloatsOffset + 4 * i)], *v);
    }
    const auto s = FieldHex(f.SNUM), r = FieldHex(f.RNUM), p = FieldHex(f.PCODE);
    // A serial of FFFFFFFF is refused along with any identity text that is not hexadecimal.
    if (!s || !r || !p || *s == 0xFFFFFFFFu) {
        out.refusal = Error(kInvalidSerialMessage);
        return out;
    }
    im.serial = *s;
    im.revision = *r;
    im.product = *p;
    const auto g0 = FieldFloat(f.AI0GAIN), g1 = FieldFloat(f.AI1GAIN);
    if (!g0 || !g1) {
        out.refusal = !g0 ? NotFloat("AI0GAIN", f.AI0GAIN) : NotFloat("AI1GAIN", f.AI1GAIN);
        return out;
    }
    const auto z0 = FieldU16(f.AI00VOFF), z1 = FieldU16(f.AI10VOFF);
    if (!z0 || !z1) {
        out.refusal = !z0 ? NotInteger("AI00VOFF", f.AI00VOFF) : NotInteger("AI10VOFF", f.AI10VOFF);
        return out;
    }
    PutFloat(&im.analog[drive::kAnalogGain0Offset], *g0);
    PutFloat(&im.analog[drive::kAnalogGain1Offset], *g1);
    PutU16(&im.analog[drive::kAnalogZero0Offset], *z0);
    PutU16(&im.analog[drive::kAnalogZero1Offset], *z1);
    // These limits are checked after the analog bytes were put in, but a refusal discards the
    // whole image.
    const auto warn = FieldU16(f.MOTTHWL), prot = FieldU16(f.MOTTHPL);
    if (!warn || !prot) {
        out.refusal = !warn ? NotInteger("MOTTHWL", f.MOTTHWL) : NotInteger("MOTTHPL", f.MOTTHPL);
        return out;
    }
    if (f.SENSTYPE < 0 || f.SENSTYPE > 2) {
        out.refusal = Error("SENSTYPE: no thermal sensor type selected");
        return out;
    }
    PutU16(&im.calibration[drive::kCalibrationWarningLimitOffset], *warn);
    PutU16(&im.calibration[drive::kCalibrationProtectionLimitOffset], *prot);
    PutU16(&im.calibration[drive::kCalibrationSensorTypeOffset], uint16_t(f.SENSTYPE));
    PutU32(&im.identity[drive::kIdentityProductOffset], im.product);
    PutU32(&im.identity[drive::kIdentityRevisionOffset], im.revision);
    PutU32(&im.identity[drive::kIdentitySerialOffset], im.serial);
    out.images = im;
    return out;
}

StoreOutcome StoreCalibration(uint8_t node, CalibrationFields& fields, const CalibrationBlocks& base,
                              const WaitMs& waitMs) {
    // An empty wait function falls back to LinkWaitMs, so each pause below is always taken.
    const WaitMs wait = waitMs ? waitMs : WaitMs(LinkWaitMs);
    // Held for the whole store, across every read, write and wait.
    LinkBusyGuard busy;
    StoreOutcome out;
    // Adds a lost-link message first when the link seems dead, then the given text; the outcome
    // keeps the count of writes already done.
    auto failed = [&](const char* text) {
        if (LinkSeemsDead(Link())) out.messages.push_back(Error(LinkLostText(Link(), SerialPort()), "System Message"));
        out.messages.push_back(Error(text));
        return out;
    };
    // A nonzero result means the read failed.
    if (ReadObject(node, drive::kRegFirmwareText, drive::kFirmwareTextRegisters)) {
        out.messages.push_back(Error(kNoFirmwareVersionMessage, "System Message"));
        return failed(kCalibrationNotSetMessage);
    }
    const auto& area = Link().dataArea;
    // The text ends at its first NUL, or after all of the register bytes (two per register) when
    // there is none.
    const std::string firmware(reinterpret_cast<const char*>(area.data()),
                               strnlen(reinterpret_cast<const char*>(area.data()), 2 * drive::kFirmwareTextRegisters));
    // On Zrb9 firmware the caller's fields are overwritten with Zrb9 defaults before building,
    // except SNUM, PCODE and RNUM; zrb9Defaults tells the caller.
    if (BoardFamilyOf(firmware) == BoardFamily::Zrb9) {
        ApplyDefaultValues(BoardFamily::Zrb9, fields);
        out.zrb9Defaults = true;
    }
    const ImagesOrRefusal built = BuildCalibrationImages(fields, base);
    if (!built.images) {
        out.messages.push_back(built.refusal);
        return out;
    }
    const CalibrationImages& im = *built.images;
    // Labels come from the parsed identity and are set before any write, so they are refreshed
    // even when a later write fails.
    out.labelsRefreshed = true;
    out.productLabel = ProductCodeLabel(im.product);
    out.revisionLabel = RevisionLabel(im.revision);

    // Order of writes: identity, calibration, analog; each success is counted in writes.
    if (WriteObject(node, drive::kRegIdentityImage, drive::kBoardIdentityRegisters, im.identity.data()))
        return failed(kCalibrationNotSetMessage);
    ++out.writes;
    if (WriteObject(node, drive::kRegCalibrationBlock, drive::kCalibrationRegisters, im.calibration.data()))
        return failed(kCalibrationNotSetMessage);
    ++out.writes;
    if (WriteObject(node, drive::kRegAnalogCalibration, drive::kAnalogCalibrationRegisters, im.analog.data()))
        return failed(kCalibrationNotSetMessage);
    ++out.writes;
    wait(500);

    // The drive keeps its node number and bit rate with the board identity: write them
    // back to themselves, each with its write-guard byte, so they stay as they are.
    if (ReadObject(node, drive::kRegNodeNumber, 1)) return failed(kCalibrationNotSetMessage);
    // Register value in the low byte, write-guard byte in the high byte, e.g. node 5 goes out as 5
    // | guard << 8.
    const uint16_t nodeNumber = uint16_t(Link().lastValue | drive::kNodeNumberWriteGuard << 8);
    // Both values are read before either is written.
    if (ReadObject(node, drive::kRegBitRateCode, 1)) return failed(kCalibrationNotSetMessage);
    const uint16_t bitRate = uint16_t(Link().lastValue | drive::kBitRateWriteGuard << 8);
    // Each write is followed by a 500 ms pause before the next step.
    if (WriteObject(node, drive::kRegNodeNumber, 1, &nodeNumber)) return failed(kCalibrationNotSetMessage);
    ++out.writes;
    wait(500);
    if (WriteObject(node, drive::kRegBitRateCode, 1, &bitRate)) return failed(kCalibrationNotSetMessage);
    ++out.writes;
    wait(500);
    out.ok = true;
    out.messages.push_back({kStoredMessage, "System Information", MessageIcon::Information});
    return out;
}
