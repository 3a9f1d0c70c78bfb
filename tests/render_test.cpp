// Pictures of models: textures where they belong, the nearer model in
// front, both faces drawn, hostile values left out, the same bytes on every
// run and thread count.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/picture.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/gltf_files.h"
#include "tests/support/model_builder.h"
#include "texture/texture.h"

namespace ulv {
namespace {

using Rgba = std::array<std::uint8_t, 4>;
using Point = std::array<float, 3>;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Makes a BMP and decodes it through decodeImage, so test textures pass through the same decoder
// as files do. If decoding fails, the test is marked as failed and empty Pixels are returned.
Pixels pixelsOf(const std::vector<Rgb>& colours, std::uint32_t width, std::uint32_t height) {
    const Bytes bmp = makeBmp(width, height, colours);
    std::string why;
    std::optional<Pixels> pixels = decodeImage(bmp.data(), bmp.size(), why);
    EXPECT_TRUE(pixels) << why;
    return pixels ? std::move(*pixels) : Pixels{};
}

Pixels flatTexture(Rgb colour) { return pixelsOf({colour, colour, colour, colour}, 2, 2); }

// A square of side 2 * half at depth z facing +Z, its texture's top at +Y.
MeshSection square(const char* material, float z, float half, bool turned = false,
                   Point normal = {0, 0, 1}) {
    // The corners run counter-clockwise when seen from +Z: bottom left, bottom right, top right,
    // top left.
    std::vector<float> positions = {-half, -half, z, half, -half, z, half, half, z, -half, half, z};
    std::vector<float> normals;
    for (int i = 0; i < 4; ++i)
        normals.insert(normals.end(), normal.begin(), normal.end());
    // turned reverses the winding of both triangles, so 0,1,2 becomes 0,2,1.
    std::vector<std::uint32_t> corners = turned ? std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}
                                                : std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3};
    // The texture coordinates (0,1), (1,1), (1,0) and (0,0) give v = 0 to the two top corners.
    return makeSection(material, std::move(positions), std::move(normals), {0, 1, 1, 1, 1, 0, 0, 0},
                       std::move(corners));
}

Model modelOf(std::vector<MeshSection> sections, const Transform& transform = identityTransform) {
    return makeModel({makeMesh(transform, std::move(sections))});
}

// Where model-space points land in a picture of `side` pixels, framed as
// the renderer frames a model whose positions are `all`.
std::vector<std::array<float, 2>> landing(const std::vector<Point>& all,
                                          const std::vector<Point>& points, std::uint32_t side) {
    // Starts at +INF and -INF so that the first point sets both bounds.
    float lo[2] = {INF, INF}, hi[2] = {-INF, -INF};
    for (const Point& p : all) {
        float v[3];
        toView(p.data(), v);
        for (int i = 0; i < 2; ++i) {
            lo[i] = std::min(lo[i], v[i]);
            hi[i] = std::max(hi[i], v[i]);
        }
    }
    // Framing is computed from the view-space x and y bounds of all, the same input the renderer
    // frames from.
    const Framing framing = frameBounds(lo, hi, side);
    std::vector<std::array<float, 2>> out;
    for (const Point& p : points) {
        float v[3], x, y;
        toView(p.data(), v);
        // Gives fractional picture coordinates, which pixelAt truncates to a pixel.
        onPicture(framing, v[0], v[1], x, y);
        out.push_back({x, y});
    }
    return out;
}

Rgba pixelAt(const Picture& picture, std::array<float, 2> at) {
    const auto x = static_cast<std::size_t>(at[0]), y = static_cast<std::size_t>(at[1]);
    // The offset is row-major with 4 bytes per pixel, so (3, 2) in a 512-wide picture starts at
    // byte 4 * (2 * 512 + 3) = 4108.
    const std::uint8_t* p = picture.rgba.data() + 4 * (y * picture.width + x);
    return {p[0], p[1], p[2], p[3]};
}

std::vector<std::uint8_t> alphaOf(const Picture& picture) {
    std::vector<std::uint8_t> alpha;
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4)
        alpha.push_back(picture.rgba[i]);
    return alpha;
}

