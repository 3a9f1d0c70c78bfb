/*
 * Reads the model file already at an output path as a template, works out which of a new model's
 * meshes and sections match it, and writes the new model file. templateAt keeps the template's
 * file open, since its records come without arrays. reuseOf and wayBackTemplate read those arrays
 * from that file on demand. writeModelFile then writes either from scratch or over the template
 * with that reuse, and closes the template's file before anything is replaced.
 */
#include "convert/to_mod.h"

#include <filesystem>
#include <ostream>

#include "convert/model_file_sink.h"
#include "convert/write_files.h"
#include "platform/byte_source.h"
#include "platform/files.h"
#include "platform/replace_files.h"
#include "platform/utf8_path.h"
#include "texture/find.h"

namespace ulv {

namespace fs = std::filesystem;

std::optional<TemplateFile> templateAt(const std::string& path, Notes& notes) {
    std::string why;
    // One this large is no template anyone has.
    constexpr std::uintmax_t maxSize = std::uintmax_t{1} << 32;
    std::error_code error;
    if (!fs::is_regular_file(utf8Path(path), error))
        return std::nullopt; // nothing there, or nothing to replace with a model
    std::optional<TemplateFile> templ;
    std::unique_ptr<FileBytes> file = FileBytes::open(utf8Path(path));
    if (!file)
        why = "cannot be read";
    else if (file->size() > maxSize)
        why = "file too large";
    else
        templ = readTemplate(std::move(file), &why);
    // Only a plain file that exists reaches this point, so unreadable, oversized and unparsable
    // files all get the same note and no template.
    if (!templ)
        notes.push_back(printable(utf8Text(utf8Path(path).filename())) +
                        " is there but is not a model file (" + printable(why) +
                        "): it is replaced, nothing in it kept");
    return templ;
}

Template wayBackTemplate(const TemplateFile& templ) {
    Template t;
    t.model = templ.model;
    // The lambda captures `templ` by reference, so the TemplateFile and its open source must
    // outlive the returned Template.
    t.arrays = [&templ](std::size_t mesh, std::size_t section, MeshSection& out) {
        if (!readTemplateArrays(templ, mesh, section, out))
            throw TemplateUnreadable();
    };
    return t;
}

fs::path existingCaseOf(const fs::path& wanted) {
    const fs::path folder = wanted.parent_path();
    // A bare file name has an empty parent, which is listed as the current folder; with no match
    // in any case, `wanted` is returned unchanged.
    const FolderNames listed(namesIn(folder.empty() ? fs::path(".") : folder));
    const std::optional<std::string> found = listed.match(utf8Text(wanted.filename()));
    return found ? folder / utf8Path(*found) : wanted;
}

// Meshes and sections are paired by index only. For example, a model with meshes of 3 and 2
// sections over a template with one mesh of 2 sections gives 2 compared sections, 1 added in mesh
// 0 and 2 added in mesh 1 (added 3, dropped 0).
Reuse reuseOf(const Model& model, const TemplateFile& templ) {
    Reuse reuse;
    MeshSection old;
    for (std::size_t i = 0; i < model.meshes.size(); ++i) {
        const Mesh& mesh = model.meshes[i];
        std::vector<Reuse::Place>& places = reuse.sections.emplace_back();
        if (i >= templ.model.meshes.size()) {
            reuse.meshes.push_back(Reuse::none);
            // A mesh with no template counterpart gets default places, one per section.
            places.resize(mesh.sections.size());
            reuse.added += mesh.sections.size();
            continue;
        }
        reuse.meshes.push_back(static_cast<std::int64_t>(i));
        const std::vector<MeshSection>& sections = templ.model.meshes[i].sections;
        for (std::size_t j = 0; j < mesh.sections.size(); ++j) {
            if (j >= sections.size()) {
                places.emplace_back();
                ++reuse.added;
                continue;
            }
            // The template's records hold no arrays, so they are read into this copy before
            // comparing.
            old = sections[j];
            if (!readTemplateArrays(templ, i, j, old))
                throw TemplateUnreadable();
            // Sections are compared by their serialized bytes, so a kept section is one whose
            // written bytes would be identical.
            Bytes a, b;
            appendSection(a, mesh.sections[j]);
            appendSection(b, old);
            places.push_back({static_cast<std::int64_t>(j), a == b});
            ++(a == b ? reuse.kept : reuse.changed);
        }
        // Template sections beyond the model's in a shared mesh count as dropped, as do all
        // sections of template meshes past the model's last (below).
        if (sections.size() > mesh.sections.size())
            reuse.dropped += sections.size() - mesh.sections.size();
    }
    for (std::size_t i = model.meshes.size(); i < templ.model.meshes.size(); ++i)
        reuse.dropped += templ.model.meshes[i].sections.size();
    return reuse;
}

std::string sectionCounts(const Reuse& reuse) {
    return "Sections: " + std::to_string(reuse.kept) + " kept, " + std::to_string(reuse.changed) +
           " changed, " + std::to_string(reuse.added) + " added, " + std::to_string(reuse.dropped) +
           " dropped";
}

bool writeModelFile(const std::string& path, TemplateFile* templ, const Reuse& reuse,
                    const SideFiles& sideFiles, const WriteModel& write, Notes& notes) {
    return writeWithSideFiles(
        {path}, sideFiles,
        [&](const std::vector<std::ostream*>& streams) {
            // There is only one output, so the model file is stream 0.
            std::ostream& out = *streams[0];
            if (!templ) {
                ModelFileSink sink(out);
                return write(sink) && sink.writer.finish();
            }
            OverFileSink sink(out, *templ, reuse);
            const bool written = write(sink) && sink.writer.finish();
            // Closed, for the file to be replaced where an open file cannot be.
            templ->source.reset();
            if (written && !sink.writer.betweenKept())
                notes.push_back("Unknown bytes between the original file's blocks were left "
                                "out: kept, the game would have read them as part of the model");
            return written;
        },
        notes);
}

bool writeModelFile(const Model& model, const Reuse& reuse, TemplateFile* templ,
                    const std::string& path, const SideFiles& sideFiles, Notes& notes) {
    return writeModelFile(
        path, templ, reuse, sideFiles,
        [&](ModelSink& sink) {
            // Each step stops at the first failure. Every mesh is given Reuse::none and every
            // section an empty place.
            if (!sink.header(model))
                return false;
            for (std::size_t m = 0; m < model.meshes.size(); ++m) {
                if (!sink.mesh(model.meshes[m], Reuse::none))
                    return false;
                for (const MeshSection& section : model.meshes[m].sections)
                    if (!sink.section(section, {}))
                        return false;
            }
            return true;
        },
        notes);
}

} // namespace ulv
