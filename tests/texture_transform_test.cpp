// KHR_texture_transform on the way back: the texture coordinates moved as
// the extension says, to the bit on every system, read from the material
// whichever way the file's arrays are read, and seen by the template match.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

#include "gltf/writer.h"
#include "gltfread/reader.h"
#include "tests/support/broken_gltf.h"
#include "tests/support/gltf_files.h"
#include "tests/support/model_builder.h"
#include "tests/support/sample_model.h"
#include "wayback/to_model.h"

namespace ulv {
namespace {

using nlohmann::json;

// Returns a copy of `object` with the top-level keys of `more` put over it. For example,
// with(transform(moves), {{"texCoord", 2}}) sets texCoord on the texture info itself, beside
// "extensions", not inside the transform.
json with(json object, const json& more) {
    object.update(more);
    return object;
}

// Applies `t` in place to a single uv pair (count 1) of the copy taken by value, and returns the
// moved pair.
std::array<float, 2> moved(const UvTransform& t, std::array<float, 2> uv) {
    t.apply(uv.data(), 1);
    return uv;
}

// Angles as Blender keeps them: floats.
constexpr double quarter = static_cast<float>(std::numbers::pi / 2);
// Both angles are rounded through float, so the rotation is a float angle widened to double; the
// rows below still expect bit-exact results at these angles.
constexpr double half = static_cast<float>(std::numbers::pi);

TEST(TextureTransform, MovesTheCoordinatesAsTheExtensionSays) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* why;
        std::array<double, 2> offset;
        double rotation;
        std::array<double, 2> scale;
        std::array<float, 2> in, out;
    } cases[] = {
        {"nothing", {0, 0}, 0, {1, 1}, {0.3f, 0.7f}, {0.3f, 0.7f}},
        {"offset", {0.5, -0.25}, 0, {1, 1}, {0.25f, 0.5f}, {0.75f, 0.25f}},
        {"scale", {0, 0}, 0, {2, -1}, {0.25f, 0.5f}, {0.5f, -0.5f}},
        {"v turned over", {0, 1}, 0, {1, -1}, {0.25f, 0.25f}, {0.25f, 0.75f}},
        // The extension's example: the lower left quarter, turned clockwise.
        {"example, u", {0, 1}, 1.57079632679, {0.5, 0.5}, {1, 0}, {0, 0.5f}},
        {"example, v", {0, 1}, 1.57079632679, {0.5, 0.5}, {0, 1}, {0.5f, 1}},
        {"example, far corner", {0, 1}, 1.57079632679, {0.5, 0.5}, {1, 1}, {0.5f, 0.5f}},
        {"a quarter turn", {0, 0}, quarter, {1, 1}, {0.3f, 0.7f}, {0.7f, -0.3f}},
        {"back a quarter turn", {0, 0}, -quarter, {1, 1}, {0.3f, 0.7f}, {-0.7f, 0.3f}},
        {"half a turn", {0, 0}, half, {1, 1}, {0.3f, 0.7f}, {-0.3f, -0.7f}},
        {"three quarters", {0, 0}, 3 * quarter, {1, 1}, {0.3f, 0.7f}, {-0.7f, 0.3f}},
        {"a whole turn", {0, 0}, 4 * quarter, {1, 1}, {0.3f, 0.7f}, {0.3f, 0.7f}},
        {"turned, infinite v", {0, 0}, quarter, {1, 1}, {0.3f, inf}, {inf, -0.3f}},
        {"all three", {0.5, 0.5}, half, {2, 2}, {0.25f, 0.125f}, {0, 0.25f}},
    };
    // Example row: offset (0, 1), rotation about pi/2, scale 0.5, input (1, 0). After scaling, u =
    // 0.5 and v = 0. Then u' = u cos + v sin ≈ 0 and v' = v cos - u sin = -0.5. Adding the offset
    // gives (0, 0.5).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const UvTransform t(c.offset, c.rotation, c.scale);
        // The row with an infinite v expects -0.3 for v. That holds only if a float quarter turn
        // gives a cosine of exactly zero; otherwise infinity times the cosine would leave an
        // infinity or NaN.
        EXPECT_EQ(moved(t, c.in), c.out);
        // identity() must be true exactly when the point comes out unchanged. That is the
        // "nothing" row and the "a whole turn" row, so four float quarter turns must count as no
        // transform.
        EXPECT_EQ(t.identity(), c.in == c.out);
    }
}

