// Writes model records as the bytes of a model file, every field as the
// reader reads it, each block right after the one before.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "model/model.h"

namespace ulv {

using Bytes = std::vector<std::uint8_t>;

// The file header, and the version extension for version 1.9.
void appendFileHeader(Bytes& out, const Model& model);
// The mesh header, tag included; not its sections.
void appendMeshHeader(Bytes& out, const Mesh& mesh);
// The section header, tag included, and its four arrays; a triangle's fourth
// number, which the reader drops, is written as 0xFFFF.
void appendSection(Bytes& out, const MeshSection& section);
// The whole model.
Bytes encodeModel(const Model& model);
// The whole model into `out`, a section at a time; false when it failed.
bool writeModel(const Model& model, std::ostream& out);

// Writes a model into `out` a mesh at a time, as its meshes are made.
class ModelWriter {
  public:
    explicit ModelWriter(std::ostream& out) : out_(out) {}

    // The file header of `model` first, then `mesh` and its sections;
    // false once writing has failed.
    bool add(const Model& model, const Mesh& mesh);
    // The file header when no mesh came, and whatever is still held; false
    // when anything failed.
    bool finish(const Model& model);

  private:
    void flush();

    std::ostream& out_;
    Bytes block_;
    bool started_ = false;
};

void appendU32(Bytes& out, std::uint32_t value);
void appendF32(Bytes& out, float value);

} // namespace ulv
