// The glTF writer's exact output: JSON text, binary layout, the GLB framing,
// normals moved with the transform, and what it makes of hostile models.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "convert/outputs.h"
#include "gltf/writer.h"
#include "model/transform.h"
#include "obj/writer.h"
#include "tests/support/gltf_files.h"
#include "tests/support/model_builder.h"
#include "tests/support/sample_model.h"

namespace ulv {
namespace {

// One writeGltf call's JSON text, binary buffer and console notes.
struct GltfOut {
    std::string json, bin;
    Notes notes;
};

// The buffer is always named "m.bin". A result other than ok is recorded as a failure, but
// whatever was written is still returned.
GltfOut writeSplit(const Model& model, const TextureSet& textures = {}) {
    std::ostringstream json, bin;
    GltfOut out;
    EXPECT_EQ(writeGltf(model, textures, json, bin, "m.bin", out.notes), GltfResult::ok);
    out.json = json.str();
    out.bin = bin.str();
    return out;
}

// Raw bytes in host order; the comparisons with the glTF buffer, which is little-endian, assume a
// little-endian host.
std::string floatBytes(std::initializer_list<float> values) {
    std::string out;
    for (const float v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

std::string uintBytes(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (const std::uint32_t v : values)
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
}

// Reads count floats starting at byte offset.
std::vector<float> floatsOf(const std::string& bytes, std::size_t offset, std::size_t count) {
    std::vector<float> out(count);
    std::memcpy(out.data(), bytes.data() + offset, 4 * count);
    return out;
}

// Corners (0,0,0), (1,0,0) and (0,1,0) with normals +z, indices 0 1 2, and the one transform that
// leaves the positions unchanged.
Model oneTriangle(std::string_view material = "wood") {
    return makeModel(
        {makeMesh(identityTransform,
                  {makeSection(material, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 2, 0, 0, 1, 0, 0, 1},
                               {0, 0, 1, 0, 0, 1}, {0, 1, 2})})});
}

// Buffer layout: positions at 0 (3×12 = 36 bytes), normals at 36, texture coordinates at 72 (3×8 =
// 24), indices at 96 (3×4 = 12), 108 in all. 5126 and 5125 are glTF's FLOAT and UNSIGNED_INT;
// 34962 and 34963 are the vertex and index buffer targets.
const std::string kTriangleJson =
    R"({"asset":{"generator":"ulvtool 0.1","version":"2.0"},"scene":0,"scenes":[{"nodes":[0],)"
    R"("extras":{"ulvane_header":"554c564d 00 02 0000 00000000 00000000 00000000 00000000 )"
    R"(00000000 00000000 00000000 00000000 00000000"}}],)"
    R"("nodes":[{"name":"mesh0","mesh":0,"extras":{"ulvane_mesh":"3f800000 00000000 00000000 )"
    R"(00000000 3f800000 00000000 00000000 00000000 3f800000 00000000 00000000 00000000 )"
    R"(00000000 00000000 00000000 00000000 00000000 00000000"}}],)"
    R"("meshes":[{"name":"mesh0","primitives":[)"
    R"({"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3,"material":0}],)"
    R"("extras":{"ulvane_sections":"776f6f64)" +
    std::string(56, '0') +
    R"(.00000000.00000001.00000001.00000000"}}],)"
    R"("materials":[{"name":"wood","pbrMetallicRoughness":{"metallicFactor":0,"roughnessFactor":1},)"
    R"("extras":{"ulvane_name":"776f6f64"}}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],)"
    R"("max":[1,1,0]},{"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},)"
    R"({"bufferView":2,"componentType":5126,"count":3,"type":"VEC2"},)"
    R"({"bufferView":3,"componentType":5125,"count":3,"type":"SCALAR"}],)"
    R"("bufferViews":[{"buffer":0,"byteLength":36,"byteStride":12,"target":34962},)"
    R"({"buffer":0,"byteOffset":36,"byteLength":36,"byteStride":12,"target":34962},)"
    R"({"buffer":0,"byteOffset":72,"byteLength":24,"byteStride":8,"target":34962},)"
    R"({"buffer":0,"byteOffset":96,"byteLength":12,"target":34963}],)"
    R"("buffers":[{"uri":"m.bin","byteLength":108}]})";

