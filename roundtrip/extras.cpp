/*
 * Turns the model's header, mesh, section, stored-value and material-name fields into
 * space-separated strings of hexadecimal and decimal numbers for glTF extras, and parses them
 * back. Each writer has a reader that splits on the same separators: spaces between entries, dots
 * between section or stored fields, and '/' and ':' before a section's reversed triangles. Each
 * reader checks every piece's length and digits. Readers build their result in locals and touch
 * the model only once the whole text has parsed; otherwise they return false or nullopt. Floats
 * travel as their 32-bit patterns, so -0 and every rounding come back bit for bit.
 */
#include "roundtrip/extras.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace ulv {
namespace {

// Only lower-case digits are written, but hexOf accepts either case because from_chars does.
constexpr char hexDigits[] = "0123456789abcdef";

void putHex(std::string& out, std::uint64_t value, int digits) {
    // Writes the low `digits` nibbles, most significant first, and drops any higher bits. For
    // example, putHex(out, 0x1ab, 2) appends 'a' and then 'b'.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hexDigits[value >> shift & 15];
}

void putBytes(std::string& out, const char* bytes, std::size_t count) {
    // Each byte goes through unsigned char so that bytes at or above 0x80 give two digits rather
    // than a sign-extended value; the output grows by exactly twice `count`.
    for (std::size_t i = 0; i < count; ++i)
        putHex(out, static_cast<unsigned char>(bytes[i]), 2);
}

// The parts of `text` between `separator`s.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Always yields at least one part: an empty text gives one empty part, "a b" gives "a" and
    // "b", and a trailing separator gives a final empty part.
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// A number of exactly `digits` hexadecimal digits.
bool hexOf(std::string_view text, std::size_t digits, std::uint64_t& value) {
    // The width check comes first because from_chars alone would accept fewer digits, so "1" would
    // pass for a two-digit byte; exact widths also make each value's text unique.
    if (text.size() != digits)
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

template <typename T> bool wordOf(std::string_view text, T& out) {
    std::uint64_t value = 0;
    // Demands two digits per byte of T, so a uint32_t field takes exactly eight; that many hex
    // digits always fit in T, so the cast loses nothing.
    if (!hexOf(text, 2 * sizeof(T), value))
        return false;
    out = static_cast<T>(value);
    return true;
}

// Bytes, two digits each; at most `room` of them.
bool bytesOf(std::string_view text, char* out, std::size_t room, std::size_t& count) {
    // An odd length, or more bytes than `room`, fails before anything is written. A later digit
    // pair that does not parse still leaves earlier bytes in `out`.
    if (text.size() % 2 != 0 || text.size() / 2 > room)
        return false;
    count = text.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t byte = 0;
        if (!wordOf(text.substr(2 * i, 2), byte))
            return false;
        out[i] = static_cast<char>(byte);
    }
    return true;
}

bool decimalOf(std::string_view text, std::uint32_t& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Plain decimal: from_chars takes no sign, and every character must be used. Leading zeros
    // such as "007" pass, and a value above 2^32-1 fails as out of range.
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Base64 without padding, in the alphabet safe in names and URLs: no
// character of it separates anything here.
constexpr char digits64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// "b" and six triangles a character, the first in the lowest bit.
std::string bitsOf(const TriangleRuns& runs, std::uint32_t triangles) {
    // One sextet per six triangles, rounded up. A 64-bit counter lets a run that ends at 2^32-1
    // still stop. Example: run (2, 7) of 13 triangles sets bits 2-5 of sextet 0 (value 60, '8')
    // and bits 0-1 of sextet 1 (value 3, 'D'), and sextet 2 stays 'A', giving "b8DA".
    std::vector<std::uint8_t> sextets((std::size_t{triangles} + 5) / 6, 0);
    for (const auto& [first, last] : runs)
        for (std::uint64_t t = first; t <= last; ++t)
            sextets[t / 6] = static_cast<std::uint8_t>(sextets[t / 6] | 1u << (t % 6));
    std::string out = "b";
    for (const std::uint8_t sextet : sextets)
        out += digits64[sextet];
    return out;
}

// Each character's sextet, or -1 for one not among the digits.
constexpr std::array<std::int8_t, 256> sextetValues() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    // Stops before digits64's terminating NUL, so the 64 characters map to 0..63 and the NUL stays
    // -1.
    for (std::size_t i = 0; i + 1 < sizeof digits64; ++i)
        values[static_cast<unsigned char>(digits64[i])] = static_cast<std::int8_t>(i);
    return values;
}

bool runsOfBits(std::string_view text, std::uint32_t triangles, TriangleRuns& runs) {
    static constexpr std::array<std::int8_t, 256> values = sextetValues();
    // The text must be exactly as long as bitsOf writes for `triangles`, so a count and its bitmap
    // must agree.
    if (text.size() != (std::size_t{triangles} + 5) / 6)
        return false;
    // The bits in words of 64, then the runs by where they start and end:
    // a bit per triangle tested one at a time mispredicts half the time.
    std::vector<std::uint64_t> words((std::size_t{triangles} + 63) / 64 + 1, 0);
    // Sextet i lands at bit 6i. When that is past bit 58 its top bits spill into the next word:
    // character 10 starts at bit 60, so its low four bits go to word 0 and its high two to word 1.
    // The extra word at the end gives the last spill room.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int value = values[static_cast<unsigned char>(text[i])];
        if (value < 0)
            return false;
        const std::size_t bit = 6 * i;
        const auto sextet = static_cast<std::uint64_t>(value);
        words[bit / 64] |= sextet << (bit % 64);
        if (bit % 64 > 58)
            words[bit / 64 + 1] |= sextet >> (64 - bit % 64);
    }
    // No triangle past the last.
    if (triangles % 64 != 0 && words[triangles / 64] >> (triangles % 64) != 0)
        return false;
    // Bits from the final character's padding land here. When `triangles` is a multiple of 64,
    // this word alone holds them.
    if (words[triangles / 64 + (triangles % 64 != 0)] != 0)
        return false;
    // Runs already in `runs` are left alone, and new ones are appended. Ends fill the new runs in
    // start order because each run ends before the next one starts.
    std::size_t open = runs.size(); // the first run without its end yet
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const std::uint64_t bits = words[w];
        const std::uint64_t before = w > 0 ? words[w - 1] >> 63 : 0;
        const std::uint64_t after = words[w + 1] & 1;
        const auto base = static_cast<std::uint32_t>(64 * w);
        // A start is a set bit whose lower neighbour is clear, where bit 0 looks at the previous
        // word's bit 63. An end is a set bit whose upper neighbour is clear, where bit 63 looks at
        // the next word's bit 0. For word 0 holding 0b0110, starts is bit 1 and ends is bit 2,
        // giving run (1, 2).
        for (std::uint64_t starts = bits & ~(bits << 1 | before); starts != 0; starts &= starts - 1)
            runs.emplace_back(base + static_cast<std::uint32_t>(std::countr_zero(starts)), 0);
        for (std::uint64_t ends = bits & ~(bits >> 1 | after << 63); ends != 0; ends &= ends - 1)
            runs[open++].second = base + static_cast<std::uint32_t>(std::countr_zero(ends));
    }
    // A bitmap with no set bit fails, since sectionExtras writes a list only when some triangle
    // was reversed.
    return !runs.empty();
}

} // namespace

