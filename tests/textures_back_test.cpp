// A model going back into the game from glTF takes its textures and
// materials with it: an edited texture is written over the very file the
// game reads, in that file's own layout; an unchanged one is left alone; a
// renamed material keeps its new name; a plain colour becomes a texture.
// Through ulvtool and ulvbatch -f mod.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

#include "mod/reader.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "texture/texture.h"

namespace ulv {
namespace {

// Console lines as the tools print them: paths with the system's own
// separators (these lines have no other slash), lines ended as it ends them.
std::string lines(std::string text) {
#ifdef _WIN32
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return withLineEnds(text);
}

namespace fs = std::filesystem;
using nlohmann::json;

// Wood's texture: 8 bits, a palette of four colours.
const std::vector<Rgb> kPalette = {{0, 0, 0}, {160, 100, 50}, {90, 60, 30}, {255, 255, 255}};

Bytes woodBmp() {
    BmpSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.bits = 8;
    spec.palette = kPalette;
    for (std::uint32_t i = 0; i < 16; ++i)
        spec.values.push_back(1 + i % 2);
    return makeBmp(spec);
}

Bytes metalBmp() { return makeBmp(4, 4, quadrants(4, 4, {120, 130, 140})); }

// Two meshes: a wood quad and a metal one.
Model house() {
    const auto quad = [](std::string_view material, float x) {
        return makeSection(material, {x, 0, 0, x + 1, 0, 0, x + 1, 1, 0, x, 1, 0},
                           {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 1, 1, 1, 0, 0, 0},
                           {0, 1, 2, 0, 2, 3});
    };
    return makeModel({makeMesh(identityTransform, {quad("wood", 0)}),
                      makeMesh(identityTransform, {quad("metal", 2)})});
}

Pixels decoded(const Bytes& bytes) {
    std::string why;
    std::optional<Pixels> pixels = decodeImage(bytes.data(), bytes.size(), why);
    EXPECT_TRUE(pixels) << why;
    return pixels ? *pixels : Pixels{};
}

Bytes bytesOf(const fs::path& path) {
    const std::string text = slurp(path);
    return Bytes(text.begin(), text.end());
}

// A PNG of `pixels` (their alpha left out).
Bytes pngOf(const Pixels& pixels) {
    std::vector<Rgb> rgb;
    for (std::size_t i = 0; i < pixels.rgba.size(); i += 4)
        rgb.push_back({pixels.rgba[i], pixels.rgba[i + 1], pixels.rgba[i + 2]});
    const Bytes bmp = makeBmp(pixels.width, pixels.height, rgb);
    std::string why;
    const std::optional<PngImage> png = bmpToPng(bmp.data(), bmp.size(), why);
    EXPECT_TRUE(png) << why;
    return png ? png->png : Bytes{};
}

std::vector<std::string> materialsOf(const fs::path& path) {
    const Bytes bytes = bytesOf(path);
    std::vector<std::string> names;
    for (const Mesh& mesh : readModel(bytes.data(), bytes.size()).meshes)
        for (const MeshSection& s : mesh.sections)
            names.push_back(materialNameOf(s));
    return names;
}

class TexturesBack : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "game" / "tex");
        spit(dir / "game" / "HOUSE.MOD", encodeModel(house()));
        spit(dir / "game" / "tex" / "WOOD.BMP", woodBmp());
        spit(dir / "game" / "tex" / "Metal.bmp", metalBmp());
        const Outcome out = runProgram(tool, dir, {"game/HOUSE.MOD", "house.gltf"}, withTextures);
        ASSERT_EQ(out.status, 0) << out.out;
    }

    // The glTF's JSON changed by `edit`.
    void edit(const std::function<void(json&)>& change) {
        json document = json::parse(slurp(dir / "house.gltf"));
        change(document);
        const std::string text = document.dump();
        spit(dir / "house.gltf", Bytes(text.begin(), text.end()));
    }

    // The image of the material `name` replaced by a PNG file of `pixels`.
    void paint(const std::string& name, const Pixels& pixels) {
        spit(dir / (name + ".png"), pngOf(pixels));
        edit([&](json& document) {
            for (const json& material : document["materials"])
                if (material["name"] == name) {
                    const int texture =
                        material["pbrMetallicRoughness"]["baseColorTexture"]["index"];
                    const int image = document["textures"][texture]["source"];
                    document["images"][image] = {{"uri", name + ".png"}};
                }
        });
    }

    // Back over the model, as a modder's export does.
    Outcome back(const RunOptions& options) {
        return runProgram(tool, dir, {"house.gltf", "game/HOUSE.MOD"}, options);
    }

    ScratchDir scratch;
    const fs::path dir = scratch.path;
    const fs::path tool = fs::absolute(ULVTOOL_PATH);
    const RunOptions withTextures = [] {
        RunOptions options;
        options.environment = {{"ULVTOOL_TEXTURES", "game/tex"}};
        return options;
    }();
};

