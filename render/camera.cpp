#include "render/camera.h"

namespace ulv {

Framing frameBounds(const float (&lo)[2], const float (&hi)[2], std::uint32_t side) {
    Framing f;
    f.half = static_cast<float>(side) / 2;
    if (!(lo[0] <= hi[0] && lo[1] <= hi[1]))
        return f; // nothing to frame
    // In double: the difference of two large floats may not fit a float.
    const double width = double{hi[0]} - double{lo[0]};
    const double height = double{hi[1]} - double{lo[1]};
    const double extent = width > height ? width : height;
    f.centreX = static_cast<float>((double{lo[0]} + double{hi[0]}) / 2);
    f.centreY = static_cast<float>((double{lo[1]} + double{hi[1]}) / 2);
    // A single point or a model seen edge-on along both axes: any scale
    // draws it the same.
    if (extent > 0) {
        // Capped so that it stays a float: a model a few ulps wide stays a dot.
        const double scale = 0.9 * side / extent;
        f.scale = static_cast<float>(scale < 1e30 ? scale : 1e30);
    }
    return f;
}

} // namespace ulv
