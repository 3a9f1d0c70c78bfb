// What an output's name asks for: its format, and every file it writes.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ulv {

enum class OutputFormat { obj, glb, gltf, mod, png };

// The formats as a command line names them, each also its output's extension
// ("." and the name). One line per format.
struct OutputFormatName {
    const char* name;
    OutputFormat format;
    const char* about;
};
inline constexpr OutputFormatName outputFormats[] = {
    {"obj", OutputFormat::obj, "Wavefront OBJ, with its .mtl library beside it"},
    {"glb", OutputFormat::glb, "binary glTF 2.0, one file with the textures inside"},
    {"gltf", OutputFormat::gltf, "glTF 2.0 as JSON, with its data in a .bin beside it"},
    {"mod", OutputFormat::mod,
     "a model file from each *.glb and *.gltf instead; one already there is the "
     "template, its unchanged parts kept"},
    {"png", OutputFormat::png, "a 512 x 512 picture of the model, textured, on a clear background"},
};

// The format an output path asks for: its extension .glb, .gltf, .mod or
// .png, in any case; OBJ for anything else.
OutputFormat outputFormatFor(const std::string& outputPath);

// The line refusing an output named for another program's 3D or image
// format (out.fbx, out.jpg), for which ulvtool would write OBJ text no
// program opens; empty for any other name.
std::string otherFormatOf(const std::string& outputPath);

enum class InputFormat { model, gltf };

// How an input is read: as glTF when its extension is .glb or .gltf, in any
// case; as a model file otherwise.
InputFormat inputFormatFor(const std::string& inputPath);

// The library beside an OBJ: the output path with its extension, if its
// file name has one, replaced by ".mtl".
std::string mtlPathFor(const std::string& outputPath);

// The buffer file beside a .gltf: the path with its extension replaced by ".bin".
std::string binPathFor(const std::string& gltfPath);

// Every file that `outputPath` (UTF-8) writes, the one that names the others
// first: the OBJ and its library; the .glb; the .gltf and its .bin; the
// .mod; the .png. (Textures that a conversion from glTF writes beside its output
// depend on what it holds; the conversion adds them.)
std::vector<std::string> filesOf(const std::string& outputPath);

// A file a conversion writes besides those its output's name asks for: a
// texture, beside the output or where the game keeps it.
struct SideFile {
    std::string path;      // UTF-8
    bool replaces = false; // over the file there, on purpose; else only where there is none
    std::string name;      // for the line when it is left out (NAME.BMP)
    std::string written;   // the line once it is written, if any
    // Writes its bytes, made only then: files are written one at a time, so
    // that no more than one image is held at once however many there are.
    std::function<bool(std::ostream&)> write;
};
using SideFiles = std::vector<SideFile>;

// When two of the files an output writes are one file, or its library names
// it as a texture (x.mtl as an OBJ is its own library; wood.BMP as an OBJ is
// its material's texture), the line that refuses it; else empty. Names are
// compared in any case, as Windows and the game's texture lookup compare
// them. `materials`: the material names (8-bit) the library names textures for.
std::string clashOf(const std::string& outputPath, const SideFiles& sideFiles,
                    const std::vector<std::string>& materials = {});

} // namespace ulv
