#include "render/picture.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

#include "model/transform.h"
#include "platform/threads.h"
#include "render/camera.h"
#include "render/raster.h"

namespace ulv {
namespace {

// Vertices are moved a chunk at a time through buffers that stay in the cache.
constexpr std::size_t CHUNK = 4096;
constexpr std::uint32_t MAX_SIDE = 2048;
// Each thread draws into a grid of its own, 32 bytes per pixel (8 MiB for
// 512 pixels); all of them together take at most 256 MiB.
constexpr unsigned MAX_THREADS = 8;
constexpr std::uint64_t MAX_GRID_BYTES = std::uint64_t{256} << 20;
// Below this, a second grid to clear and merge costs more than it saves.
constexpr std::uint64_t TRIANGLES_PER_THREAD = 100000;

struct Chunk {
    const MeshSection* section;
    std::size_t mesh;
    std::size_t first, count; // vertices within the section
    std::size_t at;           // where its vertices go among all
};

struct ChunkResult {
    float lo[2], hi[2];
    bool directed;
};

// Runs work(t) for t in [0, count), each on a thread of its own where one
// can be had, and on this one otherwise.
template <typename Work> void onThreads(unsigned count, const Work& work) {
    std::vector<std::thread> helpers;
    std::vector<unsigned> left;
    helpers.reserve(count);
    left.reserve(count);
    for (unsigned t = 1; t < count; ++t) {
        std::thread helper;
        try {
            helper = startThread([&work, t] { work(t); });
        } catch (...) {
            // Out of memory for the thread's state: its share is done here.
        }
        if (helper.joinable())
            helpers.push_back(std::move(helper));
        else
            left.push_back(t);
    }
    work(0u);
    for (const unsigned t : left)
        work(t);
    for (std::thread& helper : helpers)
        helper.join();
}

// Moves a chunk's positions and normals, puts them in view space with their
// shade, and bounds the kept ones; `scratch` holds 6 * CHUNK floats.
ChunkResult prepare(const Chunk& chunk, const Transform& transform, const NormalMatrix& normals,
                    ViewVertex* out, float* scratch) {
    const MeshSection& section = *chunk.section;
    float* position = scratch;
    float* normal = scratch + 3 * CHUNK;
    std::copy_n(section.positions.data() + 3 * chunk.first, 3 * chunk.count, position);
    transformPoints(transform, position, chunk.count);
    const float* stored = section.normals.data() + 3 * chunk.first;
    std::copy_n(stored, 3 * chunk.count, normal);
    ChunkResult result{
        {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
        {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()},
        moveNormals(normals, normal, chunk.count)};
    for (std::size_t k = 0; k < chunk.count; ++k) {
        float v[3], n[3];
        toView(position + 3 * k, v);
        toView(normal + 3 * k, n);
        const float* s = stored + 3 * k;
        const bool kept = v[0] - v[0] == 0 && v[1] - v[1] == 0 && v[2] - v[2] == 0 &&
                          s[0] - s[0] == 0 && s[1] - s[1] == 0 && s[2] - s[2] == 0;
        out[k] = {kept ? v[0] : std::numeric_limits<float>::quiet_NaN(), v[1], v[2], shadeOf(n)};
        if (kept) {
            for (int i = 0; i < 2; ++i) {
                // -0 as +0, so that the bounds do not depend on the order.
                const float key = v[i] + 0.0f;
                result.lo[i] = std::min(result.lo[i], key);
                result.hi[i] = std::max(result.hi[i], key);
            }
        }
    }
    return result;
}

// Where share `t` of `total` things split `shares` ways begins; share t
// ends where share t + 1 begins.
std::uint64_t shareStart(std::uint64_t total, unsigned t, unsigned shares) {
    return total / shares * t + total % shares * t / shares;
}

const Pixels* usable(const std::map<std::string, const Pixels*>& textureOf,
                     const std::string& material) {
    const auto found = textureOf.find(material);
    if (found == textureOf.end() || !found->second)
        return nullptr;
    const Pixels& pixels = *found->second;
    const std::uint64_t needed = std::uint64_t{4} * pixels.width * pixels.height;
    // texelOf works in 32-bit signed integers.
    const bool fits = pixels.width > 0 && pixels.height > 0 && pixels.width <= 1u << 30 &&
                      pixels.height <= 1u << 30 && pixels.rgba.size() >= needed;
    return fits ? &pixels : nullptr;
}

// What is to be drawn: the sections in order, their vertices in chunks.
struct Plan {
    std::vector<Chunk> chunks;
    std::vector<SectionToDraw> sections;
    std::vector<std::size_t> triangleCounts;
    std::vector<std::size_t> firstChunk; // per section, then one past the last
    std::vector<NormalMatrix> normalMatrices;
    std::size_t vertexTotal = 0;
    std::uint64_t triangleTotal = 0;
};

Plan planOf(const Model& model, const std::map<std::string, const Pixels*>& textureOf) {
    Plan plan;
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        const Mesh& mesh = model.meshes[m];
        plan.normalMatrices.push_back(normalMatrixOf(mesh.transform));
        for (const MeshSection& section : mesh.sections) {
            const std::size_t vertices = vertexLimit(section);
            plan.firstChunk.push_back(plan.chunks.size());
            for (std::size_t first = 0; first < vertices; first += CHUNK)
                plan.chunks.push_back({&section, m, first, std::min(CHUNK, vertices - first),
                                       plan.vertexTotal + first});
            SectionToDraw draw;
            draw.corners = section.indices.data();
            draw.vertexCount = vertices;
            draw.texCoords = section.texCoords.data();
            draw.texture = usable(textureOf, materialNameOf(section));
            plan.sections.push_back(draw);
            plan.triangleCounts.push_back(faceLimit(section));
            plan.vertexTotal += vertices;
            plan.triangleTotal += faceLimit(section);
        }
    }
    plan.firstChunk.push_back(plan.chunks.size());
    return plan;
}

unsigned threadsFor(unsigned asked, std::uint64_t triangles, std::uint32_t side) {
    if (asked == 0) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        asked = static_cast<unsigned>(
            std::min<std::uint64_t>({cores, 4, triangles / TRIANGLES_PER_THREAD + 1}));
    }
    const std::uint64_t gridBytes = std::uint64_t{32} * side * side;
    const std::uint64_t most =
        std::clamp<std::uint64_t>(MAX_GRID_BYTES / gridBytes, 1, MAX_THREADS);
    return std::clamp(asked, 1u, static_cast<unsigned>(most));
}

// Moves every vertex into view space, on `threads` threads a run of chunks
// each; returns the bounds of the kept ones and sets each section's
// vertices and whether it is shaded flat.
void prepareAll(const Model& model, Plan& plan, ViewVertex* vertices, unsigned threads,
                float (&lo)[2], float (&hi)[2]) {
    std::vector<ChunkResult> results(plan.chunks.size());
    std::vector<std::vector<float>> scratch(threads, std::vector<float>(6 * CHUNK));
    onThreads(threads, [&](unsigned t) {
        const std::size_t end = shareStart(plan.chunks.size(), t + 1, threads);
        for (std::size_t c = shareStart(plan.chunks.size(), t, threads); c < end; ++c) {
            const Chunk& chunk = plan.chunks[c];
            results[c] =
                prepare(chunk, model.meshes[chunk.mesh].transform, plan.normalMatrices[chunk.mesh],
                        vertices + chunk.at, scratch[t].data());
        }
    });
    for (const ChunkResult& result : results) {
        for (int i = 0; i < 2; ++i) {
            lo[i] = std::min(lo[i], result.lo[i]);
            hi[i] = std::max(hi[i], result.hi[i]);
        }
    }
    std::size_t at = 0;
    for (std::size_t s = 0; s < plan.sections.size(); ++s) {
        SectionToDraw& section = plan.sections[s];
        section.vertices = vertices + at;
        at += section.vertexCount;
        for (std::size_t c = plan.firstChunk[s]; c < plan.firstChunk[s + 1]; ++c)
            section.flat = section.flat || !results[c].directed;
    }
}

// Draws prepared sections, framed by the bounds of their kept vertices, on
// `threads` threads.
void drawSections(const std::vector<SectionToDraw>& sections,
                  const std::vector<std::size_t>& triangleCounts, std::uint64_t triangleTotal,
                  const float (&lo)[2], const float (&hi)[2], unsigned threads, Picture& picture) {
    // Each thread draws a run of the triangles, in order, into a grid of its
    // own; merged in the same order, the nearer sample winning and the
    // earlier one on a tie, the grids make what one thread alone would.
    const std::uint32_t side = picture.width;
    const std::uint32_t samplesSide = 2 * side;
    const Framing framing = frameSamples(lo, hi, samplesSide);
    // Grids only where the model can be: the rest of the picture stays empty.
    const PixelRegion region = regionOf(lo, hi, framing, samplesSide);
    std::vector<Samples> grids;
    for (unsigned t = 0; t < threads; ++t)
        grids.emplace_back(region);
    std::vector<std::uint64_t> drawn(threads, 0);
    onThreads(threads, [&](unsigned t) {
        const std::uint64_t begin = shareStart(triangleTotal, t, threads);
        const std::uint64_t end = shareStart(triangleTotal, t + 1, threads);
        std::uint64_t first = 0; // of the section, among all triangles
        for (std::size_t s = 0; s < sections.size() && first < end; ++s) {
            const std::uint64_t count = triangleCounts[s];
            const std::uint64_t from = std::max(begin, first), to = std::min(end, first + count);
            if (from < to)
                drawn[t] += drawTriangles(grids[t], sections[s], from - first, to - first, framing);
            first += count;
        }
    });
    for (const std::uint64_t n : drawn)
        picture.triangles += n;
    picture.trianglesLeftOut = triangleTotal - picture.triangles;

    const std::uint32_t rows = region.endRow - region.firstRow;
    onThreads(threads, [&](unsigned t) {
        const auto row0 =
            region.firstRow + static_cast<std::uint32_t>(shareStart(rows, t, threads));
        const auto row1 =
            region.firstRow + static_cast<std::uint32_t>(shareStart(rows, t + 1, threads));
        for (unsigned later = 1; later < threads; ++later)
            mergeSamples(grids[0], grids[later], 2 * row0, 2 * row1);
        resolvePixels(grids[0], picture.rgba.data(), side, row0, row1);
    });
}

Picture emptyPicture(std::uint32_t side) {
    Picture picture;
    picture.width = picture.height = side;
    picture.rgba.assign(std::size_t{4} * side * side, 0);
    return picture;
}

} // namespace