// Same order as the four buffer views.
const std::string kTriangleBin = floatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
                                 floatBytes({0, 0, 1, 0, 0, 1, 0, 0, 1}) +
                                 floatBytes({0, 0, 1, 0, 0, 1}) + uintBytes({0, 1, 2});

TEST(GltfWriter, OneTriangleExactly) {
    const GltfOut out = writeSplit(oneTriangle());
    // The writer ends the JSON with a newline.
    EXPECT_EQ(out.json, kTriangleJson + "\n");
    EXPECT_EQ(out.bin, kTriangleBin);
    EXPECT_TRUE(out.notes.empty());
}

TEST(GltfWriter, GlbFramesTheSameJsonAndBinary) {
    std::ostringstream glb;
    Notes notes;
    ASSERT_EQ(writeGlb(oneTriangle(), {}, glb, notes), GltfResult::ok);
    const GlbParts parts = splitGlb(glb.str());
    ASSERT_TRUE(parts.valid) << parts.error;
    // Without a uri the buffer is the BIN chunk; the JSON is padded with blanks.
    std::string json = kTriangleJson;
    // 14 is the length of "uri":"m.bin", including the trailing comma.
    json.replace(json.find(R"("uri":"m.bin",)"), 14, "");
    // Pads to a multiple of 4: a length of 1001 gets (4 − 1) % 4 = 3 blanks, while a multiple of 4
    // gets none.
    json.append((4 - json.size() % 4) % 4, ' ');
    EXPECT_EQ(parts.json, json);
    EXPECT_EQ(parts.bin, kTriangleBin);
}

TEST(GltfWriter, EmbeddedImagesArePaddedAndShared) {
    // Two materials on one image: one texture; a third material's image is
    // not written because its only section has no triangles.
    TextureSet textures;
    // Image 0 holds 5 bytes, so its view needs padding; image 1 holds 4.
    textures.images.push_back({1, 1, {1, 2, 3, 4, 5}});
    textures.images.push_back({1, 1, {9, 9, 9, 9}});
    textures.imageOf = {{"wood", 0}, {"oak", 0}, {"unused", 1}};
    Model model = oneTriangle();
    model.meshes[0].sections.push_back(oneTriangle("oak").meshes[0].sections[0]);
    // A section with no positions, normals, coordinates or indices, so no triangles.
    model.meshes[0].sections.push_back(makeSection("unused", {}, {}, {}, {}));
    // push_back does not update sectionCount, so it is set to match the three sections.
    model.meshes[0].sectionCount = 3;
    const GltfOut out = writeSplit(model, textures);
    EXPECT_NE(out.json.find(R"("materials":[{"name":"wood","pbrMetallicRoughness":{)"
                            R"("baseColorTexture":{"index":0},"metallicFactor":0,)"
                            R"("roughnessFactor":1},"extras":{"ulvane_name":"776f6f64"}},)"
                            R"({"name":"oak","pbrMetallicRoughness":{)"
                            R"("baseColorTexture":{"index":0},"metallicFactor":0,)"
                            R"("roughnessFactor":1},"extras":{"ulvane_name":"6f616b"}}])"),
              std::string::npos)
        << out.json;
    EXPECT_NE(
        out.json.find(R"("textures":[{"source":0}],"images":[{"name":"wood.BMP","bufferView":4,)"
                      R"("mimeType":"image/png"}])"),
        std::string::npos)
        << out.json;
    // The wood and oak triangles take 108 bytes each (216), then the 5 image bytes; three zero
    // bytes pad the buffer to 224.
    EXPECT_NE(out.json.find(R"({"buffer":0,"byteOffset":216,"byteLength":5}],)"
                            R"("buffers":[{"uri":"m.bin","byteLength":224}])"),
              std::string::npos)
        << out.json;
    EXPECT_EQ(out.bin.substr(216), std::string("\1\2\3\4\5\0\0\0", 8));
}

