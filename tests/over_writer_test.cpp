// A model written over a template read a section at a time: the template's
// records and places as reading it whole gives them, its kept sections
// copied from its file, and the bytes between its blocks kept only where
// the file still reads back as the model.
#include <gtest/gtest.h>

#include <string>

#include "mod/over.h"
#include "mod/reader.h"
#include "mod/section_hook.h"
#include "tests/support/model_builder.h"
#include "tests/support/sample_model.h"
#include "tests/support/truncation.h"

namespace ulv {
namespace {

// Bytes of its own, which may be cut short after the template is read, as
// a file changed by someone else meanwhile.
class OwnBytes final : public ByteSource {
  public:
    explicit OwnBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    // Refuses any range that reaches past `limit`, and compares `count` with `limit - offset` so
    // that `offset + count` is never summed and cannot overflow. With `limit` at 100, offset 90
    // and count 10 is read, but count 11 is refused. `size()` still reports the full length, so
    // the cut shows up only when a read fails.
    bool read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) override {
        if (offset > limit || count > limit - offset)
            return false;
        // Within the limit, the read is answered by a MemoryBytes view built over the stored bytes
        // on each call.
        return MemoryBytes(bytes_.data(), bytes_.size()).read(offset, count, out);
    }
    // Starts at the largest value, so no read is refused until a test lowers it.
    std::uint64_t limit = ~std::uint64_t{0};