Pixels shrinkTexture(Pixels texture, std::uint32_t most) {
    const std::uint64_t width = texture.width, height = texture.height;
    if ((width <= most && height <= most) || texture.rgba.size() < 4 * width * height || most == 0)
        return texture;
    const auto newWidth = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, most));
    const auto newHeight = static_cast<std::uint32_t>(std::min<std::uint64_t>(height, most));
    std::vector<std::uint8_t> rgba(std::size_t{4} * newWidth * newHeight);
    std::vector<std::uint64_t> columns(newWidth);
    for (std::uint64_t x = 0; x < newWidth; ++x)
        columns[x] = (2 * x + 1) * width / (2 * std::uint64_t{newWidth});
    std::uint8_t* out = rgba.data();
    for (std::uint64_t y = 0; y < newHeight; ++y) {
        const std::uint8_t* row =
            texture.rgba.data() +
            4 * width * ((2 * y + 1) * height / (2 * std::uint64_t{newHeight}));
        for (const std::uint64_t x : columns)
            out = std::copy_n(row + 4 * x, 4, out);
    }
    return {newWidth, newHeight, PixelBytes(rgba)};
}

Picture drawModel(const Model& model, const std::map<std::string, const Pixels*>& textureOf,
                  std::uint32_t side, unsigned threads) {
    Picture picture = emptyPicture(std::clamp(side, 1u, MAX_SIDE));
    Plan plan = planOf(model, textureOf);
    picture.sections = plan.sections.size();
    picture.vertices = plan.vertexTotal;
    if (plan.triangleTotal == 0)
        return picture;
    threads = threadsFor(threads, plan.triangleTotal, picture.width);

    // Every element is written before it is read: each vertex by its chunk.
    const std::unique_ptr<ViewVertex[]> vertices(new ViewVertex[plan.vertexTotal]);
    float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    float hi[2] = {-lo[0], -lo[1]};
    prepareAll(model, plan, vertices.get(), threads, lo, hi);
    drawSections(plan.sections, plan.triangleCounts, plan.triangleTotal, lo, hi, threads, picture);
    return picture;
}

