/*
 * Keeps the response's bytes in order when the ring is full: text goes to the ring until it
 * refuses some, then to `spill_` until consume has drained it.
 */
#include "prometheus/exporter/zur_spilling_streambuf.h"

namespace zur::data {

void SpillingStreambuf::consume(std::size_t count)
{
    SwappableBufferStreambuf::consume(count);
    drain();
}

void SpillingStreambuf::drain()
{
    while (hasSpill()) {
        const std::streamsize taken = SwappableBufferStreambuf::xsputn(
            spill_.data() + spillOffset_, static_cast<std::streamsize>(spilledBytes()));
        if (taken <= 0) break;
        // With 10 bytes spilled and 4 taken, the offset becomes 4 and 6 bytes remain.
        spillOffset_ += static_cast<std::size_t>(taken);
    }
    if (!hasSpill()) {
        spill_.clear();
        spillOffset_ = 0;
    }
}

SpillingStreambuf::int_type SpillingStreambuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) return SwappableBufferStreambuf::overflow(c);
    // While bytes are spilled the ring is bypassed even if it has room, or this character would
    // overtake them.
    if (!hasSpill() && !traits_type::eq_int_type(SwappableBufferStreambuf::overflow(c), traits_type::eof()))
        return c;
    spill_.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize SpillingStreambuf::xsputn(const char* text, std::streamsize length)
{
    std::streamsize taken = 0;
    if (!hasSpill()) taken = SwappableBufferStreambuf::xsputn(text, length);
    if (taken < length) spill_.append(text + taken, static_cast<std::size_t>(length - taken));
    // Spilled bytes count as written, so the ostream sees no short write.
    return length;
}

} // namespace zur::data
