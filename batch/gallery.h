// The gallery of a batch run: one HTML page at the top of the output tree
// that shows each model's picture with its name and counts, opened from the
// disk in any browser, with nothing to fetch but the pictures beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/convert_all.h"
#include "batch/models.h"

namespace ulv {

// Where a run's files are, as the gallery links them.
struct GalleryPlaces {
    std::filesystem::path folder; // the page's
    std::optional<std::filesystem::path> outputFolder;
    std::filesystem::path extension; // the outputs', such as ".glb"
    bool linkOutputs = false;        // each tile links to its output
};

// The folder the page goes in when the outputs go beside the models: the
// deepest that holds every PATH (a file's folder, a folder itself), named
// from the current folder when it is below it; none when they have none in
// common (on different drives).
std::optional<std::filesystem::path> commonFolder(const std::vector<std::string>& paths);

// The page (UTF-8): a tile per model in the list's order, grouped by folder
// in the order each folder first comes. Every name is data, escaped.
std::string galleryPage(const BatchList& list, const std::vector<ModelReport>& reports,
                        const GalleryPlaces& places);

// Writes the page at `file`, replacing what is there once it is whole.
bool writeGallery(const std::filesystem::path& file, const std::string& page);

// A URL path from `folder` to `file`, each part percent-encoded; empty when
// `file` is not below `folder`.
std::string relativeUrl(const std::filesystem::path& file, const std::filesystem::path& folder);

// Text as HTML holds it in an element or an attribute: & < > " ' as
// references, controls and bytes that are not UTF-8 as U+FFFD.
std::string htmlText(const std::string& text);

} // namespace ulv