PictureSketch::PictureSketch()
    : lo_{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
      hi_{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()} {}

void PictureSketch::add(const Transform& transform, MeshSection& section) {
    Kept& kept = sections_.emplace_back();
    kept.material = materialNameOf(section);
    const std::size_t count = vertexLimit(section);
    kept.triangles = faceLimit(section);
    kept.vertices.resize(count);
    scratch_.resize(6 * CHUNK);
    const NormalMatrix normals = normalMatrixOf(transform);
    for (std::size_t first = 0; first < count; first += CHUNK) {
        const Chunk chunk{&section, 0, first, std::min(CHUNK, count - first), 0};
        const ChunkResult result =
            prepare(chunk, transform, normals, kept.vertices.data() + first, scratch_.data());
        kept.flat = kept.flat || !result.directed;
        for (int i = 0; i < 2; ++i) {
            lo_[i] = std::min(lo_[i], result.lo[i]);
            hi_[i] = std::max(hi_[i], result.hi[i]);
        }
    }
    // What drawing reads of the section is taken, not copied.
    kept.texCoords.swap(section.texCoords);
    kept.corners.swap(section.indices);
}

Picture PictureSketch::draw(const std::map<std::string, const Pixels*>& textureOf,
                            std::uint32_t side, unsigned threads) const {
    Picture picture = emptyPicture(std::clamp(side, 1u, MAX_SIDE));
    std::vector<SectionToDraw> sections;
    std::vector<std::size_t> triangleCounts;
    std::uint64_t triangleTotal = 0;
    for (const Kept& kept : sections_) {
        SectionToDraw& draw = sections.emplace_back();
        draw.corners = kept.corners.data();
        draw.vertices = kept.vertices.data();
        draw.vertexCount = kept.vertices.size();
        draw.texCoords = kept.texCoords.data();
        draw.texture = usable(textureOf, kept.material);
        draw.flat = kept.flat;
        triangleCounts.push_back(kept.triangles);
        triangleTotal += kept.triangles;
        picture.vertices += kept.vertices.size();
    }
    picture.sections = sections.size();
    if (triangleTotal == 0)
        return picture;
    threads = threadsFor(threads, triangleTotal, picture.width);
    drawSections(sections, triangleCounts, triangleTotal, lo_, hi_, threads, picture);
    return picture;
}

} // namespace ulv
