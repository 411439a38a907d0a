/*
 * Builds the 361-entry CAM table from the user's points, converts it to and from the drive's
 * scaled 16-bit form, and holds the number formatting and parsing that the editor and files share.
 * BuildCamTable validates the points and then walks them in order. Each point closes a segment
 * that starts at the previous point, or at degree 0 with value 0 for the first point. A segment is
 * filled linearly, by a polynomial through all points, or by the shared ProfileSegment walk with a
 * parabolic or S-curve step, and the table stays flat after the last point. CamTableToDrive scales
 * every value by the largest magnitude to ±16384, and CamTableFromDrive reverses that.
 * TruncateToTenth and RoundHalfAway fix the rounding each of these steps uses.
 */
#include "cam/CamData.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Indexed directly by the CamInterpolation value once KnownKind has passed, so both arrays must
// keep kCamInterpolationCount entries in enum order.
constexpr const char* kNames[kCamInterpolationCount] = {"Linear", "Polynomial", "Cubic", "S Curve"};
constexpr const char* kShortNames[kCamInterpolationCount] = {"Lin", "Poly", "Cub", "S Cur"};

bool KnownKind(int32_t kind) { return kind >= 0 && kind < kCamInterpolationCount; }

// One segment from (a0, S) to (a1, E), written into table[a0..a1-1] (the linear and
// polynomial ones also into table[a1], which the caller then sets to E).
struct Segment {
    // For every segment BuildCamTable passes, a0 < a1, so the divisions by N below never see zero.
    int a0;
    int a1;
    double S;
    double E;
};

void LinearSegment(const Segment& s, double* table) {
    const int N = s.a1 - s.a0;
    const double m = (s.E - s.S) / N;
    // Writes a0..a1 inclusive. With a0=10, a1=20, S=0 and E=5, m is 0.5, table[13] becomes 1.5 and
    // table[20] becomes 5.0 before the caller rewrites it.
    for (int j = s.a0; j <= s.a1; ++j) table[j] = TruncateToTenth(s.S + (j - s.a0) * m);
}

// The parabolic ("cubic") and the S curve profiles share their walk: from S, one step
// per degree given by `next(y, k)`, clamped at the end value; k counts the degrees from
// the start of a rising segment and down from N on a falling one.
template <typename Next>
void ProfileSegment(const Segment& s, double* table, Next next) {
    const bool falling = s.E < s.S;
    // On a falling segment k counts down from N, so the same next() formula runs the speed curve
    // mirrored.
    int k = falling ? s.a1 - s.a0 : 0;
    double y = s.S;
    for (int j = s.a0; j < s.a1; ++j) {
        // The entry takes y before the step, so table[a0] is S cut to a tenth and the last entry
        // written is a1-1; the caller sets a1.
        table[j] = TruncateToTenth(y);
        y = next(y, k);
        if (falling) {
            --k;
            if (y < s.E) y = s.E;
        } else {
            if (y > s.E) y = s.E;
            ++k;
        }
    }
}

// Despite its name a parabolic profile: top speed V at the start of a rising segment.
void CubicSegment(const Segment& s, double* table) {
    const int N = s.a1 - s.a0;
    const double delta = s.E - s.S;
    // A = 2δ/N² and V = 2|δ|/N, so the step V − A·k reaches zero at k = N. Rising with N=4 and
    // δ=8: A=1, V=4, steps 4,3,2 give entries 0,4,7,8, where 9 is clamped to 8. Falling starts at
    // k = N, so the first step is zero and the curve is steepest near E.
    const double A = 2 * delta / (double(N) * N);
    double V = std::sqrt(2 * delta * A);
    // V comes out non-negative because δ and A share a sign; only here does it take the direction.
    if (s.E < s.S) V = -V;
    ProfileSegment(s, table, [A, V](double y, int k) { return y + V - A * k; });
}

// Speed rising linearly over the first half, falling over the second.
void SCurveSegment(const Segment& s, double* table) {
    const int N = s.a1 - s.a0;
    const double delta = s.E - s.S;
    // A = 4δ/N², V = 4|δ|/N and H = N/2. Rising with N=4 and δ=8: A=2 and V=8, entries 0,0,2,6,
    // then 8 from the caller.
    const double A = delta / (0.25 * (double(N) * N));
    double V = 2 * std::sqrt(delta * A);
    const double H = 0.5 * N;
    if (s.E < s.S) V = -V;
    // Below H the step grows by A·k; from H on, V − A·k shrinks it. For odd N the middle k =
    // (N−1)/2 still counts as the first half.
    ProfileSegment(s, table, [A, V, H](double y, int k) { return k < H ? y + A * k : y + V - A * k; });
}

