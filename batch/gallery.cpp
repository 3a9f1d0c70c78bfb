/*
 * Builds one self-contained HTML page that shows a batch run's models, and writes it to disk.
 * galleryPage counts the models, groups them by parent folder in the order each folder first
 * appears, and wraps one tileOf tile per model in the fixed head, style and script text. Models
 * given up, that is neither converted nor failed, are left out of both the counts and the tiles.
 * Every name and message taken from the run passes through htmlText. Links come from relativeUrl,
 * and the page's own folder from commonFolder; both compare absolute, normalised path parts
 * through samePart, so on Windows a difference in letter case does not split a folder.
 */
#include "batch/gallery.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "model/model.h"
#include "platform/replace_files.h"
#include "platform/utf8_path.h"

namespace ulv {
namespace {

namespace fs = std::filesystem;

// The parts of an absolute, normal path, without the empty one a trailing
// separator leaves.
std::vector<fs::path> partsOf(const fs::path& path) {
    // This is the non-throwing form: on failure absolute gives an empty path, so the result has no
    // parts.
    std::error_code error;
    std::vector<fs::path> parts;
    // For example, "/a/b/" yields "/", "a" and "b"; the empty part left by the trailing separator
    // is dropped.
    for (const fs::path& part : fs::absolute(path, error).lexically_normal())
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

bool samePart(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    // Names differing in case are one file there.
    const auto folded = [](const fs::path& p) {
        std::wstring text = p.native();
        for (wchar_t& c : text)
            c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        return text;
    };
    return folded(a) == folded(b);
#else
    return a == b;
#endif
}

// "1,234,567".
std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes before each digit that has a multiple of three digits from it to the end.
        // With seven digits that is before k = 1 and k = 4, so 1234567 becomes "1,234,567".
        if (k > 0 && (digits.size() - k) % 3 == 0)
            out += ',';
        out += digits[k];
    }
    return out;
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    // For example, 1 gives "1 vertex" and 1500 gives "1,500 vertices".
    return grouped(n) + " " + (n == 1 ? one : many);
}

// kHead ends inside <title>, and kStyle closes the title and ends inside <h1>. galleryPage must
// therefore put the title text after kHead and the heading text after kStyle.
const char* const kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

// Pictures have clear backgrounds: a light chequer shows their edges.
const char* const kStyle = R"(</title>
<style>
[hidden] { display: none !important; }
body { font: 14px/1.4 system-ui, sans-serif; margin: 0 24px 24px; color: #222; background: #fafafa; }
header { position: sticky; top: 0; background: #fafafa; padding: 12px 0; border-bottom: 1px solid #ddd; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 24px 0 8px; word-break: break-all; }
#search { font: inherit; padding: 4px 8px; width: 20em; max-width: 100%; }
.summary, .shown { color: #555; margin: 4px 0; }
.tiles { list-style: none; margin: 0; padding: 0; display: grid; gap: 12px;
  grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); }
.tile { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 8px; overflow-wrap: anywhere; }
.tile img, .tile .none { display: block; width: 100%; height: auto; aspect-ratio: 1; border-radius: 4px;
  background: repeating-conic-gradient(#eee 0 25%, #f8f8f8 0 50%) 0 0 / 16px 16px; }
.tile .none { display: flex; align-items: center; justify-content: center; color: #a00; font-size: 48px; }
.name { font-weight: 600; margin-top: 6px; }
.counts, .notes { color: #555; font-size: 12px; }
.notes { margin: 4px 0 0; padding-left: 16px; }
.missing { color: #a60; font-size: 12px; }
.failure { color: #a00; margin: 4px 0 0; }
.failed { border-color: #d99; }
</style>
</head>
<body>
<header>
<h1>)";

// Filters the tiles by name as the box is typed into; without scripts the
// box stays hidden and every tile shows.
const char* const kScript = R"(<script>
(function () {
  var box = document.getElementById('search');
  var shown = document.getElementById('shown');
  var tiles = document.querySelectorAll('.tile');
  var folders = document.querySelectorAll('.folder');
  box.hidden = false;
  box.addEventListener('input', function () {
    var wanted = box.value.toLowerCase();
    var count = 0;
    tiles.forEach(function (tile) {
      var hit = tile.getAttribute('data-name').toLowerCase().indexOf(wanted) >= 0;
      tile.hidden = !hit;
      if (hit) count++;
    });
    folders.forEach(function (folder) {
      folder.hidden = !folder.querySelector('.tile:not([hidden])');
    });
    shown.textContent = wanted ? count + ' of ' + tiles.length + ' shown' : '';
  });
})();
</script>
)";

// One model's tile.
std::string tileOf(const BatchList& list, const BatchModel& model, const ModelReport& report,
                   const GalleryPlaces& places) {
    const fs::path path = list.pathOf(model);
    const std::string file = htmlText(utf8Text(path.filename()));
    // Tiles that are not converted get the "failed" class for the red border. data-name holds the
    // list's name, which the script filters on, while the visible name is only the file name.
    std::string tile = "<li class=\"tile" + std::string(report.converted ? "" : " failed") +
                       "\" data-name=\"" + htmlText(list.nameOf(model)) + "\">\n";
    // Only converted models point at a picture. relativeUrl returns empty when the .png is not
    // below the page's folder, and the cross mark is shown instead.
    const std::string picture =
        report.converted
            ? relativeUrl(outputFor(list, model, places.outputFolder, ".png"), places.folder)
            : "";
    if (!picture.empty())
        tile += "<img src=\"" + htmlText(picture) + "\" alt=\"" + file +
                "\" width=\"512\" height=\"512\" loading=\"lazy\">\n";
    else
        tile += "<div class=\"none\">&#x2715;</div>\n";
    tile += "<div class=\"name\">" + file + "</div>\n";
    if (report.counts) {
        const ModelCounts& c = *report.counts;
        // The left-out count appears only when it is nonzero.
        tile += "<div class=\"counts\">" + counted(c.vertices, "vertex", "vertices") +
                " &middot; " + counted(c.triangles, "triangle", "triangles") +
                (c.trianglesLeftOut ? " (" + grouped(c.trianglesLeftOut) + " left out)" : "") +
                " &middot; " + counted(c.sections, "section", "sections") + " &middot; " +
                counted(c.materials, "material", "materials") + "</div>\n";
    }
    if (!report.missingTextures.empty()) {
        std::string names;
        for (const std::string& name : report.missingTextures)
            names += (names.empty() ? "" : ", ") + htmlText(name);
        tile += "<div class=\"missing\">Textures not found: " + names + "</div>\n";
    }
    if (!report.failure.empty())
        tile += "<p class=\"failure\">" + htmlText(report.failure) + "</p>\n";
    if (!report.notes.empty()) {
        tile += "<ul class=\"notes\">\n";
        for (const std::string& note : report.notes)
            tile += "<li>" + htmlText(note) + "</li>\n";
        tile += "</ul>\n";
    }
    // The link appears only for converted models, only with linkOutputs, and only when the output
    // lies below the page's folder.
    if (report.converted && places.linkOutputs) {
        const fs::path output = outputFor(list, model, places.outputFolder, places.extension);
        if (const std::string url = relativeUrl(output, places.folder); !url.empty())
            tile += "<a class=\"file\" href=\"" + htmlText(url) + "\">" +
                    htmlText(utf8Text(output.filename())) + "</a>\n";
    }
    return tile + "</li>\n";
}

} // namespace

std::optional<fs::path> commonFolder(const std::vector<std::string>& paths) {
    std::optional<std::vector<fs::path>> common;
    for (const std::string& text : paths) {
        const fs::path path = utf8Path(text);
        std::error_code error;
        // A path that is not a folder counts by its parent. That includes a path that does not
        // exist, since is_directory is then false. A bare file name has an empty parent and is
        // taken as the current folder.
        fs::path folder = fs::is_directory(path, error) ? path : path.parent_path();
        const std::vector<fs::path> parts = partsOf(folder.empty() ? fs::path(".") : folder);
        // The first path seeds the common parts, and each later path cuts them down to the leading
        // parts both share. For example, /m/a/x.mod and /m/b/y.mod give [/, m, a] and [/, m, b],
        // which leave [/, m].
        if (!common) {
            common = parts;
            continue;
        }
        std::size_t same = 0;
        while (same < common->size() && same < parts.size() &&
               samePart((*common)[same], parts[same]))
            ++same;
        common->resize(same);
    }
    // Different drives share nothing, not even their first part.
    if (!common || common->empty())
        return std::nullopt;
    fs::path folder;
    for (const fs::path& part : *common)
        folder /= part;
    // Named from the current folder when below it, as PATHs mostly are.
    const std::vector<fs::path> here = partsOf(".");
    // The absolute folder is returned unless the current folder is that folder or an ancestor of
    // it. With the current folder /m, the common folder /m/a comes back as "a", and /m itself as
    // ".".
    if (here.size() > common->size() ||
        !std::equal(here.begin(), here.end(), common->begin(), samePart))
        return folder;
    fs::path below;
    for (std::size_t k = here.size(); k < common->size(); ++k)
        below /= (*common)[k];
    return below.empty() ? fs::path(".") : below;
}

std::string relativeUrl(const fs::path& file, const fs::path& folder) {
    const std::vector<fs::path> inside = partsOf(folder);
    const std::vector<fs::path> parts = partsOf(file);
    // The file needs strictly more parts than the folder, so the folder itself, or any path no
    // deeper than it, gives empty.
    if (parts.size() <= inside.size())
        return "";
    for (std::size_t k = 0; k < inside.size(); ++k)
        if (!samePart(inside[k], parts[k]))
            return "";
    std::string url;
    for (std::size_t k = inside.size(); k < parts.size(); ++k) {
        if (!url.empty())
            url += '/';
        // Parts are joined with '/' whatever the platform's separator is, so a file at
        // /out/sub/x.png seen from /out gives "sub/" followed by the encoded name.
        url += percentEncoded(utf8Text(parts[k]));
    }
    return url;
}

std::string htmlText(const std::string& text) {
    const std::string replacement = "&#xFFFD;";
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // The length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (byte < 0x80) {
            length = 1;
            code = byte;
        } else if (byte >= 0xC2 && byte <= 0xF4) {
            // Lead bytes C2 to DF start 2-byte sequences, E0 to EF 3-byte ones and F0 to F4 4-byte
            // ones. C0, C1, F5 and above, and lone continuation bytes 80 to BF, start nothing.
            length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            // This keeps the lead byte's payload bits: mask 1F for length 2, 0F for length 3, 07
            // for length 4.
            code = byte & (0x7Fu >> length);
            for (std::size_t k = 1; k < length; ++k) {
                const auto next =
                    at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
                if ((next & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                code = code << 6 | (next & 0x3F);
            }
            // Overlong forms, surrogates and past U+10FFFF.
            const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            // For example, E0 80 80 decodes to 0, which is below 0x800 and so overlong. ED A0 80
            // decodes to D800, a surrogate.
            if (length &&
                (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
                length = 0;
        }
        if (length == 0) {
            out += replacement;
            // Only the one byte is skipped. Each following byte that begins no valid sequence gets
            // its own U+FFFD.
            ++at;
            continue;
        }
        // C0 and C1 controls and DEL are replaced, so tabs and newlines become U+FFFD too.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F))
            out += replacement;
        else if (code == '&')
            out += "&amp;";
        else if (code == '<')
            out += "&lt;";
        else if (code == '>')
            out += "&gt;";
        else if (code == '"')
            out += "&quot;";
        else if (code == '\'')
            out += "&#39;";
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string galleryPage(const BatchList& list, const std::vector<ModelReport>& reports,
                        const GalleryPlaces& places) {
    // Folders in the order each first comes, each with its models in order.
    std::vector<std::string> folders;
    std::map<std::string, std::vector<std::size_t>> inFolder;
    std::size_t converted = 0, failed = 0;
    std::map<std::string, std::size_t> missing;
    // The loop is bounded by both sizes, so models beyond the end of reports are left out.
    for (std::size_t i = 0; i < list.models.size() && i < reports.size(); ++i) {
        const ModelReport& report = reports[i];
        if (!report.converted && report.failure.empty())
            continue; // given up
        ++(report.converted ? converted : failed);
        for (const std::string& name : report.missingTextures)
            ++missing[name];
        // The folder's UTF-8 text is the key. The map finds each folder's models, and the vector
        // keeps the order folders first appear in.
        const std::string folder = utf8Text(list.pathOf(list.models[i]).parent_path());
        auto [at, added] = inFolder.try_emplace(folder);
        if (added)
            folders.push_back(folder);
        at->second.push_back(i);
    }

    // When places.folder has an empty file name, as with a trailing separator, the whole path is
    // used as the title.
    const std::string title = htmlText(
        utf8Text(places.folder.filename().empty() ? places.folder : places.folder.filename()));
    std::string page = kHead + std::string("Models in ") + title + kStyle + "Models in " + title +
                       "</h1>\n<p class=\"summary\">" +
                       counted(converted + failed, "model", "models") + ": " + grouped(converted) +
                       " converted, " + grouped(failed) + " failed</p>\n";
    if (!missing.empty()) {
        page += "<p class=\"missing\">Textures not found:";
        const char* separator = " ";
        // Names come out in the map's sorted order, not in the order models reported them.
        for (const auto& [name, models] : missing) {
            page += separator + htmlText(name) + " (" + counted(models, "model", "models") + ")";
            separator = ", ";
        }
        page += "</p>\n";
    }
    // The box starts hidden, and only the script unhides it.
    page += "<input id=\"search\" type=\"search\" placeholder=\"Filter by name\" "
            "aria-label=\"Filter by name\" hidden>\n<span id=\"shown\" class=\"shown\"></span>\n"
            "</header>\n<main>\n";
    if (folders.empty())
        page += "<p>No model found.</p>\n";
    for (const std::string& folder : folders) {
        // Models whose path has no parent folder have the empty key, shown as ".".
        page += "<section class=\"folder\">\n<h2>" + htmlText(folder.empty() ? "." : folder) +
                "</h2>\n<ul class=\"tiles\">\n";
        for (const std::size_t i : inFolder[folder])
            page += tileOf(list, list.models[i], reports[i], places);
        page += "</ul>\n</section>\n";
    }
    return page + "</main>\n" + kScript + "</body>\n</html>\n";
}

bool writeGallery(const fs::path& file, const std::string& page) {
    // replaceFiles gets one path here, so the callback writes into its only stream. Success is the
    // stream's state after a single write of the whole page.
    return replaceFiles({utf8Text(file)}, [&](const std::vector<std::ostream*>& streams) {
        return bool(streams[0]->write(page.data(), static_cast<std::streamsize>(page.size())));
    });
}

} // namespace ulv
