/*
 * Builds the text ulvtool prints for --help and --version. toolHelp returns the whole usage as one
 * string, putting the character folderListSeparator holds into the line about ULVTOOL_TEXTURES.
 * toolVersion joins the tool's name to the ULVTOOL_VERSION macro, which the build must define as a
 * string literal.
 */
#include "cli/help.h"

#include "convert/textures.h"

namespace ulv {

std::string toolHelp() {
    // Made a std::string so that the chain of adjacent literals before it is joined to it by
    // string concatenation. With a plain char, "literal" + char would add the char to a pointer
    // instead of appending it.
    const std::string separator(1, folderListSeparator);
    // Inputs and outputs by extension, one line each, so that a format is
    // added with a line.
    return "ulvtool converts one model file of the game Ulvane to OBJ or glTF 2.0, and glTF\n"
           "back to a model file; or draws a picture of it.\n"
           "\n"
           "Usage: ulvtool [-v] MODEL [OUTPUT]\n"
           "\n"
           "MODEL   the file to read; its extension, in any case, chooses the format:\n"
           "  .glb    binary glTF 2.0\n"
           "  .gltf   glTF 2.0 as JSON, the files it names in its folder or below\n"
           "          any other extension: a model file (.MOD)\n"
           "OUTPUT  the file to write; its extension, in any case, chooses the format:\n"
           "  .obj    Wavefront OBJ, with its material library (.mtl) beside it; also\n"
           "          any other extension. The default: default.obj in this folder\n"
           "  .glb    binary glTF 2.0, one file with the textures inside\n"
           "  .gltf   glTF 2.0 as JSON, its data and textures in a .bin beside it\n"
           "  .mod    a model file. One already there is the template: what did not\n"
           "          change is kept byte for byte. From glTF, an edited texture is\n"
           "          written back over the NAME.BMP the game uses, in its own format;\n"
           "          one found nowhere, or a material's plain colour, is made beside it\n"
           "  .png    a 512 x 512 picture of the model with a clear background, from\n"
           "          the same view for every model, textured (grey where a texture\n"
           "          is not found)\n"
           "-v      print the model's headers while reading it; writing a .mod, how many\n"
           "        sections were kept, changed, added and dropped\n"
           "\n"
           "Existing files are replaced only once the new ones are complete.\n"
           "Textures NAME.BMP are looked up, in any case, in the model's folder, then in\n"
           "the folders listed in the environment variable ULVTOOL_TEXTURES, separated\n"
           "by '" +
           separator +
           "'.\n"
           "ULVTOOL_LEAVE_TEXTURES=1 leaves every texture file alone when writing a .mod.\n"
           "\n"
           "Exit status: 0 converted, 1 not (one line says why).\n"
           "ulvtool --version prints the version. The manual says more: man ulvtool where\n"
           "the package is installed, man -l packaging/ulvtool.1 in the source checkout.\n";
}

// "ulvtool " and ULVTOOL_VERSION are joined at compile time as adjacent string literals, so the
// macro must expand to a string literal.
std::string toolVersion() { return "ulvtool " ULVTOOL_VERSION; }

} // namespace ulv