// Any other angle within a float's rounding of the sine and cosine that the
// C library gives in long double; and one to the bits on every system, the
// exact result rounded to floats (worked out to 200 bits elsewhere).
TEST(TextureTransform, TurnsByAnyAngle) {
    const std::array<float, 2> points[] = {{0.3f, 0.7f}, {1, 0}, {0, 1}, {-2.5f, 4}};
    for (const double angle : {0.392699, -1.0, 0.1, 2.5, -3.0, 100.0, 1e7, 1e-3}) {
        const UvTransform t({0.5, -1.25}, angle, {1.5, 0.75});
        for (const auto& p : points) {
            SCOPED_TRACE(std::to_string(angle) + " at " + std::to_string(p[0]) + ", " +
                         std::to_string(p[1]));
            // Scale (1.5, 0.75) is applied in long double, so only the final cast to float rounds
            // the reference.
            const long double u = p[0] * 1.5L, v = p[1] * 0.75L;
            const long double c = std::cos(static_cast<long double>(angle)),
                              s = std::sin(static_cast<long double>(angle));
            const float exact[2] = {static_cast<float>(u * c + v * s + 0.5L),
                                    static_cast<float>(v * c - u * s - 1.25L)};
            const std::array<float, 2> got = moved(t, p);
            for (std::size_t i = 0; i < 2; ++i) {
                // The tolerance is one float step at the magnitude of the result, but never below
                // the step at 1.0. For 1.8 it is 2^-23; for 0.01 it is still 2^-23.
                const float size = std::max(std::abs(exact[i]), 1.0f);
                EXPECT_LE(std::abs(got[i] - exact[i]), std::nextafter(size, INFINITY) - size) << i;
            }
        }
    }
    // At this one angle the result must match the exactly rounded values bit for bit, not merely
    // within the tolerance above.
    EXPECT_EQ(moved(UvTransform({0.5, -1.25}, 0.392699, {1.5, 0.75}), {0.3f, 0.7f}),
              (std::array<float, 2>{0x1.1ddd14p+0f, -0x1.dfd4d8p-1f}));
}

// One triangle with texture coordinates, its material's base colour texture
// given `texture` (with "index" 0 added).
GltfBuilder texturedTriangle(const json& texture) {
    GltfBuilder b;
    const int position = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // These three pairs are the `as` coordinates that the next test expects when no transform
    // applies.
    const int uv = b.floats({0.25f, 0.5f, 1, 0, 0, 1}, "VEC2");
    // A single empty texture, so that "index" 0 in the material resolves.
    b.json["textures"] = {json::object()};
    json info = texture;
    // Set after copying, so any "index" in `texture` is overridden.
    info["index"] = 0;
    b.json["materials"] = {
        {{"name", "wood"}, {"pbrMetallicRoughness", {{"baseColorTexture", info}}}}};
    b.triangleScene(
        {{"attributes", {{"POSITION", position}, {"TEXCOORD_0", uv}}}, {"material", 0}});
    return b;
}

// Wraps `fields` as the KHR_texture_transform extension of a texture info, ready to merge with
// `with`.
json transform(const json& fields) { return {{"extensions", {{"KHR_texture_transform", fields}}}}; }

