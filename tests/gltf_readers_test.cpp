// What the tool writes as glTF must pass the Khronos validator and load in
// real readers: the sample with its textures, and every hostile model.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <tiny_gltf.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/bmp_builder.h"
#include "tests/support/gltf_files.h"
#include "tests/support/process.h"
#include "tests/support/sample_model.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

// Standard output of a shell command, and its exit status.
std::pair<std::string, int> shell(const std::string& command) {
    // popen runs the command through the shell and hands back a pipe on its standard output; if it
    // cannot start, the empty output and status -1 make the caller's status check fail.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {"", -1};
    std::string out;
    char buffer[4096];
    // fread returns 0 only at end of stream or on error, so the loop drains the whole output in
    // 4096-byte blocks and appends just the n bytes each read produced.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // pclose waits for the command and returns its raw wait status rather than the exit code; 0
    // still means it exited normally with code 0, and that is the only value the test accepts.
    return {out, ::pclose(pipe)};
}

// The "v" lines of an OBJ file, as written.
std::vector<std::string> objPositions(const std::string& obj) {
    std::vector<std::string> lines;
    std::istringstream in(obj);
    // rfind at position 0 only tests whether the line starts with "v ", so "vt" and "vn" lines are
    // skipped and vertex positions keep the file's order.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("v ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Copies accessor index's floats out of its buffer. The width is 3 for VEC3 and 2 for anything
// else, which covers POSITION and TEXCOORD_0 as used here, and every component is read as a 4-byte
// float.
std::vector<float> accessorFloats(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
    const tinygltf::BufferView& view =
        model.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
    const tinygltf::Buffer& buffer = model.buffers[static_cast<std::size_t>(view.buffer)];
    const std::size_t width = accessor.type == TINYGLTF_TYPE_VEC3 ? 3 : 2;
    std::vector<float> out(accessor.count * width);
    // A view without byteStride is tightly packed: 12 bytes per VEC3, 8 per VEC2. Element k then
    // starts at the view's offset plus the accessor's offset plus k strides, as glTF lays them
    // out.
    const std::size_t stride = view.byteStride ? view.byteStride : 4 * width;
    for (std::size_t k = 0; k < accessor.count; ++k)
        std::memcpy(&out[k * width],
                    buffer.data.data() + view.byteOffset + accessor.byteOffset + k * stride,
                    4 * width);
    return out;
}

// Names as the console shows them: 8-bit bytes as Latin-1 in UTF-8, control
// bytes as '?'.
std::string printable(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL (0x7F) print as '?', so a name holding a newline still gives
        // one note line.
        if (byte < 0x20 || byte == 0x7F) {
            out += '?';
        } else if (byte < 0x80) {
            out += c;
        } else {
            // Two-byte UTF-8 for a Latin-1 byte: 0xE9 gives 0xC0|(0xE9>>6)=0xC3, then
            // 0x80|(0xE9&0x3F)=0xA9, which is é.
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

class GltfReaders : public ::testing::Test {
  protected:
    // Converted once, inside the first test, which names the scratch folder.
    void SetUp() override {
        // scratch is static, so the conversion runs only in the first test's SetUp and every later
        // test reads the same files.
        if (!scratch)
            convertAll();
    }
    static void convertAll() {
        // The tool is run from inside this folder with relative paths, so the sample's textures
        // sit next to its model file.
        scratch = new ScratchDir;
        const fs::path dir = scratch->path;
        spit(dir / "sample.mod", encodeModel(sampleModel()));
        for (const auto& [name, bytes] : sampleTextures())
            spit(dir / name, bytes);
        fs::create_directory(dir / "out");
        // Each output format is produced by its own run on the same input, and with all textures
        // present the tool must print nothing.
        for (const char* output : {"out/sample.glb", "out/sample.gltf", "out/sample.obj"}) {
            const Outcome outcome = run(dir, {"sample.mod", output});
            ASSERT_EQ(outcome.status, 0) << output;
            ASSERT_EQ(outcome.out, "") << output;
        }
        fs::create_directory(dir / "hostile");
        // The hostile models go in a folder with no BMPs, and each is converted to both .glb and
        // .gltf.
        for (const HostileModel& c : hostileModels()) {
            spit(dir / "hostile" / (c.name + ".mod"), encodeModel(c.model));
            for (const char* extension : {".glb", ".gltf"}) {
                const Outcome outcome = run(dir / "hostile", {c.name + ".mod", c.name + extension});
                ASSERT_EQ(outcome.status, 0) << c.name;
                // No textures here: each material says so first.
                std::string notes;
                // The set makes each material's note appear once, in the order its first section
                // uses it across meshes; an empty name gets no note. printable renders the name
                // the way the console does.
                std::set<std::string> materials;
                for (const Mesh& mesh : c.model.meshes) {
                    for (const MeshSection& section : mesh.sections) {
                        std::string name = materialNameOf(section);
                        if (!name.empty() && materials.insert(name).second)
                            notes += "Texture " + printable(name) + ".BMP left out: not found\n";
                    }
                }
                // The model's own notes come after the texture notes, and the comparison is exact,
                // so this order matters.
                for (const std::string& note : c.notes)
                    notes += note + "\n";
                ASSERT_EQ(outcome.out, notes) << c.name;
            }
        }
    }
    static void TearDownTestSuite() {
        // Resetting to null lets SetUp convert afresh if the suite is run again in the same
        // process.
        delete scratch;
        scratch = nullptr;
    }

    static std::vector<fs::path> gltfFiles() {
        std::vector<fs::path> files;
        // The walk covers both out/ and hostile/, collecting every glTF output; the OBJ is left
        // out.
        for (const auto& entry : fs::recursive_directory_iterator(scratch->path)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".glb" || extension == ".gltf")
                files.push_back(entry.path());
        }
        // Sorting gives the validator's command line, and therefore its report, a stable order.
        std::sort(files.begin(), files.end());
        return files;
    }

    // The loader is chosen by extension. Any error or warning fails the test, but the model is
    // still returned, so the caller's own checks still run after a failed load.
    static tinygltf::Model load(const fs::path& path) {
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string error, warning;
        const bool loaded = path.extension() == ".glb"
                                ? loader.LoadBinaryFromFile(&model, &error, &warning, path.string())
                                : loader.LoadASCIIFromFile(&model, &error, &warning, path.string());
        EXPECT_TRUE(loaded) << path << ": " << error;
        EXPECT_EQ(error, "") << path;
        EXPECT_EQ(warning, "") << path;
        return model;
    }

    static ScratchDir* scratch;
};

ScratchDir* GltfReaders::scratch = nullptr;

TEST_F(GltfReaders, ValidatorFindsNoErrors) {
    // Both macros are string literals joined at compile time, and the single quotes keep paths
    // with spaces as single arguments.
    std::string command = "NODE_PATH='" ULVTOOL_GLTF_VALIDATOR "' node '" ULVTOOL_SOURCE_DIR
                          "/tests/gltf/validate.js'";
    const std::vector<fs::path> files = gltfFiles();
    // Two sample files (.glb and .gltf) plus two for each hostile model.
    ASSERT_EQ(files.size(), 2 + 2 * hostileModels().size());
    for (const fs::path& file : files)
        command += " '" + file.string() + "'";
    const auto [out, status] = shell(command);
    EXPECT_EQ(status, 0) << out;
    // The validator's summary stays in the test log.
    std::cout << out;
    // One line per file: path, errors, warnings, infos, hints, then codes.
    std::istringstream lines(out);
    std::size_t reported = 0;
    // reported counts the report's lines, one for each file; only the first three fields are read.
    for (std::string line; std::getline(lines, line); ++reported) {
        std::istringstream fields(line);
        std::string path;
        int errors = -1, warnings = -1;
        fields >> path >> errors >> warnings;
        EXPECT_EQ(errors, 0) << line;
        EXPECT_EQ(warnings, 0) << line;
    }
    // A missing or extra report line shows up here even when every parsed line was clean.
    EXPECT_EQ(reported, files.size()) << out;
}

TEST_F(GltfReaders, TinyGltfLoadsTheSampleWithItsTextures) {
    // The OBJ written from the same sample is the reference for the positions.
    const std::string obj = slurp(scratch->path / "out" / "sample.obj");
    const std::vector<std::string> objLines = objPositions(obj);
    for (const char* name : {"sample.glb", "sample.gltf"}) {
        SCOPED_TRACE(name);
        const tinygltf::Model model = load(scratch->path / "out" / name);
        // Each node is named after the input file followed by its mesh index.
        ASSERT_EQ(model.nodes.size(), 2u);
        EXPECT_EQ(model.nodes[0].name, "sample.0");
        EXPECT_EQ(model.nodes[1].name, "sample.1");
        ASSERT_EQ(model.meshes.size(), 2u);
        EXPECT_EQ(model.meshes[0].primitives.size(), 2u);
        EXPECT_EQ(model.meshes[1].primitives.size(), 3u);

        // Each material with its texture: the size and the top-left pixel of
        // the file it came from, so a flipped image shows.
        const std::map<std::string, std::tuple<int, int, Rgb>> expected = {
            {"wood", {32, 32, {70, 42, 20}}},
            {"metal", {32, 32, {105, 112, 120}}},
            {"glass", {32, 32, {240, 240, 235}}}};
        ASSERT_EQ(model.materials.size(), 3u);
        for (const tinygltf::Material& material : model.materials) {
            SCOPED_TRACE(material.name);
            ASSERT_EQ(expected.count(material.name), 1u);
            const auto& [width, height, topLeft] = expected.at(material.name);
            // An index of -1 means the material has no texture, and the assertion stops the test
            // before it would be used to index the vector.
            const int texture = material.pbrMetallicRoughness.baseColorTexture.index;
            ASSERT_GE(texture, 0);
            const tinygltf::Image& image = model.images[static_cast<std::size_t>(
                model.textures[static_cast<std::size_t>(texture)].source)];
            EXPECT_EQ(image.mimeType, "image/png");
            EXPECT_EQ(image.name, material.name + ".BMP");
            EXPECT_EQ(image.width, width);
            EXPECT_EQ(image.height, height);
            // tinygltf keeps the decoded pixels in image.image, so its first three bytes are the
            // first pixel's red, green and blue.
            ASSERT_GE(image.image.size(), 3u);
            EXPECT_EQ((Rgb{image.image[0], image.image[1], image.image[2]}), topLeft);
            // Every material is written as non-metal and fully rough.
            EXPECT_EQ(material.pbrMetallicRoughness.metallicFactor, 0.0);
            EXPECT_EQ(material.pbrMetallicRoughness.roughnessFactor, 1.0);
        }

        // Positions: printed as the OBJ prints them, the same lines in order.
        std::vector<std::string> lines;
        for (const tinygltf::Mesh& mesh : model.meshes) {
            for (const tinygltf::Primitive& primitive : mesh.primitives) {
                const std::vector<float> p =
                    accessorFloats(model, primitive.attributes.at("POSITION"));
                // Each position is printed with %f (six decimals) in the OBJ's "v" layout; equal
                // vectors mean the same points in the same order across all meshes and primitives.
                for (std::size_t k = 0; k < p.size(); k += 3) {
                    char line[200];
                    std::snprintf(line, sizeof line, "v %f %f %f", double{p[k]}, double{p[k + 1]},
                                  double{p[k + 2]});
                    lines.push_back(line);
                }
            }
        }
        EXPECT_EQ(lines, objLines);

        // Texture coordinates as stored: the top-left texel is at (0, 0).
        const std::vector<float> uv =
            accessorFloats(model, model.meshes[0].primitives[0].attributes.at("TEXCOORD_0"));
        // Texture coordinates are compared as exact floats with no flip, so the glTF keeps the
        // stored values.
        const std::vector<float> stored = sampleModel().meshes[0].sections[0].texCoords;
        EXPECT_EQ(uv, stored);
    }
}

TEST_F(GltfReaders, TinyGltfLoadsEveryHostileModel) {
    for (const HostileModel& c : hostileModels()) {
        for (const char* extension : {".glb", ".gltf"}) {
            SCOPED_TRACE(c.name + extension);
            const tinygltf::Model model = load(scratch->path / "hostile" / (c.name + extension));
            // One node for each mesh in the input, including meshes that end up with no kept
            // triangles.
            EXPECT_EQ(model.nodes.size(), c.model.meshes.size());
            std::size_t triangles = 0;
            for (const tinygltf::Mesh& mesh : model.meshes)
                for (const tinygltf::Primitive& primitive : mesh.primitives)
                    triangles +=
                        model.accessors[static_cast<std::size_t>(primitive.indices)].count / 3;
            // Mirrors the writer's rule: a section without vertices adds nothing, and each
            // triangle adds 1 (a bool) only if all three indices are below vertexCount. For
            // example, with vertexCount 3 the triangle {0, 1, 9} is not counted.
            std::size_t expected = 0;
            for (const Mesh& mesh : c.model.meshes)
                for (const MeshSection& section : mesh.sections)
                    if (section.vertexCount)
                        for (std::size_t t = 0; t < section.triangleCount; ++t)
                            expected += section.indices[3 * t] < section.vertexCount &&
                                        section.indices[3 * t + 1] < section.vertexCount &&
                                        section.indices[3 * t + 2] < section.vertexCount;
            EXPECT_EQ(triangles, expected);
        }
    }
}

TEST_F(GltfReaders, AssimpLoadsTheSample) {
    for (const char* name : {"sample.glb", "sample.gltf"}) {
        SCOPED_TRACE(name);
        Assimp::Importer importer;
        // Flags of 0 ask for no post-processing, so the counts are as the file gives them.
        const aiScene* scene = importer.ReadFile((scratch->path / "out" / name).string(), 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        // Assimp makes a mesh of each primitive.
        EXPECT_EQ(scene->mNumMeshes, 5u);
        unsigned faces = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
            faces += scene->mMeshes[m]->mNumFaces;
        EXPECT_EQ(faces, 18u);
        ASSERT_EQ(scene->mNumTextures, 3u);
        std::map<std::string, std::string> textureOf;
        for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
            const aiMaterial* material = scene->mMaterials[m];
            aiString path;
            // Only materials with a diffuse texture enter the map, so a material without one would
            // make the comparison below fail.
            if (material->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS)
                textureOf[material->GetName().C_Str()] = path.C_Str();
        }
        // Embedded textures are named "*N".
        EXPECT_EQ(textureOf, (std::map<std::string, std::string>{
                                 {"wood", "*0"}, {"metal", "*1"}, {"glass", "*2"}}));
        // Assimp's format hint for an embedded compressed texture is its file extension.
        for (unsigned t = 0; t < scene->mNumTextures; ++t)
            EXPECT_STREQ(scene->mTextures[t]->achFormatHint, "png");
    }
}

} // namespace
} // namespace ulv
