// Hostile files through the tool: links out of a .gltf's folder, pipes and
// devices, names that would write lines of their own or name devices,
// outputs named like their own side files, temporary files of processes
// that are gone. Each refused, bounded or mended, with nothing of the
// user's replaced.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <process.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "mod/reader.h"
#include "roundtrip/extras.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/broken_gltf.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "tests/support/sample_model.h"
#include "texture/texture.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Hostile : public ::testing::Test {
  protected:
    // A .gltf of one triangle whose buffer is the file `uri`.
    void gltfWithBuffer(const fs::path& path, const std::string& uri) {
        GltfBuilder b;
        const int positions = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        b.triangleScene({{"attributes", {{"POSITION", positions}}}});
        b.json["buffers"][0] = {{"uri", uri}, {"byteLength", b.bin.size()}};
        spit(path, textBytes(b.json.dump()));
        spit(path.parent_path() / "triangle.bin", b.bin);
    }

    Model modelNamed(const std::string& material) {
        return makeModel(
            {makeMesh(identityTransform,
                      {makeSection(material, {0, 0, 0, 1, 0, 0, 0, 1, 0},
                                   {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {0, 1, 2})})});
    }

    // A .glb of one triangle whose material, of that name, has an image.
    static Bytes glbWithImage(const std::string& material) {
        GltfBuilder b;
        const int positions = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        const int normals = b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
        const int uvs = b.floats({0, 0, 1, 0, 0, 1}, "VEC2");
        std::string why;
        const Bytes bmp = makeBmp(2, 2, quadrants(2, 2, {200, 10, 10}));
        const int view = b.view(bmpToPng(bmp.data(), bmp.size(), why)->png);
        b.json["images"] = json::array({{{"bufferView", view}, {"mimeType", "image/png"}}});
        b.json["textures"] = json::array({{{"source", 0}}});
        b.json["materials"] =
            json::array({{{"name", material},
                          {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
        b.triangleScene(
            {{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}},
             {"material", 0}});
        return b.glb();
    }

    ScratchDir scratch;
    const fs::path dir = scratch.path;
};

#ifndef _WIN32
// A link beside a .gltf, to a file or a folder outside it, is not followed;
// one that stays inside is.
TEST_F(Hostile, LinksStayInsideTheFolder) {
    fs::create_directories(dir / "scene" / "inner");
    fs::create_directories(dir / "outside");
    gltfWithBuffer(dir / "outside" / "x.gltf", "triangle.bin");
    fs::create_symlink("../outside/triangle.bin", dir / "scene" / "link.bin");
    fs::create_directory_symlink("../outside", dir / "scene" / "away");
    fs::rename(dir / "outside" / "x.gltf", dir / "x.gltf");
    const struct Row {
        const char* uri;
        std::string out;
        int status;
    } rows[] = {
        {"link.bin",
         "Not a valid glTF file: cannot read link.bin (a link that leads out of the .gltf's "
         "folder)\n",
         1},
        {"away/triangle.bin",
         "Not a valid glTF file: cannot read away/triangle.bin (a link that leads out of the "
         ".gltf's folder)\n",
         1},
        {"inner/../link.bin",
         "Not a valid glTF file: cannot read inner/../link.bin (not a file "
         "beside the .gltf)\n",
         1},
        {"inside.bin", "1 primitive without a material written with an empty material name\n", 0},
    };
    spit(dir / "scene" / "inner" / "triangle.bin",
         textBytes(slurp(dir / "outside" / "triangle.bin")));
    fs::create_symlink("inner/triangle.bin", dir / "scene" / "inside.bin");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        gltfWithBuffer(dir / "scene" / "scene.gltf", row.uri);
        fs::remove(dir / "scene" / "triangle.bin");
        const Outcome out = run(dir / "scene", {"scene.gltf", "out.mod"});
        EXPECT_EQ(out.out, withLineEnds(row.out));
        EXPECT_EQ(out.status, row.status);
        EXPECT_EQ(fs::exists(dir / "scene" / "out.mod"), row.status == 0);
        fs::remove(dir / "scene" / "out.mod");
    }
}

// A FIFO is opened once, and read as far as it goes.
TEST_F(Hostile, GlbThroughAFifo) {
    spit(dir / "m.mod", encodeModel(sampleModel()));
    ASSERT_EQ(run(dir, {"m.mod", "m.glb"}).status, 0);
    const std::string glb = slurp(dir / "m.glb");
    ASSERT_EQ(::mkfifo((dir / "pipe.glb").c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const int fd = ::open((dir / "pipe.glb").c_str(), O_WRONLY);
        if (fd >= 0) {
            for (std::size_t at = 0; at < glb.size();) {
                const ssize_t put = ::write(fd, glb.data() + at, glb.size() - at);
                if (put <= 0)
                    break;
                at += static_cast<std::size_t>(put);
            }
            ::close(fd);
        }
        // A tool that opens the FIFO again would wait for ever: a last writer
        // lets it see the end, and the test fail instead of hang.
        for (int i = 0; i < 100 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            const int again = ::open((dir / "pipe.glb").c_str(), O_WRONLY | O_NONBLOCK);
            if (again >= 0)
                ::close(again);
        }
    });
    const Outcome out = run(dir, {"pipe.glb", "back.mod"});
    done = true;
    writer.join();
    EXPECT_EQ(out.status, 0) << out.out;
    // What the same file gives read from the disk.
    ASSERT_EQ(run(dir, {"m.glb", "ref.mod"}).status, 0);
    EXPECT_TRUE(slurp(dir / "back.mod") == slurp(dir / "ref.mod"));
}

// Devices and endless pipes: read no further than a glTF file can go.
TEST_F(Hostile, EndlessInputs) {
    fs::create_symlink("/dev/zero", dir / "zero.glb");
    Outcome out = run(dir, {"zero.glb", "out.mod"});
    EXPECT_EQ(out.out, withLineEnds("Not a valid glTF file: not JSON (error at byte 1)\n"));
    EXPECT_EQ(out.status, 1);

    // JSON that never ends: refused past its limit.
    ASSERT_EQ(::mkfifo((dir / "endless.gltf").c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open((dir / "endless.gltf").c_str(), O_WRONLY);
        const std::string blanks = "{" + std::string(65535, ' ');
        while (fd >= 0 && ::write(fd, blanks.data(), blanks.size()) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    });
    out = run(dir, {"endless.gltf", "out.mod"});
    writer.join();
    EXPECT_EQ(out.out,
              withLineEnds("Not a valid glTF file: over 256 MiB of JSON from a pipe or device\n"));
    EXPECT_EQ(out.status, 1);
    EXPECT_FALSE(fs::exists(dir / "out.mod"));
}
#endif

// Names with line breaks write no lines of their own into an OBJ or its
// library: from a model file's name field, and from a glTF material.
TEST_F(Hostile, NamesAreData) {
    const std::string hostile = "a\nmap_Kd /etc/shadow\rf 1 1 1";
    spit(dir / "m.mod", encodeModel(modelNamed(hostile)));
    ASSERT_EQ(run(dir, {"m.mod", "m.obj"}).status, 0);
    spit(dir / "g.glb", glbWithImage(hostile));
    const Outcome fromGltf = run(dir, {"g.glb", "g.obj"});
    EXPECT_EQ(fromGltf.status, 0) << fromGltf.out;
    // No carriage return but those that end lines on Windows.
    std::string console = fromGltf.out;
    for (std::size_t at; (at = console.find("\r\n")) != std::string::npos;)
        console.erase(at, 1);
    EXPECT_EQ(console.find('\r'), std::string::npos);
    for (const char* file : {"m.obj", "m.mtl", "g.obj", "g.mtl"}) {
        SCOPED_TRACE(file);
        const std::string text = slurp(dir / file);
        EXPECT_EQ(text.find("\nmap_Kd /etc/shadow"), std::string::npos);
        EXPECT_EQ(text.find("\nf 1 1 1"), std::string::npos);
        EXPECT_NE(
            text.find(std::string(fs::path(file).extension() == ".obj" ? "usemtl" : "newmtl") +
                      " a_map_Kd /etc/shadow_f 1 1 1"),
            std::string::npos);
    }

    // The C1 controls reach no console line: U+009B is a terminal's CSI.
    spit(dir / "c1.mod", encodeModel(modelNamed("wood")));
    ASSERT_EQ(run(dir, {"c1.mod", "c1.gltf"}).status, 0);
    json document = json::parse(slurp(dir / "c1.gltf"));
    document["materials"][0]["name"] = "wood\xC2\x9B"
                                       "2J";
    spit(dir / "c1.gltf", textBytes(document.dump()));
    const Outcome out = run(dir, {"c1.gltf", "c1back.mod"});
    EXPECT_EQ(out.out, withLineEnds("Texture wood?2J.BMP not found, and its material has no image "
                                    "to make it from\n"));
}

// Material names Windows takes for devices make no texture file, on any
// system: the conversion goes on without it.
TEST_F(Hostile, DeviceNamesMakeNoTexture) {
    for (const std::string name : {"CON", "aux", "COM1", "LPT1", "NUL", "con .x"}) {
        for (const char* output : {"out.mod", "out.obj"}) {
            SCOPED_TRACE(name + " " + output);
            fs::remove_all(dir / "o");
            fs::create_directories(dir / "o");
            spit(dir / "o" / "in.glb", glbWithImage(name));
            const Outcome out = run(dir / "o", {"in.glb", output});
            EXPECT_EQ(out.status, 0) << out.out;
            EXPECT_EQ(out.out, withLineEnds("Texture " + name +
                                            ".BMP not written: not a plain file name\n"));
            std::vector<std::string> files;
            for (const auto& [file, bytes] : filesIn(dir / "o"))
                files.push_back(file);
            const std::vector<std::string> expected =
                std::string(output) == "out.mod"
                    ? std::vector<std::string>{"in.glb", "out.mod"}
                    : std::vector<std::string>{"in.glb", "out.mtl", "out.obj"};
            EXPECT_EQ(files, expected);
        }
    }
}

// An output that would be one of the files it writes beside it is refused.
TEST_F(Hostile, OutputNamedLikeItsSideFiles) {
    spit(dir / "m.mod", encodeModel(modelNamed("wood")));
    spit(dir / "g.glb", glbWithImage("wood"));
    const struct Row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"m.mod", "x.mtl"},
         "The output x.mtl would be its own material library: nothing written\n"},
        {{"g.glb", "x.MTL"},
         "The output x.MTL would be its own material library: nothing written\n"},
        // A texture's name is an image's: refused as such before it clashes.
        {{"m.mod", "WOOD.bmp"},
         "ulvtool does not write .bmp files: it writes .obj, .glb, .gltf, .mod and .png. "
         "Nothing written\n"},
        {{"g.glb", "wood.BMP"},
         "ulvtool does not write .bmp files: it writes .obj, .glb, .gltf, .mod and .png. "
         "Nothing written\n"},
    };
    const auto before = filesIn(dir);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1]);
        const Outcome out = run(dir, row.args);
        EXPECT_EQ(out.out, withLineEnds(row.out));
        EXPECT_EQ(out.status, 1);
        EXPECT_EQ(filesIn(dir), before);
    }
}

// A temporary file of a process that is gone is removed by the next run that
// writes into its folder; one of a process still running is left.
TEST_F(Hostile, StaleTemporaryFilesRemoved) {
    spit(dir / "m.mod", encodeModel(modelNamed("wood")));
    // No process has this number: above Linux's largest, and not a multiple
    // of 4 as Windows' are.
    const std::string gone = ".out.obj.ulvtool-2147483645-12345.tmp";
#ifdef _WIN32
    const std::string running = ".out.obj.ulvtool-" + std::to_string(::_getpid()) + "-1.tmp";
#else
    const std::string running = ".out.obj.ulvtool-" + std::to_string(::getpid()) + "-1.tmp";
#endif
    const std::string other = ".notes.ulvtool-2147483645-1.txt"; // not ours: no .tmp
    for (const std::string& name : {gone, running, other})
        spit(dir / name, Bytes{'x'});
    ASSERT_EQ(run(dir, {"m.mod", "out.obj"}).status, 0);
    EXPECT_FALSE(fs::exists(dir / gone));
    EXPECT_TRUE(fs::exists(dir / running));
    EXPECT_TRUE(fs::exists(dir / other));
}

} // namespace
} // namespace ulv
