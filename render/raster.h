// Triangles drawn into a grid of samples, two by two per pixel of the
// picture, each sample keeping the colour of the nearest triangle over it;
// then each pixel the average of its four samples, so that edges are smooth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "render/camera.h"
#include "texture/texture.h"

namespace ulv {

// depth: larger is nearer, 0 for none; colour: red, green and blue in the
// low three bytes, 255 above them, 0 where nothing is drawn.
struct Sample {
    std::uint32_t depth;
    std::uint32_t colour;
};

// Pixels of a picture, rows and columns from the first up to the end.
struct PixelRegion {
    std::uint32_t firstRow, endRow, firstColumn, endColumn;
};

// The samples of a region of a picture, two by two per pixel, rows from the
// top, all empty at first: zeroed by calloc, which takes a large grid from
// the system as zero pages rather than writing it. Samples are addressed
// as in the whole picture. Throws std::bad_alloc.
struct Samples {
    explicit Samples(const PixelRegion& region);

    std::uint32_t originX = 0, originY = 0; // the first sample's place in the picture
    std::uint32_t width = 0, height = 0;
    std::unique_ptr<Sample[], void (*)(void*)> at{nullptr, std::free};
};

// A vertex ready to draw: its position in view space and how lit it is. An
// x that is not a number marks a vertex left out.
struct ViewVertex {
    float x, y, z, shade;
};

// One section's triangles and what they are drawn with, read in place.
struct SectionToDraw {
    const std::uint32_t* corners = nullptr; // a, b, c per triangle
    const ViewVertex* vertices = nullptr;
    std::size_t vertexCount = 0;
    const float* texCoords = nullptr; // u, v per vertex
    const Pixels* texture = nullptr;  // none: a neutral grey
    bool flat = false;                // shaded by each triangle's face
};

// The framing of view space onto the grid, in 256ths of a sample.
Framing frameSamples(const float (&lo)[2], const float (&hi)[2], std::uint32_t samplesSide);

// Draws triangles [first, end) of a section, in order, a sample taking the
// colour of a triangle only when the triangle is strictly nearer. Returns
// how many were drawn: those whose corners are all among the section's
// vertices and kept.
std::uint64_t drawTriangles(Samples& samples, const SectionToDraw& section, std::size_t first,
                            std::size_t end, const Framing& toSamples);

// Takes the samples of `later` (a grid of the same region) that are
// strictly nearer than those of `into`, in sample rows [firstRow, endRow)
// of the picture: as if later's triangles had been drawn into `into` after
// its own.
void mergeSamples(Samples& into, const Samples& later, std::uint32_t firstRow,
                  std::uint32_t endRow);

// The pixels that samples framed by `toSamples` from view-space bounds lo
// and hi can reach; the rest of the picture stays empty.
PixelRegion regionOf(const float (&lo)[2], const float (&hi)[2], const Framing& toSamples,
                     std::uint32_t samplesSide);

// Pixel rows [firstRow, endRow) of the grid's region of a picture of
// pictureSide pixels a side, RGBA: the average colour of each pixel's drawn
// samples, with the share drawn as alpha.
void resolvePixels(const Samples& samples, std::uint8_t* rgba, std::uint32_t pictureSide,
                   std::uint32_t firstRow, std::uint32_t endRow);

} // namespace ulv