// Fixed-width fields, space-separated: the tag bytes; two digits each for minor and major version;
// four for opaqueShort; and eight for size and for each word. readHeaderExtras expects 13 parts:
// tag, four fields, two opaque words and six extension words.
std::string headerExtras(const Model& model) {
    std::string out;
    putBytes(out, model.tag.data(), model.tag.size());
    for (const auto& [value, digits] : {std::pair<std::uint64_t, int>{model.minorVersion, 2},
                                        {model.majorVersion, 2},
                                        {model.opaqueShort, 4},
                                        {model.size, 8}}) {
        out += ' ';
        putHex(out, value, digits);
    }
    for (const std::uint32_t word : model.opaqueWords) {
        out += ' ';
        putHex(out, word, 8);
    }
    for (const std::uint32_t word : model.versionExtension) {
        out += ' ';
        putHex(out, word, 8);
    }
    return out;
}

// Parses into a fresh Model and passes the fields to copyFileHeader only when every part parsed,
// so any failure leaves `model` as it was.
bool readHeaderExtras(std::string_view text, Model& model) {
    const std::vector<std::string_view> parts = split(text, ' ');
    if (parts.size() != 13)
        return false;
    Model fields;
    std::size_t count = 0;
    // The tag must fill its whole array; a shorter byte string fails on `count`.
    bool ok = bytesOf(parts[0], fields.tag.data(), fields.tag.size(), count) &&
              count == fields.tag.size() && wordOf(parts[1], fields.minorVersion) &&
              wordOf(parts[2], fields.majorVersion) && wordOf(parts[3], fields.opaqueShort) &&
              wordOf(parts[4], fields.size);
    for (std::size_t i = 0; i < 2; ++i)
        ok = ok && wordOf(parts[5 + i], fields.opaqueWords[i]);
    for (std::size_t i = 0; i < 6; ++i)
        ok = ok && wordOf(parts[7 + i], fields.versionExtension[i]);
    if (!ok)
        return false;
    copyFileHeader(fields, model);
    return true;
}

