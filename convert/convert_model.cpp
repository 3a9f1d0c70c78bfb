#include "convert/convert_model.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <vector>

#include "convert/copy_textures.h"
#include "convert/from_gltf.h"
#include "convert/model_file_sink.h"
#include "convert/outputs.h"
#include "convert/read_twice.h"
#include "convert/textures.h"
#include "convert/textures_back.h"
#include "convert/to_mod.h"
#include "convert/write_files.h"
#include "mod/reader.h"
#include "mod/section_hook.h"
#include "platform/device_names.h"
#include "platform/interrupt.h"
#include "platform/utf8_path.h"
#include "wayback/material_names.h"
#include "wayback/to_model.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCannotOpen = "Unable to open the requested file";
constexpr const char* kCannotWrite = "Unable to write the output file";

// Whether writing the output replaces the model's own file.
bool isOutputOf(const fs::path& model, const std::string& outputPath) {
    for (const std::string& output : filesOf(outputPath)) {
        std::error_code error;
        if (fs::equivalent(model, utf8Path(output), error))
            return true;
    }
    return false;
}

// A folder opens on some systems but has no bytes to read. Of the Windows
// devices only NUL is read; see device_names.h.
bool readable(const fs::path& path) {
    std::error_code error;
    const std::string device = windowsDevice(path);
    return !fs::is_directory(path, error) && (device.empty() || device == "NUL");
}

// Runs `write`; memory running out there fails the writing, not the reading.
template <typename Write> void writing(Conversion& result, Write&& write) {
    try {
        write();
    } catch (const std::bad_alloc&) {
        result.failure = kCannotWrite;
    }
}

// The distinct material names, in the order of their sections.
std::vector<std::string> materialsOf(const Model& model) {
    std::vector<std::string> names;
    for (const Mesh& mesh : model.meshes)
        for (const MeshSection& section : mesh.sections)
            names.push_back(materialNameOf(section));
    return names;
}

// What a conversion reads and writes, decided once from its paths and
// options; each kind of route has a function of its own below.
struct Route {
    InputFormat input = InputFormat::model;
    OutputFormat output = OutputFormat::obj;
    // A model file written over the one at the output, when that reads as
    // one (the template).
    bool template_ = false;
    // A model file to glTF: read twice, its arrays left in the file in
    // between. Not a pipe, which cannot be read again, nor a file its own
    // output replaces: Windows replaces no file that is open.
    bool readTwice = false;
    // glTF to a model file: the arrays stay in the file until each section
    // is made, unless the output replaces it (through a link).
    bool arraysLater = false;
    // A model file made from glTF writes the game's textures back.
    bool textures = true;
};

Route routeOf(const std::string& inputPath, const std::string& outputPath,
              const ConvertOptions& options) {
    Route route;
    route.input = inputFormatFor(inputPath);
    route.output = outputFormatFor(outputPath);
    const bool gltfOut = route.output == OutputFormat::glb || route.output == OutputFormat::gltf;
    const bool modOut = route.output == OutputFormat::mod;
    const fs::path input = utf8Path(inputPath);
    std::error_code error;
    route.template_ = modOut;
    route.readTwice = route.input == InputFormat::model && gltfOut &&
                      fs::is_regular_file(input, error) && !isOutputOf(input, outputPath);
    route.arraysLater =
        route.input == InputFormat::gltf && modOut && !isOutputOf(input, outputPath);
    route.textures = route.input == InputFormat::gltf && !options.leaveTextures;
    return route;
}

// Where textures are looked up: beside the model first, then the folders
// the options give.
struct TextureLookup {
    std::vector<std::string> folders;
    std::vector<std::string>* missing = nullptr;
};

TextureLookup lookupFor(const fs::path& input, const ConvertOptions& options, Conversion& result) {
    TextureLookup lookup;
    lookup.folders.push_back(utf8Text(input.parent_path()));
    lookup.folders.insert(lookup.folders.end(), options.textureFolders.begin(),
                          options.textureFolders.end());
    lookup.missing = options.missingApart ? &result.missingTextures : nullptr;
    return lookup;
}