// Shown unchanged, the model and every texture stay as they are.
TEST_F(TexturesBack, UnchangedWritesNothing) {
    const auto before = filesIn(dir);
    const Outcome out = back(withTextures);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(filesIn(dir), before);
}

// A painted texture goes over the file the game reads, in its own bit depth,
// palette and header; the other stays, and no copy appears anywhere.
TEST_F(TexturesBack, EditedTextureWrittenOverItsFile) {
    const struct Row {
        const char* name;
        Rgb painted;
        std::string lines;
        Rgb shown; // what the texture shows there afterwards
    } rows[] = {
        {"in a colour of its palette",
         {255, 255, 255},
         "Texture wood.BMP written back: game/tex/WOOD.BMP\n",
         {255, 255, 255}},
        {"in a colour its palette lacks",
         {250, 240, 250},
         "Texture wood.BMP: 1 pixel of a colour its palette of 4 lacks, given the nearest\n"
         "Texture wood.BMP written back: game/tex/WOOD.BMP\n",
         {255, 255, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        spit(dir / "game" / "tex" / "WOOD.BMP", woodBmp());
        Pixels wood = decoded(woodBmp());
        wood.rgba[4 * 5] = row.painted.r;
        wood.rgba[4 * 5 + 1] = row.painted.g;
        wood.rgba[4 * 5 + 2] = row.painted.b;
        paint("wood", wood);
        auto expected = filesIn(dir);
        const Outcome out = back(withTextures);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.out, lines(row.lines));
        const Bytes written = bytesOf(dir / "game" / "tex" / "WOOD.BMP");
        const Bytes original = woodBmp();
        ASSERT_EQ(written.size(), original.size());
        // Headers and palette, up to the pixels, as they were; one pixel changed.
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + 54 + 16, written.begin()));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < written.size(); ++i)
            differing += written[i] != original[i];
        EXPECT_EQ(differing, 1u);
        Pixels shown = decoded(woodBmp());
        shown.rgba[4 * 5] = row.shown.r;
        shown.rgba[4 * 5 + 1] = row.shown.g;
        shown.rgba[4 * 5 + 2] = row.shown.b;
        EXPECT_EQ(decoded(written).rgba, shown.rgba);
        expected["game/tex/WOOD.BMP"] = std::string(written.begin(), written.end());
        EXPECT_EQ(filesIn(dir), expected) << "nothing else written";
    }
}

// Textures beside the model are found first, as the glTF output finds them;
// asked to, the tool leaves every texture alone.
TEST_F(TexturesBack, BesideTheModelOrLeftAlone) {
    fs::rename(dir / "game" / "tex" / "WOOD.BMP", dir / "game" / "wood.bmp");
    Pixels wood = decoded(woodBmp());
    std::fill(wood.rgba.begin(), wood.rgba.begin() + 3, 255); // white, of its palette
    paint("wood", wood);
    const auto before = filesIn(dir);

    RunOptions leave = withTextures;
    leave.environment.emplace_back("ULVTOOL_LEAVE_TEXTURES", "1");
    Outcome out = back(leave);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(filesIn(dir), before);

    out = back(withTextures);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, lines("Texture wood.BMP written back: game/wood.bmp\n"));
    EXPECT_EQ(decoded(bytesOf(dir / "game" / "wood.bmp")).rgba, wood.rgba);
}

