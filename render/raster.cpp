#include "render/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <utility>

namespace ulv {
namespace {

// Positions in fixed point, 8 bits below the sample: the edge tests are then
// exact integer arithmetic, so that two triangles sharing an edge never both
// take, or both leave, a sample on it.
constexpr int SUB_BITS = 8;
constexpr std::int32_t SUB = 1 << SUB_BITS;
constexpr std::uint32_t GREY = 180;
// From how many samples across a row's span is worked out rather than searched.
constexpr std::int64_t WIDE = 16;

// Floats ordered as unsigned integers, so that the depth test and the
// merge compare integers; no finite float maps to 0, the empty sample.
std::uint32_t depthKey(float z) {
    const auto bits = std::bit_cast<std::uint32_t>(z);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

struct Corner {
    std::int32_t x, y;
    float z, shade, u, v;
};

// The texel a coordinate (times the texture's size) falls on, the texture
// repeated as glTF's default sampler does. Values past a billion have no
// fraction left to wrap; they, infinities and NaN take texel 0.
std::uint32_t texelOf(float t, std::uint32_t size) {
    if (!(t > -1e9f && t < 1e9f))
        return 0;
    auto i = static_cast<std::int32_t>(t);
    i -= static_cast<float>(i) > t; // towards minus infinity
    std::int32_t wrapped = i % static_cast<std::int32_t>(size);
    wrapped += wrapped < 0 ? static_cast<std::int32_t>(size) : 0;
    return static_cast<std::uint32_t>(wrapped);
}

// The edge function of a -> b at sample (x, y): positive on the inside of
// a triangle wound as the area below takes it, and its steps per sample.
struct Edge {
    std::int64_t row, stepX, stepY, bias;

    Edge(const Corner& a, const Corner& b, std::int64_t x, std::int64_t y) {
        const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
        row = dx * (y - a.y) - dy * (x - a.x);
        stepX = -dy * SUB;
        stepY = dx * SUB;
        // The top-left rule: a sample on an edge belongs to the triangle for
        // which the edge is a top edge (y down) or a left one.
        bias = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : -1;
    }

    // Narrows [first, last], samples from the start of the current row, to
    // those inside this edge: row + stepX * k + bias >= 0. Exact, so the
    // span is what testing each sample would find.
    void narrow(std::int64_t& first, std::int64_t& last) const {
        const std::int64_t a = row + bias;
        if (stepX > 0)
            first = std::max(first, a >= 0 ? -(a / stepX) : (-a + stepX - 1) / stepX);
        else if (stepX < 0)
            last = std::min(last, a >= 0 ? a / -stepX : -((-a - stepX - 1) / -stepX));
        else if (a < 0)
            last = first - 1;
    }
};

std::uint32_t lit(std::uint32_t channel, std::uint32_t shade) {
    return (channel * shade + 128) >> 8;
}

// Fills the samples of [x0, x1] x [y0, y1] inside the triangle.
void fill(Samples& samples, Corner c0, Corner c1, Corner c2, const Pixels* texture, std::int32_t x0,
          std::int32_t x1, std::int32_t y0, std::int32_t y1) {
    std::int64_t area =
        std::int64_t{c1.x - c0.x} * (c2.y - c0.y) - std::int64_t{c1.y - c0.y} * (c2.x - c0.x);
    if (area == 0)
        return;
    if (area < 0) {
        // Seen from its other side: both faces are drawn.
        std::swap(c1, c2);
        area = -area;
    }
    const std::int64_t px = std::int64_t{x0} * SUB + SUB / 2;
    const std::int64_t py = std::int64_t{y0} * SUB + SUB / 2;
    Edge e0(c1, c2, px, py), e1(c2, c0, px, py), e2(c0, c1, px, py);
    const float inverse = 1.0f / static_cast<float>(area);
    const float dz1 = c1.z - c0.z, dz2 = c2.z - c0.z;
    const float ds1 = c1.shade - c0.shade, ds2 = c2.shade - c0.shade;
    const float du1 = c1.u - c0.u, du2 = c2.u - c0.u;
    const float dv1 = c1.v - c0.v, dv2 = c2.v - c0.v;
    const std::size_t width = samples.width;
    for (std::int32_t y = y0; y <= y1; ++y) {
        // Long thin triangles cross wide boxes: only the span inside is
        // visited. In a narrow box, testing each sample costs less than the
        // divisions.
        std::int64_t first = 0, last = x1 - x0;
        if (last >= WIDE) {
            e0.narrow(first, last);
            e1.narrow(first, last);
            e2.narrow(first, last);
        }
        Sample* row =
            samples.at.get() +
            static_cast<std::size_t>(y - static_cast<std::int32_t>(samples.originY)) * width +
            static_cast<std::size_t>(x0 - static_cast<std::int32_t>(samples.originX));
        for (std::int64_t k = first; k <= last; ++k) {
            const std::int64_t w0 = e0.row + e0.stepX * k;
            const std::int64_t w1 = e1.row + e1.stepX * k, w2 = e2.row + e2.stepX * k;
            if (((w0 + e0.bias) | (w1 + e1.bias) | (w2 + e2.bias)) < 0)
                continue;
            // w1 and w2 are the weights of corners 1 and 2 times the area.
            const float l1 = static_cast<float>(w1) * inverse;
            const float l2 = static_cast<float>(w2) * inverse;
            const std::uint32_t depth = depthKey(c0.z + l1 * dz1 + l2 * dz2);
            Sample& sample = row[k];
            if (depth <= sample.depth)
                continue;
            const float shade = c0.shade + l1 * ds1 + l2 * ds2;
            // At most 256, so that a lit channel stays within its byte.
            const auto s = std::min(static_cast<std::uint32_t>(shade * 256.0f + 0.5f), 256u);
            std::uint32_t r = GREY, g = GREY, b = GREY;
            if (texture) {
                const std::uint32_t tx =
                    texelOf((c0.u + l1 * du1 + l2 * du2) * static_cast<float>(texture->width),
                            texture->width);
                const std::uint32_t ty =
                    texelOf((c0.v + l1 * dv1 + l2 * dv2) * static_cast<float>(texture->height),
                            texture->height);
                const std::uint8_t* texel =
                    texture->rgba.data() + 4 * (std::size_t{ty} * texture->width + tx);
                r = texel[0];
                g = texel[1];
                b = texel[2];
            }
            sample.depth = depth;
            sample.colour = lit(r, s) | lit(g, s) << 8 | lit(b, s) << 16 | 0xFF000000u;
        }
        e0.row += e0.stepY;
        e1.row += e1.stepY;
        e2.row += e2.stepY;
    }
}

// How lit a triangle is by its face, for sections without usable normals.
float faceShade(const ViewVertex& a, const ViewVertex& b, const ViewVertex& c) {
    const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& value : n)
        value /= length; // a degenerate face gives NaN, which shadeOf takes as unlit
    return shadeOf(n);
}

// sum / count rounded, the divisions by constants rather than by a
// variable, which costs several times as much.
std::uint32_t averageOf(std::uint32_t sum, std::uint32_t count) {
    switch (count) {
    case 1:
        return sum;
    case 2:
        return (sum + 1) / 2;
    case 3:
        return (sum + 1) / 3;
    default:
        return (sum + 2) / 4;
    }
}

} // namespace

Samples::Samples(const PixelRegion& region)
    : originX(2 * region.firstColumn), originY(2 * region.firstRow),
      width(2 * (region.endColumn - region.firstColumn)),
      height(2 * (region.endRow - region.firstRow)) {
    const std::size_t count = std::size_t{width} * height;
    at.reset(static_cast<Sample*>(std::calloc(count > 0 ? count : 1, sizeof(Sample))));
    if (!at)
        throw std::bad_alloc();
}

Framing frameSamples(const float (&lo)[2], const float (&hi)[2], std::uint32_t samplesSide) {
    return frameBounds(lo, hi, samplesSide * std::uint32_t{SUB});
}

PixelRegion regionOf(const float (&lo)[2], const float (&hi)[2], const Framing& toSamples,
                     std::uint32_t samplesSide) {
    float left, top, right, bottom;
    onPicture(toSamples, lo[0], hi[1], left, top);
    onPicture(toSamples, hi[0], lo[1], right, bottom);
    const std::uint32_t pixels = samplesSide / 2;
    // In pixels, a pixel's margin around what rounding may reach.
    const auto pixelOf = [&](float at, double margin) {
        const double pixel = std::floor(double{at} / (2 * SUB)) + margin;
        return static_cast<std::uint32_t>(std::clamp(pixel, 0.0, static_cast<double>(pixels)));
    };
    PixelRegion region{pixelOf(top, -1), pixelOf(bottom, 2), pixelOf(left, -1), pixelOf(right, 2)};
    if (!(left <= right && top <= bottom)) // nothing kept, or bounds not numbers
        region = {0, 0, 0, 0};
    return region;
}

std::uint64_t drawTriangles(Samples& samples, const SectionToDraw& section, std::size_t first,
                            std::size_t end, const Framing& f) {
    // The grid's first and last samples; no triangle reaches past them.
    const auto left = static_cast<std::int32_t>(samples.originX);
    const auto top = static_cast<std::int32_t>(samples.originY);
    const auto right = left + static_cast<std::int32_t>(samples.width) - 1;
    const auto bottom = top + static_cast<std::int32_t>(samples.height) - 1;
    const ViewVertex* vertices = section.vertices;
    std::uint64_t drawn = 0;
    for (std::size_t t = first; t < end; ++t) {
        const std::uint32_t* index = section.corners + 3 * t;
        const std::uint32_t ia = index[0], ib = index[1], ic = index[2];
        if (ia >= section.vertexCount || ib >= section.vertexCount || ic >= section.vertexCount)
            continue;
        const ViewVertex& a = vertices[ia];
        const ViewVertex& b = vertices[ib];
        const ViewVertex& c = vertices[ic];
        if (std::isnan(a.x) || std::isnan(b.x) || std::isnan(c.x))
            continue;
        ++drawn;
        // Every kept vertex lies within the framed bounds, so these fit.
        float fx[3], fy[3];
        onPicture(f, a.x, a.y, fx[0], fy[0]);
        onPicture(f, b.x, b.y, fx[1], fy[1]);
        onPicture(f, c.x, c.y, fx[2], fy[2]);
        std::int32_t x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = static_cast<std::int32_t>(fx[i] + 0.5f);
            y[i] = static_cast<std::int32_t>(fy[i] + 0.5f);
        }
        // The samples whose centres (256 i + 128) the bounding box holds; a
        // triangle smaller than a sample mostly holds none.
        const std::int32_t x0 =
            std::max((std::min({x[0], x[1], x[2]}) + SUB / 2 - 1) >> SUB_BITS, left);
        const std::int32_t x1 =
            std::min((std::max({x[0], x[1], x[2]}) - SUB / 2) >> SUB_BITS, right);
        const std::int32_t y0 =
            std::max((std::min({y[0], y[1], y[2]}) + SUB / 2 - 1) >> SUB_BITS, top);
        const std::int32_t y1 =
            std::min((std::max({y[0], y[1], y[2]}) - SUB / 2) >> SUB_BITS, bottom);
        if (x0 > x1 || y0 > y1)
            continue;
        Corner ca{x[0], y[0], a.z, a.shade, 0, 0};
        Corner cb{x[1], y[1], b.z, b.shade, 0, 0};
        Corner cc{x[2], y[2], c.z, c.shade, 0, 0};
        if (section.flat)
            ca.shade = cb.shade = cc.shade = faceShade(a, b, c);
        if (section.texture) {
            const float* uv = section.texCoords;
            ca.u = uv[2 * std::size_t{ia}];
            ca.v = uv[2 * std::size_t{ia} + 1];
            cb.u = uv[2 * std::size_t{ib}];
            cb.v = uv[2 * std::size_t{ib} + 1];
            cc.u = uv[2 * std::size_t{ic}];
            cc.v = uv[2 * std::size_t{ic} + 1];
        }
        fill(samples, ca, cb, cc, section.texture, x0, x1, y0, y1);
    }
    return drawn;
}