// Lists the corners in the same order as square's positions.
std::vector<Point> squareCorners(float z, float half) {
    return {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
}

TEST(Render, TextureQuartersLandWhereTheyBelong) {
    const Pixels texture = pixelsOf(quadrants(8, 8, {200, 40, 40}), 8, 8);
    const Picture picture = drawModel(modelOf({square("wood", 0, 1)}), {{"wood", &texture}});
    ASSERT_EQ(picture.width, 512u);
    ASSERT_EQ(picture.height, 512u);
    ASSERT_EQ(picture.rgba.size(), 512u * 512 * 4);
    // The centres of the four texture quarters: top left, top right, bottom left and bottom right.
    const auto at =
        landing(squareCorners(0, 1),
                {{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}}, 512);
    const Rgba topLeft = pixelAt(picture, at[0]), white = pixelAt(picture, at[1]);
    const Rgba bottomLeft = pixelAt(picture, at[2]), bottomRight = pixelAt(picture, at[3]);
    for (const Rgba& p : {topLeft, white, bottomLeft, bottomRight})
        EXPECT_EQ(p[3], 255);
    // One face, one light: every quarter is lit alike, so each shows its
    // colour scaled as white is.
    EXPECT_GT(white[0], 100);
    EXPECT_EQ(white[0], white[1]);
    EXPECT_EQ(white[0], white[2]);
    // A texel channel scaled by white's lit value. If white shows 180, the top-left red of 200
    // should be near 141.
    const auto scaled = [&](int channel) { return white[0] * channel / 255.0; };
    EXPECT_NEAR(topLeft[0], scaled(200), 2);
    EXPECT_NEAR(topLeft[1], scaled(40), 2);
    EXPECT_NEAR(bottomRight[0], scaled(100), 2);
    EXPECT_NEAR(bottomRight[2], scaled(20), 2);
    // The black quarter stays black at full alpha, since scaling zero gives zero.
    EXPECT_EQ(bottomLeft, (Rgba{0, 0, 0, 255}));
    // Byte 3 is the alpha of pixel (0,0).
    EXPECT_EQ(picture.rgba[3], 0) << "the corner of the picture is background";
    // One square is 2 triangles over 4 vertices in one section.
    EXPECT_EQ(picture.triangles, 2u);
    EXPECT_EQ(picture.vertices, 4u);
    EXPECT_EQ(picture.sections, 1u);
}

TEST(Render, TheNearerSquareHidesTheOneBehind) {
    const Pixels red = flatTexture({220, 30, 30}), blue = flatTexture({30, 30, 220});
    const std::map<std::string, const Pixels*> textures = {{"red", &red}, {"blue", &blue}};
    // Framed over the large blue square, which bounds the model. The first point is the centre of
    // the red square at z = 1, and the second lies on the blue square outside red's 0.4 half-side.
    const auto at = landing(squareCorners(-1, 2), {{0, 0, 1}, {1.5f, 1.5f, -1}}, 512);
    // Both orders are drawn, so the result cannot come from draw order alone.
    for (const bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near square first" : "near square last");
        std::vector<MeshSection> sections = {square("red", 1, 0.4f), square("blue", -1, 2)};
        if (!nearFirst)
            std::swap(sections[0], sections[1]);
        const Picture picture = drawModel(modelOf(std::move(sections)), textures);
        const Rgba front = pixelAt(picture, at[0]), back = pixelAt(picture, at[1]);
        EXPECT_GT(front[0], 3 * front[2]) << "red in front";
        EXPECT_GT(back[2], 3 * back[0]) << "blue behind, where red is not";
    }
}

TEST(Render, BothFacesAreDrawnMirroredOrWoundTheOtherWay) {
    const Pixels texture = pixelsOf(quadrants(8, 8, {200, 40, 40}), 8, 8);
    const std::map<std::string, const Pixels*> textures = {{"wood", &texture}};
    // The first value of -1 flips x.
    const Transform mirror{{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    const Picture stored = drawModel(modelOf({square("wood", 0, 1)}), textures);
    const auto at = landing(squareCorners(0, 1), {{-0.5f, 0.5f, 0}}, 512)[0];
    struct Case {
        const char* name;
        bool mirrored, turned;
    };
    for (const Case& c : {Case{"wound the other way", false, true}, Case{"mirrored", true, false},
                          Case{"mirrored and wound the other way", true, true}}) {
        SCOPED_TRACE(c.name);
        const Picture picture = drawModel(
            modelOf({square("wood", 0, 1, c.turned)}, c.mirrored ? mirror : identityTransform),
            textures);
        // A mirror in x maps the square onto itself: the same pixels drawn.
        EXPECT_EQ(alphaOf(picture), alphaOf(stored));
        // The texture mirrored with it: white at the top left.
        const Rgba topLeft = pixelAt(picture, at);
        // A mirrored texture puts its white quarter at the top left, so the three channels agree.
        // Winding alone must change no byte at all.
        if (c.mirrored)
            EXPECT_TRUE(topLeft[0] == topLeft[1] && topLeft[1] == topLeft[2]);
        else
            EXPECT_EQ(picture.rgba, stored.rgba);
        EXPECT_EQ(picture.triangles, 2u);
    }
}

TEST(Render, NormalsAwayOrWithoutDirectionShadeAsTheFace) {
    const Picture facing = drawModel(modelOf({square("", 0, 1)}), {});
    struct Case {
        const char* name;
        Point normal;
    };
    // Each of these normals must shade within one level of the facing square.
    for (const Case& c : {Case{"pointing away", {0, 0, -1}}, Case{"zero, flat shaded", {0, 0, 0}},
                          Case{"not unit length", {0, 0, 7}}}) {
        SCOPED_TRACE(c.name);
        const Picture picture = drawModel(modelOf({square("", 0, 1, false, c.normal)}), {});
        ASSERT_EQ(picture.rgba.size(), facing.rgba.size());
        int worst = 0;
        for (std::size_t i = 0; i < picture.rgba.size(); ++i)
            worst = std::max(worst, std::abs(picture.rgba[i] - facing.rgba[i]));
        EXPECT_LE(worst, 1);
    }
    // Grey, and lit: neither black nor the ambient term alone.
    const Rgba middle = pixelAt(facing, {256, 256});
    EXPECT_EQ(middle[0], middle[1]);
    EXPECT_EQ(middle[3], 255);
    // The threshold is 0.6 * 180 = 108.
    EXPECT_GT(middle[0], 0.6 * 180);
}

TEST(Render, NothingToDrawGivesATransparentPicture) {
    MeshSection bad = square("", 0, 1);
    // Corners 9 and 7 lie past the square's 4 vertices, so both triangles are left out.
    bad.indices = {0, 1, 9, 7, 7, 7};
    MeshSection verticesOnly = square("", 0, 1);
    // Clearing the indices and setting triangleCount to 0 leaves vertices with nothing to draw.
    verticesOnly.indices.clear();
    verticesOnly.triangleCount = 0;
    struct Case {
        const char* name;
        Model model;
    };
    const Case cases[] = {{"no meshes", makeModel({})},
                          {"a mesh without sections", modelOf({})},
                          {"vertices without triangles", modelOf({verticesOnly})},
                          {"corners past the vertices", modelOf({bad})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = drawModel(c.model, {});
        EXPECT_EQ(picture.width, 512u);
        // Every byte is zero, alpha included.
        EXPECT_EQ(picture.rgba, std::vector<std::uint8_t>(512 * 512 * 4, 0));
        EXPECT_EQ(picture.triangles, 0u);
    }
}

TEST(Render, ValuesNotFiniteAndCornersPastTheVerticesAreLeftOut) {
    const Pixels texture = pixelsOf(quadrants(8, 8, {200, 40, 40}), 8, 8);
    const std::map<std::string, const Pixels*> textures = {{"wood", &texture}};
    const Picture clean = drawModel(modelOf({square("wood", 0, 1)}), textures);
    // Vertex 0 to 3 as the square's, so the bounds stay; 4 to 6 not finite.
    MeshSection hostile = makeSection(
        "wood", {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, NaN, 0, 0, 0, INF, 0, 0.5f, 0.5f, 0},
        {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, NaN, 1},
        std::vector<float>(14, 0), {0, 1, 4, 0, 5, 2, 6, 1, 2, 0, 1, 99, 1u << 31, 2, 3});
    // 3e38 is finite; moved by this mesh's scale of 10 it is not.
    MeshSection huge =
        makeSection("wood", {3e38f, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                    std::vector<float>(6, 0), {0, 1, 2});
    Model model = modelOf({square("wood", 0, 1), hostile});
    model.meshes.push_back(makeMesh({{10, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0}}, {huge}));
    // Kept in step with meshes after the push_back.
    model.numMeshes = 2;
    const Picture picture = drawModel(model, textures);
    // Identical bytes: nothing left out moves the framing or draws a pixel.
    EXPECT_EQ(picture.rgba, clean.rgba);
    EXPECT_EQ(picture.triangles, 2u);
    // 5 triangles from hostile plus the 1 from huge make 6.
    EXPECT_EQ(picture.trianglesLeftOut, 6u);
}

TEST(Render, HostileTexturesAndCoordinatesStillDraw) {
    Pixels cut = flatTexture({10, 200, 10});
    cut.width = 64; // more pixels than it holds: left untextured
    const Pixels texture = pixelsOf(quadrants(8, 8, {200, 40, 40}), 8, 8);
    for (const float u : {NaN, INF, -3.7f, 1e30f, -1e9f}) {
        SCOPED_TRACE(u);
        MeshSection odd = square("wood", 0, 1);
        // Mixes NaN, infinity, huge, negative and tiny coordinates across the four corners.
        odd.texCoords = {u, u, -u, 0.5f, 1e-20f, u, 2.5f, -7.25f};
        // Drawn over the same area as odd, so two sections meet at the same depth.
        MeshSection grey = square("cut", 0, 1);
        const Picture picture =
            drawModel(modelOf({odd, grey}), {{"wood", &texture}, {"cut", &cut}});
        // Whatever the coordinates, the centre is drawn opaque.
        EXPECT_EQ(pixelAt(picture, {256, 256})[3], 255);
    }
    const Picture grey = drawModel(modelOf({square("cut", 0, 1)}), {{"cut", &cut}});
    const Rgba middle = pixelAt(grey, {256, 256});
    // Shading is grey, as for an untextured face, rather than the cut texture's green.
    EXPECT_TRUE(middle[0] == middle[1] && middle[1] == middle[2]) << "grey, not the cut texture";
}

// Compares every field of Picture, so sketched and drawModel must agree on the counts as well as
// the pixels.
bool operator==(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba &&
           a.sections == b.sections && a.vertices == b.vertices && a.triangles == b.triangles &&
           a.trianglesLeftOut == b.trianglesLeftOut;
}

// The picture drawn as a reader gives the sections, one at a time.
Picture sketched(Model model, const std::map<std::string, const Pixels*>& textureOf,
                 std::uint32_t side, unsigned threads) {
    // Fed section by section with each mesh's transform. The model is taken by value, so the
    // sections handed to add belong to this copy.
    PictureSketch sketch;
    for (Mesh& mesh : model.meshes)
        for (MeshSection& section : mesh.sections)
            sketch.add(mesh.transform, section);
    return sketch.draw(textureOf, side, threads);
}

// The models the glTF writer is tested with: each drawn, its triangles
// counted as drawn or left out.
TEST(Render, HostileModelsDraw) {
    for (const HostileModel& c : hostileModels()) {
        SCOPED_TRACE(c.name);
        std::uint64_t triangles = 0, vertices = 0;
        for (const Mesh& mesh : c.model.meshes)
            for (const MeshSection& section : mesh.sections) {
                // Every triangle that faceLimit counts must end up either drawn or left out.
                triangles += faceLimit(section);
                vertices += vertexLimit(section);
            }
        const Picture picture = drawModel(c.model, {}, 64);
        EXPECT_EQ(picture.rgba.size(), 64u * 64 * 4);
        EXPECT_EQ(picture.triangles + picture.trianglesLeftOut, triangles);
        EXPECT_EQ(picture.vertices, vertices);
        // The sketch path drawn with 0 threads must give the same picture and counts as drawModel.
        EXPECT_TRUE(sketched(c.model, {}, 64, 0) == picture);
    }
}

TEST(Render, LargeTexturesAreCutDown) {
    // Each texel its column (red) and row (green) numbers.
    const auto numbered = [](std::uint32_t width, std::uint32_t height) {
        std::vector<std::uint8_t> rgba;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                rgba.insert(rgba.end(),
                            {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
        return Pixels{width, height, PixelBytes(rgba)};
    };
    const struct Case {
        std::uint32_t width, height, most;
        std::vector<std::uint8_t> columns, rows; // kept
    } cases[] = {
        {5, 1, 2, {1, 3}, {0}},
        {6, 9, 3, {1, 3, 5}, {1, 4, 7}},
        {4, 2, 4, {0, 1, 2, 3}, {0, 1}},
        {1, 200, 1, {0}, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Pixels cut = shrinkTexture(numbered(c.width, c.height), c.most);
        ASSERT_EQ(cut.width, c.columns.size());
        ASSERT_EQ(cut.height, c.rows.size());
        std::vector<std::uint8_t> expected;
        for (const std::uint8_t row : c.rows)
            for (const std::uint8_t column : c.columns)
                expected.insert(expected.end(), {column, row, 7, 255});
        EXPECT_EQ(std::vector<std::uint8_t>(cut.rgba.begin(), cut.rgba.end()), expected);
    }
    // Pixels that do not fill the size are left for the renderer to refuse.
    Pixels cutShort = numbered(8, 8);
    cutShort.height = 100;
    // A height larger than the pixels hold is left unchanged rather than cut.
    EXPECT_EQ(shrinkTexture(std::move(cutShort), 4).height, 100u);
}

TEST(Render, SmallSidesDraw) {
    for (const std::uint32_t side : {1u, 3u, 64u}) {
        SCOPED_TRACE(side);
        const Picture picture = drawModel(modelOf({square("", 0, 1)}), {}, side);
        EXPECT_EQ(picture.width, side);
        ASSERT_EQ(picture.rgba.size(), std::size_t{4} * side * side);
        // The centre pixel has some alpha even at side 1, where the index is 3.
        EXPECT_GT(picture.rgba[4 * (side / 2 * side + side / 2) + 3], 0);
    }
}

// Deterministic noise that does not depend on the standard library: the
// top 16 bits of a linear congruential generator (the low bits repeat
// soon).
struct Noise {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    }
    // next() is already 16 bits wide, so the result lies in [0, 1) in steps of 1/65536.
    float unit() { return static_cast<float>(next() & 0xFFFF) / 65536.0f; }
};

// Small triangles at random in a few sections, overlapping, textured with
// noise, one mesh turned: many ties and near ties in depth for the threads
// to keep in order.
Model busyModel(std::vector<Pixels>& textures) {
    Noise noise{7};
    const char* names[3] = {"m0", "m1", "m2"};
    std::vector<Mesh> meshes;
    for (int m = 0; m < 2; ++m) {
        std::vector<MeshSection> sections;
        for (std::size_t s = 0; s < 3; ++s) {
            std::vector<float> positions, normals, texCoords;
            std::vector<std::uint32_t> corners;
            for (std::uint32_t v = 0; v < 3000; v += 3) {
                // A coarse grid of depths, so that many triangles meet at equal depth.
                const float x = noise.unit() * 4, y = noise.unit() * 4;
                // A whole-number depth from 0 to 3.
                const auto z = static_cast<float>(noise.next() % 4);
                for (int k = 0; k < 3; ++k) {
                    // All three corners share z and lie within 0.4 of (x, y).
                    positions.insert(positions.end(),
                                     {x + noise.unit() * 0.4f, y + noise.unit() * 0.4f, z});
                    normals.insert(normals.end(), {noise.unit() - 0.5f, noise.unit() - 0.5f, 1});
                    texCoords.insert(texCoords.end(), {noise.unit() * 3, noise.unit()});
                }
                corners.insert(corners.end(), {v, v + 1, v + 2});
            }
            sections.push_back(makeSection(names[s], std::move(positions), std::move(normals),
                                           std::move(texCoords), std::move(corners)));
        }
        meshes.push_back(makeMesh(m == 0 ? identityTransform
                                         : Transform{{0, 1, 0, -1, 0, 0, 0, 0, 2, 1, 0.5f, -1}},
                                  std::move(sections)));
    }
    for (int t = 0; t < 2; ++t) {
        std::vector<Rgb> colours;
        for (int i = 0; i < 16 * 16; ++i)
            colours.push_back({static_cast<std::uint8_t>(noise.next() >> 8),
                               static_cast<std::uint8_t>(noise.next() >> 8),
                               static_cast<std::uint8_t>(noise.next() >> 8)});
        textures.push_back(pixelsOf(colours, 16, 16));
    }
    return makeModel(std::move(meshes));
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    // 64-bit FNV-1a, using its standard offset basis and prime.
    std::uint64_t hash = 14695981039346656037u;
    for (const std::uint8_t b : bytes)
        hash = (hash ^ b) * 1099511628211u;
    return hash;
}

TEST(Render, TheSameBytesOnEveryRunAndThreadCount) {
    std::vector<Pixels> textures;
    const Model model = busyModel(textures);
    const std::map<std::string, const Pixels*> textureOf = {{"m0", &textures[0]},
                                                            {"m1", &textures[1]}};
    // The picture drawn on one thread is the one every other thread count must match.
    const Picture one = drawModel(model, textureOf, 512, 1);
    EXPECT_EQ(one.triangles, 6000u);
    for (const unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(drawModel(model, textureOf, 512, threads).rgba, one.rgba);
        EXPECT_TRUE(sketched(model, textureOf, 512, threads) == one);
    }
    // As the Linux build draws it; the Windows build, under Wine, must agree.
    EXPECT_EQ(fnv1a(one.rgba), 10315919202959894328u);
}

} // namespace
} // namespace ulv
