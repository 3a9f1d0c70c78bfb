/*
 * Reads template files and writes a model over one, keeping the template's bytes wherever the
 * model allows. OverWriter's constructor turns the template's places and the Reuse into steps:
 * gaps of template bytes, mesh and section blocks to write, and kept sections to copy. It uses
 * that list only when the blocks come in the template's order and readsBack() shows no gap would
 * be mistaken for a block; otherwise it uses the blocks alone. The caller then calls header(),
 * mesh() and section() in the model's order, then finish(), as writeOver() does; each takes the
 * next step and copies the gaps after it. SourceBuffer lets a ByteSource be read as a seekable
 * stream.
 */
#include "mod/over.h"

#include <algorithm>
#include <bit>
#include <sstream>
#include <streambuf>

#include "mod/layout.h"
#include "mod/reader.h"

namespace ulv {
namespace {

using Step = OverWriter::Step;

// Bytes held here, for a template read from memory.
class HeldBytes final : public ByteSource {
  public:
    explicit HeldBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) override {
        return MemoryBytes(bytes_.data(), bytes_.size()).read(offset, count, out);
    }
    const std::uint8_t* data() const override { return bytes_.data(); }

  private:
    Bytes bytes_;
};

// A ByteSource read in turn as a stream, for the reader.
class SourceBuffer final : public std::streambuf {
  public:
    explicit SourceBuffer(ByteSource& source) : source_(source), chunk_(std::size_t{1} << 20) {}

  protected:
    // Fills the chunk with up to 1 MiB from the current offset. At the source's end count is zero,
    // and the stream sees its end.
    int_type underflow() override {
        const std::uint64_t at = offset();
        const std::uint64_t count = std::min<std::uint64_t>(chunk_.size(), source_.size() - at);
        if (count == 0 || !source_.read(at, count, reinterpret_cast<std::uint8_t*>(chunk_.data())))
            return traits_type::eof();
        start_ = at;
        setg(chunk_.data(), chunk_.data(), chunk_.data() + count);
        return traits_type::to_int_type(chunk_[0]);
    }
    // Copies what the chunk holds, then reads the rest straight into out. It leaves an empty get
    // area at the new offset, so the next underflow starts there. A failed read returns only the
    // copied count.
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        std::streamsize done = 0;
        const auto buffered = std::min<std::streamsize>(count, egptr() - gptr());
        std::copy_n(gptr(), buffered, out);
        gbump(static_cast<int>(buffered));
        done += buffered;
        if (done < count) {
            // What the chunk does not hold goes straight where it is wanted.
            const std::uint64_t at = offset();
            const auto left = static_cast<std::uint64_t>(count - done);
            const std::uint64_t n = std::min(left, source_.size() - std::min(at, source_.size()));
            if (n > 0 && source_.read(at, n, reinterpret_cast<std::uint8_t*>(out + done))) {
                done += static_cast<std::streamsize>(n);
                start_ = at + n;
                setg(chunk_.data(), chunk_.data(), chunk_.data());
            }
        }
        return done;
    }
    // tellg() asks for a zero seek from cur and so gets offset(); a seek to the end gives the
    // source's size, which lets a stream over it report its length.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const auto base = dir == std::ios_base::beg   ? std::int64_t{0}
                          : dir == std::ios_base::cur ? static_cast<std::int64_t>(offset())
                                                      : static_cast<std::int64_t>(source_.size());
        return seekpos(pos_type(base + off), std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        // Positions outside 0 to the source's size fail. A good one only records start_ and
        // empties the get area; nothing is read until underflow.
        if (pos < 0 || static_cast<std::uint64_t>(pos) > source_.size())
            return pos_type(off_type(-1));
        start_ = static_cast<std::uint64_t>(pos);
        setg(chunk_.data(), chunk_.data(), chunk_.data());
        return pos;
    }

  private:
    // The source offset of the next byte: the chunk's start plus how far the get pointer is into
    // the chunk.
    std::uint64_t offset() const { return start_ + static_cast<std::uint64_t>(gptr() - eback()); }

    ByteSource& source_;
    std::vector<char> chunk_;
    std::uint64_t start_ = 0; // of the chunk in the source
};