void mergeSamples(Samples& into, const Samples& later, std::uint32_t firstRow,
                  std::uint32_t endRow) {
    const std::size_t begin = std::size_t{firstRow - into.originY} * into.width;
    const std::size_t end = std::size_t{endRow - into.originY} * into.width;
    Sample* to = into.at.get();
    const Sample* from = later.at.get();
    for (std::size_t i = begin; i < end; ++i)
        if (from[i].depth > to[i].depth)
            to[i] = from[i];
}

void resolvePixels(const Samples& samples, std::uint8_t* rgba, std::uint32_t pictureSide,
                   std::uint32_t firstRow, std::uint32_t endRow) {
    const std::size_t stride = samples.width;
    const std::size_t firstColumn = samples.originX / 2;
    for (std::size_t y = firstRow; y < endRow; ++y) {
        const Sample* top = samples.at.get() + (2 * y - samples.originY) * stride;
        const Sample* bottom = top + stride;
        std::uint8_t* out = rgba + 4 * (y * pictureSide + firstColumn);
        for (std::size_t x = 0; x < stride / 2; ++x, out += 4) {
            const std::uint32_t four[4] = {top[2 * x].colour, top[2 * x + 1].colour,
                                           bottom[2 * x].colour, bottom[2 * x + 1].colour};
            // Most pixels are empty or inside one triangle: no average to take.
            if ((four[0] | four[1] | four[2] | four[3]) == 0) {
                std::fill_n(out, 4, std::uint8_t{0});
                continue;
            }
            if (four[0] == four[1] && four[0] == four[2] && four[0] == four[3]) {
                for (int c = 0; c < 4; ++c)
                    out[c] = static_cast<std::uint8_t>(four[0] >> (8 * c));
                continue;
            }
            std::uint32_t drawn = 0, sum[3] = {0, 0, 0};
            for (const std::uint32_t colour : four) {
                drawn += colour != 0;
                for (int c = 0; c < 3; ++c)
                    sum[c] += colour >> (8 * c) & 0xFF;
            }
            // Straight alpha: the drawn samples' average, their share as alpha.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>(averageOf(sum[c], drawn));
            out[3] = static_cast<std::uint8_t>((255 * drawn + 2) / 4);
        }
    }
}

} // namespace ulv