TEST(TextureTransform, TheMaterialsTransformMovesItsSectionsCoordinates) {
    const std::vector<float> as = {0.25f, 0.5f, 1, 0, 0, 1};
    // This is `as` with u * 2 + 0.5 and v kept: 0.25 becomes 1, 1 becomes 2.5, 0 becomes 0.5.
    const std::vector<float> scaled = {1, 0.5f, 2.5f, 0, 0.5f, 1};
    // Expected note when a transform targets a set other than set 0. The coordinates then stay as
    // they were. A transform with only rotation 0 moves nothing, so it gives no note.
    const std::string otherSet = "1 texture transform of texture coordinate sets after the first "
                                 "left out";
    const json moves = {{"offset", {0.5, 0}}, {"scale", {2, 1}}};
    const struct {
        const char* why;
        json texture;
        std::vector<float> texCoords;
        Notes notes;
        bool required = false;
    } cases[] = {
        {"no transform", json::object(), as, {}},
        {"moved and scaled", transform(moves), scaled, {}},
        {"required", transform(moves), scaled, {}, true},
        {"for another set", transform(with(moves, {{"texCoord", 1}})), as, {otherSet}},
        {"its texture's other set", with(transform(moves), {{"texCoord", 2}}), as, {otherSet}},
        {"the other set overridden",
         with(transform(with(moves, {{"texCoord", 0}})), {{"texCoord", 1}}),
         scaled,
         {}},
        {"moving nothing, for another set", transform({{"texCoord", 1}, {"rotation", 0}}), as, {}},
    };
    for (const auto& c : cases) {
        GltfBuilder b = texturedTriangle(c.texture);
        b.json["extensionsUsed"] = {"KHR_texture_transform"};
        if (c.required)
            b.json["extensionsRequired"] = {"KHR_texture_transform"};
        const Bytes glb = b.glb();
        // The same GLB is read with arrays read at once and read later; both must give the same
        // notes and coordinates.
        for (const GltfArrays arrays : {GltfArrays::now, GltfArrays::later}) {
            SCOPED_TRACE(std::string(c.why) + (arrays == GltfArrays::now ? ", read at once" : ""));
            Notes notes;
            MemoryBytes file(glb.data(), glb.size());
            GltfScene scene = readGltf(file, loaderOf({}), notes, arrays);
            EXPECT_EQ(notes, c.notes);
            // No template is given, so the model is built from the glTF alone, adding to the notes
            // already checked.
            const Model model = modelOf(scene, nullptr, notes).model;
            ASSERT_EQ(model.meshes.size(), 1u);
            EXPECT_EQ(model.meshes[0].sections[0].texCoords, c.texCoords);
        }
    }
}

std::string glbOf(const Model& model) {
    std::ostringstream out;
    Notes notes;
    // Default options; the test expects writing to succeed, and the GLB bytes are returned as a
    // string.
    EXPECT_EQ(writeGlb(model, {}, out, notes), GltfResult::ok);
    return out.str();
}

// Our own glTF of the sample, its door's material moved in Blender: over
// the sample as the template, the door's sections change, the rest are kept.
TEST(TextureTransform, TheTemplateMatchSeesTheMovedCoordinates) {
    const Model sample = sampleModel();
    const GlbParts parts = splitGlb(glbOf(sample));
    ASSERT_TRUE(parts.valid) << parts.error;
    json doc = json::parse(parts.json);
    // One texture entry, so the added baseColorTexture index 0 is valid.
    doc["textures"] = {json::object()};
    // Only materials named "metal" gain an offset of 0.5 on u and nothing else.
    for (json& material : doc["materials"])
        if (material["name"] == "metal")
            material["pbrMetallicRoughness"]["baseColorTexture"] =
                with(transform({{"offset", {0.5, 0}}}), {{"index", 0}});
    // The JSON is edited, but the original binary chunk is kept, so only the texture transform
    // differs from the sample.
    const Bytes glb = makeGlb(doc.dump(), Bytes(parts.bin.begin(), parts.bin.end()));
    Notes notes;
    GltfScene scene = readGltf(glb.data(), glb.size(), loaderOf({}), notes);
    const ModelFromGltf made = modelOf(scene, &sample, notes);
    // With the sample as template, the test expects three sections kept and two changed.
    EXPECT_EQ(made.reuse.kept, 3u);
    EXPECT_EQ(made.reuse.changed, 2u);
    for (std::size_t m = 0; m < sample.meshes.size(); ++m)
        for (std::size_t s = 0; s < sample.meshes[m].sections.size(); ++s) {
            const MeshSection& before = sample.meshes[m].sections[s];
            std::vector<float> expected = before.texCoords;
            // Even indices are u values, so each u of a "metal" section shifts by the 0.5 offset.
            if (materialNameOf(before) == "metal")
                for (std::size_t i = 0; i < expected.size(); i += 2)
                    expected[i] += 0.5f;
            EXPECT_EQ(made.model.meshes[m].sections[s].texCoords, expected) << m << " " << s;
        }
}

} // namespace
} // namespace ulv
