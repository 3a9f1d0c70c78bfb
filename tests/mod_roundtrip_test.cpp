// The way back from glTF loses nothing: for every model file the reader
// takes, the glTF of the model file made from its glTF is the same glTF
// (a fixed point), and the glTF written over the model as a template gives
// the model back byte for byte. Run over the fuzzing corpus, the hostile
// models and the sample. A model written as it is made, its arrays read
// from the file section by section, is the model made whole. And a section
// changed over its template holds each of its triangles once.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/model_file_sink.h"
#include "gltf/writer.h"
#include "gltfread/reader.h"
#include "mod/over.h"
#include "mod/reader.h"
#include "mod/writer.h"
#include "roundtrip/extras.h"
#include "tests/support/broken_gltf.h"
#include "tests/support/gltf_files.h"
#include "tests/support/model_builder.h"
#include "tests/support/sample_model.h"
#include "wayback/to_model.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

std::string glbOf(const Model& model) {
    std::ostringstream out;
    Notes notes;
    EXPECT_EQ(writeGlb(model, {}, out, notes), GltfResult::ok);
    return out.str();
}

GltfScene sceneOf(const std::string& glb) {
    Notes notes;
    return readGltf(reinterpret_cast<const std::uint8_t*>(glb.data()), glb.size(), loaderOf({}),
                    notes);
}

struct Case {
    std::string name;
    Bytes bytes;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"sample", encodeModel(sampleModel())});
    for (HostileModel& hostile : hostileModels())
        if (hostile.name != "sections_100000") // the slowest, and no different in kind
            all.push_back({hostile.name, encodeModel(hostile.model)});
    const fs::path corpus = fs::path(ULVTOOL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "model";
    for (const auto& entry : fs::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        all.push_back({entry.path().filename().string(), Bytes((std::istreambuf_iterator<char>(in)),
                                                               std::istreambuf_iterator<char>())});
    }
    return all;
}

TEST(ModRoundTrip, GltfOfTheModelMadeFromGltfIsTheSame) {
    std::size_t read = 0;
    for (const Case& c : cases()) {
        Model model;
        try {
            model = readModel(c.bytes.data(), c.bytes.size(), nullptr);
        } catch (const TextError&) {
            continue;
        }
        ++read;
        SCOPED_TRACE(c.name);
        const std::string a = glbOf(model);
        Notes notes;
        GltfScene scene = sceneOf(a);
        const ModelFromGltf b = modelOf(scene, nullptr, notes);
        const Bytes bBytes = encodeModel(b.model);
        const std::string again = glbOf(readModel(bBytes.data(), bBytes.size(), nullptr));
        EXPECT_TRUE(again == a) << "the glTF differs";
        EXPECT_TRUE(notes.empty()) << notes.front();
    }
    EXPECT_GT(read, 100u) << "the corpus should hold many models the reader takes";
}

// Meshes turned by many angles, scaled or not, whose normals lie along an
// axis or nearly so: going back from such a normal loses the small parts
// (the inverse cancels large ones), and where the search cannot find them
// again, our glTF keeps the stored value. Either way the fixed point holds.
TEST(ModRoundTrip, TurnedMeshesWithNormalsAlongTheAxes) {
    const float normals[][3] = {
        {1, 0, 0},       {0, 1, 0},        {0, 0, 1},       {-1, 0, 0},
        {0.6f, 0.8f, 0}, {0, -0.8f, 0.6f}, {2.5e-5f, 1, 0}, {std::sin(3e-4f), std::cos(3e-4f), 0},
    };
    std::vector<Mesh> meshes;
    for (int k = 0; k < 200; ++k) {
        const float angle = 0.0314f * static_cast<float>(k), scale = k % 3 ? 1.0f : 1.7f;
        const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
        // About z, or about x for every fourth.
        const Transform turned =
            k % 4 ? Transform{{c, s, 0, -s, c, 0, 0, 0, scale, 12.5f, -3.25f, 100.125f}}
                  : Transform{{scale, 0, 0, 0, c, s, 0, -s, c, 0.5f, 1, -2}};
        std::vector<float> positions, stored, texCoords;
        std::vector<std::uint32_t> indices;
        for (std::uint32_t v = 0; v < 24; ++v) {
            positions.insert(positions.end(), {float(v) * 1.25f, float(k) * 0.5f, float(v % 5)});
            const float* n = normals[v % 8];
            stored.insert(stored.end(), n, n + 3);
            texCoords.insert(texCoords.end(), {0, 0});
            if (v % 3 == 2)
                indices.insert(indices.end(), {v - 2, v - 1, v});
        }
        meshes.push_back(
            makeMesh(turned, {makeSection("wood", positions, stored, texCoords, indices)}));
    }
    const Model model = makeModel(std::move(meshes));
    const std::string a = glbOf(model);
    Notes notes;
    GltfScene scene = sceneOf(a);
    const Bytes b = encodeModel(modelOf(scene, nullptr, notes).model);
    EXPECT_TRUE(glbOf(readModel(b.data(), b.size(), nullptr)) == a) << "the glTF differs";
    EXPECT_EQ(notes, Notes{});
}

