#pragma once
// The electronic CAM document: the CAM application settings the drive's CAM firmware
// reads, up to 360 points the user enters, and the 361-entry table (the motor position
// in degrees at every whole CAM degree 0..360), with the rules that build the table
// from the points and convert it to and from the drive's 16-bit form.
//
// The arithmetic here is what drives and files in the field were made with: positions
// are 32-bit floats, table values doubles cut to a tenth toward zero, raw drive values
// rounded half away from zero. Change none of it without changing the drives.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

constexpr int kCamTableSize = 361;   // CAM degrees 0..360, both ends included
constexpr int kCamMaxPoints = 360;
constexpr int kCamMaxAngle = 360;
// Neville's tableau holds this many points; a polynomial through more is refused.
constexpr int kCamPolynomialMaxPoints = 49;
// The drive table's full range: a table value equal to the scale is 16384.
constexpr int32_t kCamDriveFullScale = 16384;
// The drive keeps the scale and the homing distances in 1/128 degree.
constexpr float kCamDegreeCounts = 128.0f;

// CamFlags bits (the configuration dialog edits bits 0 to 5; the rest is kept).
namespace cam_flags {
constexpr uint16_t kInternalEncoder = 0x01;
constexpr uint16_t kEncoderNumber = 0x02;
constexpr uint16_t kSingleDrive = 0x04;
constexpr uint16_t kAutoHome = 0x08;
constexpr uint16_t kAutoStart = 0x10;
constexpr uint16_t kZeroSignal = 0x20;
}  // namespace cam_flags

struct CamSettings {
    uint16_t CamFlags = cam_flags::kInternalEncoder | cam_flags::kSingleDrive;
    uint16_t reserved1 = 0;
    uint32_t reserved2 = 0;
    int32_t CAM_Cfg_Num_Plates = 8;
    int32_t CAM_Cfg_Enc_PPR = 1600;
    float tableScale = 0.0f;  // largest absolute table value at the last transfer, degrees
    float CAM_HOMING_OFFSET = 0.0f;
    float CAM_HOMING_OVERRUN = 3600.0f;
    float CAM_HOMING_POSITION = 0.0f;
    int32_t CAM_HOMING_ACCELERATION = 500;  // ms
    int32_t CAM_HOMING_DECELERATION = 500;  // ms
    int32_t CAM_HOMING_VELOCITY = 150;      // RPM
    int32_t CAM_POS_ACCELERATION = 500;
    int32_t CAM_POS_DECELERATION = 500;
    int32_t CAM_POS_VELOCITY = 300;
    int32_t CAM_JOG_ACCELERATION = 50;
    int32_t CAM_JOG_DECELERATION = 50;
    int32_t CAM_JOG_VELOCITY = 60;

    bool operator==(const CamSettings&) const = default;
};

// The type of the segment that ends at a point.
enum CamInterpolation : int32_t {
    CamLinear = 0,
    CamPolynomial = 1,
    CamCubic = 2,
    CamSCurve = 3,
};
constexpr int kCamInterpolationCount = 4;
const char* CamInterpolationName(int32_t kind);       // "Linear" ...; "" for an unknown kind
const char* CamInterpolationShortName(int32_t kind);  // "Lin", "Poly", "Cub", "S Cur"

struct CamPoint {
    int32_t angle = 0;          // CAM degree, 0..360
    int32_t interpolation = 0;  // CamInterpolation
    float position = 0.0f;      // motor degrees
    uint32_t reserved = 0;

    bool operator==(const CamPoint&) const = default;
};

struct CamData {
    CamSettings settings;
    std::array<uint8_t, 128> reserved{};
    int32_t pointCount = 0;
    // Slots at or after pointCount are not points; they keep what they hold (files
    // carry them through unchanged).
    std::array<CamPoint, kCamMaxPoints> points{};
    std::array<double, kCamTableSize> table{};

    bool operator==(const CamData&) const = default;
};

// The drive's form of the table: entry i is table value i / scale * 16384; the scale
// travels in 1/128 degree.
struct CamDriveTable {
    std::array<int16_t, kCamTableSize> raw{};
    int32_t scaleRegister = 0;

    bool operator==(const CamDriveTable&) const = default;
};

void ResetCamData(CamData& cam);

// x * 10, integer part toward zero, * 0.1 (7.19 -> 7.1, -7.19 -> -7.1).
double TruncateToTenth(double x);
// Integer part of x + 0.5 (x >= 0) or of x - 0.5 (x < 0), as a double.
double RoundHalfAway(double x);

// Neville's algorithm: the value at x of the polynomial through the n points
// (xs[k], ys[k]), k = 1..n (index 0 unused). Two equal xs give 0.
double PolynomialValue(const double* xs, const double* ys, int n, double x);

enum class CamBuild {
    Built,
    NoPoints,           // the table needs at least one point
    PointsOutOfOrder,   // angles not strictly ascending within 0..360, or an unknown kind
    PolynomialTooMany,  // a polynomial segment through more than kCamPolynomialMaxPoints
};
// Rebuilds the table from the points. Anything but Built leaves the table unchanged.
CamBuild BuildCamTable(CamData& cam);
constexpr const char* kCamNeedsPointMessage = "At least one point is required to create a new CAM table.";
constexpr const char* kCamPointsOutOfOrderMessage =
    "The CAM points are not in ascending angle order within 0 to 360 degrees: the table was not rebuilt.";
// Names the limit and what to do instead.
std::string CamPolynomialLimitMessage();

// The table in the drive's form from the 361 values shown in the editor (taken as
// 32-bit floats); also stores the scale into settings.tableScale. Nothing when a value
// is not finite or the scale does not fit the drive's register (`error` says why;
// settings unchanged).
std::optional<CamDriveTable> CamTableToDrive(const std::array<float, kCamTableSize>& values,
                                             CamSettings& settings, std::string* error = nullptr);
// Stores the scale into settings and rewrites the table from the drive's form.
void CamTableFromDrive(const CamDriveTable& drive, CamData& cam);

// 1/128-degree count of a distance as the drive takes it (product as a 32-bit float,
// rounded half away). Nothing when it does not fit 32 bits.
std::optional<int32_t> CamDegreesToCounts(float degrees);

// The text of a table value in the grid and in CAM text files: general format, up to
// 15 significant digits, no trailing zeros (45 for 45.0), '.' as decimal point whatever the
// locale.
std::string FormatCamValue(double value);
// One decimal as the pattern "0.0" shows it (halves away from zero): 12.25 -> "12.3".
std::string FormatOneDecimal(double value);
// One decimal as the C format "%0.1f" writes it (the nearest, from the exact binary
// value), whatever the locale: the point list's item texts.
std::string FormatPointPosition(double value);
// A decimal number as the editor reads a typed text: the first ',' becomes '.', blanks
// around it are ignored, the whole rest must be a finite number.
std::optional<double> ParseCamNumber(const std::string& text);
// The text with its first ',' replaced by '.'.
std::string CommaToPointText(std::string text);
