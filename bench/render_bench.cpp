// Times the picture of a model and its PNG against stb_image_write's:
//   render_bench MODEL.mod [OUT.png [RUNS]]
// Every material gets a 256 x 256 texture made here, so that the textured
// path is the one timed. Prints the median of RUNS (7) of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mod/reader.h"
#include "render/picture.h"
#include "texture/png_write.h"
#include "texture/texture.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

// Runs work the given number of times on the steady clock and returns the middle time after
// sorting. With an even count it takes the upper of the two middle times: 4 runs give times[2].
// runs must be at least 1 so that times has an element to return; main ensures this with std::max.
template <typename Work> double medianSeconds(int runs, const Work& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// This is the write callback for stbi_write_png_to_func. context is the vector passed with it, and
// each chunk the encoder hands over is appended, so the vector ends up holding the whole PNG in
// order.
void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fputs("usage: render_bench MODEL.mod [OUT.png [RUNS]]\n", stderr);
        return 2;
    }
    // A RUNS that atoi reads as 0, as negative, or not as a number at all becomes 1.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    std::ifstream in(argv[1], std::ios::binary);
    // The whole model file is read into memory. A file that fails to open leaves this vector
    // empty.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    ulv::Model model;
    try {
        model = ulv::readModel(file.data(), file.size());
    } catch (const ulv::TextError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }

    // A texture per material: bands of colour with a grain, all different.
    std::vector<ulv::Pixels> textures;
    std::map<std::string, const ulv::Pixels*> textureOf;
    std::vector<std::string> names;
    // The material name of every section is gathered, then sorted and made unique below, so each
    // distinct material gets exactly one texture.
    for (const ulv::Mesh& mesh : model.meshes)
        for (const ulv::MeshSection& section : mesh.sections)
            names.push_back(ulv::materialNameOf(section));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Reserving first keeps textures from reallocating as it grows, so the pointers stored in
    // textureOf stay valid.
    textures.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<std::uint8_t> rgba(256 * 256 * 4);
        for (std::size_t p = 0; p < 256 * 256; ++p) {
            // Red rises by row and shifts by 40 per material, green follows the column, and blue
            // is a grain of steps of 7 modulo 64 shifted by 90; the casts wrap modulo 256.
            // Example: material 1, pixel 300 (row 1, column 44) gives red 41, green 44, blue 90 +
            // 2100 % 64 = 142.
            rgba[4 * p] = static_cast<std::uint8_t>(40 * i + p / 256);
            rgba[4 * p + 1] = static_cast<std::uint8_t>(p % 256);
            rgba[4 * p + 2] = static_cast<std::uint8_t>(90 * i + (p * 7) % 64);
            rgba[4 * p + 3] = 255;
        }
        textures.push_back({256, 256, ulv::PixelBytes(rgba)});
        textureOf[names[i]] = &textures.back();
    }

    ulv::Picture picture;
    // Each timed run replaces picture, so the counts printed after the loop are those of the last
    // draw, with 2 threads.
    for (const unsigned threads : {0u, 1u, 2u}) {
        const double seconds =
            medianSeconds(runs, [&] { picture = ulv::drawModel(model, textureOf, 512, threads); });
        std::printf("drawModel, threads %u%s: %.4f s\n", threads, threads ? "" : " (automatic)",
                    seconds);
    }
    std::printf("%llu vertices, %llu triangles drawn, %llu left out, %llu sections\n",
                static_cast<unsigned long long>(picture.vertices),
                static_cast<unsigned long long>(picture.triangles),
                static_cast<unsigned long long>(picture.trianglesLeftOut),
                static_cast<unsigned long long>(picture.sections));

    std::vector<std::uint8_t> ours, theirs;
    // Both encoders take the same RGBA buffer from the last picture, whose rows are width * 4
    // bytes apart.
    const double oursSeconds = medianSeconds(runs * 3, [&] {
        ours = ulv::encodePng(picture.rgba.data(), picture.width, picture.height);
    });
    const double theirsSeconds = medianSeconds(runs * 3, [&] {
        // append only adds bytes, so without this clear each run would keep growing theirs and the
        // printed size would add up over runs.
        theirs.clear();
        stbi_write_png_to_func(append, &theirs, static_cast<int>(picture.width),
                               static_cast<int>(picture.height), 4, picture.rgba.data(),
                               static_cast<int>(picture.width * 4));
    });
    std::printf("encodePng: %.2f ms, %zu bytes\n", oursSeconds * 1000, ours.size());
    std::printf("stbi_write_png_to_func: %.2f ms, %zu bytes\n", theirsSeconds * 1000,
                theirs.size());
    // Only the output of encodePng is saved; stb's bytes are used just for timing and size.
    if (argc > 2) {
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(ours.data()),
                  static_cast<std::streamsize>(ours.size()));
        if (!out) {
            std::perror(argv[2]);
            return 1;
        }
    }
    return 0;
}
