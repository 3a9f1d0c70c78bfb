/*
 * Supplies test data for the glTF side. splitGlb checks a .glb's 12-byte header and the headers of
 * its JSON chunk and optional BIN chunk, then returns either both chunk payloads or a one-line
 * reason. hostileModels builds a list of awkward models, each given with a name, the note texts
 * expected and two lists of JSON fragments. The anonymous helpers read little-endian numbers,
 * build failed results and make small vertex strips whose triangle lists may name vertices that do
 * not exist.
 */
#include "tests/support/gltf_files.h"

#include <cstring>
#include <limits>

#include "tests/support/model_builder.h"

namespace ulv {
namespace {

// Reads 4 bytes at `at` as a little-endian number: the loop starts at the highest byte and shifts
// each earlier one in below it, so bytes 02 00 00 00 give 2. The caller must ensure at + 3 is
// inside `s`.
std::uint32_t u32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// A failed result carries only the reason; its other fields stay as GlbParts default-constructs
// them.
GlbParts fail(std::string why) {
    GlbParts parts;
    parts.error = std::move(why);
    return parts;
}

// `vertices` vertices along x, the triangles as given.
MeshSection strip(std::string_view material, std::uint32_t vertices,
                  std::vector<std::uint32_t> indices) {
    // Vertex k sits at (k, k % 2, 0) with normal +z and texture coordinate (k % 2, 0.5), so 3
    // vertices give (0,0,0), (1,1,0) and (2,0,0). The indices are not checked against `vertices`,
    // so cases can name vertices that are not there.
    std::vector<float> positions, normals, texCoords;
    for (std::uint32_t k = 0; k < vertices; ++k) {
        positions.insert(positions.end(), {float(k), float(k % 2), 0});
        normals.insert(normals.end(), {0, 0, 1});
        texCoords.insert(texCoords.end(), {float(k % 2), 0.5f});
    }
    return makeSection(material, positions, normals, texCoords, std::move(indices));
}

} // namespace

GlbParts splitGlb(const std::string& glb) {
    // 20 bytes is the 12-byte file header plus the 8-byte header of the JSON chunk, so every read
    // below the BIN chunk stays in range.
    if (glb.size() < 20)
        return fail("shorter than a header and a chunk");
    if (glb.compare(0, 4, "glTF") != 0 || u32(glb, 4) != 2)
        return fail("not glTF version 2");
    // The header's total length must match the actual size exactly, so a cut or padded file is
    // refused here with both numbers in the reason.
    if (u32(glb, 8) != glb.size())
        return fail("stated length " + std::to_string(u32(glb, 8)) + ", file " +
                    std::to_string(glb.size()));
    const std::uint32_t jsonLength = u32(glb, 12);
    // Since the size is at least 20, size - 20 cannot wrap, and the JSON chunk fits exactly when
    // 20 + jsonLength <= size. Its length must also be a multiple of 4.
    if (glb.compare(16, 4, "JSON") != 0 || jsonLength % 4 || jsonLength > glb.size() - 20)
        return fail("bad JSON chunk");
    GlbParts parts;
    parts.json = glb.substr(20, jsonLength);
    std::size_t at = 20 + std::size_t{jsonLength};
    // The BIN chunk is optional: when the JSON ends the file, bin stays empty.
    if (at < glb.size()) {
        if (glb.size() - at < 8)
            return fail("cut BIN chunk header");
        const std::uint32_t binLength = u32(glb, at);
        // The chunk type holds a zero byte, so it is built with an explicit length of 4, because a
        // plain literal would stop at the zero. The BIN chunk must fill the rest of the file
        // exactly, so no chunk may follow it.
        if (glb.compare(at + 4, 4, std::string("BIN\0", 4)) != 0 || binLength % 4 ||
            binLength != glb.size() - at - 8)
            return fail("bad BIN chunk");
        parts.bin = glb.substr(at + 8);
    }
    // valid is set only once every check has passed.
    parts.valid = true;
    return parts;
}

std::vector<HostileModel> hostileModels() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    std::vector<HostileModel> cases;

