// The one file that compiles tinygltf's functions.
#define TINYGLTF_IMPLEMENTATION
#include "gltfread/document.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "texture/find.h"

namespace ulv {
namespace {

using nlohmann::json;

// Far deeper than glTF's own objects go (about ten levels), shallow enough
// for tinygltf, which copies extras and extensions by recursion.
constexpr int maxDepth = 64;

// Chunk type words as le32() reads them from the second four bytes of a chunk header.
constexpr std::uint32_t jsonChunk = 0x4E4F534A;
constexpr std::uint32_t binChunk = 0x004E4942;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Holds the JSON text either borrowed from the source's memory (json set) or copied into heldJson;
// jsonText() picks whichever applies.
struct Container {
    const char* json = nullptr; // in the source's memory, or in `heldJson`
    std::size_t jsonSize = 0;
    std::string heldJson;
    std::optional<ByteRange> bin; // a .glb's BIN chunk
    bool glb = false;

    std::string_view jsonText() const {
        return json ? std::string_view(json, jsonSize) : std::string_view(heldJson);
    }
};

// `count` bytes at `at` of the file, which its size says are there.
void readAt(ByteSource& file, std::uint64_t at, std::size_t count, std::uint8_t* out) {
    // A failed read of bytes the size promised becomes a refusal, not a short result.
    if (!file.read(at, count, out))
        throw GltfError("the file could not be read");
}

// The text of `range` as the JSON: in place when the file is in memory.
void takeJson(ByteSource& file, std::uint64_t at, std::uint64_t size, Container& out) {
    // size_t may be narrower than 64 bits, so the length is checked before conversion.
    if (size > std::numeric_limits<std::size_t>::max())
        throw GltfError("the JSON is over 4 GiB");
    out.jsonSize = static_cast<std::size_t>(size);
    // When the whole file is in memory, the Container points into it and copies nothing.
    if (const std::uint8_t* data = file.data()) {
        out.json = reinterpret_cast<const char*>(data + at);
        return;
    }
    // Otherwise the text is read into the Container's own string.
    out.heldJson.resize(out.jsonSize);
    readAt(file, at, out.jsonSize, reinterpret_cast<std::uint8_t*>(out.heldJson.data()));
}

// The chunks of a .glb, checked in full: tinygltf 2.7.0 lets a BIN chunk's
// stated length run 8 bytes past the file.
Container splitGlb(ByteSource& file) {
    const std::uint64_t size = file.size();
    if (size < 12)
        throw GltfError("the .glb is truncated");
    std::uint8_t header[12];
    // The header is three little-endian words: the magic, the version and the total length.
    readAt(file, 0, sizeof header, header);
    const std::uint32_t version = le32(header + 4);
    if (version != 2)
        throw GltfError("a .glb of version " + std::to_string(version) + ", not 2");
    const std::uint32_t length = le32(header + 8);
    // The stated length must equal the file's size exactly: less is truncation, more is trailing
    // data.
    if (length > size)
        throw GltfError("the .glb is truncated");
    if (length < size)
        throw GltfError("the .glb is longer than its header states");
    Container out;
    out.glb = true;
    bool first = true;
    // Each chunk is an 8-byte header (length, then type) followed by its data.
    for (std::uint64_t at = 12; at < length;) {
        if (length - at < 8)
            throw GltfError("the .glb is truncated");
        std::uint8_t chunk[8];
        readAt(file, at, sizeof chunk, chunk);
        const std::uint32_t chunkLength = le32(chunk), type = le32(chunk + 4);
        at += 8;
        // Compared with the bytes that remain, so no chunk runs past the stated length.
        if (chunkLength > length - at)
            throw GltfError("the .glb is truncated");
        // Only the first chunk may be, and must be, JSON; a later chunk of JSON type is skipped
        // like any other.
        if (first && type != jsonChunk)
            throw GltfError("the .glb does not start with a JSON chunk");
        // The first chunk becomes the JSON. The first BIN chunk after it becomes the binary data:
        // borrowed from memory when there is some, otherwise left to be read from the file at its
        // offset. Later BIN chunks are ignored.
        if (first)
            takeJson(file, at, chunkLength, out);
        else if (type == binChunk && !out.bin)
            out.bin = ByteRange{file.data() ? file.data() + at : nullptr, chunkLength, &file, at};
        // Chunks of other types are for extensions: skipped.
        first = false;
        at += chunkLength;
    }
    // A header with no chunks after it.
    if (first)
        throw GltfError("the .glb does not start with a JSON chunk");
    return out;
}

// A file that starts with the .glb magic is split into chunks; anything else, including a file
// under four bytes, is taken whole as JSON text.
Container split(ByteSource& file) {
    const std::uint64_t size = file.size();
    if (size == 0)
        throw GltfError("the file is empty");
    std::uint8_t magic[4] = {};
    if (size >= 4)
        readAt(file, 0, 4, magic);
    if (size >= 4 && std::memcmp(magic, "glTF", 4) == 0)
        return splitGlb(file);
    Container out;
    takeJson(file, 0, size, out);
    return out;
}

// Whether brackets outside strings nest deeper than maxDepth: a pass of its
// own, since nlohmann's parser with a callback looks through a whole array
// each time one of its elements ends, which made a long array quadratic.
bool tooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i; // the escaped character, whatever it is
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Example: the 65th open bracket, [ or {, with none closed, returns true.
            if (++depth > maxDepth)
                return true;
        } else if (c == '}' || c == ']') {
            --depth; // unbalanced text is the parser's to refuse
        }
    }
    return false;
}

json parseJson(std::string_view text) {
    if (tooDeep(text))
        throw GltfError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    try {
        // Only the first error is reported, by its byte position, in a few words.
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        throw GltfError("not JSON (error at byte " + std::to_string(e.byte) + ")");
    } catch (const json::exception&) {
        // nlohmann refuses numbers beyond a double's range.
        throw GltfError("not JSON (a number out of range)");
    }
}

// "M.N" as two numbers; nullopt when it is not of that form.
std::optional<std::pair<std::uint64_t, std::uint64_t>> versionOf(const std::string& text) {
    // Refuses an empty part on either side and any part over 9 digits, so neither number
    // overflows. A second dot fails the digit test. Example: "2.0" gives (2, 0); "2.", ".1" and
    // "2.0.1" give nullopt.
    const std::size_t dot = text.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == text.size() || dot > 9 ||
        text.size() - dot > 10)
        return std::nullopt;
    std::uint64_t parts[2] = {0, 0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == dot)
            continue;
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // i > dot picks part 0 before the dot and part 1 after it.
        std::uint64_t& part = parts[i > dot];
        part = part * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return std::pair{parts[0], parts[1]};
}

