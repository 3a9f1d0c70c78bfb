// Where a glTF file's buffers and images come from besides the file itself:
// data URIs, and other files fetched once each through the caller's loader.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gltfread/reader_base.h"

namespace ulv {

struct DataUri {
    std::string mimeType; // as the URI states it; may be empty
    std::vector<std::uint8_t> bytes;
};

bool isDataUri(std::string_view uri);

// The bytes of a base64 data URI; nullopt and `why` when it is malformed.
std::optional<DataUri> decodeDataUri(std::string_view uri, std::string& why);

// %XX escapes decoded; anything else, '+' included, is kept as it is.
std::string percentDecode(std::string_view uri);

// Fetches each file once through the loader, however its uri spells it, and
// only as far as what is asked of it; counts what it fetched.
class ResourceCache {
  public:
    explicit ResourceCache(const ResourceLoader& load) : load_(load) {}

    // At most `most` bytes from the start of the file, or nullptr and `why`;
    // shared, so that what refers to them may outlive the cache.
    std::shared_ptr<const std::vector<std::uint8_t>> fetch(const std::string& uri,
                                                           std::uint64_t most, std::string& why);

    // Says ahead that `most` bytes of the file will be fetched, so that a
    // file several buffers share is read once, as far as the furthest.
    void expect(const std::string& uri, std::uint64_t most);

    std::uint64_t bytesFetched() const { return fetched_; }

  private:
    struct Entry {
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        bool whole = false; // the file ends there
        std::string why;
        std::uint64_t expected = 0;
    };
    // The file's one name, or nothing and `why`.
    const std::optional<std::string>& nameOf(const std::string& uri, std::string& why);
    const ResourceLoader& load_;
    std::map<std::string, std::optional<std::string>> names_; // by uri; none when refused
    std::map<std::string, std::string> refused_;              // why, by uri
    std::map<std::string, Entry> entries_;                    // by name
    std::uint64_t fetched_ = 0;
};

} // namespace ulv
