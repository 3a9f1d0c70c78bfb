/*
 * Turns glTF accessors into floats or 32-bit indices in two phases. The check phase validates
 * type, buffer view and buffer bounds, and charges a DecodeBudget. The decode phase fills a
 * caller's vector and reuses its memory. checkedView() serves both phases, so bounds are proven
 * before decodeElements() reads anything. decodeElements() either copies packed little-endian data
 * of the wanted type directly or decodes it element by element in blocks, and then overlays sparse
 * values. Bytes are reached through ByteRange with bytesOf() and copyBytes(), so the data may be
 * in memory or read from the file on demand.
 */
#include "gltfread/accessors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

#include "platform/huge_pages.h"

namespace ulv {
namespace {

// The glTF componentType codes this reader decodes. Signed 32-bit (5124) is not among them, so
// every type check here refuses it.
constexpr int byteType = 5120, ubyteType = 5121, shortType = 5122, ushortType = 5123,
              uintType = 5125, floatType = 5126;

// Accessors must stay below this many bytes, so count times element size always fits in 32 bits.
constexpr std::uint64_t fourGiB = std::uint64_t{1} << 32;

std::string accessorName(int index) { return "accessor " + std::to_string(index); }

// Bytes per component; 0 for any code not listed.
std::uint64_t componentSize(int type) {
    switch (type) {
    case byteType:
    case ubyteType:
        return 1;
    case shortType:
    case ushortType:
        return 2;
    case uintType:
    case floatType:
        return 4;
    default:
        return 0;
    }
}

// Little-endian reads, whatever the host's byte order.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A buffer view's bytes and its byteStride. A stride of 0 means tightly packed; checkedView()
// replaces it with the element size.
struct View {
    ByteRange bytes;
    std::uint64_t stride;
};

View viewAt(const GltfDocument& doc, int index, const std::string& user) {
    return {viewBytes(doc, index, user),
            doc.model.bufferViews[static_cast<std::size_t>(index)].byteStride};
}

// Whether `count` elements of `elementSize` bytes, `stride` apart from
// `offset` on, lie within `size` bytes; no product can overflow.
bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t count, std::uint64_t elementSize,
          std::uint64_t stride) {
    // With no elements, only the offset matters; an offset equal to size is allowed.
    if (count == 0)
        return offset <= size;
    // The first element must fit whole, which also keeps the subtraction below from going
    // negative.
    if (offset > size || size - offset < elementSize)
        return false;
    // Counts how many strides fit after the first element instead of multiplying. Example: size
    // 100, offset 4, element 12, stride 16 gives (100-4-12)/16 = 5, so up to 6 elements fit, the
    // last ending at byte 96.
    return count - 1 <= (size - offset - elementSize) / stride;
}

// One element's components, each converted as glTF says: normalized
// integers by their largest value, signed ones no lower than -1.
template <typename Out> void decodeElement(int type, bool normalized, const std::uint8_t* p,
                                           unsigned components, Out* out) {
    for (unsigned c = 0; c < components; ++c) {
        if constexpr (std::is_same_v<Out, std::uint32_t>) {
            // Index types are limited to ubyte, ushort and uint, so anything else here is read as
            // 4 bytes.
            out[c] = type == ubyteType    ? p[c]
                     : type == ushortType ? le16(p + 2 * c)
                                          : le32(p + 4 * c);
        } else {
            float value = 0;
            switch (type) {
            case floatType:
                value = std::bit_cast<float>(le32(p + 4 * c));
                break;
            case ubyteType:
                // Unsigned normalized values divide by their largest value, so 255 becomes 1.0.
                value = normalized ? static_cast<float>(p[c]) / 255.0f : static_cast<float>(p[c]);
                break;
            case byteType: {
                const auto v = static_cast<float>(static_cast<std::int8_t>(p[c]));
                // Dividing by 127 makes -128 about -1.008, and the clamp brings it to -1.
                value = normalized ? std::max(v / 127.0f, -1.0f) : v;
                break;
            }
            case ushortType: {
                const auto v = static_cast<float>(le16(p + 2 * c));
                value = normalized ? v / 65535.0f : v;
                break;
            }
            case shortType: {
                const auto v = static_cast<float>(static_cast<std::int16_t>(le16(p + 2 * c)));
                value = normalized ? std::max(v / 32767.0f, -1.0f) : v;
                break;
            }
            // Never reached for a checked accessor; the component stays 0.
            default:
                break;
            }
            out[c] = value;
        }
    }
}

// Overwrites chosen elements of out, already sized to count*components, with sparse values. The
// index and value blocks are each bounds-checked against their own buffer view before any read.
template <typename Out> void applySparse(const GltfDocument& doc, int index, unsigned components,
                                         std::uint64_t elementSize, std::vector<Out>& out) {
    const tg::Accessor& accessor = doc.model.accessors[static_cast<std::size_t>(index)];
    const auto& sparse = accessor.sparse;
    const std::string name = accessorName(index);
    // A sparse count can be at most the accessor's count, which bounds the byte sizes computed
    // below.
    if (sparse.count < 0 || static_cast<std::uint64_t>(sparse.count) > accessor.count)
        throw GltfError(name + " has a sparse count past its elements");
    const auto count = static_cast<std::uint64_t>(sparse.count);
    const int indexType = sparse.indices.componentType;
    if (indexType != ubyteType && indexType != ushortType && indexType != uintType)
        throw GltfError(name + " has sparse indices that are not unsigned integers");
    const std::uint64_t indexSize = componentSize(indexType);
    const View indices = viewAt(doc, sparse.indices.bufferView, name + "'s sparse indices");
    // Sparse indices are packed, so their stride is their own size.
    if (sparse.indices.byteOffset < 0 ||
        !fits(indices.bytes.size, static_cast<std::uint64_t>(sparse.indices.byteOffset), count,
              indexSize, indexSize))
        throw GltfError(name + "'s sparse indices reach past their buffer view");
    const View values = viewAt(doc, sparse.values.bufferView, name + "'s sparse values");
    if (sparse.values.byteOffset < 0 ||
        !fits(values.bytes.size, static_cast<std::uint64_t>(sparse.values.byteOffset), count,
              elementSize, elementSize))
        throw GltfError(name + "'s sparse values reach past their buffer view");

    std::vector<std::uint8_t> indexBytes, valueBytes;
    // In-memory bytes are used where they lie; otherwise they are read into the local vectors,
    // which must outlive the loop.
    const std::uint8_t* at =
        bytesOf(indices.bytes.part(static_cast<std::uint64_t>(sparse.indices.byteOffset),
                                   count * indexSize),
                indexBytes);
    const std::uint8_t* value =
        bytesOf(values.bytes.part(static_cast<std::uint64_t>(sparse.values.byteOffset),
                                  count * elementSize),
                valueBytes);
    for (std::uint64_t k = 0; k < count; ++k, at += indexSize, value += elementSize) {
        std::uint32_t target = 0;
        decodeElement<std::uint32_t>(indexType, false, at, 1, &target);
        // Each decoded index is checked before writing, so no entry lands outside out. Duplicate
        // indices are accepted, and the later value wins.
        if (target >= accessor.count)
            throw GltfError(name + " has a sparse index past its elements");
        decodeElement(accessor.componentType, accessor.normalized, value, components,
                      out.data() + std::uint64_t{target} * components);
    }
}

// The accessor's buffer view, checked to hold its elements; none when it has
// none. Its type was checked before.
std::optional<View> checkedView(const GltfDocument& doc, int index, unsigned components) {
    const tg::Accessor& accessor = doc.model.accessors[static_cast<std::size_t>(index)];
    const std::string name = accessorName(index);
    const std::uint64_t elementSize = components * componentSize(accessor.componentType);
    const std::uint64_t count = accessor.count;
    // Checked before the view is looked up, so an accessor with no buffer view, whose zeros are
    // still allocated, is also held under 4 GiB. Example: VEC3 float (12 bytes) allows at most
    // 357913941 elements.
    if (count > (fourGiB - 1) / elementSize)
        throw GltfError(name + " claims 4 GiB or more");
    // With no buffer view, the data is all zeros plus any sparse values, so there is nothing to
    // bounds-check.
    if (accessor.bufferView == -1)
        return std::nullopt;
    View view = viewAt(doc, accessor.bufferView, name);
    if (view.stride == 0)
        view.stride = elementSize;
    if (view.stride < elementSize)
        throw GltfError(name + "'s elements are wider than its buffer view's byteStride");
    // The range is checked within the view; viewBytes() has already checked the view against its
    // buffer.
    if (!fits(view.bytes.size, accessor.byteOffset, count, elementSize, view.stride))
        throw GltfError(name + " reaches past its buffer view");
    return view;
}

// Elements at most this many bytes apart are read a block at a time.
constexpr std::uint64_t blockBytes = std::uint64_t{1} << 20;

// The elements of an accessor that checkedView() accepted, into `out`, whose
// memory is reused: zeros where it has no buffer view, then its sparse values.
template <typename Out> void decodeElements(const GltfDocument& doc, int index, unsigned components,
                                            std::vector<Out>& out) {
    const tg::Accessor& accessor = doc.model.accessors[static_cast<std::size_t>(index)];
    const std::uint64_t elementSize = components * componentSize(accessor.componentType);
    const std::uint64_t count = accessor.count;
    // Repeats the bounds checks, so decoding does not depend on an earlier check call.
    const std::optional<View> view = checkedView(doc, index, components);
    // Packed values of the very type wanted, as most exporters write them:
    // taken as they are.
    constexpr int sameType = std::is_same_v<Out, float> ? floatType : uintType;
    // The direct copy needs packed elements of exactly the output type, no sparse overlay, and a
    // little-endian host, so that the file's bytes already are the values.
    if (view && view->stride == elementSize && accessor.componentType == sameType &&
        !accessor.sparse.isSparse && std::endian::native == std::endian::little) {
        const ByteRange bytes = view->bytes.part(accessor.byteOffset, count * elementSize);
        std::vector<Out>& packed = out;
        // The capacity only grows across calls. A fresh vector replaces a too-small one, so
        // reserve() never copies the old contents.
        if (packed.capacity() < count * components) {
            packed = std::vector<Out>();
            packed.reserve(count * components);
            adviseHugePages(packed.data(), count * elementSize, true);
        }
        // Bytes that are misaligned, or still in the file, go through a byte copy instead.
        if (bytes.data && reinterpret_cast<std::uintptr_t>(bytes.data) % alignof(Out) == 0) {
            // The file's bytes were read into storage of unsigned char, in
            // which values of other types may live (C++20's implicit
            // objects): copied in one pass, the vector not cleared first.
            const Out* values = std::launder(reinterpret_cast<const Out*>(bytes.data));
            packed.assign(values, values + count * components);
        } else {
            packed.resize(count * components);
            copyBytes(bytes, reinterpret_cast<std::uint8_t*>(packed.data()));
        }
        return;
    }
    // Starts from zeros, which are the whole result when there is no buffer view.
    out.assign(count * components, Out{});
    if (view && count > 0) {
        // A block of elements at a time, so that a file read in pieces
        // needs no more than a block's bytes at once.
        const std::uint64_t perBlock = std::max<std::uint64_t>(1, blockBytes / view->stride);
        std::vector<std::uint8_t> scratch;
        for (std::uint64_t first = 0; first < count; first += perBlock) {
            const std::uint64_t n = std::min(perBlock, count - first);
            const std::uint8_t* at =
                bytesOf(view->bytes.part(accessor.byteOffset + first * view->stride,
                                         (n - 1) * view->stride + elementSize),
                        scratch);
            for (std::uint64_t i = first; i < first + n; ++i, at += view->stride)
                decodeElement(accessor.componentType, accessor.normalized, at, components,
                              out.data() + i * components);
        }
    }
    // Sparse values go on top of the stored or zero values.
    if (accessor.sparse.isSparse)
        applySparse(doc, index, components, elementSize, out);
}

// The wording matches what allowed() accepts for the same quantized state.
const char* typeName(Attribute attribute, bool quantized) {
    switch (attribute) {
    case Attribute::position:
        return quantized ? "VEC3 float or integer" : "VEC3 float";
    case Attribute::normal:
        return quantized ? "VEC3 float or normalized integer" : "VEC3 float";
    case Attribute::texCoord:
        return quantized ? "VEC2 float or integer" : "VEC2 float or normalized integer";
    }
    return "";
}

int typeOf(Attribute attribute) {
    return attribute == Attribute::texCoord ? TINYGLTF_TYPE_VEC2 : TINYGLTF_TYPE_VEC3;
}

unsigned componentsOf(Attribute attribute) { return attribute == Attribute::texCoord ? 2 : 3; }

// Without quantization, only floats pass, plus normalized unsigned byte or short texture
// coordinates. With it, positions take any 8- or 16-bit integer, normals take signed normalized
// ones, and texture coordinates take any 8- or 16-bit integer.
bool allowed(Attribute attribute, int type, bool normalized, bool quantized) {
    if (type == floatType)
        return true;
    // tinygltf lets through any type from 5120 to 5130.
    const bool small =
        type == byteType || type == ubyteType || type == shortType || type == ushortType;
    switch (attribute) {
    case Attribute::position:
        return quantized && small;
    case Attribute::normal:
        return quantized && normalized && (type == byteType || type == shortType);
    case Attribute::texCoord:
        return small && (quantized || (normalized && (type == ubyteType || type == ushortType)));
    }
    return false;
}

} // namespace