// Made only once the input is read, so that one that cannot be read says so
// instead; false when it cannot be made.
bool makeOutputFolder(const std::string& outputPath, const ConvertOptions& options) {
    const fs::path folder = utf8Path(outputPath).parent_path();
    if (!options.makeFolder || folder.empty())
        return true;
    std::error_code error;
    fs::create_directories(folder, error);
    return !error;
}

// Nodes are named after the file the model was read from, whatever its
// format: glTF to glTF names them as glTF to a model file to glTF would.
void writeGltfFrom(GltfSource& source, const TextureSet& textures, const std::string& inputPath,
                   const std::string& outputPath, Conversion& result) {
    GltfOptions options;
    options.name = utf8Text(utf8Path(inputPath).stem());
    const GltfResult written = writeGltf(source, textures, outputPath, result.notes, options);
    if (written != GltfResult::ok)
        result.failure = messageFor(written);
}

void writePictureOf(const Picture& picture, const Model& model, const std::string& outputPath,
                    Conversion& result) {
    ModelCounts counts;
    if (writePicture(picture, model, outputPath, result.notes, counts))
        result.counts = counts;
    else
        result.failure = kCannotWrite;
}

// A model file to a picture, each section moved into view as it is read:
// the model is never held whole.
void modPicture(std::ifstream& input, const std::string& inputPath, const std::string& outputPath,
                std::ostream* dump, const ConvertOptions& options, Conversion& result) {
    PictureSketch sketch;
    const Model records =
        readModel(input, dump, [&](const Mesh& mesh, MeshSection& section, std::uint64_t) {
            sketch.add(mesh.transform, section);
        });
    input.close();
    if (!makeOutputFolder(outputPath, options)) {
        result.failure = kCannotWrite;
        return;
    }
    const TextureLookup lookup = lookupFor(utf8Path(inputPath), options, result);
    writing(result, [&] {
        const PixelSet textures = loadPixels(records, lookup.folders, result.notes, lookup.missing);
        writePictureOf(sketch.draw(textureMapOf(textures)), records, outputPath, result);
    });
}

// A model file to glTF, read twice.
void modToGltfTwice(std::ifstream& input, const std::string& inputPath,
                    const std::string& outputPath, std::ostream* dump,
                    const ConvertOptions& options, Conversion& result) {
    const std::streamoff start = input.tellg();
    const SkimmedModel skimmed = skimModel(input, dump);
    if (!makeOutputFolder(outputPath, options)) {
        result.failure = kCannotWrite;
        return;
    }
    const TextureLookup lookup = lookupFor(utf8Path(inputPath), options, result);
    writing(result, [&] {
        const TextureSet textures =
            loadTextures(skimmed.model, lookup.folders, result.notes, lookup.missing);
        SkimmedSource source(skimmed, input, start);
        writeGltfFrom(source, textures, inputPath, outputPath, result);
    });
}

