// ulvtool writing a picture: chosen by the output's name, textures found as
// the glTF output finds them, the same bytes on every system, and a line
// for what it cannot draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "render/picture.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "tests/support/sample_model.h"
#include "texture/png_write.h"
#include "texture/texture.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Joins folder names in the ULVTOOL_TEXTURES value that the texture test builds: a semicolon on
// Windows and a colon elsewhere.
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// Decodes PNG bytes that are held in a string through decodeImage and throws away the reason text,
// so a picture that cannot be read comes back as an empty optional.
std::optional<Pixels> decoded(const std::string& png) {
    std::string why;
    return decodeImage(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), why);
}

// Looks only at the alpha bytes, every fourth byte starting at index 3. A buffer with no pixels
// also counts as transparent, because the loop never runs.
bool transparent(const Pixels& pixels) {
    for (std::size_t i = 3; i < pixels.rgba.size(); i += 4)
        if (pixels.rgba[i] != 0)
            return false;
    return true;
}

// Each test gets its own scratch folder, and SetUp writes the encoded sample model into it as
// model.mod before the test body runs.
class PictureCli : public ::testing::Test {
  protected:
    void SetUp() override { spit(dir / "model.mod", encodeModel(sampleModel())); }

    // The structured binding copies each name, so changing the case here never touches what
    // sampleTextures returns. With upperCase set, only ASCII lower-case letters change, so
    // "Metal.bmp" is written as "METAL.BMP".
    void putTextures(const fs::path& folder, bool upperCase) {
        fs::create_directories(folder);
        for (auto [name, bytes] : sampleTextures()) {
            for (char& c : name)
                c = upperCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            spit(folder / name, bytes);
        }
    }

    // The committed reference picture, read from the source tree. It is the expected output
    // wherever the full sample is drawn with all its textures.
    static std::string reference() {
        return slurp(fs::path(ULVTOOL_SOURCE_DIR) / "tests" / "pictures" / "sample.png");
    }

    // Declared before dir so that it is constructed first: dir is initialised from scratch.path.
    ScratchDir scratch;
    const fs::path dir = scratch.path;
};

// The reference beside this test was drawn on Linux; the Windows build must
// draw the same bytes, from the model file and from its glTF (whose images
// are the textures the model file was drawn with).
TEST_F(PictureCli, SampleIsTheSameEverywhere) {
    putTextures(dir, false);
    // This first run writes model.glb while the textures lie beside the model.
    ASSERT_EQ(run(dir, {"model.mod", "model.glb"}).status, 0);
    // The textures are deleted from beside the model so that the later runs can reach them only
    // through the folder "t" named in ULVTOOL_TEXTURES.
    for (const auto& [name, bytes] : sampleTextures())
        fs::remove(dir / name);
    putTextures(dir / "t", false);
    RunOptions options;
    options.environment = {{"ULVTOOL_TEXTURES", "t"}};
    // An absolute path, because runProgram starts the tool with dir as its working directory.
    static const fs::path tool = fs::absolute(ULVTOOL_PATH);
    for (const char* input : {"model.mod", "model.glb"}) {
        // The output name has an upper-case extension, and it must still select a PNG picture.
        const Outcome result = runProgram(tool, dir, {input, "Sample.PNG"}, options);
        // No line is printed, because every texture is found.
        EXPECT_EQ(result.out, "") << input;
        EXPECT_EQ(result.status, 0) << input;
        EXPECT_TRUE(slurp(dir / "Sample.PNG") == reference()) << input;
    }
}