bool PointsInOrder(const CamData& cam) {
    int previous = -1;
    for (int k = 0; k < cam.pointCount; ++k) {
        const CamPoint& p = cam.points[std::size_t(k)];
        // previous starts at -1, so a first point at angle 0 passes while a negative angle fails;
        // equal or falling angles fail too.
        if (p.angle <= previous || p.angle > kCamMaxAngle || !KnownKind(p.interpolation)) return false;
        if (!std::isfinite(p.position)) return false;
        previous = p.angle;
    }
    return true;
}

}  // namespace

const char* CamInterpolationName(int32_t kind) { return KnownKind(kind) ? kNames[kind] : ""; }
const char* CamInterpolationShortName(int32_t kind) { return KnownKind(kind) ? kShortNames[kind] : ""; }

// Value-initialises, so settings, points and table all return to the defaults declared in the
// struct.
void ResetCamData(CamData& cam) { cam = CamData{}; }

double TruncateToTenth(double x) { return std::trunc(x * 10) * 0.1; }

// 2.5 -> 3, -2.5 -> -3, 2.49 -> 2.
double RoundHalfAway(double x) { return x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5); }

// Arrays are 1-based with n ≥ 1, since xs[1] is always read. c and d hold the tableau's upward and
// downward differences column by column, and ns starts at the sample nearest x.
double PolynomialValue(const double* xs, const double* ys, int n, double x) {
    std::vector<double> c(std::size_t(n) + 2), d(std::size_t(n) + 2);
    int ns = 1;
    double dif = std::fabs(x - xs[1]);
    for (int i = 1; i <= n; ++i) {
        const double dift = std::fabs(x - xs[i]);
        if (dift < dif) {
            ns = i;
            dif = dift;
        }
        c[std::size_t(i)] = ys[i];
        d[std::size_t(i)] = ys[i];
    }
    // y starts from the nearest sample; the post-decrement turns ns into the index of its d
    // correction in the next column.
    double y = ys[ns--];
    // For n == 1 this loop does not run and the result is ys[1].
    for (int m = 1; m < n; ++m) {
        for (int i = 1; i <= n - m; ++i) {
            const double ho = xs[i] - x;
            const double hp = xs[i + m] - x;
            const double w = c[std::size_t(i) + 1] - d[std::size_t(i)];
            double den = ho - hp;
            if (den == 0) return 0;
            den = w / den;
            d[std::size_t(i)] = hp * den;
            c[std::size_t(i)] = ho * den;
        }
        // Chooses the correction that keeps the path through the tableau centred: c while 2·ns is
        // below the remaining column length, otherwise d with ns stepping back.
        if (2 * ns < n - m) {
            y += c[std::size_t(ns) + 1];
        } else {
            y += d[std::size_t(ns)];
            --ns;
        }
    }
    return y;
}

std::string CamPolynomialLimitMessage() {
    return "Polynomial interpolation works through at most " + std::to_string(kCamPolynomialMaxPoints) +
           " CAM points. Use fewer points or another interpolation: the table was not rebuilt.";
}

CamBuild BuildCamTable(CamData& cam) {
    const int n = cam.pointCount;
    if (n < 1) return CamBuild::NoPoints;
    // More than 360 points is also reported as PointsOutOfOrder.
    if (n > kCamMaxPoints || !PointsInOrder(cam)) return CamBuild::PointsOutOfOrder;
    bool polynomial = false;
    for (int k = 0; k < n; ++k) polynomial |= cam.points[std::size_t(k)].interpolation == CamPolynomial;
    // The limit counts every point, because a polynomial segment is evaluated through all n
    // points, not only its own two ends.
    if (polynomial && n > kCamPolynomialMaxPoints) return CamBuild::PolynomialTooMany;

    double* table = cam.table.data();
    cam.table.fill(0.0);
    // Index 0 stays unused to match PolynomialValue's 1-based arrays.
    std::vector<double> xs(std::size_t(n) + 1), ys(std::size_t(n) + 1);
    for (int k = 1; k <= n; ++k) {
        xs[std::size_t(k)] = cam.points[std::size_t(k - 1)].angle;
        ys[std::size_t(k)] = cam.points[std::size_t(k - 1)].position;
    }
    for (int k = 1; k <= n; ++k) {
        const CamPoint& p = cam.points[std::size_t(k - 1)];
        // Without a previous point the segment runs from (0, 0.0).
        Segment s{0, p.angle, 0.0, double(p.position)};
        if (k > 1) {
            s.a0 = cam.points[std::size_t(k - 2)].angle;
            s.S = cam.points[std::size_t(k - 2)].position;
        }
        // A first point at angle 0 has no segment; only table[0] gets its position.
        if (!(k == 1 && s.a1 == 0)) {
            switch (p.interpolation) {
            case CamLinear: LinearSegment(s, table); break;
            case CamPolynomial:
                // Fills whole degrees a0..a1 with the polynomial through all n points, each value
                // cut to a tenth.
                for (int j = s.a0; j <= s.a1; ++j) table[j] = TruncateToTenth(PolynomialValue(xs.data(), ys.data(), n, j));
                break;
            case CamCubic: CubicSegment(s, table); break;
            case CamSCurve: SCurveSegment(s, table); break;
            }
        }
        // The exact float position goes in here. The next segment or the tail fill rewrites this
        // entry with a value cut to a tenth, so it survives only for a last point at 360.
        table[s.a1] = s.E;
    }
    const CamPoint& last = cam.points[std::size_t(n - 1)];
    // Past the last point the table stays flat at that point's position, cut to a tenth, up to
    // degree 360.
    if (last.angle != kCamMaxAngle)
        for (int j = last.angle; j <= kCamMaxAngle; ++j) table[j] = TruncateToTenth(last.position);
    return CamBuild::Built;
}