// A model file read whole, to any format.
void modHeld(const Route& route, std::ifstream& input, const std::string& inputPath,
             const std::string& outputPath, std::ostream* dump, const ConvertOptions& options,
             Conversion& result) {
    Model model = readModel(input, dump);
    input.close();
    if (!makeOutputFolder(outputPath, options)) {
        result.failure = kCannotWrite;
        return;
    }
    const TextureLookup lookup = lookupFor(utf8Path(inputPath), options, result);
    writing(result, [&] {
        switch (route.output) {
        case OutputFormat::mod: {
            std::optional<TemplateFile> templ = templateAt(outputPath, result.notes);
            const Reuse reuse = templ ? reuseOf(model, *templ) : reuseOf(model, TemplateFile());
            if (dump)
                *dump << sectionCounts(reuse) << std::endl;
            if (!writeModelFile(model, reuse, templ ? &*templ : nullptr, outputPath, {},
                                result.notes))
                result.failure = kCannotWrite;
            return;
        }
        case OutputFormat::glb:
        case OutputFormat::gltf: {
            const TextureSet textures =
                loadTextures(model, lookup.folders, result.notes, lookup.missing);
            HeldModel source(model);
            writeGltfFrom(source, textures, inputPath, outputPath, result);
            return;
        }
        case OutputFormat::png: {
            // convertModel draws as it reads (modPicture); held, the same.
            const PixelSet textures =
                loadPixels(model, lookup.folders, result.notes, lookup.missing);
            writePictureOf(drawModel(model, textureMapOf(textures)), model, outputPath, result);
            return;
        }
        case OutputFormat::obj:
            break;
        }
        const std::vector<std::string> materials = materialsOf(model);
        if (std::string clash = clashOf(outputPath, {}, materials); !clash.empty()) {
            result.failure = std::move(clash);
            return;
        }
        if (!writeObj(std::move(model), outputPath)) {
            result.failure = kCannotWrite;
        } else if (options.copies) {
            std::vector<std::string> lost;
            options.copies->copy(materials, lookup.folders, utf8Path(outputPath).parent_path(),
                                 result.notes, lookup.missing ? *lookup.missing : lost);
            // Without a list apart, a texture found nowhere is a note as for glTF.
            for (const std::string& name : lost)
                result.notes.push_back("Texture " + name + " not copied: not found");
        }
    });
}

// The game's textures for a model file made from glTF: written back, made,
// or left alone.
SideFiles texturesFor(const Route& route, const GltfScene& scene, const std::string& outputPath,
                      const ConvertOptions& options, Conversion& result, Notes& notes) {
    if (!route.textures)
        return {};
    return texturesBack(scene, lookOfNames(scene), outputPath, options.textureFolders, notes,
                        options.missingApart ? &result.missingTextures : nullptr);
}

// glTF to a model file, written as it is made, over the template when there
// is one: each section's arrays are read, stored and written a few at a
// time, and a kept section is copied from the template's file.
void gltfToMod(const Route& route, GltfScene& scene, const std::string& outputPath,
               std::ostream* dump, const ConvertOptions& options, Conversion& result) {
    std::optional<TemplateFile> templ = templateAt(outputPath, result.notes);
    std::optional<Template> wayBack;
    if (templ)
        wayBack = wayBackTemplate(*templ);
    ModelPlan plan = planModel(scene, wayBack ? &*wayBack : nullptr, result.notes);
    // Over a template the counts come before the file is written, as they
    // would for a model held whole.
    if (dump && templ)
        *dump << sectionCounts(plan.reuse) << std::endl;
    // The texture notes after the model's, as when the model is made first.
    Notes textureNotes;
    const SideFiles textures = texturesFor(route, scene, outputPath, options, result, textureNotes);
    if (std::string clash = clashOf(outputPath, textures); !clash.empty()) {
        result.failure = std::move(clash);
        return;
    }
    const bool written = writeModelFile(
        outputPath, templ ? &*templ : nullptr, plan.reuse, textures,
        [&](ModelSink& sink) { return writePlan(scene, plan, sink); }, textureNotes);
    if (written)
        noteInexact(plan, result.notes);
    result.notes.insert(result.notes.end(), textureNotes.begin(), textureNotes.end());
    if (!written)
        result.failure = kCannotWrite;
    else if (dump && !templ)
        *dump << sectionCounts(plan.reuse) << std::endl;
}