// Transform numbers come first, then the opaque words. The reader takes 18 parts: 12 transform
// numbers, then 6 words.
std::string meshExtras(const Mesh& mesh) {
    std::string out;
    for (const float value : mesh.transform.m) {
        if (!out.empty())
            out += ' ';
        // The float's bit pattern rather than decimal text, so -0 and every rounding survive.
        putHex(out, std::bit_cast<std::uint32_t>(value), 8);
    }
    for (const std::uint32_t word : mesh.opaqueWords) {
        out += ' ';
        putHex(out, word, 8);
    }
    return out;
}

bool readMeshExtras(std::string_view text, Mesh& mesh) {
    const std::vector<std::string_view> parts = split(text, ' ');
    if (parts.size() != 18)
        return false;
    // Parses into locals first, so `mesh` changes only after all 18 parts have parsed.
    Transform transform;
    std::array<std::uint32_t, 6> words{};
    for (std::size_t i = 0; i < 12; ++i) {
        std::uint32_t bits = 0;
        if (!wordOf(parts[i], bits))
            return false;
        transform.m[i] = std::bit_cast<float>(bits);
    }
    for (std::size_t i = 0; i < 6; ++i)
        if (!wordOf(parts[12 + i], words[i]))
            return false;
    mesh.transform = transform;
    mesh.opaqueWords = words;
    return true;
}

// Each entry is one token without spaces: '~' when the section became no primitive, the material
// name bytes, and four dot-led words. When triangles were reversed, the token adds '/', the
// triangle count, ':', and either a run list like "0,4-9" or a 'b' bitmap.
std::string sectionExtras(const std::vector<SectionEntry>& entries) {
    std::string out;
    for (const SectionEntry& entry : entries) {
        if (!out.empty())
            out += ' ';
        if (!entry.primitive)
            out += '~';
        const MeshSection& s = entry.fields;
        putBytes(out, s.materialName.data(), s.materialName.size());
        for (const std::uint32_t word : {s.opaqueWord1, s.faceCount, s.lodCount, s.opaqueWord2}) {
            out += '.';
            putHex(out, word, 8);
        }
        if (entry.reversed.empty())
            continue;
        out += '/' + std::to_string(entry.triangles) + ':';
        // Scattered runs are shorter as one bit a triangle; a short list
        // stays readable. The list's length is counted before it is made.
        const auto digits = [](std::uint32_t n) {
            std::size_t count = 1;
            for (; n >= 10; n /= 10)
                ++count;
            return count;
        };
        // Counts one comma between each pair of runs, each run's digits, and a dash plus digits
        // for longer runs. Runs (3,3) and (10,12) cost 1 + 1 + 5 = 7 characters.
        std::size_t listed = entry.reversed.size() - 1;
        for (const auto& [first, last] : entry.reversed)
            listed += digits(first) + (last != first ? 1 + digits(last) : 0);
        // The bitmap's length, 'b' included: 100 triangles cost 1 + 17 = 18 characters.
        const std::size_t bits = 1 + (std::size_t{entry.triangles} + 5) / 6;
        // The list stays unless it is more than 16 characters longer than the bitmap. With 100
        // triangles, it must pass 34 characters before the bitmap is used.
        if (listed > bits + 16) {
            out += bitsOf(entry.reversed, entry.triangles);
            continue;
        }
        for (std::size_t i = 0; i < entry.reversed.size(); ++i) {
            const auto [first, last] = entry.reversed[i];
            if (i)
                out += ',';
            out += std::to_string(first);
            if (last != first)
                out += '-' + std::to_string(last);
        }
    }
    return out;
}