std::optional<int32_t> CamDegreesToCounts(float degrees) {
    // The product is taken in float as the drive takes it. 1.5 gives 192, and -0.00390625 gives
    // -0.5, which rounds to -1.
    const float product = degrees * kCamDegreeCounts;
    if (!std::isfinite(product)) return std::nullopt;
    const double r = RoundHalfAway(product);
    if (r < double(std::numeric_limits<int32_t>::min()) || r > double(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return int32_t(r);
}

std::optional<CamDriveTable> CamTableToDrive(const std::array<float, kCamTableSize>& f, CamSettings& settings,
                                             std::string* error) {
    // scale becomes the largest absolute value. Every entry is checked before anything is written,
    // so a refusal leaves settings untouched.
    float scale = std::fabs(f[0]);
    for (int i = 0; i < kCamTableSize; ++i) {
        if (!std::isfinite(f[std::size_t(i)])) {
            if (error) *error = "CAM degree " + std::to_string(i) + " does not hold a number.";
            return std::nullopt;
        }
        if (std::fabs(f[std::size_t(i)]) > scale) scale = std::fabs(f[std::size_t(i)]);
    }
    CamDriveTable drive;
    const auto scaleRegister = CamDegreesToCounts(scale);
    if (!scaleRegister) {
        if (error) *error = "The CAM table's largest value is too large for the drive.";
        return std::nullopt;
    }
    drive.scaleRegister = *scaleRegister;
    for (int i = 0; i < kCamTableSize; ++i) {
        // q stays in [-1,1], so raw stays within ±16384 and fits int16. Scale 90 with value 45
        // gives q 0.5 and raw 8192; an all-zero table gives scale 0 and all-zero raw values.
        const float q = scale == 0.0f ? 0.0f : f[std::size_t(i)] / scale;
        drive.raw[std::size_t(i)] = int16_t(RoundHalfAway(q * float(kCamDriveFullScale)));
    }
    settings.tableScale = scale;
    return drive;
}

void CamTableFromDrive(const CamDriveTable& drive, CamData& cam) {
    // 0.0078125 is 1/128, so register 11520 gives a scale of 90 and raw 8192 gives 45.0. Values
    // round to a tenth half away; points are not touched.
    const float scale = float(drive.scaleRegister * 0.0078125);
    cam.settings.tableScale = scale;
    for (int i = 0; i < kCamTableSize; ++i)
        cam.table[std::size_t(i)] =
            RoundHalfAway(drive.raw[std::size_t(i)] * (1.0 / kCamDriveFullScale) * scale * 10) * 0.1;
}

std::string FormatCamValue(double value) {
    char buf[64];
    // 15 significant digits in general form: 0.1 -> "0.1" and 45.0 -> "45". 64 bytes hold any
    // double in this form.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string text(buf, r.ptr);
    if (text == "-0") text = "0";
    return text;
}

std::string CommaToPointText(std::string text) {
    const auto comma = text.find(',');
    // Only the first comma changes, so "1,000,5" becomes "1.000,5", which ParseCamNumber then
    // refuses.
    if (comma != std::string::npos) text[comma] = '.';
    return text;
}

std::optional<double> ParseCamNumber(const std::string& typed) {
    const std::string text = CommaToPointText(typed);
    std::size_t b = text.find_first_not_of(" \t");
    std::size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    // from_chars accepts '-' but not '+', so one leading '+' is skipped. "+" alone leaves b past e
    // and is refused.
    if (text[b] == '+') ++b;
    if (b > e) return std::nullopt;
    double value = 0;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    // The whole trimmed text must be consumed. "2,5 " gives 2.5 and "2.5x" is refused. "1e400"
    // fails with an error code, and "inf" or "nan" fail as not finite.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string FormatPointPosition(double value) {
    // Fixed notation of the largest double needs 309 integer digits, plus sign, point and one
    // decimal.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (r.ec != std::errc()) return "0.0";
    return std::string(buf, r.ptr);
}

std::string FormatOneDecimal(double value) {
    // Rounds half away before formatting: 12.25 -> 122.5 -> 123 -> "12.3". -0.04 becomes -0.0, and
    // the check below prints it as "0.0".
    std::string text = FormatPointPosition(RoundHalfAway(value * 10) / 10);
    if (text == "-0.0") text = "0.0";
    return text;
}
