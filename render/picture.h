// A picture of a model for a gallery of thumbnails: drawn with its textures,
// lit, from the one view of render/camera.h, framed to fill the picture.
// The same model gives the same bytes on every system and with any number
// of threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/model.h"
#include "render/raster.h"
#include "texture/texture.h"

namespace ulv {

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba; // rows from the top; alpha 0 where nothing is drawn
    // What was drawn, for a caption or a note.
    std::uint64_t sections = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;        // drawn: every corner exists and is finite
    std::uint64_t trianglesLeftOut = 0; // a corner past its section's vertices or not finite
};

// A texture cut down so that many can be held at once: a side of more
// than `most` texels (1024, the samples across a 512-pixel picture) becomes
// `most`, each texel kept the one in the middle of those it stands for.
// Others are returned as they are.
Pixels shrinkTexture(Pixels texture, std::uint32_t most = 1024);

// The model's picture, `side` by `side` pixels (1 to 2048; other sizes are
// brought into that range). Positions are moved into model space by their
// mesh's transform and normals by its normal matrix, as the glTF output
// moves them. Textures by 8-bit material name, u and v as stored (the
// texture's origin at its top-left corner) and repeated; their alpha is not
// used, as glTF's opaque materials do not. A material with none, or with
// pixels that do not fill its size, is a neutral grey. A section whose
// normals are not all usable is shaded by its triangles' faces; a vertex
// whose position or normal is not finite is left out with its triangles.
// `threads`: how many to draw with, 0 for as many as help (one for small
// models); the picture is the same whatever it is.
Picture drawModel(const Model& model, const std::map<std::string, const Pixels*>& textureOf,
                  std::uint32_t side = 512, unsigned threads = 0);

// A picture made from sections given one at a time, as a reader gives them
// (mod/section_hook.h): each is moved into view space as it comes, so that
// only what drawing needs is held, never the whole model. The picture is
// drawModel's, to the byte, of a model of those sections.
class PictureSketch {
  public:
    PictureSketch();

    // Takes the section's texture coordinates and corners; its positions
    // and normals are read and left.
    void add(const Transform& transform, MeshSection& section);

    Picture draw(const std::map<std::string, const Pixels*>& textureOf, std::uint32_t side = 512,
                 unsigned threads = 0) const;

  private:
    struct Kept {
        std::string material;
        std::vector<ViewVertex> vertices;
        std::vector<float> texCoords;
        std::vector<std::uint32_t> corners;
        std::size_t triangles = 0;
        bool flat = false;
    };
    std::vector<Kept> sections_;
    float lo_[2], hi_[2];
    std::vector<float> scratch_;
};

} // namespace ulv