TEST_F(PictureCli, TexturesAsTheGltfOutputFindsThem) {
    // What the sample looks like without its glass texture: grey there.
    std::map<std::string, Pixels> decodedTextures;
    // Dereferences without a check, so every bundled BMP must decode.
    for (const auto& [name, bytes] : sampleTextures()) {
        std::string why;
        decodedTextures[name] = *bmpToPixels(bytes.data(), bytes.size(), why);
    }
    // The expected picture for the case where glass is missing, drawn in-process with only the
    // wood and metal textures, keyed by the lower-case material names.
    const Picture noGlass = drawModel(sampleModel(), {{"wood", &decodedTextures["WOOD.BMP"]},
                                                      {"metal", &decodedTextures["Metal.bmp"]}});
    const std::vector<std::uint8_t> noGlassPng =
        encodePng(noGlass.rgba.data(), noGlass.width, noGlass.height);
    const std::string sep(1, kListSeparator);
    const struct Case {
        const char* name;
        const char* besideModel; // "" for none
        const char* inList;      // "" for none
        bool upperCase;
        std::string out;
        std::string picture;
    } cases[] = {
        {"beside the model, names in another case", ".", "", true, "", reference()},
        {"in a folder of ULVTOOL_TEXTURES", "", "t", false, "", reference()},
        {"glass missing", "", "", false, "", std::string(noGlassPng.begin(), noGlassPng.end())},
    };
    static const fs::path tool = fs::absolute(ULVTOOL_PATH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so that no texture left by an earlier case can be
        // found.
        fs::remove_all(dir);
        fs::create_directories(dir);
        spit(dir / "model.mod", encodeModel(sampleModel()));
        RunOptions options;
        // With besideModel set to ".", the textures land in the model's own folder, with their
        // names in upper case.
        if (*c.besideModel)
            putTextures(dir / c.besideModel, c.upperCase);
        if (*c.inList) {
            putTextures(dir / c.inList, c.upperCase);
            // The list opens with an empty entry and a folder that does not exist, as in
            // ":nowhere:t" on Linux, so the tool has to skip both before it finds "t".
            options.environment = {{"ULVTOOL_TEXTURES", sep + "nowhere" + sep + c.inList}};
        }
        // With neither folder set, every texture lies beside the model except GLASS.bmp.
        if (!*c.besideModel && !*c.inList) {
            putTextures(dir, false);
            fs::remove(dir / "GLASS.bmp");
        }
        const Outcome result = runProgram(tool, dir, {"model.mod", "out.png"}, options);
        // The line names the texture as the model refers to it, "glass.BMP", which differs in case
        // from the deleted file.
        const std::string out =
            *c.besideModel || *c.inList ? "" : "Texture glass.BMP left out: not found\n";
        EXPECT_EQ(result.out, withLineEnds(out));
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(slurp(dir / "out.png") == c.picture);
    }
}

// Nothing to draw gives a transparent picture and one line; triangles with a
// corner that is not finite are left out, with a line, and the rest drawn.
TEST_F(PictureCli, EmptyAndNotFiniteModels) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    // One triangle with corners (x,0,0), (1,0,0) and (0,1,0) and normals along +Z. Passing NaN for
    // x makes only the first corner not finite.
    const auto triangle = [](float x) {
        return makeSection("", {x, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                           {0, 0, 1, 0, 0, 1}, {0, 1, 2});
    };
    const std::string empty = "Nothing to draw: the picture is empty\n";
    const struct Case {
        const char* name;
        Model model;
        std::string out;
        bool drawn;
    } cases[] = {
        {"no meshes", makeModel({}), empty, false},
        {"a mesh without sections", makeModel({makeMesh(identityTransform, {})}), empty, false},
        {"every position not a number", makeModel({makeMesh(identityTransform, {triangle(NaN)})}),
         "1 triangle left out: a corner past the section's vertices or not finite\n" + empty,
         false},
        {"one of two triangles not finite",
         makeModel({makeMesh(identityTransform, {triangle(0), triangle(NaN)})}),
         "1 triangle left out: a corner past the section's vertices or not finite\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir / "in.mod", encodeModel(c.model));
        const Outcome result = run(dir, {"in.mod", "out.png"});
        EXPECT_EQ(result.out, withLineEnds(c.out));
        EXPECT_EQ(result.status, 0);
        const std::optional<Pixels> picture = decoded(slurp(dir / "out.png"));
        ASSERT_TRUE(picture);
        // The picture keeps its full 512-pixel side even when nothing is drawn.
        EXPECT_EQ(picture->width, 512u);
        EXPECT_EQ(picture->height, 512u);
        EXPECT_EQ(transparent(*picture), !c.drawn);
    }
}

// A failure leaves what was there; the picture is replaced only when whole.
TEST_F(PictureCli, FailuresLeaveThePictureThere) {
    // An existing out.png whose bytes are "old", to show that a failed run leaves it as it was.
    spit(dir / "out.png", Bytes{'o', 'l', 'd'});
    Bytes truncated = encodeModel(sampleModel());
    // Cutting off the last 5 bytes makes the reader hit the end of the file early.
    truncated.resize(truncated.size() - 5);
    spit(dir / "bad.mod", truncated);
    const struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"bad.mod", "out.png"},
         "Exception thrown: Not a valid model file! Unexpected end of file!\n"},
        {{"missing.mod", "out.png"}, "Unable to open the requested file\n"},
        {{"model.mod", "nowhere/out.png"}, "Unable to write the output file\n"},
    };
    for (const Case& c : cases) {
        const Outcome result = run(dir, c.args);
        EXPECT_EQ(result.status, 1) << c.args[0];
        EXPECT_EQ(result.out, withLineEnds(c.out)) << c.args[0];
        EXPECT_EQ(slurp(dir / "out.png"), "old") << c.args[0];
    }
    // After the three failures the folder holds only the files the test itself wrote: no temporary
    // file stays beside out.png.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : filesIn(dir))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"bad.mod", "model.mod", "out.png"}));
}

} // namespace
} // namespace ulv
