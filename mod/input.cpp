/*
 * Reads a model file forward, either from memory or from a stream through one chunk of storage
 * that refill() slides along the stream. In both forms cur_ and end_ bound the unread bytes. In
 * the stream form pulled_ counts what came from the stream, and streamLeft_, when the stream could
 * seek, counts what is still to come; read(), skip() and refill() keep both in step. findTag
 * searches the unread bytes directly through its friend access, keeping the last three bytes
 * across a refill.
 */
#include "mod/input.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <istream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ulv {

InputBuffer::InputBuffer(const std::uint8_t* data, std::size_t size)
    : begin_(data), cur_(data), end_(data + size) {}

InputBuffer::InputBuffer(std::istream& stream, std::size_t chunkSize)
    : chunkSize_(chunkSize), stream_(&stream) {
    // The length bounds every allocation from a stored count; a pipe has none.
    const std::istream::pos_type start = stream.tellg();
    if (start != std::istream::pos_type(-1) && stream.seekg(0, std::ios::end)) {
        const std::istream::pos_type last = stream.tellg();
        if (last != std::istream::pos_type(-1) && last >= start)
            streamLeft_ = static_cast<std::uint64_t>(last - start);
        stream.seekg(start);
    }
    // A failed seek sets the stream's fail bit. Clearing it lets reading go on, and any length
    // found is dropped, since the position may not have been restored.
    if (!stream) {
        stream.clear();
        streamLeft_.reset();
    }
}

std::optional<std::uint64_t> InputBuffer::remaining() const {
    const auto buffered = static_cast<std::uint64_t>(end_ - cur_);
    if (!stream_)
        return buffered;
    if (!streamLeft_)
        return std::nullopt;
    return buffered + *streamLeft_;
}

std::uint64_t InputBuffer::position() const {
    const auto buffered = static_cast<std::uint64_t>(end_ - cur_);
    // Bytes in the chunk were pulled but not yet consumed: with 100 pulled and 30 still buffered,
    // the position is 70.
    return stream_ ? pulled_ - buffered : static_cast<std::uint64_t>(cur_ - begin_);
}

bool InputBuffer::refill() {
    if (!stream_ || !*stream_)
        return false;
    if (storage_.empty())
        storage_.resize(chunkSize_);
    // kept equals the chunk size only when take() asks for more contiguous bytes than a chunk
    // holds; nothing can be added then.
    const auto kept = static_cast<std::size_t>(end_ - cur_);
    if (kept == storage_.size())
        return false;
    if (kept > 0)
        std::memmove(storage_.data(), cur_, kept);
    auto* room = reinterpret_cast<char*>(storage_.data() + kept);
    stream_->read(room, static_cast<std::streamsize>(storage_.size() - kept));
    const auto got = static_cast<std::size_t>(stream_->gcount());
    pulled_ += got;
    if (streamLeft_)
        *streamLeft_ -= std::min<std::uint64_t>(*streamLeft_, got);
    cur_ = storage_.data();
    end_ = cur_ + kept + got;
    return got > 0;
}

bool InputBuffer::read(void* out, std::size_t size) {
    auto* dst = static_cast<char*>(out);
    const std::size_t first = std::min(size, static_cast<std::size_t>(end_ - cur_));
    if (first > 0)
        std::memcpy(dst, cur_, first);
    cur_ += first;
    dst += first;
    size -= first;
    if (size == 0)
        return true;
    if (!stream_ || !*stream_)
        return false;
    // Every buffered byte has been used by now, so the stream stands exactly at the position and
    // can fill dst directly. With the default 1 MiB chunk this happens for any remainder of 64 KiB
    // or more.
    if (size >= directSize()) {
        stream_->read(dst, static_cast<std::streamsize>(size));
        const auto got = static_cast<std::size_t>(stream_->gcount());
        pulled_ += got;
        if (streamLeft_)
            *streamLeft_ -= std::min<std::uint64_t>(*streamLeft_, got);
        return got == size;
    }
    while (size > 0) {
        if (cur_ == end_ && !refill())
            return false;
        const std::size_t part = std::min(size, static_cast<std::size_t>(end_ - cur_));
        std::memcpy(dst, cur_, part);
        cur_ += part;
        dst += part;
        size -= part;
    }
    return true;
}

