/*
 * Reads byte ranges either from memory the caller holds or from an open file, through one
 * read(offset, count, out) call. openInput opens a path once and returns a FileBytes for a regular
 * file, with its size fixed at open, or a StreamIn for anything else, read front to back.
 * FileBytes serves pieces above 64 KiB with direct positioned reads. Smaller pieces go through
 * four cached windows of up to 1 MiB, shared under one mutex. Each file type owns its handle and
 * closes it in its destructor.
 */
#include "platform/byte_source.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>

namespace ulv {

namespace {

// Pieces up to this size are served from windows of this size.
constexpr std::uint64_t smallRead = std::uint64_t{64} << 10;
constexpr std::uint64_t windowSize = std::uint64_t{1} << 20;

// Checked without forming offset + count, which could wrap: with size 10, offset 8 and count 3, 3
// > 10 - 8 refuses the range.
bool within(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    return offset <= size && count <= size - offset;
}

} // namespace

bool MemoryBytes::read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) {
    if (!within(size_, offset, count))
        return false;
    if (count > 0)
        std::memcpy(out, data_ + offset, static_cast<std::size_t>(count));
    return true;
}

std::unique_ptr<FileBytes> FileBytes::open(const std::filesystem::path& path) {
    OpenedInput opened = openInput(path);
    return std::move(opened.file);
}

OpenedInput openInput(const std::filesystem::path& path) {
    OpenedInput opened;
    // The early returns below leave both members of `opened` empty, and this object's destructor
    // then closes any handle already stored.
    std::unique_ptr<FileBytes> file(new FileBytes());
#ifdef _WIN32
    // Others may go on reading, writing or renaming it, as with any reader.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return opened;
    file->handle_ = reinterpret_cast<std::intptr_t>(handle);
    LARGE_INTEGER size;
    const bool plain = ::GetFileType(handle) == FILE_TYPE_DISK;
    if (plain && (!::GetFileSizeEx(handle, &size) || size.QuadPart < 0))
        return opened;
    if (plain)
        file->size_ = static_cast<std::uint64_t>(size.QuadPart);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return opened;
    file->handle_ = fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0)
        return opened;
    const bool plain = S_ISREG(status.st_mode);
    if (plain)
        file->size_ = static_cast<std::uint64_t>(status.st_size);
#endif
    if (plain) {
        opened.file = std::move(file);
        return opened;
    }
    opened.stream.reset(new StreamIn());
    // exchange leaves -1 behind, so the FileBytes destructor, run as `file` goes out of scope,
    // does not close the handle the StreamIn now owns.
    opened.stream->handle_ = std::exchange(file->handle_, -1);
    return opened;
}

StreamIn::~StreamIn() {
    if (handle_ == -1)
        return;
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    ::close(static_cast<int>(handle_));
#endif
}

std::size_t StreamIn::read(std::uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    // One call may give fewer bytes than asked, so this loops, asking at most 2^30 bytes a call. A
    // signal interruption is retried; zero bytes or an error end the loop with what was read.
    while (done < count) {
#ifdef _WIN32
        DWORD got = 0;
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(count - done, DWORD{1} << 30));
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, ask, &got, nullptr) ||
            got == 0)
            break;
#else
        const ssize_t got = ::read(static_cast<int>(handle_), out + done,
                                   std::min<std::size_t>(count - done, std::size_t{1} << 30));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
#endif
        done += static_cast<std::size_t>(got);
    }
    return done;
}

FileBytes::~FileBytes() {
    if (handle_ == -1)
        return;
#ifdef _WIN32
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    ::close(static_cast<int>(handle_));
#endif
}

std::uint64_t FileBytes::readUpTo(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) {
    std::uint64_t done = 0;
    // Each pass reads at an explicit offset, so threads sharing the handle never contend over a
    // file position. Short reads advance offset, out and done until count is met, the file ends or
    // a read fails.
    while (count > 0) {
#ifdef _WIN32
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto ask = static_cast<DWORD>(std::min<std::uint64_t>(count, DWORD{1} << 30));
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out, ask, &got, &at) || got == 0)
            break;
#else
        const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 30));
        const ssize_t got =
            ::pread(static_cast<int>(handle_), out, ask, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // an error, or the file ends early: it shrank
#endif
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::uint64_t>(got);
        done += static_cast<std::uint64_t>(got);
        out += got;
    }
    return done;
}

bool FileBytes::read(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) {
    if (!within(size_, offset, count))
        return false;
    // Nothing to read: `out` may be null.
    if (count == 0)
        return true;
    // Pieces above 64 KiB skip the windows and the lock.
    if (count > smallRead)
        return readUpTo(offset, count, out) == count;
    const std::lock_guard<std::mutex> taken(windowsTaken_);
    // clock_ rises on every windowed read, so the smallest `used` marks the least recently served
    // window; windows never filled keep 0 and are taken first.
    ++clock_;
    Window* oldest = &windows_[0];
    // A hit needs the whole piece inside one window, and it returns at once; only a miss scans
    // every window for the oldest.
    for (Window& window : windows_) {
        if (!window.bytes.empty() && offset >= window.offset &&
            offset + count <= window.offset + window.bytes.size()) {
            window.used = clock_;
            std::memcpy(out, window.bytes.data() + (offset - window.offset),
                        static_cast<std::size_t>(count));
            return true;
        }
        if (window.used < oldest->used)
            oldest = &window;
    }
    // The window starts at the piece: arrays are read front to back. It
    // holds what the file gives, which is less than asked for once the file
    // has shrunk.
    const std::uint64_t length = std::max(count, std::min(windowSize, size_ - offset));
    oldest->bytes.resize(static_cast<std::size_t>(length));
    oldest->offset = offset;
    oldest->used = clock_;
    const std::uint64_t got = readUpTo(offset, length, oldest->bytes.data());
    // Trimmed to what was read, so a later hit serves only bytes the file gave.
    oldest->bytes.resize(static_cast<std::size_t>(got));
    if (got < count)
        return false;
    std::memcpy(out, oldest->bytes.data(), static_cast<std::size_t>(count));
    return true;
}

} // namespace ulv
