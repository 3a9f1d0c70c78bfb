/*
 * Decodes base64 data URIs and percent escapes, and fetches the other files a glTF names through a
 * ResourceCache over the caller's ResourceLoader. The cache maps each uri once to a resolved name
 * or a remembered refusal, then keeps one entry per name with the bytes read so far, shared so
 * that what holds them may outlive the cache. Calling expect() for each use before fetch() lets a
 * shared file be read once, as far as the furthest use. A fetch for more than was read reads
 * again, unless the file already ended or a read failed.
 */
#include "gltfread/resources.h"

#include <algorithm>
#include <array>

namespace ulv {
namespace {

// Maps each byte to its base64 value, -1 for bytes outside the alphabet; built at compile time for
// decodeDataUri.
constexpr std::array<std::int8_t, 256> base64Values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case: "DATA:" matches
// "data:".
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool isDataUri(std::string_view uri) { return startsWithNoCase(uri, "data:"); }

std::optional<DataUri> decodeDataUri(std::string_view uri, std::string& why) {
    const std::size_t comma = uri.find(',');
    if (!isDataUri(uri) || comma == std::string_view::npos) {
        why = "malformed data URI";
        return std::nullopt;
    }
    // The header lies between "data:" and the first comma, e.g. "image/png;base64" in
    // "data:image/png;base64,...".
    std::string_view header = uri.substr(5, comma - 5);
    std::string_view text = uri.substr(comma + 1);
    constexpr std::string_view base64Tag = ";base64";
    // The tag must end the header, matched without case: ";BASE64" is accepted, a header of just
    // "image/png" is refused.
    if (header.size() < base64Tag.size() ||
        !startsWithNoCase(header.substr(header.size() - base64Tag.size()), base64Tag)) {
        why = "data URI not in base64";
        return std::nullopt;
    }
    header.remove_suffix(base64Tag.size());
    DataUri out;
    // The media type, without parameters such as ";charset=...".
    out.mimeType = std::string(header.substr(0, header.find(';')));

    // Up to two '=' may fill the last group of four; without them it may be
    // short, but never a single character.
    std::size_t padding = 0;
    while (padding < 2 && !text.empty() && text.back() == '=') {
        text.remove_suffix(1);
        ++padding;
    }
    // "QUI=" strips to 3 characters with one pad, 3+1=4, and passes; 5 characters leave a
    // remainder of 1 and fail.
    if (text.size() % 4 == 1 || (padding > 0 && (text.size() + padding) % 4 != 0)) {
        why = "malformed base64 data";
        return std::nullopt;
    }
    static constexpr std::array<std::int8_t, 256> values = base64Values();
    // Three bytes per full group of four characters, plus up to two for a short last group.
    out.bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const std::int8_t value = values[static_cast<unsigned char>(c)];
        if (value < 0) {
            why = "malformed base64 data";
            return std::nullopt;
        }
        // Only the last 24 bits are kept; a byte is emitted once 8 bits are pending, and the bits
        // a short tail leaves over are dropped.
        group = (group << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.bytes.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    return out;
}

std::string percentDecode(std::string_view uri) {
    std::string out;
    out.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // A '%' needs two hex digits after it: "%41" becomes 'A', while "a%2" or "%zz" are kept as
        // written.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            const int high = hexValue(uri[i + 1]), low = hexValue(uri[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high << 4 | low);
                i += 2;
                continue;
            }
        }
        out += uri[i];
    }
    return out;
}

ResourceLoader ResourceLoader::byUri(
    std::function<std::optional<Bytes>(const std::string& uri, std::string& why)> whole) {
    ResourceLoader load;
    // The uri itself is the name, so only identical uris share an entry.
    load.resolve = [](const std::string& uri, std::string&) { return std::optional(uri); };
    load.read = [whole = std::move(whole)](const std::string& uri, std::uint64_t most,
                                           std::string& why) -> std::optional<Bytes> {
        std::optional<Bytes> bytes = whole(uri, why);
        if (bytes && bytes->size() > most)
            bytes->resize(static_cast<std::size_t>(most));
        return bytes;
    };
    return load;
}

const std::optional<std::string>& ResourceCache::nameOf(const std::string& uri, std::string& why) {
    // Only the first sight of a uri asks the loader; the result, a refusal included, is reused
    // after that.
    auto [named, added] = names_.try_emplace(uri);
    if (added) {
        std::string refusal;
        // A file name ends at its first NUL: the loader would open another file.
        if (uri.find('\0') != std::string::npos)
            refusal = "a NUL byte in its name";
        else if (!load_.resolve)
            refusal = "no loader for other files";
        else
            named->second = load_.resolve(uri, refusal);
        if (!named->second)
            refused_[uri] = refusal.empty() ? "cannot be read" : refusal;
    }
    if (!named->second)
        why = refused_[uri];
    return named->second;
}

void ResourceCache::expect(const std::string& uri, std::uint64_t most) {
    std::string ignored;
    if (const std::optional<std::string>& name = nameOf(uri, ignored)) {
        // Only resolvable names get an entry, and `expected` only grows.
        Entry& entry = entries_[*name];
        entry.expected = std::max(entry.expected, most);
    }
}

std::shared_ptr<const std::vector<std::uint8_t>>
ResourceCache::fetch(const std::string& uri, std::uint64_t most, std::string& why) {
    const std::optional<std::string>& name = nameOf(uri, why);
    if (!name)
        return nullptr;
    Entry& entry = entries_[*name];
    most = std::max(most, entry.expected);
    // Reads again only when there are no bytes yet, or the file has not ended and fewer than
    // `most` are held. After a failed read `why` stays set, so it is never retried.
    if (!(entry.bytes && (entry.whole || entry.bytes->size() >= most)) && entry.why.empty()) {
        // First asked for, or for more than was read before: read as far as asked.
        std::string failed;
        std::optional<std::vector<std::uint8_t>> loaded = load_.read(*name, most, failed);
        if (loaded) {
            const std::uint64_t before = entry.bytes ? entry.bytes->size() : 0;
            // Getting fewer bytes than asked means the file ends there: asking for 100 and getting
            // 60 stops all later reads.
            entry.whole = loaded->size() < most;
            entry.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*loaded));
            // Only growth is counted: reading 60 bytes, then 100, adds 60 and then 40.
            fetched_ += entry.bytes->size() - std::min<std::uint64_t>(before, entry.bytes->size());
        } else {
            entry.why = failed.empty() ? "cannot be read" : failed;
        }
    }
    // What was read, which may be less than asked: the caller checks.
    if (!entry.bytes) {
        why = entry.why;
        return nullptr;
    }
    return entry.bytes;
}

} // namespace ulv