    // A model with no meshes at all; its fragments name a scene carrying a ulvane_header extra,
    // and the keys nodes and meshes.
    cases.push_back({"no_meshes",
                     makeModel({}),
                     {},
                     {R"("scenes":[{"extras":{"ulvane_header":)"},
                     {"nodes", "meshes"}});
    cases.push_back({"mesh_without_sections",
                     makeModel({makeMesh(identityTransform, {})}),
                     {},
                     {R"("nodes":[{"name":"mesh0","extras":{"ulvane_mesh":)"},
                     {"meshes", "buffers"}});
    // Section a has no vertices but names 0, 1 and 2, so its one triangle is dropped and counted
    // in the note. Section b has vertices but no triangles. Only c yields a 3-index accessor.
    cases.push_back(
        {"sections_without_vertices_or_triangles",
         makeModel({makeMesh(identityTransform, {strip("a", 0, {0, 1, 2}), strip("b", 3, {}),
                                                 strip("c", 3, {0, 1, 2})})}),
         {"1 triangle left out: each names a vertex its section does not have"},
         {R"("materials":[{"name":"c")", R"("count":3,"type":"SCALAR")"},
         {R"("name":"a")", R"("name":"b")"}});
    // Of the four triangles over vertices 0 to 2, (0,1,3) and (3,4,5) name missing vertices. That
    // drops 2 and keeps (0,1,2) and (2,1,0), which is 6 indices, matching "count":6.
    cases.push_back({"corners_past_the_vertices",
                     makeModel({makeMesh(identityTransform,
                                         {strip("", 3, {0, 1, 2, 0, 1, 3, 3, 4, 5, 2, 1, 0})})}),
                     {"2 triangles left out: each names a vertex its section does not have"},
                     {R"("componentType":5125,"count":6,"type":"SCALAR")"},
                     {}});
    // With 65536 vertices the index 65535 is the last real vertex, not past the end, so both
    // triangles stay and no note is expected.
    cases.push_back({"vertex_number_65535",
                     makeModel({makeMesh(identityTransform,
                                         {strip("", 65536, {65533, 65534, 65535, 0, 1, 65535})})}),
                     {},
                     {R"("componentType":5125,"count":6,"type":"SCALAR")"},
                     {}});
    cases.push_back({"non_finite_floats",
                     makeModel({makeMesh(identityTransform,
                                         {makeSection("", {nan, 1, 2, inf, -inf, 3, big, 5, 6},
                                                      {0, 0, 1, 0, 0, 1, 0, 0, 1},
                                                      {nan, 0.5f, 1, 1, inf, -inf}, {0, 1, 2})})}),
                     {"9 values in positions or texture coordinates NaN or infinite: written as 0"},
                     {R"("min":[0,0,0],"max":[3.4028234663852886e+38,5,6])"},
                     {}});
    // Doubled, the largest float overflows to infinity.
    cases.push_back({"overflow_in_the_transform",
                     makeModel({makeMesh({{2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}},
                                         {makeSection("", {big, 1, 2, 0, 0, 0, 1, 1, 1},
                                                      {0, 0, 1, 0, 0, 1, 0, 0, 1},
                                                      {0, 0, 0, 0, 0, 0}, {0, 1, 2})})}),
                     {"1 value in positions or texture coordinates NaN or infinite: written as 0"},
                     {R"("min":[0,0,0],"max":[2,2,4])"},
                     {}});
    // The first section has the zero normal (0,0,0), so its primitive loses NORMAL. The second has
    // only non-unit normals, down to (1e-30,0,0), which still have a direction, so it keeps NORMAL
    // as accessor 4.
    cases.push_back(
        {"zero_and_non_unit_normals",
         makeModel({makeMesh(
             identityTransform,
             {makeSection("", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 5, 3, 4, 0},
                          {0, 0, 0, 0, 0, 0}, {0, 1, 2}),
              makeSection("", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 5, 3, 4, 0, 1e-30f, 0, 0},
                          {0, 0, 0, 0, 0, 0}, {0, 1, 2})})}),
         {"1 section written without normals: some of their normals have no direction, so 3D "
          "programs shade them flat"},
         {R"({"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2},)"
          R"({"attributes":{"POSITION":3,"NORMAL":4,"TEXCOORD_0":5},"indices":6})"},
         {}});
    // The NaN reaches each vertex's x, so the 3 values are written as 0 and the bounds' max is (0,
    // 1, 0); the normals are dropped as well.
    cases.push_back(
        {"not_finite_transform",
         makeModel({makeMesh({{nan, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}}, {strip("", 3, {0, 1, 2})})}),
         {"1 section written without normals: some of their normals have no direction, so 3D "
          "programs shade them flat",
          "3 values in positions or texture coordinates NaN or infinite: written as 0"},
         {R"("min":[0,0,0],"max":[0,1,0])"},
         {"NORMAL"}});
    {
        std::string name = "q\"b\\s";
        name += std::string("\x01\x1f\x7f\xe9\xff", 5);
        cases.push_back({"names_with_quotes_controls_and_8_bit",
                         makeModel({makeMesh(identityTransform, {strip(name, 3, {0, 1, 2})})}),
                         {},
                         {"\"name\":\"q\\\"b\\\\s\\u0001\\u001f\x7f\xc3\xa9\xc3\xbf\""},
                         {}});
    }
    cases.push_back(
        {"name_of_32_bytes",
         makeModel({makeMesh(identityTransform,
                             {strip("abcdefghijklmnopqrstuvwxyz012345", 3, {0, 1, 2})})}),
         {},
         {R"("name":"abcdefghijklmnopqrstuvwxyz012345")"},
         {}});
    {
        // 100000 sections cycle through only 1000 material names, m0 to m999. The last section, k
        // = 99999, uses m999, so materials are shared by name and the last primitive refers to
        // material 999. Its indices accessor, 399999, is 4 × 100000 − 1.
        std::vector<MeshSection> sections;
        for (int k = 0; k < 100000; ++k) {
            std::string material = "m";
            material += std::to_string(k % 1000);
            sections.push_back(strip(material, 3, {0, 1, 2}));
        }
        cases.push_back({"sections_100000",
                         makeModel({makeMesh(identityTransform, std::move(sections))}),
                         {},
                         {R"("name":"m999")", R"("indices":399999,"material":999})"},
                         {}});
    }
    return cases;
}

} // namespace ulv
