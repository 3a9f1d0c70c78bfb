/*
 * Bundles a model's output files and any side files into one replacement, so that `write` gets one
 * stream per file: outputs first, then side files in order. Notes about side files are added only
 * after everything is in place. The OBJ and glTF writers name their files through filesOf and
 * build on this.
 */
#include "convert/write_files.h"

#include <algorithm>

#include "convert/outputs.h"
#include "convert/textures.h"
#include "gltf/source.h"
#include "obj/writer.h"
#include "platform/replace_files.h"
#include "platform/utf8_path.h"
#include "texture/find.h"

namespace ulv {

bool writeWithSideFiles(const std::vector<std::string>& outputs, const SideFiles& sideFiles,
                        const std::function<bool(const std::vector<std::ostream*>&)>& write,
                        Notes& notes) {
    std::vector<FileToWrite> files;
    // Outputs always replace what is there; each side file says for itself.
    for (const std::string& path : outputs)
        files.push_back({path, true});
    for (const SideFile& side : sideFiles)
        files.push_back({side.path, side.replaces});
    std::vector<std::string> leftOut;
    const bool ok = writeFiles(
        files,
        [&](const std::vector<std::ostream*>& streams) {
            bool written = write(streams);
            // Side files are written only after the main write succeeds, each flushed so a stream
            // failure counts. Stream k of the side files follows all the outputs.
            for (std::size_t k = 0; k < sideFiles.size() && written; ++k) {
                std::ostream& out = *streams[outputs.size() + k];
                written = sideFiles[k].write(out) && bool(out.flush());
            }
            return written;
        },
        leftOut);
    // On failure no side-file lines are added.
    if (!ok)
        return false;
    for (const SideFile& side : sideFiles) {
        // A path in `leftOut` was not written because a file appeared there first. It gets that
        // note instead of its own line, and an empty line adds nothing.
        if (std::find(leftOut.begin(), leftOut.end(), side.path) == leftOut.end()) {
            if (!side.written.empty())
                notes.push_back(side.written);
            continue;
        }
        notes.push_back("Texture " + printable(side.name) +
                        " not written: " + printable(side.path) + " was made meanwhile");
    }
    return true;
}

bool writeObj(Model model, const std::string& outputPath, const SideFiles& sideFiles,
              Notes& notes) {
    // The library is renamed before the OBJ: an OBJ in place always finds
    // its materials.
    std::vector<std::string> paths = filesOf(outputPath);
    // paths[1] is the library; the OBJ refers to it by file name alone.
    const std::string mtlName = utf8Text(utf8Path(paths[1]).filename());
    return writeWithSideFiles(
        paths, sideFiles,
        [&](const std::vector<std::ostream*>& streams) {
            return writeObj(std::move(model), *streams[0], *streams[1], mtlName);
        },
        notes);
}

bool writeObj(Model model, const std::string& outputPath) {
    // Notes are collected and dropped; only success is reported.
    Notes notes;
    return writeObj(std::move(model), outputPath, {}, notes);
}

GltfResult writeGltf(GltfSource& source, const TextureSet& textures, const std::string& outputPath,
                     Notes& notes, const GltfOptions& options) {
    GltfResult result = GltfResult::failed;
    const std::vector<std::string> paths = filesOf(outputPath);
    const bool ok = replaceFiles(paths, [&](const std::vector<std::ostream*>& streams) {
        // Two streams mean .gltf with its .bin, one means .glb.
        if (streams.size() == 2)
            result = writeGltf(source, textures, *streams[0], *streams[1],
                               utf8Text(utf8Path(paths[1]).filename()), notes, options);
        else
            result = writeGlb(source, textures, *streams[0], notes, options);
        return result == GltfResult::ok;
    });
    // If the replacement failed after the writer reported ok, the result is failed; otherwise the
    // writer's own failure stands.
    return ok ? GltfResult::ok : result == GltfResult::ok ? GltfResult::failed : result;
}

GltfResult writeGltf(const Model& model, const std::string& outputPath,
                     const std::string& textureFolder, Notes& notes, const GltfOptions& options) {
    const TextureSet textures = loadTextures(model, textureFolder, notes);
    HeldModel source(model);
    return writeGltf(source, textures, outputPath, notes, options);
}

} // namespace ulv
