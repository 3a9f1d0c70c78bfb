// What the glTF reader's parts share with its caller: the exception it
// throws and the loader it fetches other files through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/failure.h"

namespace ulv {

// A file that is not valid glTF 2.0, or that requires an extension we do not
// support. The reason is a few words, for "Not a valid glTF file: " + reason.
class GltfError final : public Failure {
  public:
    explicit GltfError(std::string reason) : reason_(std::move(reason)) {}
    const std::string& what() const noexcept { return reason_; }
    std::string line() const override { return "Not a valid glTF file: " + reason_; }

  private:
    std::string reason_;
};

// The `ulvane_` keys of an object's extras whose values are strings (our own files
// carry the model's fields there; Blender keeps extras as custom properties).
using GltfExtras = std::map<std::string, std::string>;

// Fetches the files a .gltf names for its buffers and images, by their uri
// (percent-decoded, relative to the .gltf).
struct ResourceLoader {
    using Bytes = std::vector<std::uint8_t>;
    // The file's one name, however the uri spells it, so that it is read
    // once; nothing and `why` when it may not or cannot be read.
    std::function<std::optional<std::string>(const std::string& uri, std::string& why)> resolve;
    // At most `most` bytes from the start of the file `resolve` named;
    // nothing and `why` when it cannot be read.
    std::function<std::optional<Bytes>(const std::string& name, std::uint64_t most,
                                       std::string& why)>
        read;

    // Files named by their uri alone, each given whole by `whole` and cut to
    // what is asked: files held in memory.
    static ResourceLoader
    byUri(std::function<std::optional<Bytes>(const std::string& uri, std::string& why)> whole);
};

} // namespace ulv