std::optional<std::vector<SectionEntry>> readSectionExtras(std::string_view text) {
    std::vector<SectionEntry> entries;
    // No text means no sections, the same as what sectionExtras writes for no entries.
    if (text.empty())
        return entries;
    for (std::string_view part : split(text, ' ')) {
        SectionEntry& entry = entries.emplace_back();
        if (!part.empty() && part.front() == '~') {
            entry.primitive = false;
            part.remove_prefix(1);
        }
        const std::size_t slash = part.find('/');
        // The fields end at the first '/', or at the token's end when there is none. Names are
        // hex, so they cannot hold a '/'.
        const std::vector<std::string_view> fields = split(part.substr(0, slash), '.');
        MeshSection& s = entry.fields;
        std::size_t count = 0;
        if (fields.size() != 5 ||
            !bytesOf(fields[0], s.materialName.data(), s.materialName.size(), count) ||
            count != s.materialName.size() || !wordOf(fields[1], s.opaqueWord1) ||
            !wordOf(fields[2], s.faceCount) || !wordOf(fields[3], s.lodCount) ||
            !wordOf(fields[4], s.opaqueWord2))
            return std::nullopt;
        // The tag is not carried, so every section read back is given MGRP_TAG.
        s.tag = MGRP_TAG;
        if (slash == std::string_view::npos)
            continue;
        const std::string_view after = part.substr(slash + 1);
        const std::size_t colon = after.find(':');
        // After '/', the triangle count and ':' are both required.
        if (colon == std::string_view::npos || !decimalOf(after.substr(0, colon), entry.triangles))
            return std::nullopt;
        const std::string_view listed = after.substr(colon + 1);
        if (!listed.empty() && listed.front() == 'b') {
            if (!runsOfBits(listed.substr(1), entry.triangles, entry.reversed))
                return std::nullopt;
            continue;
        }
        // Each comma part is a number or two numbers joined by a dash. An empty list or a stray
        // comma yields an empty part, which decimalOf rejects.
        for (const std::string_view run : split(listed, ',')) {
            const std::size_t dash = run.find('-');
            std::uint32_t first = 0, last = 0;
            if (!decimalOf(run.substr(0, dash), first))
                return std::nullopt;
            last = first;
            if (dash != std::string_view::npos && !decimalOf(run.substr(dash + 1), last))
                return std::nullopt;
            // In order, apart and among the triangles, as written; anything
            // else is not ours.
            if (last < first || last >= entry.triangles ||
                (!entry.reversed.empty() && first <= entry.reversed.back().second))
                return std::nullopt;
            entry.reversed.emplace_back(first, last);
        }
    }
    return entries;
}

// Each value is written as 'p' or 'n', then the section and vertex in decimal, then three
// eight-digit float bit patterns, all dot-separated; a normal of section 2, vertex 17 begins
// "n2.17.".
std::string storedExtras(const std::vector<StoredValue>& values) {
    std::string out;
    for (const StoredValue& v : values) {
        if (!out.empty())
            out += ' ';
        out += (v.normal ? 'n' : 'p') + std::to_string(v.section) + '.' + std::to_string(v.vertex);
        for (const float f : v.value) {
            out += '.';
            putHex(out, std::bit_cast<std::uint32_t>(f), 8);
        }
    }
    return out;
}

std::optional<std::vector<StoredValue>> readStoredExtras(std::string_view text) {
    std::vector<StoredValue> values;
    if (text.empty())
        return values;
    for (std::string_view part : split(text, ' ')) {
        StoredValue& v = values.emplace_back();
        // Any other first letter, or an empty token from doubled spaces, fails the whole list.
        if (part.empty() || (part.front() != 'p' && part.front() != 'n'))
            return std::nullopt;
        v.normal = part.front() == 'n';
        const std::vector<std::string_view> fields = split(part.substr(1), '.');
        // Exactly five dot fields: section, vertex and the three coordinate words.
        if (fields.size() != 5 || !decimalOf(fields[0], v.section) ||
            !decimalOf(fields[1], v.vertex))
            return std::nullopt;
        for (std::size_t i = 0; i < 3; ++i) {
            std::uint32_t bits = 0;
            if (!wordOf(fields[2 + i], bits))
                return std::nullopt;
            v.value[i] = std::bit_cast<float>(bits);
        }
    }
    return values;
}

std::string nameExtras(const std::string& name) {
    std::string out;
    // Every byte becomes two digits, so a name of any content fits in one token without spaces.
    putBytes(out, name.data(), name.size());
    return out;
}

std::optional<std::string> readNameExtras(std::string_view text) {
    // A name longer than 32 bytes fails to read.
    char bytes[32];
    std::size_t count = 0;
    if (!bytesOf(text, bytes, sizeof bytes, count))
        return std::nullopt;
    return std::string(bytes, count);
}

} // namespace ulv
