#include "gltfread/texture_transform.h"

#include <algorithm>
#include <cmath>

namespace ulv {
namespace {

// 1/n! for n up to 18, each n! exact in a double and divided once.
constexpr std::array<double, 19> inverseFactorials = [] {
    std::array<double, 19> out{};
    double f = 1;
    for (std::size_t n = 0; n < out.size(); ++n) {
        f *= n > 1 ? static_cast<double>(n) : 1.0;
        out[n] = 1 / f;
    }
    return out;
}();

// sin and cos of |x| <= pi/4 by their series, which past x^18 add nothing
// to a double: 1/1! - x^2 (1/3! - x^2 (1/5! - ...)) times x, and the like.
void sinCosNear(double x, double& s, double& c) {
    const double x2 = x * x;
    double sum = inverseFactorials[17];
    for (int n = 15; n >= 1; n -= 2)
        sum = inverseFactorials[static_cast<std::size_t>(n)] - x2 * sum;
    s = x * sum;
    sum = inverseFactorials[18];
    for (int n = 16; n >= 0; n -= 2)
        sum = inverseFactorials[static_cast<std::size_t>(n)] - x2 * sum;
    c = sum;
}

// sin and cos in quarter turns and what is left, pi/2 taken off in three
// parts so that the rest keeps its precision. An angle within float rounding
// of a multiple of pi/2 is that many quarter turns exactly: Blender keeps
// angles as floats, and its 90 degrees should swap u and v to the bit.
int quarterTurns(double angle, double& s, double& c) {
    constexpr double twoPi = 0x1.921fb54442d18p+2;
    constexpr double halfPi[3] = {0x1.921fb544p+0, 0x1.0b4611a6p-34, 0x1.3198a2e037073p-69};
    constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
    // Past 2^20 the parts of pi/2 times the turns are no longer exact; such
    // angles are brought near first, fmod being exact everywhere.
    if (!(std::abs(angle) < 0x1p20))
        angle = std::fmod(angle, twoPi);
    const double k = std::round(angle * twoOverPi);
    const double rest = ((angle - k * halfPi[0]) - k * halfPi[1]) - k * halfPi[2];
    const int quarters = static_cast<int>(std::fmod(k, 4.0) + (k < 0 ? 4 : 0)) % 4;
    if (std::abs(rest) <= 0x1p-23 * std::max(1.0, std::abs(angle)))
        return quarters;
    double sr = 0, cr = 1;
    sinCosNear(rest, sr, cr);
    const double sines[4] = {sr, cr, -sr, -cr}, cosines[4] = {cr, -sr, -cr, sr};
    s = sines[quarters];
    c = cosines[quarters];
    return -1;
}

} // namespace

UvTransform::UvTransform(std::array<double, 2> offset, double rotation, std::array<double, 2> scale)
    : offset_(offset), scale_(scale) {
    quarters_ = quarterTurns(rotation, sin_, cos_);
}

bool UvTransform::identity() const {
    return offset_[0] == 0 && offset_[1] == 0 && scale_[0] == 1 && scale_[1] == 1 && quarters_ == 0;
}

void UvTransform::apply(float* uv, std::size_t vertices) const {
    for (std::size_t i = 0; i < vertices; ++i, uv += 2) {
        const double u = double{uv[0]} * scale_[0], v = double{uv[1]} * scale_[1];
        double a = u, b = v;
        // Quarter turns exactly: a zero sine times an infinite coordinate
        // would make the other one NaN.
        switch (quarters_) {
        case 1:
            a = v, b = -u;
            break;
        case 2:
            a = -u, b = -v;
            break;
        case 3:
            a = -v, b = u;
            break;
        case -1:
            a = u * cos_ + v * sin_;
            b = v * cos_ - u * sin_;
            break;
        default:
            break;
        }
        // Adding a zero offset would make -0 +0.
        uv[0] = static_cast<float>(offset_[0] == 0 ? a : a + offset_[0]);
        uv[1] = static_cast<float>(offset_[1] == 0 ? b : b + offset_[1]);
    }
}

} // namespace ulv
