#pragma once

// The chunk ring of a streamed response with a spill area in front of it.
// What the ring refuses (a block's text longer than the room left in the
// ring) is kept here in order and fed into the ring as the session frees
// chunks, so the stream never fails and no byte of a response is dropped.
// Renderers start nothing new while the spill area holds bytes, so it holds
// at most one block's or row's text (or one response header).
//
// Like the ring, it takes no lock: the streamed handler serialises calls.

#include <cstddef>
#include <string>

#include "prometheus/exporter/zur_swappable_buffer_streambuf.h"

namespace zur::data {

class SpillingStreambuf : public SwappableBufferStreambuf {
public:
    using SwappableBufferStreambuf::SwappableBufferStreambuf;

    // Hides the ring's consume: the freed room is refilled from the spill
    // area at once, before anything else may be written.
    void consume(std::size_t count);
    std::size_t spilledBytes() const { return spill_.size() - spillOffset_; }
    bool hasSpill() const { return spilledBytes() != 0; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize length) override;

private:
    void drain();

    std::string spill_;
    std::size_t spillOffset_ = 0;
};

} // namespace zur::data