bool InputBuffer::skip(std::uint64_t size) {
    const auto buffered = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(end_ - cur_));
    cur_ += buffered;
    size -= buffered;
    if (size == 0)
        return true;
    if (!stream_ || !*stream_)
        return false;
    // The chunk is empty here too, so a seek from the stream's current place lands at the wanted
    // position. The known length rules out seeking past the end.
    if (streamLeft_) {
        if (size > *streamLeft_ ||
            !stream_->seekg(static_cast<std::streamoff>(size), std::ios::cur))
            return false;
        pulled_ += size;
        *streamLeft_ -= size;
        return true;
    }
    while (size > 0) {
        if (cur_ == end_ && !refill())
            return false;
        const auto part = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(end_ - cur_));
        cur_ += part;
        size -= part;
    }
    return true;
}

// refill() keeps the unread bytes at the chunk's start, so the bytes from cur_ become contiguous.
// In the stream form they may be overwritten by the next refill.
const std::uint8_t* InputBuffer::take(std::size_t size) {
    while (static_cast<std::size_t>(end_ - cur_) < size)
        if (!refill())
            return nullptr;
    const std::uint8_t* bytes = cur_;
    cur_ += size;
    return bytes;
}

namespace {

// The first place in [p, end) where all four tag bytes start, or nullptr.
// Checks sixteen places at a time: the speed does not depend on how often the
// first tag byte shows up in the data.
const std::uint8_t* findFirst(const std::uint8_t* p, const std::uint8_t* end,
                              const std::uint8_t (&tag)[4]) {
#if defined(__SSE2__)
    const __m128i t0 = _mm_set1_epi8(static_cast<char>(tag[0]));
    const __m128i t1 = _mm_set1_epi8(static_cast<char>(tag[1]));
    const __m128i t2 = _mm_set1_epi8(static_cast<char>(tag[2]));
    const __m128i t3 = _mm_set1_epi8(static_cast<char>(tag[3]));
    // Each pass loads sixteen bytes at each of p to p+3, so the last load reaches p+19; with fewer
    // bytes left, the scalar loop below takes over. A lane is set where all four bytes match, and
    // the lowest set lane is the first match.
    for (; end - p >= 19; p += 16) {
        const auto at = [p](int offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
        };
        const __m128i hit =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), t0), _mm_cmpeq_epi8(at(1), t1)),
                          _mm_and_si128(_mm_cmpeq_epi8(at(2), t2), _mm_cmpeq_epi8(at(3), t3)));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + std::countr_zero(static_cast<unsigned>(mask));
    }
#endif
    // The tag and each four-byte window are compared as copied words, so the host's byte order
    // does not matter.
    std::uint32_t word;
    std::memcpy(&word, tag, 4);
    for (; end - p >= 4; ++p) {
        std::uint32_t here;
        std::memcpy(&here, p, 4);
        if (here == word)
            return p;
    }
    return nullptr;
}

} // namespace

bool findTag(InputBuffer& input, std::uint32_t tagValue) {
    // The low byte comes first, so the bytes searched are the value stored little-endian.
    const std::uint8_t tag[4] = {
        static_cast<std::uint8_t>(tagValue),
        static_cast<std::uint8_t>(tagValue >> 8),
        static_cast<std::uint8_t>(tagValue >> 16),
        static_cast<std::uint8_t>(tagValue >> 24),
    };
    for (;;) {
        if (const std::uint8_t* found = findFirst(input.cur_, input.end_, tag)) {
            input.cur_ = found + 4;
            return true;
        }
        // No match starts before the last three bytes; keep them, since a tag
        // may begin there and end in the next chunk.
        if (input.end_ - input.cur_ > 3)
            input.cur_ = input.end_ - 3;
        // refill() fails at the stream's end, and always in the memory form, where the whole input
        // has already been searched.
        if (!input.refill())
            return false;
    }
}

} // namespace ulv
