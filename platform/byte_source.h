// Bytes read where they lie, a piece at a time: a large input need not be
// held whole to be read, and each piece lands straight where it is wanted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace ulv {

struct OpenedInput;

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    virtual std::uint64_t size() const = 0;

    // The bytes [offset, offset + count) into `out`; false when they cannot
    // all be had (past the end, or the file shrank or failed since). Any
    // number of threads may read at once.
    virtual bool read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) = 0;

    // All the bytes, when they are in memory: used in place, not copied.
    virtual const std::uint8_t* data() const { return nullptr; }
};

// Bytes someone else holds; they must outlive this.
class MemoryBytes final : public ByteSource {
  public:
    MemoryBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) override;
    const std::uint8_t* data() const override { return data_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A plain file read at offsets; its size is what it was when opened. Small
// pieces come from a few windows of the file held in memory, so that
// thousands of small arrays read in turn from interleaved places cost a
// system call per window, not per array.
class FileBytes final : public ByteSource {
  public:
    // The file at `path`, or nothing when it cannot be opened or is not a
    // plain file.
    static std::unique_ptr<FileBytes> open(const std::filesystem::path& path);
    ~FileBytes() override;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) override;

  private:
    friend OpenedInput openInput(const std::filesystem::path& path);
    FileBytes() = default;
    // How many of the bytes asked for the file gives.
    std::uint64_t readUpTo(std::uint64_t offset, std::uint64_t count, std::uint8_t* out);

    struct Window {
        std::vector<std::uint8_t> bytes;
        std::uint64_t offset = 0;
        std::uint64_t used = 0; // when it last served, for replacing the oldest
    };
    std::intptr_t handle_ = -1; // a descriptor, or a Windows HANDLE
    std::uint64_t size_ = 0;
    std::mutex windowsTaken_;
    std::array<Window, 4> windows_;
    std::uint64_t clock_ = 0;
};

// A pipe or a device, read in turn from its start.
class StreamIn {
  public:
    ~StreamIn();
    StreamIn(const StreamIn&) = delete;
    StreamIn& operator=(const StreamIn&) = delete;

    // Up to `count` bytes into `out`: fewer only at the end, or when it fails.
    std::size_t read(std::uint8_t* out, std::size_t count);

  private:
    friend OpenedInput openInput(const std::filesystem::path& path);
    StreamIn() = default;
    std::intptr_t handle_ = -1;
};

// An input opened once, whatever it is: a plain file to read where each
// piece lies, or anything else to read in turn (opening a pipe waits for its
// writer, and a second open would wait for another).
struct OpenedInput {
    std::unique_ptr<FileBytes> file;
    std::unique_ptr<StreamIn> stream;
};

// Neither when it cannot be opened.
OpenedInput openInput(const std::filesystem::path& path);

} // namespace ulv
