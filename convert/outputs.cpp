/*
 * Chooses what to read and write from a path's extension, lists the files each output format
 * writes, and refuses an output that would land on one of its own side files or textures.
 * outputFormatFor decides the format; filesOf builds on it and mtlPathFor/binPathFor; clashOf
 * compares those files with the side files and texture names by path text alone, without touching
 * the disk.
 */
#include "convert/outputs.h"

#include <filesystem>

#include "platform/utf8_path.h"
#include "texture/find.h"

namespace ulv {

namespace {

// Only ASCII A to Z are lowered, so "MODEL.GLB" gives ".glb" while other bytes of UTF-8 names stay
// as they are; the result keeps its dot and is empty when there is no extension.
std::string extensionOf(const std::string& path) {
    std::string extension = utf8Text(utf8Path(path).extension());
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

} // namespace

OutputFormat outputFormatFor(const std::string& outputPath) {
    const std::string extension = extensionOf(outputPath);
    if (extension == ".glb")
        return OutputFormat::glb;
    if (extension == ".gltf")
        return OutputFormat::gltf;
    if (extension == ".mod")
        return OutputFormat::mod;
    if (extension == ".png")
        return OutputFormat::png;
    // Any other extension, and no extension at all, means OBJ.
    return OutputFormat::obj;
}

std::string otherFormatOf(const std::string& outputPath) {
    // Extensions other programs read as 3D scenes or images.
    static constexpr const char* others[] = {
        ".3dm",   ".3ds",  ".3mf",  ".abc",  ".ac",  ".amf",  ".ase",     ".avif", ".b3d",
        ".blend", ".bmp",  ".c4d",  ".cob",  ".dae", ".dds",  ".dwg",     ".dxf",  ".exr",
        ".fbx",   ".gif",  ".hdr",  ".heic", ".ico", ".ifc",  ".iges",    ".igs",  ".iqm",
        ".jp2",   ".jpeg", ".jpg",  ".jxl",  ".ktx", ".ktx2", ".kmz",     ".lwo",  ".lws",
        ".lxo",   ".ma",   ".max",  ".mb",   ".md2", ".md3",  ".md5mesh", ".ms3d", ".off",
        ".pbm",   ".pcx",  ".pgm",  ".ply",  ".png", ".ppm",  ".psd",     ".skp",  ".smd",
        ".step",  ".stl",  ".stp",  ".svg",  ".tga", ".tif",  ".tiff",    ".usd",  ".usda",
        ".usdc",  ".usdz", ".vrml", ".webp", ".wrl", ".x",    ".x3d",     ".x3db", ".x3dv",
    };
    // An extension that is one of the written formats, or that no listed program reads, gives an
    // empty string, meaning the path is acceptable.
    const std::string extension = extensionOf(outputPath);
    for (const OutputFormatName& format : outputFormats)
        if (extension == std::string(".") + format.name)
            return {};
    bool other = false;
    for (const char* e : others)
        other = other || extension == e;
    if (!other)
        return {};
    std::string written;
    // Joins the written formats as a list: names a, b and c give ".a, .b and .c", two give ".a and
    // .b", one gives ".a".
    for (std::size_t i = 0; i < std::size(outputFormats); ++i)
        written += std::string(i == 0                              ? ""
                               : i + 1 == std::size(outputFormats) ? " and "
                                                                   : ", ") +
                   "." + outputFormats[i].name;
    return "ulvtool does not write " + extension + " files: it writes " + written +
           ". Nothing written";
}

InputFormat inputFormatFor(const std::string& inputPath) {
    const std::string extension = extensionOf(inputPath);
    // Everything but .glb and .gltf is read as the game's own model file.
    return extension == ".glb" || extension == ".gltf" ? InputFormat::gltf : InputFormat::model;
}

std::string mtlPathFor(const std::string& outputPath) {
    // On Windows a backslash ends a folder name as '/' does, so an extension
    // is never looked for across one.
    return utf8Text(utf8Path(outputPath).replace_extension(".mtl"));
}

std::string binPathFor(const std::string& gltfPath) {
    return utf8Text(utf8Path(gltfPath).replace_extension(".bin"));
}

std::vector<std::string> filesOf(const std::string& outputPath) {
    switch (outputFormatFor(outputPath)) {
    case OutputFormat::obj:
        return {outputPath, mtlPathFor(outputPath)};
    case OutputFormat::gltf:
        return {outputPath, binPathFor(outputPath)};
    case OutputFormat::glb:
    case OutputFormat::mod:
    case OutputFormat::png:
        break;
    }
    // A .glb, .mod or .png output is a single file.
    return {outputPath};
}

namespace {

// Whether two paths name one file, as far as their text says: the same
// folder and the same name in any case.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Only ASCII letters of the file name are folded, and the folders are compared after lexical
    // normalisation, so "out/./A.OBJ" matches "out/a.obj", but a link or an absolute spelling of
    // the same folder does not.
    const auto folded = [](const std::filesystem::path& path) {
        std::string text = utf8Text(path.filename());
        for (char& c : text)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return text;
    };
    return folded(a) == folded(b) &&
           a.parent_path().lexically_normal() == b.parent_path().lexically_normal();
}

} // namespace

std::string clashOf(const std::string& outputPath, const SideFiles& sideFiles,
                    const std::vector<std::string>& materials) {
    const std::vector<std::string> files = filesOf(outputPath);
    const std::filesystem::path output = utf8Path(outputPath);
    const std::string name = printable(utf8Text(output.filename()));
    // Starts at 1 because files[0] is the output itself: an output "a.MTL" is OBJ by its
    // extension, its library is "a.mtl", and the two match.
    for (std::size_t k = 1; k < files.size(); ++k)
        if (sameFile(output, utf8Path(files[k])))
            return "The output " + name + " would be its own " +
                   (outputFormatFor(outputPath) == OutputFormat::obj ? "material library"
                                                                     : "buffer file") +
                   ": nothing written";
    // Every file written, the output included, is checked against each side file's path.
    for (const SideFile& side : sideFiles)
        for (const std::string& file : files)
            if (sameFile(utf8Path(file), utf8Path(side.path)))
                return "The output " + name + " would be its own texture " + printable(side.name) +
                       ": nothing written";
    // OBJ textures are written under textureNameOf in the output's folder; a material with an
    // empty name has no texture to clash with.
    if (outputFormatFor(outputPath) == OutputFormat::obj)
        for (const std::string& material : materials)
            if (!material.empty() &&
                sameFile(output, output.parent_path() / utf8Path(textureNameOf(material))))
                return "The output " + name + " would be its own texture " +
                       printable(textureNameOf(material)) + ": nothing written";
    // Empty means no clash was found and writing may go ahead.
    return "";
}

} // namespace ulv
