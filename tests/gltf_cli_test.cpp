// ulvtool writing glTF: chosen by the output's extension, textures found
// beside the model, the same messages and safe replacement as for OBJ.
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "convert/outputs.h"
#include "convert/textures.h"
#include "gltf/writer.h"
#include "mod/reader.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "tests/support/sample_model.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

// What separates the folders of ULVTOOL_TEXTURES, as in PATH.
#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
// On Windows the separator is ';' because absolute folders there hold a drive colon, and the last
// test puts such a folder in the list it builds from this character.
constexpr char kListSeparator = ':';
#endif

// The tool's notes when none of the sample's three textures is found, one line each in this order;
// tests pass it through withLineEnds before comparing it with the tool's output.
const std::string kNoTextures = "Texture wood.BMP left out: not found\n"
                                "Texture metal.BMP left out: not found\n"
                                "Texture glass.BMP left out: not found\n";

// Each test starts in its own scratch folder holding model.mod, the encoded sample, and by default
// the sample's textures beside it; the tool runs inside that folder.
class GltfCli : public ::testing::Test {
  protected:
    void SetUp() override { reset(true); }

    // The whole folder is removed first, so loops that call this between cases start each case
    // from the same files, with no outputs or obstacles left by the case before.
    void reset(bool withTextures) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        spit(dir / "model.mod", sample);
        if (withTextures)
            for (const auto& [name, bytes] : sampleTextures())
                spit(dir / name, bytes);
    }

    // What the library writes for the sample with the textures in `folder`,
    // read from a file called `name`.
    static std::string expectedGlb(const fs::path& folder, const std::string& name = "model") {
        // Builds the reference as the tool should, decoding the same encoded sample and loading
        // textures from `folder`, so a byte comparison also checks which texture files were used;
        // an EXPECT inside this static helper still fails the calling test.
        const Model model = readModel(sample.data(), sample.size());
        Notes notes;
        const TextureSet textures = loadTextures(model, folder.string(), notes);
        std::ostringstream glb;
        // `name` is the stem of the file the tool reads, as the callers pass it: model.mod gives
        // "model", m.glb gives "m" and out.bin gives "out".
        EXPECT_EQ(writeGlb(model, textures, glb, notes, named(name)), GltfResult::ok);
        return glb.str();
    }

    // `binName` is written into the JSON as the buffer's file, so it must be the .bin name the
    // tool puts beside its .gltf for the text to match.
    static std::pair<std::string, std::string> expectedGltf(const fs::path& folder,
                                                            const std::string& binName,
                                                            const std::string& name = "model") {
        const Model model = readModel(sample.data(), sample.size());
        Notes notes;
        const TextureSet textures = loadTextures(model, folder.string(), notes);
        std::ostringstream json, bin;
        EXPECT_EQ(writeGltf(model, textures, json, bin, binName, notes, named(name)),
                  GltfResult::ok);
        return {json.str(), bin.str()};
    }

    static GltfOptions named(const std::string& name) {
        GltfOptions options;
        options.name = name;
        return options;
    }

    // Lists the folder's files other than the input and the sample textures, in filesIn's order;
    // the expected lists follow that order, as with "Out.GLTF" before "Out.bin".
    std::vector<std::string> newFiles() {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : filesIn(dir)) {
            bool texture = false;
            for (const auto& [textureName, textureBytes] : sampleTextures())
                texture = texture || name == textureName;
            if (name != "model.mod" && !texture)
                names.push_back(name);
        }
        return names;
    }

    // Declared before dir so that dir is initialised from the scratch folder's path, since members
    // are built in declaration order.
    ScratchDir scratch;
    const fs::path dir = scratch.path;
    // Encoded once and shared by every test as the input each one writes into its folder.
    static inline const Bytes sample = encodeModel(sampleModel());
};

TEST_F(GltfCli, ExtensionChoosesTheFormat) {
    const std::string glb = expectedGlb(dir);
    const struct Case {
        std::vector<std::string> args;
        std::vector<std::string> written;
    } cases[] = {
        {{"model.mod", "out.glb"}, {"out.glb"}},
        {{"model.mod", "OUT.GLB"}, {"OUT.GLB"}},
        {{"model.mod", "out.Glb", "-v"}, {"out.Glb"}},
        {{"model.mod", "out.gltf"}, {"out.bin", "out.gltf"}},
        {{"model.mod", "Out.GLTF"}, {"Out.GLTF", "Out.bin"}},
        {{"model.mod", "out.glb.obj"}, {"out.glb.mtl", "out.glb.obj"}},
    };
    // The extension's case does not matter and only the last extension counts: "out.glb.obj" is an
    // OBJ with its .mtl, while a .gltf brings a .bin of the same stem in the same case.
    for (const Case& c : cases) {
        reset(true);
        const Outcome result = run(dir, c.args);
        EXPECT_EQ(result.status, 0) << c.args[1];
        EXPECT_EQ(newFiles(), c.written) << c.args[1];
        // One file written means a GLB; the OBJ pair has no reference here, so only its names are
        // checked.
        if (c.written.size() == 1) {
            EXPECT_EQ(slurp(dir / c.written[0]), glb) << c.args[1];
        } else if (outputFormatFor(c.args[1]) == OutputFormat::gltf) {
            // For the test to pass, binPathFor must give the .bin the tool wrote, so "Out.GLTF"
            // pairs with "Out.bin".
            const auto [json, bin] = expectedGltf(dir, binPathFor(c.args[1]));
            EXPECT_EQ(slurp(dir / c.args[1]), json);
            EXPECT_EQ(slurp(dir / binPathFor(c.args[1])), bin);
        }
    }
}