void checkVersion(const json& root) {
    const auto asset = root.find("asset");
    if (asset == root.end() || !asset->is_object())
        throw GltfError("no asset object");
    const auto version = asset->find("version");
    if (version == asset->end() || !version->is_string())
        throw GltfError("no asset version");
    const std::string& text = version->get_ref<const std::string&>();
    const auto parsed = versionOf(text);
    // Any 2.x is accepted; the message shows at most the first 20 characters of an odd version
    // string.
    if (!parsed || parsed->first != 2)
        throw GltfError("glTF " + printable(text.substr(0, 20)) + ", not 2.x");
    const auto minVersion = asset->find("minVersion");
    // A minVersion that parses must be exactly 2.0; one that is unparsable or not text is ignored.
    if (minVersion != asset->end() && minVersion->is_string()) {
        const auto least = versionOf(minVersion->get_ref<const std::string&>());
        if (least && (least->first != 2 || least->second != 0))
            throw GltfError("requires glTF " + std::to_string(least->first) + "." +
                            std::to_string(least->second));
    }
}

// Extensions that change nothing these records hold may be required, and
// those the reader applies.
bool supported(const std::string& extension) {
    // rfind at position 0 tests for a prefix, so every KHR_materials_ name passes.
    return extension == "KHR_mesh_quantization" || extension == "KHR_texture_transform" ||
           extension.rfind("KHR_materials_", 0) == 0;
}

