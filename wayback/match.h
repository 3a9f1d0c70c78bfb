// Which triangles of a model file's sections a glTF scene still holds, so
// that sections nobody changed are kept byte for byte. Both sides are seen as
// glTF holds them, in model space; a 3D program's import and export round
// their numbers a little, so corners match within a tolerance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulv {

// A section or a primitive as glTF holds it.
struct Form {
    std::string name;                   // its material's; triangles match only under one name
    std::vector<float> positions;       // x, y, z per vertex, in model space
    std::vector<float> normals;         // x, y, z per vertex; empty when it has none
    std::vector<float> texCoords;       // u, v per vertex
    std::vector<std::uint32_t> indices; // a, b, c per triangle, as written
    // Per vertex, how far its normal may move and still match; empty: by
    // normalTolerance. Set on the side a 3D program imported.
    std::vector<float> normalTolerances;
};

// How far apart two numbers may be and still match: positions and texture
// coordinates relative to their size (and at least absolute near 0).
inline constexpr double positionTolerance = 1e-5;
inline constexpr double texCoordTolerance = 1e-5;

// Normals, as the distance between the two unit vectors. Blender keeps a
// custom normal as two 16-bit angles in a frame around the normal it would
// make itself (a mean of the faces around the vertex), and snaps the second
// angle to 0 when it is within acos(1 - 1e-4) = 0.01414 of the frame's
// reference: a normal at angle a from Blender's own may move by up to
// 0.01414 sin a, and by about 1e-4 otherwise. So each corner may move by
// normalTolerance, plus normalTurnTolerance times the sine of the largest
// angle between its normal and the faces around its vertex (which bounds a).
inline constexpr double normalTolerance = 2e-3;
inline constexpr double normalTurnTolerance = 0.0155;

// normalTolerances for `form` as a 3D program imported it: each vertex's
// from the faces its triangles make around it.
std::vector<float> normalTolerancesOf(const Form& form);

// Triangle `t` of `form` by its positions to the bit, whichever corner
// comes first: equal for triangles of the very same positions.
std::uint64_t exactKey(const Form& form, std::size_t t);

// For each triangle of `incoming` (all forms, one after another), the
// triangle of `existing` (numbered likewise) that it matches, or -1: the
// same name, the same corners in the same turn (from any first corner),
// normals compared where both have them. Each existing triangle matches at
// most one incoming one; one of the very same positions is preferred.
std::vector<std::int64_t> matchTriangles(const std::vector<const Form*>& existing,
                                         const std::vector<const Form*>& incoming);

} // namespace ulv
