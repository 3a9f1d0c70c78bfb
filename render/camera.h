// The one view every picture is drawn from, so that the pictures of a folder
// compare: parallel projection (a model's picture shows its shape, not its
// distance), the viewer on the +Z side turned 30 degrees around Y towards +X
// and looking 20 degrees down, +Y up. The front, the top and the +X side of
// a box all show. The light comes from over the viewer's left shoulder.
#pragma once

#include <cstdint>

namespace ulv {

// View space: x to the right of the picture, y up, z towards the viewer. The
// axes in model space, as float literals rather than sines computed at run
// time, which may round differently from one C library to the next.
inline constexpr float VIEW_RIGHT[3] = {0.8660254037844387f, 0.0f, -0.5f};
inline constexpr float VIEW_UP[3] = {-0.17101007166283433f, 0.9396926207859084f,
                                     -0.29619813272602386f};
inline constexpr float VIEW_TOWARD[3] = {0.46984631039295416f, 0.3420201433256687f,
                                         0.8137976813493738f};

// A moved position (x, y, z) in view space, each a dot product in float in
// the order x, y, z.
inline void toView(const float* p, float* out) {
    out[0] = p[0] * VIEW_RIGHT[0] + p[1] * VIEW_RIGHT[1] + p[2] * VIEW_RIGHT[2];
    out[1] = p[0] * VIEW_UP[0] + p[1] * VIEW_UP[1] + p[2] * VIEW_UP[2];
    out[2] = p[0] * VIEW_TOWARD[0] + p[1] * VIEW_TOWARD[1] + p[2] * VIEW_TOWARD[2];
}

// Towards the light in view space: up, left and behind the viewer, (-0.3,
// 0.5, 0.8) scaled to unit length.
inline constexpr float LIGHT[3] = {-0.3030457633656632f, 0.5050762722761053f, 0.8081220356417687f};
inline constexpr float AMBIENT = 0.4f;
inline constexpr float DIFFUSE = 0.6f;

// How much light a point gets, 0 to 1, from its unit normal in view space:
// an ambient term, so that nothing is black, plus one directional light.
// Both faces are lit: a normal that points away from the viewer is turned
// towards it first. A normal that is not a number gets the ambient term.
inline float shadeOf(const float* n) {
    const float towardViewer = n[2] < 0 ? -1.0f : 1.0f;
    const float lit = towardViewer * (n[0] * LIGHT[0] + n[1] * LIGHT[1] + n[2] * LIGHT[2]);
    // NaN compares false: the ambient term alone.
    return lit > 0 ? AMBIENT + DIFFUSE * (lit < 1 ? lit : 1.0f) : AMBIENT;
}

// How view space lands on a square picture of `side` pixels: the middle of
// the model's view-space bounds at the picture's centre, and the larger of
// their width and height over 90 % of the side.
struct Framing {
    float centreX = 0, centreY = 0;
    float scale = 1; // pixels per unit of model space
    float half = 0;  // half the side
};

// lo and hi: the bounds of the view-space x and y of every position drawn.
Framing frameBounds(const float (&lo)[2], const float (&hi)[2], std::uint32_t side);

// Where a view-space point lands, in pixels from the picture's top-left
// corner, y down.
inline void onPicture(const Framing& f, float viewX, float viewY, float& x, float& y) {
    x = (viewX - f.centreX) * f.scale + f.half;
    y = f.half - (viewY - f.centreY) * f.scale;
}

} // namespace ulv