// A material renamed in a 3D program takes its new name into the game, and
// a texture of that name is made from its image; one that the program only
// made unique keeps the game's name.
TEST_F(TexturesBack, RenamedMaterials) {
    const struct Row {
        const char* name;
        std::string renamed;
        std::vector<std::string> sections;
        std::string lines;
        bool made; // window.BMP beside the model
    } rows[] = {
        {"renamed",
         "window",
         {"window", "metal"},
         "Texture window.BMP written: game/window.BMP\n",
         true},
        {"made unique by Blender", "wood.001", {"wood", "metal"}, "", false},
        {"a suffix not Blender's",
         "wood.1",
         {"wood.1", "metal"},
         "Texture wood.1.BMP written: game/wood.1.BMP\n",
         false},
    };
    const std::string gltf = slurp(dir / "house.gltf");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        spit(dir / "house.gltf", Bytes(gltf.begin(), gltf.end()));
        spit(dir / "game" / "HOUSE.MOD", encodeModel(house()));
        fs::remove(dir / "game" / "window.BMP");
        edit([&](json& document) {
            for (json& material : document["materials"])
                if (material["name"] == "wood")
                    material["name"] = row.renamed;
        });
        const Outcome out = back(withTextures);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.out, lines(row.lines));
        EXPECT_EQ(materialsOf(dir / "game" / "HOUSE.MOD"), row.sections);
        EXPECT_EQ(fs::exists(dir / "game" / "window.BMP"), row.made);
        if (row.made) {
            EXPECT_EQ(decoded(bytesOf(dir / "game" / "window.BMP")).rgba, decoded(woodBmp()).rgba);
        }
        fs::remove(dir / "game" / "wood.1.BMP");
    }
}

// A material without an image shows its colour: a small texture of it, when
// the game has none of that name. A primitive without a material gets an
// empty name.
TEST_F(TexturesBack, PlainColoursAndNoMaterial) {
    edit([](json& document) {
        document["materials"].push_back(
            {{"name", "RedPaint"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}});
        const int red = static_cast<int>(document["materials"].size()) - 1;
        document["meshes"][1]["primitives"][0]["material"] = red;
        document["meshes"][0]["primitives"][0].erase("material");
    });
    const Outcome out = back(withTextures);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out,
              lines("1 primitive without a material written with an empty material name\n"
                    "Texture RedPaint.BMP written: game/RedPaint.BMP, the material's plain "
                    "colour (255, 0, 0)\n"));
    EXPECT_EQ(materialsOf(dir / "game" / "HOUSE.MOD"), (std::vector<std::string>{"", "RedPaint"}));
    const Bytes red = bytesOf(dir / "game" / "RedPaint.BMP");
    ASSERT_GT(red.size(), 28u);
    EXPECT_EQ(red[28], 24);
    const Pixels pixels = decoded(red);
    EXPECT_EQ(pixels.width, 8u);
    for (std::size_t i = 0; i < pixels.rgba.size(); i += 4)
        EXPECT_EQ((Rgb{pixels.rgba[i], pixels.rgba[i + 1], pixels.rgba[i + 2]}), (Rgb{255, 0, 0}));
}

