/*
 * Cycles output through a ring of chunks: the writer fills one, flushing marks it ready, and the
 * reader sends it and frees it for reuse. The ready flag is the only hand-over between both ends.
 * When the writer catches up with unsent chunks it stays on its own ready chunk and refuses bytes
 * until consume frees the next one.
 */
#include "prometheus/exporter/zur_swappable_buffer_streambuf.h"

#include <algorithm>
#include <cstring>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"

namespace zur::data {

namespace {
zur::common::RateLimit overConsumeLimit;
} // namespace

SwappableBufferStreambuf::SwappableBufferStreambuf(std::size_t numChunks, std::size_t chunkSize)
    : chunks_(std::max<std::size_t>(numChunks, 1)), chunkSize_(std::max<std::size_t>(chunkSize, 1))
{
    for (Chunk& chunk : chunks_)
        chunk.buffer.reset(new char[chunkSize_]);
    setCurrentWriteChunk(0);
}

void SwappableBufferStreambuf::setCurrentWriteChunk(std::size_t index)
{
    Chunk& chunk = chunks_[index];
    chunk.ready = false;
    chunk.filled = 0;
    chunk.consumed = 0;
    setp(chunk.buffer.get(), chunk.buffer.get() + chunkSize_);
    currentWriteChunk_ = index;
}

void SwappableBufferStreambuf::flushWriteChunk()
{
    const std::size_t written = pendingBytes();
    // Keeps an empty chunk from becoming ready, so a ready chunk holds at least one byte. A
    // blocked writer has an empty put area and also returns here, so its bytes are not counted
    // twice.
    if (written == 0) return;
    Chunk& chunk = chunks_[currentWriteChunk_];
    chunk.filled = written;
    chunk.ready = true;
    totalWritten_ += written;
    if (chunks_[next(currentWriteChunk_)].ready) {
        // Blocked on its own ready chunk: an empty put area sends every
        // further write to overflow/xsputn, which refuse it.
        char* end = chunk.buffer.get() + written;
        setp(end, end);
        return;
    }
    setCurrentWriteChunk(next(currentWriteChunk_));
}

SwappableBufferStreambuf::int_type SwappableBufferStreambuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
    flushWriteChunk();
    // After a successful flush the put area is a fresh chunk; if the writer is blocked, the
    // character is refused.
    if (chunks_[currentWriteChunk_].ready || pptr() == epptr()) return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize SwappableBufferStreambuf::xsputn(const char* text, std::streamsize length)
{
    std::streamsize taken = 0;
    while (taken < length) {
        // Must come before the room test: a blocked chunk has no room and flushing it changes
        // nothing, so the loop would never end.
        if (chunks_[currentWriteChunk_].ready) break;
        const std::size_t room = static_cast<std::size_t>(epptr() - pptr());
        // Single characters go straight into the put area and can fill it without a flush, which
        // is made up for here.
        if (room == 0) {
            flushWriteChunk();
            continue;
        }
        const std::size_t piece = std::min(room, static_cast<std::size_t>(length - taken));
        std::memcpy(pptr(), text + taken, piece);
        pbump(static_cast<int>(piece));
        taken += static_cast<std::streamsize>(piece);
        // Flushing at once lets the reader have a full chunk without waiting for the next write.
        if (pptr() == epptr()) flushWriteChunk();
    }
    return taken;
}

// Offset and direction are ignored and nothing moves; the position leaves out bytes still pending
// in the put area.
SwappableBufferStreambuf::pos_type SwappableBufferStreambuf::seekoff(off_type, std::ios_base::seekdir,
                                                                     std::ios_base::openmode mode)
{
    if (mode & std::ios_base::in) return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(totalWritten_));
}

// A partly written chunk is not offered until it is flushed. After a partial send the buffer
// starts at the first unsent byte: 30 of 100 consumed leaves 70.
SwappableBufferStreambuf::const_buffers_type SwappableBufferStreambuf::prepare()
{
    Chunk& chunk = chunks_[currentReadChunk_];
    if (!chunk.ready) return {};
    chunk.outBuffer =
        boost::asio::const_buffer(chunk.buffer.get() + chunk.consumed, chunk.filled - chunk.consumed);
    return const_buffers_type(&chunk.outBuffer, 1);
}

void SwappableBufferStreambuf::consume(std::size_t count)
{
    Chunk& chunk = chunks_[currentReadChunk_];
    if (!chunk.ready) return;
    const std::size_t remaining = chunk.filled - chunk.consumed;
    if (count > remaining) {
        if (overConsumeLimit.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("consumed more bytes than remaining: %zu > %zu bytes", count, remaining);
        count = remaining;
    }
    chunk.consumed += count;
    if (chunk.consumed < chunk.filled) return;
    chunk.ready = false;
    chunk.filled = 0;
    chunk.consumed = 0;
    // With a single chunk both ends share it, so the writer needs its put area back.
    if (currentReadChunk_ == currentWriteChunk_) setCurrentWriteChunk(currentReadChunk_);
    // Frees a blocked writer. With chunks 0, 1 and 2 all ready, the writer on 2 and the reader on
    // 0, emptying 0 moves the writer to 0 and then the reader to 1.
    if (chunks_[currentWriteChunk_].ready && !chunks_[next(currentWriteChunk_)].ready)
        setCurrentWriteChunk(next(currentWriteChunk_));
    const std::size_t following = next(currentReadChunk_);
    if (chunks_[following].ready || following == currentWriteChunk_) currentReadChunk_ = following;
}

std::size_t SwappableBufferStreambuf::countAvailableChunks() const
{
    return static_cast<std::size_t>(
        std::count_if(chunks_.begin(), chunks_.end(), [](const Chunk& chunk) { return !chunk.ready; }));
}

} // namespace zur::data
