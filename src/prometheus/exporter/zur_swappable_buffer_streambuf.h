#pragma once

// An output-only stream buffer over a fixed ring of equally sized chunks.
// A serializer writes through an ostream; every chunk that fills up is
// marked ready and handed to the HTTP session as one buffer; a chunk whose
// bytes were all sent is written again. When every chunk is ready, writes
// are refused (short xsputn, end-of-file from overflow).
//
// Memory is the number of chunks times the chunk size, allocated once.
// The buffer takes no lock: its owner serialises every call.

#include <boost/asio/buffer.hpp>
#include <boost/core/span.hpp>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <vector>

namespace zur::data {

class SwappableBufferStreambuf : public std::streambuf {
public:
    using const_buffers_type = boost::span<const boost::asio::const_buffer>;

    struct Chunk {
        // Storage of chunkSize bytes. Never read before it is written, so it
        // is not zero-filled: untouched pages of a small response cost nothing.
        std::unique_ptr<char[]> buffer;
        std::size_t filled = 0;
        std::size_t consumed = 0;
        // What prepare handed out; valid until the next call.
        boost::asio::const_buffer outBuffer;
        bool ready = false;
    };

    // numChunks and chunkSize are at least 1 (the handler keeps 3 or more).
    SwappableBufferStreambuf(std::size_t numChunks, std::size_t chunkSize);
    SwappableBufferStreambuf(const SwappableBufferStreambuf&) = delete;
    SwappableBufferStreambuf& operator=(const SwappableBufferStreambuf&) = delete;

    void setCurrentWriteChunk(std::size_t index);
    // Marks the written part of the current write chunk ready and moves on
    // when the next chunk is free.
    void flushWriteChunk();
    // The unsent bytes of the current read chunk, or nothing when it is not
    // ready.
    const_buffers_type prepare();
    // The session sent that many bytes of the prepared buffer.
    void consume(std::size_t count);
    void accountWrittenBytes(std::size_t count) { totalWritten_ += count; }
    std::size_t countAvailableChunks() const;

    std::size_t numChunks() const { return chunks_.size(); }
    std::size_t chunkSize() const { return chunkSize_; }
    std::size_t totalWritten() const { return totalWritten_; }
    std::size_t currentWriteChunk() const { return currentWriteChunk_; }
    std::size_t currentReadChunk() const { return currentReadChunk_; }
    bool isChunkReady(std::size_t index) const { return chunks_[index].ready; }
    bool currentWriteChunkReady() const { return chunks_[currentWriteChunk_].ready; }
    bool nextWriteChunkReady() const { return chunks_[next(currentWriteChunk_)].ready; }
    // Bytes in the put area that are not flushed yet.
    std::size_t pendingBytes() const { return static_cast<std::size_t>(pptr() - pbase()); }
    bool anyChunkReady() const { return countAvailableChunks() != chunks_.size(); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize length) override;
    int sync() override { return 0; }
    // The bytes flushed so far; -1 when asked for the input position.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode mode) override;

private:
    std::size_t next(std::size_t index) const { return (index + 1) % chunks_.size(); }

    std::vector<Chunk> chunks_;
    std::size_t chunkSize_;
    std::size_t currentWriteChunk_ = 0;
    std::size_t currentReadChunk_ = 0;
    std::size_t totalWritten_ = 0;
};

} // namespace zur::data