#ifdef ULVBATCH_PATH
// ulvbatch -f mod by the same rules. Two models that paint one texture
// differently both fail and write nothing; painted alike, it is written
// once, by the first; --leave-textures writes none.
TEST_F(TexturesBack, Batch) {
    const fs::path batchTool = fs::absolute(ULVBATCH_PATH);
    spit(dir / "game" / "B.MOD", encodeModel(house()));
    const Outcome made = runProgram(tool, dir, {"game/B.MOD", "game/b.gltf"}, withTextures);
    ASSERT_EQ(made.status, 0) << made.out;
    fs::rename(dir / "house.gltf", dir / "game" / "house.gltf");
    fs::rename(dir / "house.bin", dir / "game" / "house.bin");
    const auto paintIn = [&](const std::string& gltf, Rgb colour) {
        Pixels wood = decoded(woodBmp());
        wood.rgba[0] = colour.r;
        wood.rgba[1] = colour.g;
        wood.rgba[2] = colour.b;
        const std::string png = gltf + ".png";
        spit(dir / "game" / png, pngOf(wood));
        json document = json::parse(slurp(dir / "game" / gltf));
        document["images"][0] = {{"uri", png}}; // wood's, the first material's
        const std::string text = document.dump();
        spit(dir / "game" / gltf, Bytes(text.begin(), text.end()));
        return wood;
    };
    ASSERT_EQ(json::parse(slurp(dir / "game" / "b.gltf"))["materials"][0]["name"], "wood");
    const Rgb white{255, 255, 255}, black{0, 0, 0};

    // Differently: neither is written, nor the texture.
    paintIn("house.gltf", white);
    paintIn("b.gltf", black);
    const auto before = filesIn(dir);
    RunOptions options;
    options.captureErr = true;
    Outcome out = runProgram(batchTool, dir,
                             {"-q", "-j", "2", "-f", "mod", "-t", "game/tex", "game"}, options);
    EXPECT_EQ(out.status, 1);
    std::string report = out.out.substr(0, out.out.rfind(", ") + 2);
    EXPECT_EQ(report, lines("game/b.gltf: Texture wood.BMP is painted differently by "
                            "game/house.gltf: nothing written\n"
                            "game/house.gltf: Texture wood.BMP is painted differently by "
                            "game/b.gltf: nothing written\n"
                            "0 converted, 2 failed, "));
    EXPECT_EQ(filesIn(dir), before);

    // Alike: the first in order writes it, the second finds it written.
    const Pixels painted = paintIn("house.gltf", black);
    out = runProgram(batchTool, dir, {"-q", "-j", "2", "-f", "mod", "-t", "game/tex", "game"},
                     options);
    EXPECT_EQ(out.status, 0) << out.out;
    report = out.out.substr(0, out.out.rfind(", ") + 2);
    EXPECT_EQ(report, lines("game/b.gltf: Texture wood.BMP written back: game/tex/WOOD.BMP\n"
                            "2 converted, 0 failed, "));
    EXPECT_EQ(decoded(bytesOf(dir / "game" / "tex" / "WOOD.BMP")).rgba, painted.rgba);

    // Left alone.
    paintIn("house.gltf", white);
    paintIn("b.gltf", white);
    const auto unchanged = filesIn(dir / "game" / "tex");
    out = runProgram(batchTool, dir,
                     {"-q", "-f", "mod", "--leave-textures", "-t", "game/tex", "game"}, options);
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(filesIn(dir / "game" / "tex"), unchanged);

    // Found nowhere, both would make wood.BMP beside the models, red and
    // blue: neither does, whichever comes first.
    paintIn("house.gltf", {255, 0, 0});
    paintIn("b.gltf", {0, 0, 255});
    const auto none = filesIn(dir);
    for (const char* jobs : {"1", "2"}) {
        out = runProgram(batchTool, dir, {"-q", "-j", jobs, "-f", "mod", "game"}, options);
        EXPECT_EQ(out.status, 1);
        report = out.out.substr(0, out.out.rfind(", ") + 2);
        EXPECT_EQ(report, lines("game/b.gltf: Texture wood.BMP is painted differently by "
                                "game/house.gltf: nothing written\n"
                                "game/house.gltf: Texture wood.BMP is painted differently "
                                "by game/b.gltf: nothing written\n"
                                "0 converted, 2 failed, "));
        EXPECT_EQ(filesIn(dir), none);
    }
}
#endif

} // namespace
} // namespace ulv