// A model written as it is made, from a file whose arrays wait in it.
struct Streamed {
    Bytes bytes;
    Notes notes;
};

Streamed streamed(ByteSource& file) {
    Streamed out;
    GltfScene scene = readGltf(file, loaderOf({}), out.notes, GltfArrays::later);
    std::ostringstream bytes;
    ModelFileSink sink(bytes);
    streamModelOf(scene, sink, out.notes);
    EXPECT_TRUE(sink.writer.finish());
    const std::string text = bytes.str();
    out.bytes.assign(text.begin(), text.end());
    return out;
}

// The same model made whole, from a file read whole.
Streamed held(const Bytes& file) {
    Streamed out;
    GltfScene scene = readGltf(file.data(), file.size(), loaderOf({}), out.notes);
    out.bytes = encodeModel(modelOf(scene, nullptr, out.notes).model);
    return out;
}

void expectStreamedIsHeld(const Bytes& file) {
    MemoryBytes bytes(file.data(), file.size());
    const Streamed made = streamed(bytes);
    const Streamed whole = held(file);
    EXPECT_TRUE(made.bytes == whole.bytes) << "the models differ";
    EXPECT_EQ(made.notes, whole.notes);
}

TEST(ModRoundTrip, ModelWrittenAsMadeIsTheModelMadeWhole) {
    for (const Case& c : cases()) {
        Model model;
        try {
            model = readModel(c.bytes.data(), c.bytes.size(), nullptr);
        } catch (const TextError&) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string glb = glbOf(model);
        expectStreamedIsHeld(Bytes(glb.begin(), glb.end()));
    }
}