// The template's order as steps: after the header, the bytes up to the
// first block; then per template mesh, its header where a mesh takes its
// place, the bytes after it, and per section whatever takes its place
// followed by the bytes after it; the added sections after the template's;
// then the added meshes. None when the places do not come in the
// template's order.
std::optional<std::vector<Step>> stepsOver(const TemplateFile& t, const Reuse& reuse) {
    const ModelPlaces& places = t.places;
    // Where the block after each block begins: the next tag, or the end.
    std::vector<std::uint64_t> begins;
    for (const MeshPlace& mesh : places.meshes) {
        begins.push_back(mesh.begin);
        for (const SectionPlace& section : mesh.sections)
            begins.push_back(section.begin);
    }
    // begins lists every block's start in file order, then the file's end, so the gap after a
    // block ends at the next entry. For a template holding mesh 0 with two sections and then mesh
    // 1, it holds the starts of mesh 0, its two sections, mesh 1 and what follows, then the size.
    begins.push_back(t.source->size());
    // meshAt inverts reuse.meshes: meshAt[t] is the model mesh placed at template mesh t, or none.
    std::vector<std::int64_t> meshAt(places.meshes.size(), Reuse::none);
    for (std::size_t m = 0; m < reuse.meshes.size(); ++m)
        if (reuse.meshes[m] != Reuse::none)
            meshAt[static_cast<std::size_t>(reuse.meshes[m])] = static_cast<std::int64_t>(m);

    std::vector<Step> steps;
    std::size_t nextMesh = 0, nextSection = 0; // to check the order
    bool ordered = true;
    const auto gap = [&](std::uint64_t begin, std::uint64_t end) {
        if (end > begin)
            steps.push_back({Step::Kind::gap, begin, end});
    };
    const auto mesh = [&](std::size_t m) {
        // Meshes must be emitted as 0, 1, 2 and so on, and sections within a mesh likewise, or the
        // order check fails.
        ordered = ordered && m == nextMesh;
        nextMesh = m + 1;
        nextSection = 0;
        steps.push_back({Step::Kind::mesh});
    };
    const auto section = [&](std::size_t s, const Reuse::Place& place, const MeshPlace* from) {
        ordered = ordered && s == nextSection;
        nextSection = s + 1;
        if (place.same) {
            const SectionPlace& kept = from->sections[static_cast<std::size_t>(place.from)];
            steps.push_back({Step::Kind::kept, kept.begin, kept.end});
        } else {
            steps.push_back({Step::Kind::section});
        }
    };

    // next starts at 1, the start of the block after the first, and moves on once per template
    // block, taken or not. So the gaps of a template mesh the model does not use are still kept.
    gap(places.headerEnd, begins.front());
    std::size_t next = 1;
    for (std::size_t tm = 0; tm < places.meshes.size(); ++tm) {
        const MeshPlace& place = places.meshes[tm];
        const std::int64_t m = meshAt[tm];
        const std::vector<Reuse::Place>* taken =
            m == Reuse::none ? nullptr : &reuse.sections[static_cast<std::size_t>(m)];
        if (taken)
            mesh(static_cast<std::size_t>(m));
        gap(place.headerEnd, begins[next++]);
        for (std::size_t tk = 0; tk < place.sections.size(); ++tk) {
            // Model sections placed at template section tk come before the gap that followed it; a
            // changed one is written in its place, a kept one is copied.
            if (taken)
                for (std::size_t s = 0; s < taken->size(); ++s)
                    if ((*taken)[s].from == static_cast<std::int64_t>(tk))
                        section(s, (*taken)[s], &place);
            gap(place.sections[tk].end, begins[next++]);
        }
        // New sections of a taken mesh follow the gap after its last template section.
        if (taken)
            for (std::size_t s = 0; s < taken->size(); ++s)
                if ((*taken)[s].from == Reuse::none)
                    section(s, (*taken)[s], &place);
    }
    // Model meshes with no template place come last, with every section new.
    for (std::size_t m = 0; m < reuse.meshes.size(); ++m)
        if (reuse.meshes[m] == Reuse::none) {
            mesh(m);
            for (std::size_t s = 0; s < reuse.sections[m].size(); ++s)
                section(s, {}, nullptr);
        }
    // Since each mesh is checked against nextMesh, this holds only when every model mesh was
    // emitted, the last being index count minus one.
    ordered = ordered && nextMesh == reuse.meshes.size();
    if (!ordered)
        return std::nullopt;
    return steps;
}

