// The table build, the drive form and the rounding rules, against values worked out by
// hand from the rules (an expected k * 0.1 is the tenth the truncation gives).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "cam/CamData.h"
#include "cam/CamTransfer.h"

namespace {

// Builds a default CamData whose first points are the given ones in order, with pointCount equal
// to their number; BuildCamTable is left to each test.
CamData WithPoints(std::initializer_list<CamPoint> points) {
    CamData cam;
    for (const CamPoint& p : points) cam.points[std::size_t(cam.pointCount++)] = p;
    return cam;
}

// Aggregate order is angle, interpolation, position, then a last field set to 0, so callers pass
// the position before the kind.
CamPoint P(int angle, float position, CamInterpolation kind) { return {angle, kind, position, 0}; }

// Expects table[first..] to be exactly the listed values.
void ExpectRun(const CamData& cam, int first, std::initializer_list<double> values) {
    // The comparison is exact, so each expected tenth is written as k * 0.1 to match bit for bit
    // the double the truncation produces.
    int j = first;
    for (double v : values) {
        EXPECT_EQ(cam.table[std::size_t(j)], v) << "CAM degree " << j;
        ++j;
    }
}

// Checks degrees first through 360 inclusive; ASSERT stops at the first mismatch rather than
// reporting up to 361 failures.
void ExpectFrom(const CamData& cam, int first, double value) {
    for (int j = first; j <= 360; ++j) ASSERT_EQ(cam.table[std::size_t(j)], value) << "CAM degree " << j;
}

TEST(CamRounding, TruncateTowardZeroAndHalfAway) {
    EXPECT_EQ(TruncateToTenth(7.19), 71 * 0.1);
    EXPECT_EQ(TruncateToTenth(-7.19), -71 * 0.1);
    EXPECT_EQ(TruncateToTenth(0.09), 0.0);
    EXPECT_EQ(TruncateToTenth(12.5), 125 * 0.1);
    struct Case {
        double x, rounded;
    };
    // Only an exact half moves away from zero: 2.4999 stays 2 while 2.5 and -2.5 go to 3 and -3,
    // and -0.5 goes to -1.
    for (Case c : {Case{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.5, -1}, {0.49, 0}, {-0.49, 0}, {16383.5, 16384}})
        EXPECT_EQ(RoundHalfAway(c.x), c.rounded) << c.x;
}

// A point at degree 0 leaves no segment to interpolate, so its value covers all 361 degrees.
TEST(CamBuild, SinglePointAtZeroFillsTheWholeTable) {
    CamData cam = WithPoints({P(0, 12.5f, CamLinear)});
    ASSERT_EQ(BuildCamTable(cam), CamBuild::Built);
    EXPECT_EQ(cam.table[0], 12.5);
    ExpectFrom(cam, 0, 125 * 0.1);  // the tail fill starts at the last point itself
}

// The segment runs from an implied origin (0, 0) to (4, 8): 2 per degree, so degrees 0..3 are 0,
// 2, 4, 6 and the point's 8 holds from degree 4 on.
TEST(CamBuild, LinearFromTheOriginThenTail) {
    CamData cam = WithPoints({P(4, 8.0f, CamLinear)});
    ASSERT_EQ(BuildCamTable(cam), CamBuild::Built);
    ExpectRun(cam, 0, {0.0, 20 * 0.1, 40 * 0.1, 60 * 0.1});
    ExpectFrom(cam, 4, 80 * 0.1);
}

TEST(CamBuild, EndPositionIsThePointsFloatUntruncatedOnlyAt360) {
    // The float 12.34f is 12.340000152587890625: the segment end keeps it exactly, the
    // tail fill truncates it (and overwrites the end point itself).
    CamData at360 = WithPoints({P(360, 12.34f, CamLinear)});
    ASSERT_EQ(BuildCamTable(at360), CamBuild::Built);
    EXPECT_EQ(at360.table[360], 12.340000152587890625);
    EXPECT_EQ(at360.table[180], 61 * 0.1);  // 180 * (12.34.../360) = 6.170000076...

    CamData tail = WithPoints({P(100, 12.34f, CamLinear)});
    ASSERT_EQ(BuildCamTable(tail), CamBuild::Built);
    // At degree 100 the tail fill starts at the point itself, so degrees 100..360 all hold the
    // truncated 12.3.
    ExpectFrom(tail, 100, 123 * 0.1);
}

// In each case the kind is set on the segment's end point; degrees 0 and 4 are the exact end
// values, while degrees 1..3 are truncated tenths.
TEST(CamBuild, CubicAndSCurveWorkedExamples) {
    struct Case {
        CamInterpolation kind;
        bool falling;
        std::initializer_list<double> run;  // degrees 0..4
    };
    const Case cases[] = {
        {CamCubic, false, {0.0, 40 * 0.1, 70 * 0.1, 80 * 0.1, 8.0}},
        {CamCubic, true, {8.0, 80 * 0.1, 70 * 0.1, 50 * 0.1, 0.0}},
        {CamSCurve, false, {0.0, 0.0, 20 * 0.1, 60 * 0.1, 8.0}},
        {CamSCurve, true, {8.0, 80 * 0.1, 60 * 0.1, 20 * 0.1, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(CamInterpolationName(c.kind)) + (c.falling ? " falling" : " rising"));
        // A falling segment starts from a point at 0 (8.0); a rising one from the origin.
        CamData cam = c.falling ? WithPoints({P(0, 8.0f, CamLinear), P(4, 0.0f, c.kind)})
                                : WithPoints({P(4, 8.0f, c.kind), P(360, 8.0f, CamLinear)});
        ASSERT_EQ(BuildCamTable(cam), CamBuild::Built);
        ExpectRun(cam, 0, c.run);
    }
}

// The second segment goes from 5 to 5, so the cubic adds no movement between its ends.
TEST(CamBuild, FlatCubicSegmentStaysPut) {
    CamData cam = WithPoints({P(10, 5.0f, CamLinear), P(20, 5.0f, CamCubic)});
    ASSERT_EQ(BuildCamTable(cam), CamBuild::Built);
    // 0 -> 5 over 10 degrees: slope 0.5.
    ExpectRun(cam, 0, {0.0, 5 * 0.1, 10 * 0.1, 15 * 0.1, 20 * 0.1, 25 * 0.1, 30 * 0.1, 35 * 0.1, 40 * 0.1, 45 * 0.1});
    // Degree 10 is the point's own value, and degrees 11..19 are the interpolated values after
    // truncation.
    for (int j = 10; j < 20; ++j) EXPECT_EQ(cam.table[std::size_t(j)], j == 10 ? 5.0 : 50 * 0.1) << j;
    ExpectFrom(cam, 20, 50 * 0.1);
}

TEST(CamBuild, PolynomialRunsThroughAllPointsNotTheOrigin) {
    // y = x^2 + 1 through (2, 5), (4, 17), (6, 37): at 0 it is 1, not the origin's 0.
    // Angles two apart keep Neville's divisions exact.
    CamData cam = WithPoints({P(2, 5.0f, CamPolynomial), P(4, 17.0f, CamPolynomial), P(6, 37.0f, CamPolynomial)});
    ASSERT_EQ(BuildCamTable(cam), CamBuild::Built);
    // Degrees 0, 1, 3 and 5 are interpolated and truncated (1, 2, 10, 26), while degrees 2 and 4
    // are the points' own values.
    ExpectRun(cam, 0, {10 * 0.1, 20 * 0.1, 5.0, 100 * 0.1, 17.0, 260 * 0.1});
    // Past the last point the tail keeps its value, 37, up to degree 360.
    ExpectFrom(cam, 6, 370 * 0.1);
}

// As the expectations show, the arrays are read from index 1 to the count, with index 0 unused: a
// count of 3 takes (1,1), (2,8), (3,27).
TEST(CamBuild, PolynomialValueNevilleDetails) {
    const double xs[] = {0, 1, 2, 3};
    const double ys[] = {0, 1, 8, 27};  // x^3 through three points: a parabola
    // Through (1,1), (2,8), (3,27): 6x^2 - 11x + 6 -> at 0: 6, at 4: 58.
    EXPECT_EQ(PolynomialValue(xs, ys, 3, 0), 6.0);
    EXPECT_EQ(PolynomialValue(xs, ys, 3, 4), 58.0);
    // With a count of 1 the single point (1, 1) gives its own value at any angle.
    EXPECT_EQ(PolynomialValue(xs, ys, 1, 100), 1.0);
    const double same[] = {0, 5, 5};
    // Points 1 and 2 share angle 5, which makes a Neville divisor zero; the expected result there
    // is 0.0.
    EXPECT_EQ(PolynomialValue(same, ys, 2, 1), 0.0);  // two equal angles
}

// Each refusal returns its status without touching the table, which the value planted at degree 7
// shows.
TEST(CamBuild, RefusalsLeaveTheTableAlone) {
    CamData none;
    none.table[7] = 1.5;
    EXPECT_EQ(BuildCamTable(none), CamBuild::NoPoints);
    EXPECT_EQ(none.table[7], 1.5);

    CamData many;
    // Angles 0, 7, ... 343 strictly increase; only point 3 is polynomial, so the count is the only
    // reason to refuse.
    for (int k = 0; k < 50; ++k) many.points[std::size_t(k)] = P(k * 7, float(k), k == 3 ? CamPolynomial : CamLinear);
    many.pointCount = 50;
    many.table[7] = 1.5;
    // A polynomial point among 50 points is refused, the same set cut to 49 builds, and 50 points
    // with no polynomial point also build.
    EXPECT_EQ(BuildCamTable(many), CamBuild::PolynomialTooMany);
    EXPECT_EQ(many.table[7], 1.5);
    many.pointCount = 49;
    EXPECT_EQ(BuildCamTable(many), CamBuild::Built);
    many.pointCount = 50;
    many.points[3].interpolation = CamLinear;  // 50 linear points are fine
    EXPECT_EQ(BuildCamTable(many), CamBuild::Built);

    // Equal angles count as out of order, so angles must strictly increase.
    CamData unordered = WithPoints({P(20, 1.0f, CamLinear), P(20, 2.0f, CamLinear)});
    EXPECT_EQ(BuildCamTable(unordered), CamBuild::PointsOutOfOrder);
}

TEST(CamDriveForm, ScaleAndRawValues) {
    std::array<float, kCamTableSize> f{};
    f[10] = 45.0f;
    f[20] = -90.0f;
    f[30] = 30.0f;  // 30/90 * 16384 = 5461.33 -> 5461
    CamSettings s;
    // The scale is the largest magnitude in the table (|-90| = 90), written back to s.tableScale;
    // the register holds it times 128: 90 * 128 = 11520.
    const auto d = CamTableToDrive(f, s);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->scaleRegister, 11520);
    EXPECT_EQ(s.tableScale, 90.0f);
    // 45 / 90 * 16384 = 8192; -90 maps to the full -16384.
    EXPECT_EQ(d->raw[10], 8192);
    EXPECT_EQ(d->raw[20], -16384);
    EXPECT_EQ(d->raw[30], 5461);
    EXPECT_EQ(d->raw[0], 0);

    // Halves away from zero: with a scale of 16384 the raw value is the value itself.
    std::array<float, kCamTableSize> h{};
    h[0] = 16384.0f;
    h[1] = 2.5f;
    h[2] = -2.5f;
    h[3] = 1.5f;
    const auto dh = CamTableToDrive(h, s);
    ASSERT_TRUE(dh);
    // 16384 * 128 = 2097152; 1.5 rounds to 2, away from zero like the other halves.
    EXPECT_EQ(dh->scaleRegister, 2097152);
    EXPECT_EQ(dh->raw[1], 3);
    EXPECT_EQ(dh->raw[2], -3);
    EXPECT_EQ(dh->raw[3], 2);

    // An all-zero table gives a scale of 0 and raw values of 0, with no division by the zero
    // scale.
    std::array<float, kCamTableSize> zero{};
    const auto dz = CamTableToDrive(zero, s);
    ASSERT_TRUE(dz);
    EXPECT_EQ(dz->scaleRegister, 0);
    EXPECT_EQ(s.tableScale, 0.0f);
    for (int16_t r : dz->raw) EXPECT_EQ(r, 0);
}

TEST(CamDriveForm, RefusesWhatTheDriveCannotHold) {
    CamSettings s;
    s.tableScale = 7.0f;
    std::array<float, kCamTableSize> f{};
    f[5] = std::nanf("");
    std::string why;
    // NaN is refused, and the message names the degree it sits at.
    EXPECT_FALSE(CamTableToDrive(f, s, &why));
    EXPECT_NE(why.find("CAM degree 5"), std::string::npos);
    f[5] = 2.0e7f;  // * 128 is beyond 32 bits
    EXPECT_FALSE(CamTableToDrive(f, s, &why));
    // Neither refusal changes s.tableScale, which keeps its earlier 7.
    EXPECT_EQ(s.tableScale, 7.0f);
}

TEST(CamDriveForm, FromDriveRoundsToATenth) {
    CamDriveTable d;
    // Going back, the scale is 11520 / 128 = 90, and each value is raw / 16384 * 90, rounded to a
    // tenth rather than truncated.
    d.scaleRegister = 11520;  // 90 degrees
    d.raw[0] = 8192;
    d.raw[1] = -16384;
    d.raw[2] = 5461;          // 5461/16384*90 = 29.998 -> 300 tenths
    d.raw[3] = 1;             // 0.0055 -> 0
    CamData cam;
    cam.table.fill(3.0);
    CamTableFromDrive(d, cam);
    EXPECT_EQ(cam.settings.tableScale, 90.0f);
    EXPECT_EQ(cam.table[0], 450 * 0.1);
    EXPECT_EQ(cam.table[1], -900 * 0.1);
    EXPECT_EQ(cam.table[2], 300 * 0.1);
    EXPECT_EQ(cam.table[3], 0.0);
    // Degree 360 held 3.0 and has raw 0, so it is overwritten too: every entry comes from the
    // drive.
    EXPECT_EQ(cam.table[360], 0.0);
}

TEST(CamDriveForm, DegreesToCountsAndPositioningArgument) {
    // Counts are degrees * 128: 3600 gives 460800 and -1.5 gives -192; 1e10 would pass 32 bits, so
    // it is refused.
    EXPECT_EQ(CamDegreesToCounts(3600.0f), 460800);
    EXPECT_EQ(CamDegreesToCounts(-1.5f), -192);
    EXPECT_EQ(CamDegreesToCounts(0.01f), 1);  // 1.28 -> 1
    EXPECT_FALSE(CamDegreesToCounts(1.0e10f));
    struct Case {
        const char* text;
        std::optional<int32_t> argument;
    };
    // The text may use a comma as its decimal sign ("12,5" gives 12.5 * 128 = 1600); empty text,
    // non-numbers and results out of range give no argument.
    for (Case c : {Case{"-1.5", -192}, {"0.01", 1}, {"-0.01", -1}, {"12,5", 1600}, {"0.0", 0}, {"abc", std::nullopt},
                   {"", std::nullopt}, {"1e12", std::nullopt}})
        EXPECT_EQ(CamPositioningArgument(c.text), c.argument) << c.text;
}

TEST(CamText, FormatAndParseAsTheGridDoes) {
    // Whole numbers print with no decimals, others with up to 15 significant digits, and negative
    // zero prints as "0".
    EXPECT_EQ(FormatCamValue(45.0), "45");
    EXPECT_EQ(FormatCamValue(71 * 0.1), "7.1");
    EXPECT_EQ(FormatCamValue(12.340000152587890625), "12.3400001525879");
    EXPECT_EQ(FormatCamValue(-0.0), "0");
    // Parsing takes a comma decimal sign, surrounding spaces and a leading plus, but refuses empty
    // text, trailing characters, "nan" and two separators.
    EXPECT_EQ(ParseCamNumber("12,34"), 12.34);
    EXPECT_EQ(ParseCamNumber(" 7.5 "), 7.5);
    EXPECT_EQ(ParseCamNumber("+3"), 3.0);
    EXPECT_FALSE(ParseCamNumber(""));
    EXPECT_FALSE(ParseCamNumber("1.5x"));
    EXPECT_FALSE(ParseCamNumber("nan"));
    EXPECT_FALSE(ParseCamNumber("1,5,5"));
}

TEST(CamData, DefaultsAndReset) {
    CamData cam;
    cam.pointCount = 3;
    cam.settings.CAM_Cfg_Enc_PPR = 7;
    // pointCount and the pulse setting are changed first so that the reset of each one can be
    // seen.
    ResetCamData(cam);
    EXPECT_EQ(cam.settings.CamFlags, 0x0005);
    EXPECT_EQ(cam.settings.CAM_Cfg_Num_Plates, 8);
    EXPECT_EQ(cam.settings.CAM_Cfg_Enc_PPR, 1600);
    EXPECT_EQ(cam.settings.CAM_HOMING_OVERRUN, 3600.0f);
    EXPECT_EQ(cam.settings.CAM_HOMING_VELOCITY, 150);
    EXPECT_EQ(cam.settings.CAM_POS_VELOCITY, 300);
    EXPECT_EQ(cam.settings.CAM_JOG_ACCELERATION, 50);
    EXPECT_EQ(cam.settings.CAM_JOG_VELOCITY, 60);
    EXPECT_EQ(cam.pointCount, 0);
}

}  // namespace