TEST_F(GltfCli, VerboseDumpAsForObj) {
    const Outcome obj = run(dir, {"-v", "model.mod", "out.obj"});
    const Outcome glb = run(dir, {"-v", "model.mod", "out.glb"});
    EXPECT_EQ(glb.status, 0);
    // Checked non-empty so that equal outputs cannot pass by both being empty.
    EXPECT_NE(obj.out, "");
    EXPECT_EQ(glb.out, obj.out);
}

TEST_F(GltfCli, MissingTexturesAreSaidAndTheFileStillWritten) {
    // Without textures the notes name all three, yet the GLB still equals the library's output for
    // a folder holding none of them.
    reset(false);
    const Outcome result = run(dir, {"model.mod", "out.glb"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, withLineEnds(kNoTextures));
    EXPECT_EQ(slurp(dir / "out.glb"), expectedGlb(dir));
}

TEST_F(GltfCli, TexturesAreLookedUpBesideTheModel) {
    // Textures in the current folder do not count; those beside the model do.
    fs::create_directory(dir / "game");
    spit(dir / "game" / "model.mod", sample);
    spit(dir / "game" / "WOOD.BMP", sampleTextures()[0].second);
    // The textures SetUp left in the current folder are ignored; only WOOD.BMP beside the model is
    // found, its name matched to the model's wood.BMP in any case.
    const Outcome result = run(dir, {"game/model.mod", "out.glb"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, withLineEnds("Texture metal.BMP left out: not found\n"
                                       "Texture glass.BMP left out: not found\n"));
    EXPECT_EQ(slurp(dir / "out.glb"), expectedGlb(dir / "game"));
}

// Each failure exits with 1 and its message, and filesIn (names with their bytes) is unchanged, so
// nothing is half written or removed; with old.bin a folder, writing old.gltf fails and the old
// old.gltf keeps its three bytes.
TEST_F(GltfCli, FailuresLeaveEverythingAsItWas) {
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"missing folder", {"model.mod", "nowhere/out.glb"}, "Unable to write the output file\n"},
        {"missing input", {"missing.mod", "out.glb"}, "Unable to open the requested file\n"},
        {"bin is a folder", {"model.mod", "old.gltf"}, "Unable to write the output file\n"},
        {"output is a folder", {"model.mod", "dir.glb"}, "Unable to write the output file\n"},
    };
    for (const Case& c : cases) {
        reset(true);
        spit(dir / "old.gltf", Bytes{'o', 'l', 'd'});
        fs::create_directory(dir / "old.bin");
        fs::create_directory(dir / "dir.glb");
        const auto before = filesIn(dir);
        const Outcome result = run(dir, c.args);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, withLineEnds(c.out)) << c.name;
        EXPECT_EQ(filesIn(dir), before) << c.name;
    }
}