// 64 bytes per input byte plus 16 MiB, kept in bytes. Input is capped at 2^48 bytes so the product
// cannot overflow. Example: a 1 MiB input allows 80 MiB.
DecodeBudget::DecodeBudget(std::uint64_t inputBytes)
    : left_(std::min<std::uint64_t>(inputBytes, std::uint64_t{1} << 48) * 64 + (16u << 20)) {}

void DecodeBudget::take(std::uint64_t numbers) {
    // Comparing against left_/4 means a huge count cannot overflow numbers*4. Example: with 80
    // bytes left, 20 numbers pass and 21 throw.
    if (numbers > left_ / 4)
        throw GltfError("decoded data would exceed 64 times the file's size");
    left_ -= numbers * 4;
}

ByteRange viewBytes(const GltfDocument& doc, std::int64_t index, const std::string& user) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= doc.model.bufferViews.size())
        throw GltfError(user + " refers to missing buffer view " + std::to_string(index));
    const tg::BufferView& view = doc.model.bufferViews[static_cast<std::size_t>(index)];
    const std::string name = "buffer view " + std::to_string(index);
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= doc.buffers.size())
        throw GltfError(name + " refers to missing buffer " + std::to_string(view.buffer));
    const ByteRange& buffer = doc.buffers[static_cast<std::size_t>(view.buffer)];
    // Offset and length are checked separately rather than added, so neither sum can overflow.
    if (view.byteOffset > buffer.size || view.byteLength > buffer.size - view.byteOffset)
        throw GltfError(name + " reaches past its buffer");
    return buffer.part(view.byteOffset, view.byteLength);
}