// glTF to OBJ, glTF or a picture, the model held whole.
void gltfHeld(const Route& route, GltfScene& scene, const std::string& inputPath,
              const std::string& outputPath, Conversion& result) {
    ModelFromGltf made = modelOf(scene, nullptr, result.notes);
    if (route.output == OutputFormat::obj) {
        // The library names NAME.BMP beside the OBJ.
        const SideFiles textures = texturesBeside(scene, made.lookOfName, outputPath, result.notes);
        std::vector<std::string> materials;
        for (const auto& [name, look] : made.lookOfName)
            materials.push_back(name);
        if (std::string clash = clashOf(outputPath, textures, materials); !clash.empty()) {
            result.failure = std::move(clash);
            return;
        }
        if (!writeObj(std::move(made.model), outputPath, textures, result.notes))
            result.failure = kCannotWrite;
        return;
    }
    if (route.output == OutputFormat::png) {
        const PixelSet pixels = pixelsOf(scene, made.lookOfName, result.notes);
        scene = GltfScene();
        writePictureOf(drawModel(made.model, textureMapOf(pixels)), made.model, outputPath, result);
        return;
    }
    const TextureSet textures = texturesOf(scene, made.lookOfName, result.notes);
    scene = GltfScene();
    HeldModel source(made.model);
    writeGltfFrom(source, textures, inputPath, outputPath, result);
}

// glTF in, to any format.
void fromGltf(const Route& route, const std::string& inputPath, const std::string& outputPath,
              std::ostream* dump, const ConvertOptions& options, Conversion& result) {
    std::optional<GltfInput> input = readGltfFile(
        inputPath, route.arraysLater ? GltfArrays::later : GltfArrays::now, result.notes);
    if (!input) {
        result.failure = kCannotOpen;
        return;
    }
    if (!makeOutputFolder(outputPath, options)) {
        result.failure = kCannotWrite;
        return;
    }
    writing(result, [&] {
        if (route.output == OutputFormat::mod)
            gltfToMod(route, input->scene, outputPath, dump, options, result);
        else
            gltfHeld(route, input->scene, inputPath, outputPath, result);
    });
}

} // namespace

std::vector<TextureClaim> texturesPlanned(const std::string& inputPath,
                                          const std::string& outputPath,
                                          const ConvertOptions& options) {
    if (options.leaveTextures || inputFormatFor(inputPath) != InputFormat::gltf ||
        !readable(utf8Path(inputPath)))
        return {};
    try {
        Notes notes;
        std::optional<GltfInput> input = readGltfFile(inputPath, GltfArrays::later, notes);
        if (!input)
            return {};
        Conversion ignored;
        return claimsOf(texturesFor(routeOf(inputPath, outputPath, options), input->scene,
                                    outputPath, options, ignored, notes));
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
    return {}; // the conversion says why
}

Conversion convertModel(const std::string& inputPath, const std::string& outputPath,
                        std::ostream* dump, const ConvertOptions& options) {
    Conversion result;
    const fs::path path = utf8Path(inputPath);
    if (std::string other = otherFormatOf(outputPath); !other.empty()) {
        result.failure = std::move(other);
        return result;
    }
    if (std::string clash = clashOf(outputPath, {}); !clash.empty()) {
        result.failure = std::move(clash);
        return result;
    }
    const Route route = routeOf(inputPath, outputPath, options);
    try {
        if (!readable(path)) {
            result.failure = kCannotOpen;
        } else if (route.input == InputFormat::gltf) {
            fromGltf(route, inputPath, outputPath, dump, options, result);
        } else {
            std::ifstream input(path, std::ios::binary);
            if (!input.is_open())
                result.failure = kCannotOpen;
            else if (route.readTwice)
                modToGltfTwice(input, inputPath, outputPath, dump, options, result);
            else if (route.output == OutputFormat::png)
                modPicture(input, inputPath, outputPath, dump, options, result);
            else
                modHeld(route, input, inputPath, outputPath, dump, options, result);
        }
    } catch (const Failure& e) {
        result.failure = e.line();
    } catch (const std::bad_alloc&) {
        result.failure = "Not enough memory to read the model";
    }
    // A failure stays one line.
    if (!result.failure.empty()) {
        result.notes.clear();
        result.missingTextures.clear();
        result.interrupted = interrupted();
    }
    return result;
}

} // namespace ulv