TEST_F(GltfCli, MalformedModelWritesNothing) {
    // Five bytes short, the model fails to decode and the run ends with that message, writing no
    // output, so the listing stays as it was.
    const Bytes cut(sample.begin(), sample.end() - 5);
    spit(dir / "model.mod", cut);
    const auto before = filesIn(dir);
    const Outcome result = run(dir, {"model.mod", "out.glb"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              withLineEnds("Exception thrown: Not a valid model file! Unexpected end of file!\n"));
    EXPECT_EQ(filesIn(dir), before);
}

TEST_F(GltfCli, PairIsReplacedTogether) {
    // Old files of both names are overwritten, and newFiles shows that no third file is left in
    // the folder.
    spit(dir / "out.gltf", Bytes{'o', 'l', 'd'});
    spit(dir / "out.bin", Bytes{'o', 'l', 'd'});
    const Outcome result = run(dir, {"model.mod", "out.gltf"});
    EXPECT_EQ(result.status, 0);
    const auto [json, bin] = expectedGltf(dir, "out.bin");
    EXPECT_EQ(slurp(dir / "out.gltf"), json);
    EXPECT_EQ(slurp(dir / "out.bin"), bin);
    EXPECT_EQ(newFiles(), (std::vector<std::string>{"out.bin", "out.gltf"}));
}

TEST_F(GltfCli, ModelWithoutMeshesStillWritesThePair) {
    // A model of no meshes still gives an empty .bin and a .gltf carrying the header in its
    // scene's extras, with no notes.
    spit(dir / "empty.mod", encodeModel(makeModel({})));
    const Outcome result = run(dir, {"empty.mod", "e.gltf"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(slurp(dir / "e.bin"), "");
    EXPECT_NE(slurp(dir / "e.gltf").find(R"("scenes":[{"extras":{"ulvane_header":)"),
              std::string::npos);
}

// A model replaced by its own output, the .glb or the .gltf's .bin, as an OBJ
// may replace its model: read once, the file can be replaced on Windows too.
TEST_F(GltfCli, ModelReplacedByItsOwnOutput) {
    // glTF read whole before it is replaced; ours comes back as it was.
    const std::string glb = expectedGlb(dir, "m");
    // The library's GLB of the sample is the input; read whole before it is replaced, it must come
    // back unchanged when converted onto itself.
    std::ofstream(dir / "m.glb", std::ios::binary) << glb;
    Outcome result = run(dir, {"m.glb", "m.glb"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(slurp(dir / "m.glb"), glb);

    // Here out.bin holds the .mod, and writing out.gltf replaces it with the .gltf's own buffer,
    // named after the stem "out".
    spit(dir / "out.bin", sample);
    result = run(dir, {"out.bin", "out.gltf"});
    EXPECT_EQ(result.status, 0) << result.out;
    const auto [json, bin] = expectedGltf(dir, "out.bin", "out");
    EXPECT_EQ(slurp(dir / "out.gltf"), json);
    EXPECT_EQ(slurp(dir / "out.bin"), bin);
}

// The same bytes on every system: the file committed beside this test was
// written on Linux from examples/sample.mod, and the Windows build must
// match it.
TEST_F(GltfCli, SampleIsTheSameEverywhere) {
    // Compared with the committed reference, so any difference in the writer between systems shows
    // up as a byte mismatch.
    spit(dir / "sample.mod", sample);
    const Outcome result = run(dir, {"sample.mod", "sample.glb"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(slurp(dir / "sample.glb"),
              slurp(fs::path(ULVTOOL_SOURCE_DIR) / "tests" / "gltf" / "sample.glb"));
}

TEST(Sample, BundledTexturesAreTheGeneratorsOutput) {
    for (const auto& [name, bytes] : sampleTextures())
        EXPECT_EQ(slurp(fs::path(ULVTOOL_SOURCE_DIR) / "examples" / name),
                  std::string(bytes.begin(), bytes.end()))
            << name;
}

TEST_F(GltfCli, TexturesFromTheFoldersOfUlvtoolTextures) {
    // The model's folder first, then the folders of ULVTOOL_TEXTURES in
    // order, each name matched in any case; empty entries are skipped.
    reset(false);
    // Different sizes and colours make each file's choice visible in the GLB: ref holds the pair
    // expected on the first run and ref2 the pair expected on the second.
    const Bytes wood = makeBmp(3, 2, quadrants(3, 2, {1, 2, 3}));
    const Bytes otherWood = makeBmp(5, 2, quadrants(5, 2, {4, 5, 6}));
    const Bytes metal = makeBmp(7, 2, quadrants(7, 2, {7, 8, 9}));
    for (const char* folder : {"a", "b", "ref", "ref2"})
        fs::create_directories(dir / folder);
    spit(dir / "a" / "wood.bmp", wood);
    spit(dir / "b" / "WOOD.BMP", otherWood);
    spit(dir / "b" / "Metal.Bmp", metal);
    spit(dir / "ref" / "WOOD.BMP", wood);
    spit(dir / "ref" / "metal.BMP", metal);
    spit(dir / "ref2" / "WOOD.BMP", otherWood);
    spit(dir / "ref2" / "metal.BMP", metal);
    const std::string sep(1, kListSeparator);
    // Leading, doubled and trailing separators make empty entries, "a" is relative to the run
    // folder, b is absolute and "nowhere" is missing; wood is taken from a before b, metal from b.
    const std::string list = sep + "a" + sep + sep + (dir / "b").string() + sep + "nowhere" + sep;
    RunOptions options;
    options.environment = {{"ULVTOOL_TEXTURES", list}};
    // Run directly so the environment can be set, with an absolute path because the tool runs with
    // dir as its working folder.
    static const fs::path tool = fs::absolute(ULVTOOL_PATH);
    Outcome result = runProgram(tool, dir, {"model.mod", "out.glb"}, options);
    EXPECT_EQ(result.out, withLineEnds("Texture glass.BMP left out: not found\n"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(slurp(dir / "out.glb"), expectedGlb(dir / "ref"));
    // A texture beside the model comes first.
    spit(dir / "wood.BMP", otherWood);
    result = runProgram(tool, dir, {"model.mod", "out.glb"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(slurp(dir / "out.glb"), expectedGlb(dir / "ref2"));
}

} // namespace
} // namespace ulv