// Files of other writers, in each way that makes a primitive wait in the
// file or not: their models written as made are those made whole.
TEST(ModRoundTrip, OtherFilesWrittenAsMadeAreMadeWhole) {
    using json = nlohmann::json;
    const auto big = [](std::uint32_t vertices) {
        GltfBuilder b;
        Bytes positions, normals;
        std::vector<std::uint32_t> corners;
        for (std::uint32_t v = 0; v < vertices; ++v) {
            const Bytes p = floatBytes({float(v % 1000), float(v / 1000), 0.5f});
            positions.insert(positions.end(), p.begin(), p.end());
            const Bytes n = floatBytes({0, 0, v % 2 ? 1.0f : -1.0f});
            normals.insert(normals.end(), n.begin(), n.end());
            corners.insert(corners.end(), {v, (v + 1) % vertices, (v + 2) % vertices});
        }
        Bytes indices;
        for (const std::uint32_t c : corners) {
            const Bytes one = u32Bytes({c});
            indices.insert(indices.end(), one.begin(), one.end());
        }
        b.triangleScene({{"attributes",
                          {{"POSITION", b.accessor(b.view(positions), 5126, vertices, "VEC3")},
                           {"NORMAL", b.accessor(b.view(normals), 5126, vertices, "VEC3")}}},
                         {"indices", b.accessor(b.view(indices), 5125, corners.size(), "SCALAR")}});
        return b;
    };
    const auto quad = [](GltfBuilder& b, bool normals, bool texCoords) {
        json attributes = {{"POSITION", b.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3")}};
        if (normals)
            attributes["NORMAL"] = b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
        if (texCoords)
            attributes["TEXCOORD_0"] = b.floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2");
        return attributes;
    };
    // Two triangles of a quad, with the arrays and indices of that width.
    const auto quadFile = [&](bool normals, bool texCoords, int indexType) {
        return [=, &quad] {
            GltfBuilder b;
            b.triangleScene({{"attributes", quad(b, normals, texCoords)},
                             {"indices", b.indices({0, 1, 2, 0, 2, 3}, indexType)}});
            return b;
        };
    };
    struct File {
        const char* name;
        std::function<GltfBuilder()> make;
    };
    const File files[] = {
        {"triangles with all arrays", quadFile(true, true, 5121)},
        {"no texture coordinates", quadFile(true, false, 5123)},
        {"no normals: flat ones", quadFile(false, true, 5125)},
        {"a strip",
         [&] {
             GltfBuilder b;
             b.triangleScene({{"attributes", quad(b, true, true)},
                              {"indices", b.indices({0, 1, 3, 2})},
                              {"mode", 5}});
             return b;
         }},
        {"a fan without indices",
         [&] {
             GltfBuilder b;
             b.triangleScene({{"attributes", quad(b, true, true)}, {"mode", 6}});
             return b;
         }},
        {"sparse positions",
         [&] {
             GltfBuilder b;
             json attributes = quad(b, true, true);
             const json sparse = {
                 {"count", 1},
                 {"indices", {{"bufferView", b.view(u8Bytes({2}))}, {"componentType", 5121}}},
                 {"values", {{"bufferView", b.view(floatBytes({2, 2, 0}))}}}};
             attributes["POSITION"] =
                 b.accessor(b.view(floatBytes({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})), 5126, 4,
                            "VEC3", {{"sparse", sparse}});
             b.triangleScene(
                 {{"attributes", attributes}, {"indices", b.indices({0, 1, 2, 0, 2, 3})}});
             return b;
         }},
        {"interleaved arrays",
         [&] {
             GltfBuilder b;
             const int view = b.view(floatBytes({0, 0, 0, 0, 0, 1, 0.25f, 0.5f, 1, 0, 0, 0,
                                                 1, 0, 1, 0, 0, 1, 0,     1,    0, 0, 0, 1}),
                                     32);
             b.triangleScene(
                 {{"attributes",
                   {{"POSITION", b.accessor(view, 5126, 3, "VEC3")},
                    {"NORMAL", b.accessor(view, 5126, 3, "VEC3", {{"byteOffset", 12}})},
                    {"TEXCOORD_0", b.accessor(view, 5126, 3, "VEC2", {{"byteOffset", 24}})}}}});
             return b;
         }},
        {"one mesh for two nodes, one of them turned",
         [&] {
             GltfBuilder b;
             b.triangleScene(
                 {{"attributes", quad(b, true, true)}, {"indices", b.indices({0, 1, 2, 0, 2, 3})}});
             b.json["nodes"].push_back({{"mesh", 0},
                                        {"rotation", {0, 0.38268343f, 0, 0.92387953f}},
                                        {"translation", {3.5f, 0, -1}}});
             b.json["scenes"][0]["nodes"].push_back(1);
             return b;
         }},
        {"a primitive that waits beside one that cannot",
         [&] {
             GltfBuilder b;
             b.triangleScene(
                 {{"attributes", quad(b, true, true)}, {"indices", b.indices({0, 1, 2, 0, 2, 3})}});
             b.json["meshes"][0]["primitives"].push_back({{"attributes", quad(b, true, true)},
                                                          {"indices", b.indices({0, 1, 3, 2})},
                                                          {"mode", 5}});
             b.json["meshes"][0]["primitives"].push_back(
                 {{"attributes", quad(b, true, false)}, {"indices", b.indices({0, 2, 3})}});
             return b;
         }},
        {"70,000 vertices: more than a section holds", [&] { return big(70000); }},
        {"65,536 vertices: a section's worth", [&] { return big(65536); }},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        expectStreamedIsHeld(f.make().glb());
    }
}

// Arrays read only as they are written fail as the whole file would, and
// when the file gives no more, with the reason.
TEST(ModRoundTrip, ArraysThatCannotBeReadLaterFailTheModel) {
    GltfBuilder b;
    b.triangleScene({{"attributes",
                      {{"POSITION", b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")},
                       {"NORMAL", b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3")}}},
                     {"indices", b.indices({0, 1, 7})}});
    const Bytes badIndex = b.glb();
    MemoryBytes bytes(badIndex.data(), badIndex.size());
    try {
        streamed(bytes);
        ADD_FAILURE() << "an index past the vertices was taken";
    } catch (const GltfError& e) {
        EXPECT_EQ(e.what(), "index 7 in accessor 2 is past the 3 vertices of mesh 0 primitive 0");
    }

    // A file that shrinks once its JSON is read.
    struct Shrinking : ByteSource {
        explicit Shrinking(const Bytes& b) : bytes(b), limit(b.size()) {}
        std::uint64_t size() const override { return bytes.size(); }
        bool read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) override {
            if (offset > limit || count > limit - offset)
                return false;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
            return true;
        }
        const Bytes& bytes;
        std::uint64_t limit;
    };
    const std::string glb = glbOf(sampleModel());
    const Bytes sample(glb.begin(), glb.end());
    Shrinking shrinking(sample);
    Notes notes;
    GltfScene scene = readGltf(shrinking, loaderOf({}), notes, GltfArrays::later);
    shrinking.limit = 100;
    std::ostringstream out;
    ModelFileSink sink(out);
    try {
        streamModelOf(scene, sink, notes);
        ADD_FAILURE() << "arrays were made of bytes the file did not give";
    } catch (const GltfError& e) {
        EXPECT_EQ(e.what(), "the file could not be read");
    }
}

TEST(ModRoundTrip, GltfOverItsModelGivesTheModelBack) {
    for (const Case& c : cases()) {
        std::optional<TemplateFile> templ = readTemplate(c.bytes);
        if (!templ)
            continue;
        SCOPED_TRACE(c.name);
        const std::string a = glbOf(templ->model);
        Notes notes;
        GltfScene scene = sceneOf(a);
        const ModelFromGltf made = modelOf(scene, &templ->model, notes);
        bool betweenKept = false;
        const Bytes written = writeOver(made.model, made.reuse, *templ, betweenKept);
        EXPECT_TRUE(written == c.bytes) << "the model differs";
        EXPECT_TRUE(betweenKept);
        EXPECT_EQ(made.reuse.changed + made.reuse.added + made.reuse.dropped, 0u);
    }
}

// Edits as a 3D program makes them, on the sample's glTF, written over the
// sample: what each leaves kept, changed, added and dropped, and the kept
// sections' bytes as the template's.
TEST(ModRoundTrip, EditsOverTheTemplate) {
    const Bytes sampleBytes = encodeModel(sampleModel());
    const std::optional<TemplateFile> templ = readTemplate(sampleBytes);
    ASSERT_TRUE(templ);
    const std::string glb = glbOf(templ->model);
    struct Edit {
        const char* name;
        void (*edit)(GltfScene&);
        std::size_t kept, changed, added, dropped;
    } edits[] = {
        {"nothing", [](GltfScene&) {}, 5, 0, 0, 0},
        {"a moved vertex", [](GltfScene& s) { s.nodes[0].primitives[0].positions[0] += 0.25f; }, 4,
         1, 0, 0},
        {"a deleted triangle",
         [](GltfScene& s) {
             std::vector<std::uint32_t>& indices = s.nodes[1].primitives[1].indices;
             indices.erase(indices.begin(), indices.begin() + 3);
         },
         4, 1, 0, 0},
        {"a deleted primitive",
         [](GltfScene& s) { s.nodes[1].primitives.erase(s.nodes[1].primitives.begin() + 2); }, 4, 0,
         0, 1},
        {"a primitive moved away whole",
         [](GltfScene& s) {
             for (float& v : s.nodes[0].primitives[1].positions)
                 v += 100;
         },
         4, 1, 0, 0},
        {"a new primitive",
         [](GltfScene& s) {
             GltfPrimitive copy = s.nodes[0].primitives[1];
             for (float& v : copy.positions)
                 v -= 5;
             s.nodes[0].primitives.push_back(copy);
         },
         5, 0, 1, 0},
        // Nodes are found by their triangles, not by their place.
        {"the first node deleted", [](GltfScene& s) { s.nodes.erase(s.nodes.begin()); }, 3, 0, 0,
         2},
        {"the nodes swapped", [](GltfScene& s) { std::swap(s.nodes[0], s.nodes[1]); }, 5, 0, 0, 0},
        // A primitive's material changed: the skylight, now metal, is a new
        // section of its own, and the glass one is gone.
        {"a material changed",
         [](GltfScene& s) {
             s.nodes[1].primitives[2].material = s.nodes[1].primitives[1].material;
         },
         4, 0, 1, 1},
        // Its material taken away: the primitive, of no name now, is a new
        // section, and the sections after it in its mesh stay kept.
        {"a material taken away", [](GltfScene& s) { s.nodes[1].primitives[0].material = -1; }, 4,
         0, 1, 1},
    };
    for (const Edit& c : edits) {
        SCOPED_TRACE(c.name);
        GltfScene scene = sceneOf(glb);
        c.edit(scene);
        Notes notes;
        const ModelFromGltf made = modelOf(scene, &templ->model, notes);
        EXPECT_EQ(made.reuse.kept, c.kept);
        EXPECT_EQ(made.reuse.changed, c.changed);
        EXPECT_EQ(made.reuse.added, c.added);
        EXPECT_EQ(made.reuse.dropped, c.dropped);
        bool betweenKept = false;
        const Bytes written = writeOver(made.model, made.reuse, *templ, betweenKept);
        ModelPlaces places;
        readModel(written.data(), written.size(), places);
        // Every kept section is the template's, byte for byte, where its
        // place says.
        for (std::size_t m = 0; m < made.reuse.sections.size(); ++m) {
            for (std::size_t k = 0; k < made.reuse.sections[m].size(); ++k) {
                const Reuse::Place& place = made.reuse.sections[m][k];
                if (!place.same)
                    continue;
                const SectionPlace& now = places.meshes[m].sections[k];
                ASSERT_GE(made.reuse.meshes[m], 0);
                const SectionPlace& then =
                    templ->places.meshes[static_cast<std::size_t>(made.reuse.meshes[m])]
                        .sections[static_cast<std::size_t>(place.from)];
                EXPECT_TRUE(
                    std::equal(written.begin() + static_cast<std::ptrdiff_t>(now.begin),
                               written.begin() + static_cast<std::ptrdiff_t>(now.end),
                               sampleBytes.begin() + static_cast<std::ptrdiff_t>(then.begin),
                               sampleBytes.begin() + static_cast<std::ptrdiff_t>(then.end)))
                    << "mesh " << m << " section " << k;
            }
        }
        if (c.kept == 5 && c.added == 0) {
            EXPECT_TRUE(written == sampleBytes);
        }
    }
}

// Two sections of one material in one mesh, which a 3D program merges into
// one primitive: both are still the template's.
// A value that no stored one gives back exactly (a mesh flattened onto
// z = 5, a glTF vertex off that plane) is stored as near as can be, and the
// line says how far it landed and whether that could show.
TEST(ModRoundTrip, ValuesNoStoredOneGivesAreSaidWithHowFar) {
    const Transform flat{{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5}};
    const std::string glb = glbOf(makeModel({makeMesh(
        flat, {makeSection("wood", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                           {0, 0, 1, 0, 0, 1}, {0, 1, 2})})}));
    const struct {
        float z; // where vertex 0 is moved off the plane
        std::string line;
    } rows[] = {
        {5.25f, "1 vertex moved by at most 0.25: their mesh's transform cannot give back the "
                "exact values"},
        {std::nextafter(5.0f, 6.0f), "1 vertex moved by at most 0.00000048, too little to see: "
                                     "their mesh's transform cannot give back the exact values"},
    };
    for (const auto& row : rows) {
        GltfScene scene = sceneOf(glb);
        // glTF's axes put the model's z elsewhere: move the coordinate that is 5.
        std::vector<float>& positions = scene.nodes[0].primitives[0].positions;
        std::size_t k = 0;
        while (k < 3 && positions[k] != 5 && positions[k] != -5)
            ++k;
        ASSERT_LT(k, 3u);
        positions[k] = positions[k] < 0 ? -row.z : row.z;
        Notes notes;
        modelOf(scene, nullptr, notes);
        EXPECT_EQ(notes, Notes{row.line});
    }
}

TEST(ModRoundTrip, MergedPrimitivesOfOneMaterial) {
    Model model = sampleModel();
    MeshSection& skylight = model.meshes[1].sections[2];
    skylight.materialName = model.meshes[1].sections[1].materialName;
    const Bytes bytes = encodeModel(model);
    const std::optional<TemplateFile> templ = readTemplate(bytes);
    ASSERT_TRUE(templ);
    GltfScene scene = sceneOf(glbOf(templ->model));
    std::vector<GltfPrimitive>& p = scene.nodes[1].primitives;
    ASSERT_EQ(p.size(), 3u);
    const auto base = static_cast<std::uint32_t>(p[1].positions.size() / 3);
    for (auto [into, from] :
         {std::pair{&p[1].positions, &p[2].positions}, std::pair{&p[1].normals, &p[2].normals},
          std::pair{&p[1].texCoords, &p[2].texCoords}})
        into->insert(into->end(), from->begin(), from->end());
    for (const std::uint32_t c : p[2].indices)
        p[1].indices.push_back(base + c);
    p.pop_back();
    scene.nodes[1].meshExtras.clear(); // which primitive was which section is lost too
    Notes notes;
    const ModelFromGltf made = modelOf(scene, &templ->model, notes);
    EXPECT_EQ(made.reuse.kept, 5u);
    bool betweenKept = false;
    EXPECT_TRUE(writeOver(made.model, made.reuse, *templ, betweenKept) == bytes);
}

// Normals moved as Blender rounds them: by a little anywhere, and by up to
// 0.01414 times the sine of their angle to the faces around them. Each
// section is one triangle facing +z, its normals tilted; then its first
// corner's normal moves by a distance, at right angles to itself.
TEST(ModRoundTrip, NormalsMovedAsBlenderRoundsThem) {
    const struct Row {
        const char* name;
        double tilt;     // radians from the face's normal, of every corner (of the first: `first`)
        double first;    // the first corner's tilt
        double distance; // how far the first corner's normal moves
        bool kept;
    } rows[] = {
        {"along the face, a little", 0, 0, 1.5e-3, true},
        {"along the face, more than a little", 0, 0, 2.5e-3, false},
        {"at 60 degrees, as far as Blender moved one", 1.0472, 1.0472, 0.0128, true},
        {"at 60 degrees, further than Blender can", 1.0472, 1.0472, 0.017, false},
        {"at 10 degrees, as far as Blender moves one at 60", 0.1745, 0.1745, 0.0128, false},
        {"one corner turned away from the face", 0.1745, 2.5, 0.017, true},
        {"one corner turned away, further than Blender can", 0.1745, 2.5, 0.02, false},
    };
    std::vector<MeshSection> sections;
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const float x = 2.0f * static_cast<float>(k);
        std::vector<float> normals;
        for (int c = 0; c < 3; ++c) {
            const double tilt = c == 0 ? rows[k].first : rows[k].tilt;
            normals.insert(normals.end(), {static_cast<float>(std::sin(tilt)), 0,
                                           static_cast<float>(std::cos(tilt))});
        }
        std::string name = std::to_string(k); // not "s" + ...: GCC 12 warns falsely there
        name.insert(name.begin(), 's');
        sections.push_back(makeSection(name, {x, 0, 0, x + 1, 0, 0, x, 1, 0}, normals,
                                       {0, 0, 1, 0, 0, 1}, {0, 1, 2}));
    }
    const Model model = makeModel({makeMesh(identityTransform, sections)});
    const Bytes bytes = encodeModel(model);
    std::optional<TemplateFile> templ = readTemplate(bytes);
    ASSERT_TRUE(templ);
    GltfScene scene = sceneOf(glbOf(model));
    ASSERT_EQ(scene.nodes.size(), 1u);
    ASSERT_EQ(scene.nodes[0].primitives.size(), std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        GltfPrimitive& p = scene.nodes[0].primitives[k];
        for (std::size_t v = 0; v < p.normals.size() / 3; ++v) {
            if (p.positions[3 * v] != 2.0f * static_cast<float>(k) || p.positions[3 * v + 1] != 0)
                continue; // not the first corner
            // Turned about y, which is at right angles to every normal here.
            float* n = p.normals.data() + 3 * v;
            const double angle = 2 * std::asin(rows[k].distance / 2);
            const double x = n[0], z = n[2];
            n[0] = static_cast<float>(x * std::cos(angle) + z * std::sin(angle));
            n[2] = static_cast<float>(z * std::cos(angle) - x * std::sin(angle));
        }
    }
    Notes notes;
    const ModelFromGltf made = modelOf(scene, &templ->model, notes);
    ASSERT_EQ(made.reuse.sections.size(), 1u);
    ASSERT_EQ(made.reuse.sections[0].size(), std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        const Reuse::Place& place = made.reuse.sections[0][k];
        EXPECT_EQ(place.from, static_cast<std::int64_t>(k)) << rows[k].name;
        EXPECT_EQ(place.same, rows[k].kept) << rows[k].name;
    }
}

// Our extras describe a mesh as the model mesh it was: a mesh that several
// nodes use is that mesh for the first of them, and a copy of its geometry
// for the others, without the sections the extras alone carry.
TEST(ModRoundTrip, ExtrasOfASharedMeshCountOnce) {
    std::vector<SectionEntry> entries(51);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        entries[k].fields = makeSection("wood", {}, {}, {}, {});
        entries[k].primitive = k == 0;
    }
    GltfBuilder b;
    b.triangleScene({{"attributes", {{"POSITION", b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")}}},
                     {"material", 0}});
    b.json["materials"] = {{{"name", "wood"}}};
    b.json["meshes"][0]["extras"] = {{std::string(sectionsKey), sectionExtras(entries)}};
    b.json["nodes"] = {{{"mesh", 0}}, {{"mesh", 0}}, {{"mesh", 0}}};
    b.json["scenes"][0]["nodes"] = {0, 1, 2};
    const Bytes glb = b.glb();
    Notes notes;
    GltfScene scene = readGltf(glb.data(), glb.size(), loaderOf({}), notes);
    const ModelFromGltf made = modelOf(scene, nullptr, notes);
    ASSERT_EQ(made.model.meshes.size(), 3u);
    EXPECT_EQ(made.model.meshes[0].sections.size(), 51u);
    EXPECT_EQ(made.model.meshes[1].sections.size(), 1u);
    EXPECT_EQ(made.model.meshes[2].sections.size(), 1u);
}

// Two meshes with the same section: each node keeps its own mesh's, in
// either order, and a moved one does not take the other's.
TEST(ModRoundTrip, TwinSectionsStayWithTheirMeshes) {
    const auto twin = [] {
        return makeSection("wood", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                           {0, 0, 1, 0, 0, 1}, {0, 1, 2});
    };
    MeshSection other = twin();
    other.positions = {3, 0, 0, 4, 0, 0, 3, 1, 0};
    const Model model = makeModel(
        {makeMesh(identityTransform, {twin(), other}), makeMesh(identityTransform, {twin()})});
    const Bytes bytes = encodeModel(model);
    std::optional<TemplateFile> templ = readTemplate(bytes);
    ASSERT_TRUE(templ);
    const std::string glb = glbOf(model);
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "in order");
        GltfScene scene = sceneOf(glb);
        ASSERT_EQ(scene.nodes.size(), 2u);
        if (swapped)
            std::swap(scene.nodes[0], scene.nodes[1]);
        Notes notes;
        ModelFromGltf made = modelOf(scene, &templ->model, notes);
        EXPECT_EQ(made.reuse.kept, 3u);
        EXPECT_EQ(made.reuse.changed, 0u);
        bool betweenKept = false;
        EXPECT_TRUE(writeOver(made.model, made.reuse, *templ, betweenKept) == bytes);
    }
}

// A changed section keeps the template's vertices that remain, in its order
// and with its numbers, and takes the new ones after them.
TEST(ModRoundTrip, ChangedSectionKeepsTheTemplatesVertices) {
    const std::optional<TemplateFile> templ = readTemplate(encodeModel(sampleModel()));
    ASSERT_TRUE(templ);
    GltfScene scene = sceneOf(glbOf(templ->model));
    // The walls: four quads of four vertices each; the front one's first
    // corner moved, which changes both its triangles.
    scene.nodes[0].primitives[0].positions[0] -= 0.125f;
    Notes notes;
    const ModelFromGltf made = modelOf(scene, &templ->model, notes);
    EXPECT_EQ(made.reuse.changed, 1u);
    const MeshSection& before = templ->model.meshes[0].sections[0];
    const MeshSection& after = made.model.meshes[0].sections[0];
    ASSERT_EQ(after.vertexCount, 16u);
    ASSERT_EQ(after.triangleCount, 8u);
    // The other walls' vertices first, as the template holds them...
    EXPECT_TRUE(std::equal(after.positions.begin(), after.positions.begin() + 36,
                           before.positions.begin() + 12));
    EXPECT_TRUE(
        std::equal(after.normals.begin(), after.normals.begin() + 36, before.normals.begin() + 12));
    EXPECT_TRUE(std::equal(after.texCoords.begin(), after.texCoords.begin() + 24,
                           before.texCoords.begin() + 8));
    // ...with their triangles, then the front wall's, its corner moved.
    for (std::size_t k = 0; k < 18; ++k)
        EXPECT_EQ(after.indices[k], before.indices[6 + k] - 4) << k;
    EXPECT_EQ(after.positions[36], before.positions[0] - 0.125f);
    EXPECT_EQ(std::vector<float>(after.positions.begin() + 37, after.positions.end()),
              std::vector<float>(before.positions.begin() + 1, before.positions.begin() + 12));
    EXPECT_EQ((std::vector<std::uint32_t>(after.indices.begin() + 18, after.indices.end())),
              (std::vector<std::uint32_t>{12, 13, 14, 12, 14, 15}));
}

// A section with one triangle moved keeps its other triangle once, from the
// template, and takes the moved one as new.
TEST(ModRoundTrip, ChangedSectionHoldsEachTriangleOnce) {
    const Model model = makeModel(
        {makeMesh(identityTransform,
                  {makeSection("wood", {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0},
                               {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                               {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2, 3, 4, 5})})});
    std::optional<TemplateFile> templ = readTemplate(encodeModel(model));
    ASSERT_TRUE(templ);
    GltfScene scene = sceneOf(glbOf(model));
    ASSERT_EQ(scene.nodes.size(), 1u);
    ASSERT_EQ(scene.nodes[0].primitives.size(), 1u);
    GltfPrimitive& p = scene.nodes[0].primitives[0];
    // The second triangle's first corner, wherever the writer put it.
    for (std::size_t v = 0; v < p.positions.size() / 3; ++v)
        if (p.positions[3 * v] == 5 && p.positions[3 * v + 1] == 0)
            p.positions[3 * v + 2] = 0.5f;
    Notes notes;
    const ModelFromGltf made = modelOf(scene, &templ->model, notes);
    EXPECT_EQ(made.reuse.changed, 1u);
    ASSERT_EQ(made.model.meshes.size(), 1u);
    ASSERT_EQ(made.model.meshes[0].sections.size(), 1u);
    const MeshSection& s = made.model.meshes[0].sections[0];
    EXPECT_EQ(s.triangleCount, 2u);
    EXPECT_EQ(s.indices.size(), 6u);
    // The kept triangle's vertices first, as the template had them.
    ASSERT_EQ(s.positions.size(), 18u);
    EXPECT_EQ(std::vector<float>(s.positions.begin(), s.positions.begin() + 9),
              (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(s.positions[11], 0.5f);
}

} // namespace
} // namespace ulv