// The blocks alone, in the model's order: kept sections still copied.
std::vector<Step> blocksOf(const TemplateFile& t, const Reuse& reuse) {
    // Without gaps the file is only the header and the blocks, so the reader never meets template
    // bytes between them.
    std::vector<Step> steps;
    for (std::size_t m = 0; m < reuse.meshes.size(); ++m) {
        steps.push_back({Step::Kind::mesh});
        for (const Reuse::Place& place : reuse.sections[m]) {
            if (!place.same) {
                steps.push_back({Step::Kind::section});
                continue;
            }
            const SectionPlace& kept = t.places.meshes[static_cast<std::size_t>(reuse.meshes[m])]
                                           .sections[static_cast<std::size_t>(place.from)];
            steps.push_back({Step::Kind::kept, kept.begin, kept.end});
        }
    }
    return steps;
}

// Whether the reader, looking for each block's tag from the end of the
// block before, finds it where it is: not in the template's bytes before
// it, nor across their end and the tag's own bytes. False also when the
// template cannot be read.
bool readsBack(const std::vector<Step>& steps, ByteSource& source) {
    std::uint32_t window = 0;
    std::uint64_t seen = 0; // bytes since the last block
    std::vector<std::uint8_t> chunk;
    const auto found = [&](const std::uint8_t* bytes, std::size_t count, std::uint32_t tag) {
        for (std::size_t i = 0; i < count; ++i) {
            // The newest byte enters at the top, so after bytes b0 b1 b2 b3 the window is their
            // little-endian word, the same form findTag compares.
            window = window >> 8 | std::uint32_t{bytes[i]} << 24;
            // A match needs four bytes since the last block, so the zeroed window itself never
            // matches.
            if (++seen >= layout::tagSize && window == tag)
                return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.kind != Step::Kind::gap) {
            // Each block resets the search, because the reader starts looking again after each
            // block.
            window = 0;
            seen = 0;
            continue;
        }
        // The block the reader looks for next, if any.
        std::size_t b = i;
        // Consecutive gaps share one window, because their bytes follow each other in the file.
        while (b < steps.size() && steps[b].kind == Step::Kind::gap)
            ++b;
        if (b == steps.size())
            break; // bytes after the last block are not read
        // A kept block is also a section, so anything but a mesh is looked for by MGRP_TAG.
        const std::uint32_t tag = steps[b].kind == Step::Kind::mesh ? MESH_TAG : MGRP_TAG;
        for (std::uint64_t at = step.begin; at < step.end;) {
            const std::uint64_t n = std::min<std::uint64_t>(step.end - at, std::uint64_t{1} << 16);
            chunk.resize(static_cast<std::size_t>(n));
            if (!source.read(at, n, chunk.data()) || found(chunk.data(), chunk.size(), tag))
                return false;
            at += n;
        }
        // In the last gap before a block, the tag's first three bytes follow the gap. A tag that
        // starts in the gap's last bytes and ends in those would be found before the real one.
        if (b == i + 1) {
            std::uint8_t own[layout::tagSize];
            layout::storeU32(own, tag);
            if (found(own, layout::tagSize - 1, tag))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<TemplateFile> readTemplate(Bytes bytes, std::string* why) {
    TemplateFile t;
    // The bytes are handed to HeldBytes before reading, and the TemplateFile takes them only when
    // the read succeeds.
    auto held = std::make_unique<HeldBytes>(std::move(bytes));
    try {
        t.model = readModel(held->data(), held->size(), t.places);
    } catch (const TextError& e) {
        if (why)
            *why = e.what();
        return std::nullopt;
    }
    t.source = std::move(held);
    return t;
}

std::optional<TemplateFile> readTemplate(std::unique_ptr<ByteSource> source, std::string* why) {
    TemplateFile t;
    // The buffer and stream live only for the read. The records hold no arrays;
    // readTemplateArrays() fetches those from the source later.
    SourceBuffer buffer(*source);
    std::istream stream(&buffer);
    try {
        t.model = readRecords(stream, t.places);
    } catch (const TextError& e) {
        if (why)
            *why = e.what();
        return std::nullopt;
    }
    t.source = std::move(source);
    return t;
}

bool readTemplateArrays(const TemplateFile& templ, std::size_t mesh, std::size_t section,
                        MeshSection& out) {
    const MeshSection& s = templ.model.meshes[mesh].sections[section];
    const std::uint64_t vertices = s.vertexCount, triangles = s.triangleCount;
    // The arrays start after the section's tag and header, and layout gives each array's offset
    // from the vertex count.
    const std::uint64_t at = templ.places.meshes[mesh].sections[section].begin + layout::tagSize +
                             layout::sectionHeaderSize;
    if (!templ.source)
        return false;
    ByteSource& source = *templ.source;
    const auto floats = [&](std::uint64_t from, std::uint64_t count, std::vector<float>& into) {
        into.resize(static_cast<std::size_t>(count));
        // 4 * count bytes go straight into the floats: 10 vertices give 30 positions and 120
        // bytes. Other hosts reload each value from its own bytes, since the file's floats are
        // little-endian.
        if (!source.read(from, 4 * count, reinterpret_cast<std::uint8_t*>(into.data())))
            return false;
        if constexpr (std::endian::native != std::endian::little)
            for (float& value : into)
                value = layout::loadF32(reinterpret_cast<const std::uint8_t*>(&value));
        return true;
    };
    if (!floats(at + layout::positionsAt(vertices), 3 * vertices, out.positions) ||
        !floats(at + layout::normalsAt(vertices), 3 * vertices, out.normals) ||
        !floats(at + layout::texCoordsAt(vertices), 2 * vertices, out.texCoords))
        return false;
    // Each triangle record of triangleSize bytes becomes three indices.
    std::vector<std::uint8_t> records(static_cast<std::size_t>(layout::triangleSize * triangles));
    if (!source.read(at + layout::trianglesAt(vertices), records.size(), records.data()))
        return false;
    out.indices.resize(static_cast<std::size_t>(3 * triangles));
    for (std::size_t t = 0; t < triangles; ++t)
        layout::loadTriangle(records.data() + layout::triangleSize * t, out.indices.data() + 3 * t);
    return true;
}

OverWriter::OverWriter(std::ostream& out, const TemplateFile& templ, const Reuse& reuse)
    : writer_(out), templ_(templ) {
    std::optional<std::vector<Step>> steps = stepsOver(templ, reuse);
    // readsBack() reads the template, so the source must be set when the steps are ordered.
    // betweenKept_ is true only when both checks pass.
    betweenKept_ = steps && readsBack(*steps, *templ.source);
    steps_ = betweenKept_ ? std::move(*steps) : blocksOf(templ, reuse);
}

bool OverWriter::copy(std::uint64_t begin, std::uint64_t end) {
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t at = begin; at < end;) {
        // Copies in pieces of at most 1 MiB, and fails when the source is gone, a read fails or
        // the writer refuses.
        const std::uint64_t n = std::min<std::uint64_t>(end - at, std::uint64_t{1} << 20);
        chunk.resize(static_cast<std::size_t>(n));
        if (!templ_.source || !templ_.source->read(at, n, chunk.data()) ||
            !writer_.bytes(chunk.data(), chunk.size()))
            return false;
        at += n;
    }
    return true;
}

bool OverWriter::gaps() {
    for (; next_ < steps_.size() && steps_[next_].kind == Step::Kind::gap; ++next_)
        if (!copy(steps_[next_].begin, steps_[next_].end))
            return false;
    return true;
}

bool OverWriter::take(Step::Kind kind) {
    if (next_ == steps_.size() || steps_[next_].kind != kind)
        return false; // not the model the places were made for
    ++next_;
    return true;
}

// The gaps before the first block go right after the header.
bool OverWriter::header(const Model& model) { return writer_.header(model) && gaps(); }

bool OverWriter::mesh(const Mesh& mesh) {
    return take(Step::Kind::mesh) && writer_.mesh(mesh) && gaps();
}

bool OverWriter::section(const MeshSection& section) {
    // A kept step copies the template's section bytes in place of the given section.
    if (next_ < steps_.size() && steps_[next_].kind == Step::Kind::kept) {
        const Step& kept = steps_[next_++];
        return copy(kept.begin, kept.end) && gaps();
    }
    return take(Step::Kind::section) && writer_.section(section) && gaps();
}

// Every step must be used, so a model with fewer meshes or sections than the steps planned fails.
bool OverWriter::finish() { return gaps() && next_ == steps_.size() && writer_.finish(); }

Bytes writeOver(const Model& model, const Reuse& reuse, const TemplateFile& templ,
                bool& betweenKept) {
    std::ostringstream out;
    OverWriter writer(out, templ, reuse);
    // Once ok is false, short-circuit evaluation skips every later call, so nothing is written
    // after the first failure.
    bool ok = writer.header(model);
    for (const Mesh& mesh : model.meshes) {
        ok = ok && writer.mesh(mesh);
        for (const MeshSection& section : mesh.sections)
            ok = ok && writer.section(section);
    }
    ok = ok && writer.finish();
    betweenKept = writer.betweenKept();
    // A failed write gives empty bytes, while betweenKept still reports which step list was used.
    const std::string text = ok ? out.str() : std::string();
    return Bytes(text.begin(), text.end());
}

} // namespace ulv