  private:
    Bytes bytes_;
};

// Hands the reader a ByteSource over a copy of `bytes` instead of the whole buffer, so the
// template is read a piece at a time. When reading fails, `why` receives the reader's reason, as
// the prefix test checks.
std::optional<TemplateFile> inPieces(const Bytes& bytes, std::string* why = nullptr) {
    return readTemplate(std::make_unique<OwnBytes>(bytes), why);
}

// `offset` becomes the first value of the first array, so triangles built with different offsets
// encode differently.
MeshSection triangle(std::string_view material, float offset = 0) {
    return makeSection(material, {offset, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
                       {0, 0, 1, 0, 0, 1}, {0, 1, 2});
}

// Writes raw bytes with no tag or length, so the reader has to step over them as junk.
void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The model with every section's arrays read from the template's file.
Model withArrays(const TemplateFile& t) {
    // Copies the reader's model and then fills in each section's arrays. A failed read is recorded
    // as a test failure, but the partly filled model is still returned.
    Model model = t.model;
    for (std::size_t m = 0; m < model.meshes.size(); ++m)
        for (std::size_t k = 0; k < model.meshes[m].sections.size(); ++k)
            EXPECT_TRUE(readTemplateArrays(t, m, k, model.meshes[m].sections[k]));
    return model;
}

bool samePlaces(const ModelPlaces& a, const ModelPlaces& b) {
    // Checks the counts before indexing, so meshes or sections of unequal number return false
    // instead of reading out of range.
    if (a.headerEnd != b.headerEnd || a.meshes.size() != b.meshes.size())
        return false;
    for (std::size_t m = 0; m < a.meshes.size(); ++m) {
        const MeshPlace &x = a.meshes[m], &y = b.meshes[m];
        if (x.begin != y.begin || x.headerEnd != y.headerEnd ||
            x.sections.size() != y.sections.size())
            return false;
        for (std::size_t k = 0; k < x.sections.size(); ++k)
            if (x.sections[k].begin != y.sections[k].begin ||
                x.sections[k].end != y.sections[k].end)
                return false;
    }
    return true;
}

// Two meshes with junk before, between and after their blocks.
Bytes withJunk() {
    Model model = makeModel({makeMesh(identityTransform, {triangle("a"), triangle("b", 1)}),
                             makeMesh(identityTransform, {triangle("c", 2)})},
                            9, 1);
    Bytes bytes;
    appendFileHeader(bytes, model);
    appendText(bytes, "junk before the first mesh");
    appendMeshHeader(bytes, model.meshes[0]);
    appendText(bytes, "after a mesh header");
    appendSection(bytes, model.meshes[0].sections[0]);
    appendText(bytes, "between sections");
    appendSection(bytes, model.meshes[0].sections[1]);
    appendMeshHeader(bytes, model.meshes[1]);
    appendSection(bytes, model.meshes[1].sections[0]);
    appendText(bytes, "after the last block");
    return bytes;
}

// Reading a piece at a time must give the same places as reading whole, and the same model once
// its arrays are read in. The cases cover the sample, junk around every block, and a model with no
// meshes.
TEST(TemplateFile, ReadInPiecesAsReadWhole) {
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"the sample", encodeModel(sampleModel())},
        {"junk around every block", withJunk()},
        {"no meshes", encodeModel(makeModel({}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TemplateFile> whole = readTemplate(c.bytes);
        const std::optional<TemplateFile> pieces = inPieces(c.bytes);
        ASSERT_TRUE(whole && pieces);
        EXPECT_TRUE(samePlaces(whole->places, pieces->places));
        // The two models are compared through their encodings. The model read in pieces lacks its
        // arrays until `withArrays` reads them from the file.
        EXPECT_EQ(encodeModel(withArrays(*pieces)), encodeModel(whole->model));
    }
}

// `prefixesOf` pairs each prefix length with the message the whole-file reader gives. Every length
// short of the full file must fail the same way when read in pieces.
TEST(TemplateFile, EveryPrefixIsRefusedWithTheReadersReason) {
    const Prefixes prefixes =
        prefixesOf(makeModel({makeMesh(identityTransform, {triangle("a"), triangle("b")}),
                              makeMesh(identityTransform, {})},
                             9, 1));
    for (std::size_t length = 0; length < prefixes.bytes.size(); ++length) {
        const Bytes prefix(prefixes.bytes.begin(),
                           prefixes.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        std::string why;
        EXPECT_FALSE(inPieces(prefix, &why)) << length;
        EXPECT_EQ(why, prefixes.messages[length]) << length;
    }
}

TEST(TemplateFile, AFileCutShortAfterReadingFailsTheWriting) {
    const Bytes bytes = encodeModel(sampleModel());
    auto source = std::make_unique<OwnBytes>(bytes);
    OwnBytes* file = source.get();
    std::optional<TemplateFile> t = readTemplate(std::move(source));
    ASSERT_TRUE(t);
    const Model model = withArrays(*t);
    Reuse reuse;
    // Maps each mesh and each section to its own index in the template, with the flag set. Writing
    // over the template then gives back the file byte for byte, as the next check asserts.
    for (std::size_t m = 0; m < model.meshes.size(); ++m) {
        reuse.meshes.push_back(static_cast<std::int64_t>(m));
        std::vector<Reuse::Place>& places = reuse.sections.emplace_back();
        for (std::size_t k = 0; k < model.meshes[m].sections.size(); ++k)
            places.push_back({static_cast<std::int64_t>(k), true});
    }
    bool betweenKept = false;
    EXPECT_EQ(writeOver(model, reuse, *t, betweenKept), bytes);
    // From here on, reads that reach past half the file are refused, as if another program had
    // shortened the file after it was read.
    file->limit = bytes.size() / 2;
    MeshSection section = model.meshes.back().sections.back();
    // The test expects the last section's arrays to lie past the cut, so reading them now fails.
    EXPECT_FALSE(readTemplateArrays(*t, model.meshes.size() - 1,
                                    model.meshes.back().sections.size() - 1, section));
    // The same write that succeeded above now returns no bytes, because it cannot copy the kept
    // sections from the shortened file.
    EXPECT_TRUE(writeOver(model, reuse, *t, betweenKept).empty());
}

// The template of one mesh: its first section, then `junk`, then its
// second section, then `tail`.
Bytes templateWith(std::string_view junk, std::string_view tail) {
    const Model model = makeModel({makeMesh(identityTransform, {triangle("a"), triangle("b", 1)})});
    Bytes bytes;
    appendFileHeader(bytes, model);
    appendMeshHeader(bytes, model.meshes[0]);
    appendSection(bytes, model.meshes[0].sections[0]);
    appendText(bytes, junk);
    appendSection(bytes, model.meshes[0].sections[1]);
    appendText(bytes, tail);
    return bytes;
}

// Each edit of the template's model and where its bytes between blocks go:
// kept wherever the reader, looking for the next block's tag, still finds
// that block first.
TEST(OverWriter, BytesBetweenBlocksKeptWhereTheyReadBack) {
    enum class Edit { addSection, addMesh, dropSecond };
    const struct {
        const char* name;
        std::string_view junk, tail;
        Edit edit;
        bool kept;
    } cases[] = {
        {"plain junk, a section added", "junk", "tail", Edit::addSection, true},
        {"a section tag at the end, a section added after it", "junk", "tail PRGM",
         Edit::addSection, false},
        {"a mesh tag at the end, a section added after it", "junk", "tail HSEM", Edit::addSection,
         true},
        {"a mesh tag at the end, a mesh added after it", "junk", "tail HSEM", Edit::addMesh, false},
        {"a section tag at the end, a mesh added after it", "junk", "tail PRGM", Edit::addMesh,
         true},
        // Dropping the second section joins the junk before it to the tail:
        // a tag split between them is whole once they meet.
        {"a section tag split around a dropped section, a section added", "junk PR", "GM tail",
         Edit::dropSecond, false},
        {"halves of different tags around a dropped section", "junk PR", "EM tail",
         Edit::dropSecond, true},
    };
    // A new block written after the tail is lost if the tail holds the tag the reader seeks for
    // that block. In that case the reader would stop in the junk, so the bytes between blocks must
    // be dropped. A tag for the other kind of block does no harm.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = templateWith(c.junk, c.tail);
        std::optional<TemplateFile> t = inPieces(bytes);
        ASSERT_TRUE(t);
        Model model = withArrays(*t);
        Reuse reuse;
        // Mesh 0 and both of its sections are taken from the template, each with the flag set.
        reuse.meshes = {0};
        reuse.sections = {{{0, true}, {1, true}}};
        switch (c.edit) {
        case Edit::addSection:
            model.meshes[0].sections.push_back(triangle("new", 5));
            // The added section gets a default Place, unlike the two sections taken from the
            // template.
            reuse.sections[0].emplace_back();
            break;
        case Edit::addMesh:
            model.meshes.push_back(makeMesh(identityTransform, {triangle("new", 5)}));
            // The new mesh has no template mesh, and its one section gets a default Place.
            reuse.meshes.push_back(Reuse::none);
            reuse.sections.push_back({{}});
            break;
        case Edit::dropSecond:
            // Replacing the second section means its template bytes are not reused, so the junk
            // before it and the tail become neighbours in the output.
            model.meshes[0].sections[1] = triangle("new", 5);
            reuse.sections[0][1] = {};
            break;
        }
        // The counts are kept in step with the edited lists, so that the expected encoding matches
        // what is read back.
        model.meshes[0].sectionCount = static_cast<std::uint32_t>(model.meshes[0].sections.size());
        model.numMeshes = static_cast<std::uint32_t>(model.meshes.size());
        // Starting from the opposite of the expected value shows that `writeOver` really set the
        // flag.
        bool betweenKept = !c.kept;
        const Bytes written = writeOver(model, reuse, *t, betweenKept);
        EXPECT_EQ(betweenKept, c.kept);
        // Whatever happens to the bytes between blocks, the written file must read back as the
        // edited model.
        EXPECT_EQ(encodeModel(readModel(written.data(), written.size())), encodeModel(model));
        const std::string text(written.begin(), written.end());
        // The tail reaches the output only when the bytes between blocks are kept.
        EXPECT_EQ(text.find("tail") != std::string::npos, c.kept);
    }
}

} // namespace
} // namespace ulv