// Whether KHR_mesh_quantization is in use.
bool checkExtensions(const json& root) {
    bool quantized = false;
    // extensionsUsed is read first, then extensionsRequired. Quantization counts if listed in
    // either, but only required names must be supported.
    for (const bool required : {false, true}) {
        const char* list = required ? "extensionsRequired" : "extensionsUsed";
        const auto names = root.find(list);
        if (names == root.end())
            continue;
        if (!names->is_array())
            throw GltfError(std::string(list) + " is not a list of names");
        for (const json& name : *names) {
            if (!name.is_string())
                throw GltfError(std::string(list) + " is not a list of names");
            const std::string& text = name.get_ref<const std::string&>();
            if (text == "KHR_mesh_quantization")
                quantized = true;
            if (required && !supported(text))
                throw GltfError("requires unsupported extension " + printable(text));
        }
    }
    return quantized;
}

// An index or size in the JSON: a non-negative integer, or nullopt.
std::optional<std::uint64_t> unsignedOf(const json& object, const char* key) {
    const auto it = object.find(key);
    // nlohmann keeps negative integers, and only those, as signed.
    if (it == object.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

// Takes an array of objects out of the root, so that tinygltf never sees it.
json takeArray(json& root, const char* key) {
    // A missing key counts as an empty array. A present one is moved out and erased before its
    // shape is checked, so the text later given to tinygltf no longer holds it.
    const auto it = root.find(key);
    if (it == root.end())
        return json::array();
    json out = std::move(*it);
    root.erase(key);
    if (!out.is_array())
        throw GltfError(std::string(key) + " is not an array");
    for (const json& entry : out)
        if (!entry.is_object())
            throw GltfError(std::string(key) + " holds something other than objects");
    return out;
}

// Each image needs exactly one of uri or bufferView. A uri is kept as written; a bufferView must
// be a non-negative integer that fits int64. mimeType is kept only when it is text.
std::vector<ImageSource> imagesOf(json& images) {
    std::vector<ImageSource> out;
    for (std::size_t i = 0; i < images.size(); ++i) {
        json& image = images[i];
        ImageSource source;
        const std::string name = "image " + std::to_string(i);
        const auto uri = image.find("uri");
        const bool hasView = image.contains("bufferView");
        if ((uri != image.end()) == hasView)
            throw GltfError(name + " needs either a uri or a bufferView");
        if (uri != image.end()) {
            if (!uri->is_string())
                throw GltfError(name + " has a uri that is not text");
            // The string is moved out, since the images JSON is discarded after this.
            source.uri = std::move(uri->get_ref<std::string&>());
        } else {
            const auto view = unsignedOf(image, "bufferView");
            if (!view || *view > std::numeric_limits<std::int64_t>::max())
                throw GltfError(name + " has a bufferView that is not an index");
            source.bufferView = static_cast<std::int64_t>(*view);
        }
        const auto mimeType = image.find("mimeType");
        if (mimeType != image.end() && mimeType->is_string())
            source.mimeType = mimeType->get<std::string>();
        out.push_back(std::move(source));
    }
    return out;
}

// The `ulvane_` extras of text of each object in the root's array `key`,
// taken out of it.
std::vector<GltfExtras> takeExtras(json& root, const char* key) {
    // Gives one entry per array element, even for elements that are not objects, so positions line
    // up with the array. Only string values under ulvane_ keys are moved out and erased; other
    // extras stay.
    std::vector<GltfExtras> out;
    const auto list = root.find(key);
    if (list == root.end() || !list->is_array())
        return out;
    for (json& object : *list) {
        GltfExtras& taken = out.emplace_back();
        if (!object.is_object())
            continue;
        const auto extras = object.find("extras");
        if (extras == object.end() || !extras->is_object())
            continue;
        for (auto it = extras->begin(); it != extras->end();) {
            if (it.key().rfind("ulvane_", 0) == 0 && it->is_string()) {
                taken.emplace(it.key(), std::move(it->get_ref<std::string&>()));
                it = extras->erase(it);
            } else {
                ++it;
            }
        }
    }
    return out;
}

void loadBuffers(json& buffers, const Container& container, ResourceCache& cache,
                 GltfDocument& doc) {
    // Each file as far as the furthest buffer that needs it, read once.
    for (const json& buffer : buffers) {
        const auto uri = buffer.find("uri");
        const auto length = unsignedOf(buffer, "byteLength");
        // Data URIs and buffers without a valid byteLength are not announced to the cache; the
        // second pass refuses the latter.
        if (uri != buffer.end() && uri->is_string() && length &&
            !isDataUri(uri->get_ref<const std::string&>()))
            cache.expect(percentDecode(uri->get_ref<const std::string&>()), *length);
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        json& buffer = buffers[i];
        const std::string name = "buffer " + std::to_string(i);
        const auto length = unsignedOf(buffer, "byteLength");
        // A byteLength that is missing, not an unsigned integer, or 0 is refused.
        if (!length || *length == 0)
            throw GltfError(name + " has no byteLength");
        const auto uri = buffer.find("uri");
        ByteRange bytes;
        if (uri == buffer.end()) {
            // Only the first buffer of a .glb may be its BIN chunk.
            if (!container.glb || i != 0)
                throw GltfError(name + " has no uri");
            if (!container.bin)
                throw GltfError("buffer 0 has no BIN chunk to refer to");
            bytes = *container.bin;
        } else if (!uri->is_string()) {
            throw GltfError(name + " has a uri that is not text");
        } else if (isDataUri(uri->get_ref<const std::string&>())) {
            std::string why;
            auto decoded = decodeDataUri(uri->get_ref<const std::string&>(), why);
            if (!decoded)
                throw GltfError(name + ": " + why);
            // The decoded bytes are kept in the document, and the range points into them.
            doc.decoded.push_back(std::move(decoded->bytes));
            bytes = {doc.decoded.back().data(), doc.decoded.back().size()};
        } else {
            const std::string file = percentDecode(uri->get_ref<const std::string&>());
            std::string why;
            std::shared_ptr<const std::vector<std::uint8_t>> fetched =
                cache.fetch(file, *length, why);
            if (!fetched)
                throw GltfError("cannot read " + printable(file) + " (" + why + ")");
            bytes = {fetched->data(), fetched->size()};
            // The shared pointer is stored in the document, so the fetched bytes live as long as
            // it does.
            doc.fetched.push_back(std::move(fetched));
        }
        // A longer source is cut to byteLength. Example: a 1000-byte file for a 600-byte buffer
        // gives a 600-byte range.
        if (bytes.size < *length)
            throw GltfError(name + " is shorter than its byteLength");
        bytes.size = *length;
        doc.buffers.push_back(bytes);
    }
}

[[noreturn]] void refuseTransform(std::size_t material, const std::string& why) {
    throw GltfError("material " + std::to_string(material) + " has a KHR_texture_transform " + why);
}

// A pair of numbers at `key`, or `otherwise` when there is none.
std::array<double, 2> pairAt(const json& object, const char* key, std::array<double, 2> otherwise,
                             std::size_t material) {
    const auto found = object.find(key);
    if (found == object.end())
        return otherwise;
    // Any present value other than an array of exactly two numbers refuses the whole file.
    if (!found->is_array() || found->size() != 2 || !(*found)[0].is_number() ||
        !(*found)[1].is_number())
        refuseTransform(material, std::string("whose ") + key + " is not two numbers");
    return {(*found)[0].get<double>(), (*found)[1].get<double>()};
}

// The object at `key`, or null.
const json* objectAt(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Reads only the base color texture's KHR_texture_transform; a material without one gets a default
// MaterialTransform.
MaterialTransform transformOf(const json& material, std::size_t index) {
    MaterialTransform out;
    const json* pbr = material.is_object() ? objectAt(material, "pbrMetallicRoughness") : nullptr;
    const json* texture = pbr ? objectAt(*pbr, "baseColorTexture") : nullptr;
    const json* extensions = texture ? objectAt(*texture, "extensions") : nullptr;
    if (!extensions || !extensions->contains("KHR_texture_transform"))
        return out;
    const json& extension = extensions->at("KHR_texture_transform");
    if (!extension.is_object())
        refuseTransform(index, "that is not an object");
    // tinygltf takes no texCoord that is not a count, and neither do we.
    if (const auto set = texture->find("texCoord");
        set != texture->end() && set->is_number_unsigned())
        out.texCoord = set->get<std::uint64_t>();
    // The extension's own texCoord, when present, overrides the texture's and must be an unsigned
    // integer.
    if (const auto set = extension.find("texCoord"); set != extension.end()) {
        if (!set->is_number_unsigned())
            refuseTransform(index, "whose texCoord is not a count");
        out.texCoord = set->get<std::uint64_t>();
    }
    double rotation = 0;
    if (const auto found = extension.find("rotation"); found != extension.end()) {
        if (!found->is_number())
            refuseTransform(index, "whose rotation is not a number");
        rotation = found->get<double>();
    }
    const UvTransform transform(pairAt(extension, "offset", {0, 0}, index), rotation,
                                pairAt(extension, "scale", {1, 1}, index));
    // An identity transform is stored as none.
    if (!transform.identity())
        out.transform = transform;
    return out;
}

// Each material's of the root's "materials", in order. What tinygltf checks
// of the materials is left to it.
std::vector<MaterialTransform> materialTransforms(const json& root) {
    std::vector<MaterialTransform> out;
    const auto materials = root.find("materials");
    if (materials == root.end() || !materials->is_array())
        return out;
    // One entry per element, so indexes match material indexes.
    for (std::size_t i = 0; i < materials->size(); ++i)
        out.push_back(transformOf((*materials)[i], i));
    return out;
}

// tinygltf's message in a few words: its first line.
std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // Trailing CR, spaces and periods are dropped. Example: "bad node. \nmore" gives "bad node".
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line.empty() ? std::string("tinygltf refused the JSON") : printable(line);
}

} // namespace

// Copies from memory when the range has it, otherwise reads from its source at its offset. An
// empty range does nothing; a range with neither data nor a readable source throws.
void copyBytes(const ByteRange& range, std::uint8_t* out) {
    if (range.size == 0)
        return;
    if (range.data)
        std::memcpy(out, range.data, static_cast<std::size_t>(range.size));
    else if (!range.source || !range.source->read(range.offset, range.size, out))
        throw GltfError("the file could not be read");
}

// In-memory bytes are returned without copying. Otherwise scratch is filled and returned, so the
// pointer is valid only until scratch next changes.
const std::uint8_t* bytesOf(const ByteRange& range, std::vector<std::uint8_t>& scratch) {
    if (range.data)
        return range.data;
    scratch.resize(static_cast<std::size_t>(range.size));
    copyBytes(range, scratch.data());
    return scratch.data();
}

GltfDocument readDocument(ByteSource& file, ResourceCache& cache) {
    // The order matters: buffers and images are taken out of the JSON and loaded here, extras and
    // texture transforms are read, and only what remains is dumped back to text for tinygltf.
    const Container container = split(file);
    json root = parseJson(container.jsonText());
    if (!root.is_object())
        throw GltfError("the JSON is not an object");
    checkVersion(root);

    GltfDocument doc;
    doc.quantized = checkExtensions(root);
    json buffers = takeArray(root, "buffers");
    json images = takeArray(root, "images");
    doc.images = imagesOf(images);
    // Assigning null frees the taken JSON once it has been read.
    images = nullptr;
    loadBuffers(buffers, container, cache, doc);
    buffers = nullptr;
    doc.sceneExtras = takeExtras(root, "scenes");
    doc.nodeExtras = takeExtras(root, "nodes");
    doc.meshExtras = takeExtras(root, "meshes");
    doc.materialExtras = takeExtras(root, "materials");
    doc.materialTransforms = materialTransforms(root);

    // tinygltf reads the rest from text; numbers are written so that they
    // read back the same.
    std::string text = root.dump(-1, ' ', false, json::error_handler_t::replace);
    root = nullptr;
    // LoadASCIIFromString takes its length as an unsigned int.
    if (text.size() > std::numeric_limits<unsigned int>::max())
        throw GltfError("the JSON is over 4 GiB");
    tg::TinyGLTF loader;
    std::string err, warn;
    bool read = false;
    try {
        // The base directory is empty because the buffers and images, which carry the uris, were
        // taken out above.
        read = loader.LoadASCIIFromString(&doc.model, &err, &warn, text.data(),
                                          static_cast<unsigned int>(text.size()), "");
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        err = e.what();
    }
    if (!read)
        throw GltfError(firstLine(err));
    return doc;
}

} // namespace ulv