TEST(GltfWriter, PositionsAreTheObjsFloats) {
    const Model model = sampleModel();
    const GltfOut out = writeSplit(model);
    std::size_t offset = 0;
    for (const Mesh& mesh : model.meshes) {
        for (const MeshSection& section : mesh.sections) {
            // Applies the mesh transform to each stored point. memcmp then compares bit patterns,
            // so the writer must produce exactly these floats.
            std::vector<float> expected = section.positions;
            for (std::size_t k = 0; k < expected.size(); k += 3)
                transformPoint(mesh.transform, &expected[k]);
            const std::vector<float> written = floatsOf(out.bin, offset, expected.size());
            EXPECT_EQ(std::memcmp(written.data(), expected.data(), 4 * expected.size()), 0);
            // The test expects every section's positions packed one after another from byte 0.
            offset += 4 * expected.size();
        }
    }
}

TEST(GltfWriter, NormalsFollowTheTransform) {
    // r = 1/√2, so (r, r, 0) is a unit diagonal.
    const float r = 1 / std::sqrt(2.0f);
    struct Case {
        const char* name;
        Transform transform;
        std::array<float, 3> normal, expected;
    } cases[] = {
        {"identity, scaled to unit length", identityTransform, {0, 0, 2}, {0, 0, 1}},
        {"quarter turn about z", {{0, 2, 0, -2, 0, 0, 0, 0, 2, 10, 20, 30}}, {1, 0, 0}, {0, 1, 0}},
        // The inverse transpose: stretching x tilts the normal away from x.
        {"stretched along x",
         {{2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
         {r, r, 0},
         {0.4472136f, 0.8944272f, 0}},
        {"mirrored in x", {{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}, {1, 0, 0}, {-1, 0, 0}},
        {"mirrored and turned", {{0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0}}, {1, 0, 0}, {0, -1, 0}},
        // Flattened onto z = 0: what faced z still does.
        {"flattened", {{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}, {0, 0, 3}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const Model model = makeModel({makeMesh(
            c.transform, {makeSection("", {0, 0, 0, 1, 0, 0, 0, 1, 0},
                                      {c.normal[0], c.normal[1], c.normal[2], 0, 0, 1, 0, 0, 1},
                                      {0, 0, 0, 0, 0, 0}, {0, 1, 2})})});
        const GltfOut out = writeSplit(model);
        // The first normal starts at byte 36, after three 12-byte positions.
        const std::vector<float> normal = floatsOf(out.bin, 36, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(normal[static_cast<std::size_t>(i)],
                        c.expected[static_cast<std::size_t>(i)], 1e-7)
                << c.name;
        EXPECT_TRUE(out.notes.empty()) << c.name;
    }
}

TEST(GltfWriter, TooLargeWritesNothing) {
    std::ostringstream glb, json, bin;
    Notes notes;
    const Model model = oneTriangle();
    const auto limit = [](std::uint64_t size) {
        GltfOptions options;
        options.sizeLimit = size;
        return options;
    };
    // 108 is the one-triangle buffer's length: 100 is refused for GLB, 107 is one byte short for
    // the split form, and 108 fits.
    EXPECT_EQ(writeGlb(model, {}, glb, notes, limit(100)), GltfResult::tooLarge);
    EXPECT_EQ(glb.str(), "");
    EXPECT_EQ(writeGltf(model, {}, json, bin, "m.bin", notes, limit(107)), GltfResult::tooLarge);
    // A refusal leaves both streams untouched.
    EXPECT_EQ(json.str() + bin.str(), "");
    // At the limit exactly it fits.
    EXPECT_EQ(writeGltf(model, {}, json, bin, "m.bin", notes, limit(108)), GltfResult::ok);
}

TEST(GltfWriter, FailedStreamIsReported) {
    std::ostringstream bad;
    // With badbit set beforehand, every write to this stream fails.
    bad.setstate(std::ios::badbit);
    std::ostringstream good;
    Notes notes;
    EXPECT_EQ(writeGlb(oneTriangle(), {}, bad, notes), GltfResult::failed);
    // A good JSON stream does not rescue a failed binary stream.
    EXPECT_EQ(writeGltf(oneTriangle(), {}, good, bad, "m.bin", notes), GltfResult::failed);
}

TEST(GltfWriter, OutputFormatAndBinPath) {
    const struct {
        const char* path;
        OutputFormat format;
        const char* bin;
    } cases[] = {
        {"out.glb", OutputFormat::glb, "out.bin"},
        {"OUT.GLB", OutputFormat::glb, "OUT.bin"},
        {"out.gltf", OutputFormat::gltf, "out.bin"},
        {"dir.x/Out.GlTf", OutputFormat::gltf, "dir.x/Out.bin"},
        {"out.obj", OutputFormat::obj, "out.bin"},
        {"out.glb.obj", OutputFormat::obj, "out.glb.bin"},
        {"glb", OutputFormat::obj, "glb.bin"},
        {".glb", OutputFormat::obj, ".glb.bin"}, // a hidden file without extension
        {"dir.glb/out", OutputFormat::obj, "dir.glb/out.bin"},
        {"out.gltf2", OutputFormat::obj, "out.bin"},
        {"out.png", OutputFormat::png, "out.bin"},
        {"dir.glb/OUT.PNG", OutputFormat::png, "dir.glb/OUT.bin"},
    };
    // The format follows the last extension, ignoring case; a dot in a directory name, a bare
    // name, or a leading-dot name gives none, and that means OBJ. The bin path swaps whatever
    // extension there is for ".bin", and appends it when there is none.
    for (const auto& c : cases) {
        EXPECT_EQ(outputFormatFor(c.path), c.format) << c.path;
        EXPECT_EQ(binPathFor(c.path), c.bin) << c.path;
    }
}

TEST(GltfWriter, BufferUriIsPercentEncoded) {
    std::ostringstream json, bin;
    Notes notes;
    ASSERT_EQ(writeGltf(oneTriangle(), {}, json, bin, "my model #1%\xc3\xa9.bin", notes),
              GltfResult::ok);
    // The space, '#' and '%' become %20, %23 and %25; each non-ASCII byte becomes uppercase %XX;
    // letters, digits and the dot stay.
    EXPECT_NE(json.str().find(R"("uri":"my%20model%20%231%25%C3%A9.bin")"), std::string::npos);
}

// Nodes and meshes after the model's file, images after their textures'
// files: the names come back as given, whatever bytes they hold.
TEST(GltfWriter, NamesAfterTheModelAndItsTextures) {
    const struct {
        const char* why;
        std::string name;
        // The expected name is the given name, then a dot and the mesh index, or "mesh1" when no
        // name is given. Input that is not valid UTF-8 is read as Latin-1 byte by byte, so a cut,
        // surrogate or overlong sequence comes out as two-byte characters.
        std::string node; // mesh 1's
    } cases[] = {
        {"none given", "", "mesh1"},
        {"a file's", "HOUSE", "HOUSE.1"},
        {"with dots", "a.b", "a.b.1"},
        {"quotes, backslash, controls", "say \"hi\"\\\n\x01\x7f", "say \"hi\"\\\n\x01\x7f.1"},
        {"UTF-8", "caf\xc3\xa9", "caf\xc3\xa9.1"},
        {"Latin-1", "caf\xe9", "caf\xc3\xa9.1"},
        {"a cut sequence", "\xe2\x82", "\xc3\xa2\xc2\x82.1"},
        {"a surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80.1"},
        {"overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf.1"},
    };
    // The material name mixes a quote, a backslash, a control byte and a Latin-1 byte, to test
    // JSON escaping of the image name.
    Model model = oneTriangle("b\"r\\ick\x01\xe9");
    // A second mesh makes node and mesh 1 exist for the name checks.
    model.meshes.push_back(oneTriangle().meshes[0]);
    TextureSet textures;
    textures.images.push_back({1, 1, {1, 2, 3}});
    // Both materials share image 0, so a single image is written, named after the first material.
    textures.imageOf = {{"b\"r\\ick\x01\xe9", 0}, {"wood", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::ostringstream glb;
        Notes notes;
        GltfOptions options;
        options.name = c.name;
        ASSERT_EQ(writeGlb(model, textures, glb, notes, options), GltfResult::ok);
        const GlbParts parts = splitGlb(glb.str());
        ASSERT_TRUE(parts.valid) << parts.error;
        const nlohmann::json json = nlohmann::json::parse(parts.json);
        EXPECT_EQ(json["nodes"][1]["name"], c.node);
        EXPECT_EQ(json["meshes"][1]["name"], c.node);
        EXPECT_EQ(json["images"],
                  nlohmann::json::parse(R"([{"name":"b\"r\\ick\u0001\u00e9.BMP",)"
                                        R"("bufferView":4,"mimeType":"image/png"}])"));
    }
}

// Hostile models: what goes in, the console notes, and pieces of the JSON
// that show the choice made. Every one is also validated and loaded by real
// readers (gltf_readers_test).
TEST(GltfWriter, HostileModels) {
    // Each hostile case carries its expected notes and JSON fragments that must be present or
    // absent.
    for (const HostileModel& c : hostileModels()) {
        SCOPED_TRACE(c.name);
        const GltfOut out = writeSplit(c.model);
        EXPECT_EQ(out.notes, c.notes);
        for (const std::string& piece : c.present)
            EXPECT_NE(out.json.find(piece), std::string::npos) << piece << "\n" << out.json;
        for (const std::string& piece : c.absent)
            EXPECT_EQ(out.json.find(piece), std::string::npos) << piece << "\n" << out.json;
    }
}

TEST(GltfWriter, NonFiniteValuesBecomeZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Model model = makeModel(
        {makeMesh(identityTransform,
                  {makeSection("", {nan, 1, 2, inf, -inf, 3, 4, 5, 6}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                               {nan, 0.5f, 1, 1, inf, 0}, {0, 1, 2})})});
    const GltfOut out = writeSplit(model);
    // The transform spreads a NaN or an infinity to all three coordinates
    // (0 times either is NaN), as it does in the OBJ.
    EXPECT_EQ(floatsOf(out.bin, 0, 9), (std::vector<float>{0, 0, 0, 0, 0, 0, 4, 5, 6}));
    // Texture coordinates start at byte 72; each NaN or infinity becomes 0 and the finite values
    // stay.
    EXPECT_EQ(floatsOf(out.bin, 72, 6), (std::vector<float>{0, 0.5f, 1, 1, 0, 0}));
    // The bounds are taken from the cleaned positions, so no non-finite value reaches min or max.
    EXPECT_NE(out.json.find(R"("min":[0,0,0],"max":[4,5,6])"), std::string::npos) << out.json;
}

// Each triangle winds as its normals say: one whose face normal points
// against the sum of its vertex normals is written reversed, and the extras
// say which, so that the way back restores the stored order. The OBJ keeps
// the stored order.
TEST(GltfWriter, TrianglesWindAsTheirNormalsSay) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Seen from +z the corners run counter-clockwise: (0,0), (1,0), (1,1), (0,1).
    const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<float> up = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<float> down = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const std::vector<float> uv(8, 0.5f);
    const Transform mirror{{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    struct Case {
        const char* name;
        Transform transform;
        std::vector<float> positions, normals;
        std::vector<std::uint32_t> stored, written;
        // As the cases show, the suffix is "/" + the number of kept triangles + ":" + the reversed
        // ones among them, with runs joined by "-", e.g. "/3:1" or "/2:0-1".
        std::string reversed; // what follows the section's fields in the extras
    } cases[] = {
        {"counter-clockwise under normals up",
         identityTransform,
         square,
         up,
         {0, 1, 2, 0, 2, 3},
         {0, 1, 2, 0, 2, 3},
         ""},
        {"clockwise under normals up",
         identityTransform,
         square,
         up,
         {0, 2, 1, 0, 3, 2},
         {0, 1, 2, 0, 2, 3},
         "/2:0-1"},
        {"one of three against",
         identityTransform,
         square,
         up,
         {0, 1, 2, 0, 3, 2, 0, 1, 3},
         {0, 1, 2, 0, 2, 3, 0, 1, 3},
         "/3:1"},
        {"normals down",
         identityTransform,
         square,
         down,
         {0, 1, 2, 0, 2, 3},
         {0, 2, 1, 0, 3, 2},
         "/2:0-1"},
        // A mirror turns the positions but not the normals inside out.
        {"mirrored", mirror, square, up, {0, 1, 2, 0, 2, 3}, {0, 2, 1, 0, 3, 2}, "/2:0-1"},
        {"a degenerate triangle is as stored",
         identityTransform,
         square,
         down,
         {0, 1, 1, 1, 0, 0},
         {0, 1, 1, 1, 0, 0},
         ""},
        // Written as 0, the corners coincide.
        {"not finite positions are as stored",
         identityTransform,
         {nan, nan, nan, nan, nan, nan, nan, nan, nan, 0, 1, 0},
         down,
         {0, 1, 2},
         {0, 1, 2},
         ""},
        // No normals are written: viewers make flat ones from the winding.
        {"without normals as stored",
         identityTransform,
         square,
         std::vector<float>(12, 0),
         {0, 2, 1},
         {0, 2, 1},
         ""},
        // Only kept triangles count: the one past the vertices is left out.
        {"numbered among the kept triangles",
         identityTransform,
         square,
         up,
         {0, 1, 9, 0, 1, 2, 0, 3, 2},
         {0, 1, 2, 0, 2, 3},
         "/2:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Model model = makeModel(
            {makeMesh(c.transform, {makeSection("m", c.positions, c.normals, uv, c.stored)})});
        const GltfOut out = writeSplit(model);
        // With no textures, the index data ends the buffer, so the written indices are read from
        // its last bytes.
        std::vector<std::uint32_t> written(c.written.size());
        ASSERT_GE(out.bin.size(), 4 * written.size());
        std::memcpy(written.data(), out.bin.data() + out.bin.size() - 4 * written.size(),
                    4 * written.size());
        EXPECT_EQ(written, c.written);
        // The section's extras fields, with the third field holding the stored triangle count in 8
        // hex digits. It counts dropped triangles too: the last case gives 00000003 while its
        // suffix reads "/2:1".
        const std::string fields =
            "6d" + std::string(62, '0') + ".00000000." +
            (std::ostringstream() << std::hex << std::setw(8) << std::setfill('0')
                                  << c.stored.size() / 3)
                .str() +
            ".00000001.00000000";
        EXPECT_NE(out.json.find(R"("ulvane_sections":")" + fields + c.reversed + "\""),
                  std::string::npos)
            << out.json;
        std::ostringstream obj, mtl;
        ASSERT_TRUE(writeObj(model, obj, mtl, "m.mtl"));
        std::string faces;
        // Expected OBJ faces in stored order, 1-based, with the same index for position,
        // coordinate and normal, three to a line.
        for (std::size_t k = 0; k < c.stored.size(); ++k) {
            const std::string n = std::to_string(c.stored[k] + 1);
            faces += (k % 3 ? " " : "f ") + n + "/" + n + "/" + n + (k % 3 == 2 ? "\n" : "");
        }
        std::string text = obj.str();
        // Dropping carriage returns makes the check independent of line endings.
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        // The first face line starts just after the newline that precedes the first "f ".
        const std::size_t first = text.find("\nf ") + 1;
        EXPECT_EQ(text.substr(first, faces.size()), faces);
    }
}

} // namespace
} // namespace ulv
