#include "texture/find.h"

#include <algorithm>

#include "model/model.h"

namespace ulv {
namespace {

std::string foldCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

FolderNames::FolderNames(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        byFolded_[foldCase(name)].push_back(name);
    for (auto& entry : byFolded_)
        std::sort(entry.second.begin(), entry.second.end());
}

std::optional<std::string> FolderNames::match(const std::string& wanted) const {
    const auto found = byFolded_.find(foldCase(wanted));
    if (found == byFolded_.end())
        return std::nullopt;
    const std::vector<std::string>& names = found->second;
    if (std::find(names.begin(), names.end(), wanted) != names.end())
        return wanted;
    return names.front();
}

std::string textureNameOf(const std::string& materialName) {
    return latin1ToUtf8(materialName + ".BMP");
}

std::optional<std::string> findTexture(const FolderNames& folder, const std::string& materialName) {
#ifdef _WIN32
    return folder.match(textureNameOf(materialName));
#else
    // The name's own bytes, or the UTF-8 that folders unpacked on Linux
    // usually use.
    if (std::optional<std::string> file = folder.match(materialName + ".BMP"))
        return file;
    return folder.match(textureNameOf(materialName));
#endif
}

std::string printable(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += byte < 0x20 || byte == 0x7F ? '?' : text[i];
            ++i;
            continue;
        }
        // A whole UTF-8 sequence is kept, but for the C1 controls (U+0080 to
        // U+009F), which some terminals obey as the C0 ones; a lone byte of
        // that range is one to an 8-bit terminal.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        bool whole = length > 1 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += byte <= 0x9F ? '?' : text[i];
            ++i;
            continue;
        }
        const bool c1 = byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1)
            out += '?';
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

} // namespace ulv
