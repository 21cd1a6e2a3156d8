/*
 * Implements the byte sinks that row encoders write into and the one-band path that turns a row
 * encoder into a whole-picture encoder. MemorySink grows a caller's vector on demand, FileSink
 * uses positioned reads and writes on a descriptor, and BufferedSink merges writes that follow
 * each other before handing them to another sink. Each sink records a failed operation's errno in
 * `error`, and SinkFailure turns that into a Failure. EncodeInOneBand opens an encoder over a
 * MemorySink and calls WriteRows once with the whole bitmap, then Finish.
 */
#include "platform/imageio/RowEncoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

bool MemorySink::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    try {
        const std::uint64_t end = offset + size;
        if (end > out_.size()) {
            // Capacity at least doubles, so many small appends cost amortised constant time:
            // capacity 1000 and end 1200 reserve 2000. A gap between the old size and `offset` is
            // zero-filled by resize.
            if (end > out_.capacity()) out_.reserve(std::max<std::size_t>(end, out_.capacity() * 2));
            out_.resize(end);
        }
    } catch (...) {
        // An allocation failure is recorded as ENOMEM, which SinkFailure reports as lack of
        // memory.
        error = ENOMEM;
        return false;
    }
    if (size) std::memcpy(out_.data() + offset, data, size);
    return true;
}

bool MemorySink::Reserve(std::uint64_t total) {
    try {
        // Checked before the cast, which could otherwise truncate the total where size_t is 32
        // bits.
        if (total > out_.max_size()) return false;
        out_.reserve(static_cast<std::size_t>(total));
        return true;
    } catch (...) {
        return false;
    }
}

std::size_t MemorySink::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    // A read at or past the end gives 0 bytes, and one that crosses the end is cut short.
    if (offset >= out_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(size, out_.size() - offset);
    std::memcpy(data, out_.data() + offset, n);
    return n;
}

bool FileSink::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    std::uint64_t at = offset;
    while (size > 0) {
        // pwrite may write fewer bytes than asked, so the loop continues from where it stopped and
        // retries after EINTR.
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    // Tracks the farthest byte written through this sink, so a later write nearer the start never
    // shrinks it.
    size_ = std::max(size_, at);
    return true;
}

std::size_t FileSink::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // End of file (0) or an error other than EINTR stops the loop with the bytes read so far.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

BufferedSink::BufferedSink(ByteSink& sink, std::size_t capacity) : sink_(sink) {
    try {
        gathered_.reserve(capacity);
    } catch (...) {
        // without room every write goes straight through
    }
}

BufferedSink::~BufferedSink() { Flush(); }

bool BufferedSink::Flush() {
    if (gathered_.empty()) return error == 0;
    const bool written = sink_.WriteAt(start_, gathered_.data(), gathered_.size());
    // Even when the write fails, the gathered bytes are dropped and start_ advances; the error
    // stays in `error`, so later writes fail at once.
    if (!written && error == 0) error = sink_.error ? sink_.error : EIO;
    start_ += gathered_.size();
    gathered_.clear();
    return written && error == 0;
}

bool BufferedSink::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (error) return false;
    // Only a write that continues the gathered bytes exactly is appended: with start_ 100 and 50
    // bytes gathered, offset 150 follows, and any other offset flushes first and restarts
    // gathering there.
    const bool follows = offset == start_ + gathered_.size();
    if (!follows || gathered_.size() + size > gathered_.capacity()) {
        if (!Flush()) return false;
        start_ = offset;
    }
    // A write larger than the whole buffer bypasses it, leaving it empty and start_ just past the
    // write.
    if (size > gathered_.capacity()) {
        if (sink_.WriteAt(offset, data, size)) {
            start_ = offset + size;
            return true;
        }
        error = sink_.error ? sink_.error : EIO;
        return false;
    }
    gathered_.insert(gathered_.end(), data, data + size);
    return true;
}

std::size_t BufferedSink::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    if (!Flush()) return 0;
    return sink_.ReadAt(offset, data, size);
}

// Counts bytes gathered but not yet flushed.
std::uint64_t BufferedSink::Size() const { return std::max(sink_.Size(), start_ + gathered_.size()); }

Failure SinkFailure(const ByteSink& sink) {
    // A failure with no recorded errno is reported as lack of memory, like ENOMEM.
    if (sink.error == 0 || sink.error == ENOMEM) return NoMemoryToEncode();
    return EncoderError(std::strerror(sink.error));
}

Failure EncodeInOneBand(RowEncoderOpener open, const Bitmap& image, const DestinationProperties& properties,
                        std::vector<std::uint8_t>& out) {
    out.clear();
    MemorySink sink(out);
    Failure why;
    std::unique_ptr<RowEncoder> encoder = open(image, properties, sink, &why);
    // An opener that fails without filling `why` yields an encoder error with no message.
    if (!encoder) return why.failed() ? why : EncoderError({});
    if (!encoder->WriteRows(image) || !encoder->Finish()) return EncoderError(encoder->message());
    return {};
}

}  // namespace platform