const tg::Accessor& accessorAt(const GltfDocument& doc, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= doc.model.accessors.size())
        throw GltfError(accessorName(index) + " does not exist");
    return doc.model.accessors[static_cast<std::size_t>(index)];
}

namespace {

// Both the element type and the component type must fit the attribute; anything else is refused
// with typeName()'s wording.
const tg::Accessor& checkedAttribute(const GltfDocument& doc, int index, Attribute attribute,
                                     const std::string& semantic) {
    const tg::Accessor& accessor = accessorAt(doc, index);
    if (accessor.type != typeOf(attribute) ||
        !allowed(attribute, accessor.componentType, accessor.normalized, doc.quantized))
        throw GltfError(semantic + " " + accessorName(index) + " is not " +
                        typeName(attribute, doc.quantized));
    return accessor;
}

} // namespace

std::uint64_t checkAttribute(const GltfDocument& doc, int index, Attribute attribute,
                             const std::string& semantic, DecodeBudget& budget) {
    const tg::Accessor& accessor = checkedAttribute(doc, index, attribute, semantic);
    // The returned view is not needed; the call runs for its bounds checks and exceptions.
    checkedView(doc, index, componentsOf(attribute));
    // Charged in numbers. The product is bounded because checkedView() has already limited count.
    budget.take(accessor.count * componentsOf(attribute));
    return accessor.count;
}

void decodeAttribute(const GltfDocument& doc, int index, Attribute attribute,
                     std::vector<float>& out) {
    decodeElements(doc, index, componentsOf(attribute), out);
}

std::vector<float> readAttribute(const GltfDocument& doc, int index, Attribute attribute,
                                 const std::string& semantic, DecodeBudget& budget) {
    checkAttribute(doc, index, attribute, semantic, budget);
    std::vector<float> out;
    decodeAttribute(doc, index, attribute, out);
    return out;
}

std::uint64_t checkIndices(const GltfDocument& doc, int index, DecodeBudget& budget) {
    const tg::Accessor& accessor = accessorAt(doc, index);
    const int type = accessor.componentType;
    // Indices must be SCALAR of an unsigned 8-, 16- or 32-bit type.
    if (accessor.type != TINYGLTF_TYPE_SCALAR ||
        (type != ubyteType && type != ushortType && type != uintType))
        throw GltfError("indices " + accessorName(index) + " is not SCALAR unsigned integer");
    checkedView(doc, index, 1);
    // Each index costs one number.
    budget.take(accessor.count);
    return accessor.count;
}

void decodeIndices(const GltfDocument& doc, int index, std::vector<std::uint32_t>& out) {
    decodeElements(doc, index, 1, out);
}

} // namespace ulv
