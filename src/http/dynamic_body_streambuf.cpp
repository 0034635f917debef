#include "http/dynamic_body_streambuf.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstring>
#include <exception>

namespace yrn::http {

dynamic_body_streambuf::~dynamic_body_streambuf()
{
    try {
        flush_internal_buffer();
    } catch (const std::exception&) {
        // A body that cannot grow loses the tail; a destructor cannot report it.
    }
}

std::streamsize dynamic_body_streambuf::flush_internal_buffer()
{
    if (size_ == 0) return 0;
    auto space = body_->prepare(std::max(size_, kMinGrowth));
    const std::size_t copied = boost::asio::buffer_copy(space, boost::asio::buffer(buffer_, size_));
    if (copied < size_) return -1;
    body_->commit(copied);
    const auto flushed = static_cast<std::streamsize>(size_);
    size_ = 0;
    return flushed;
}

bool dynamic_body_streambuf::append_to_body(const char* data, std::size_t n)
{
    while (n > 0) {
        auto space = body_->prepare(std::max(n, kMinGrowth));
        const std::size_t copied = boost::asio::buffer_copy(space, boost::asio::buffer(data, n));
        if (copied == 0) return false;
        body_->commit(copied);
        data += copied;
        n -= copied;
    }
    return true;
}

std::streambuf::pos_type dynamic_body_streambuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which)
{
    if (off == 0 && dir == std::ios_base::cur && !(which & std::ios_base::in))
        return pos_type(static_cast<off_type>(body_->size() + size_));
    return pos_type(off_type(-1));
}

int dynamic_body_streambuf::sync()
{
    return flush_internal_buffer() < 0 ? -1 : 0;
}

std::streamsize dynamic_body_streambuf::xsputn(const char_type* s, std::streamsize n)
{
    if (n <= 0) return 0;
    auto remaining = static_cast<std::size_t>(n);
    if (remaining <= kBufferSize - size_) {
        std::memcpy(buffer_ + size_, s, remaining);
        size_ += remaining;
        return n;
    }
    if (size_ > 0) {
        const std::size_t head = kBufferSize - size_;
        std::memcpy(buffer_ + size_, s, head);
        size_ = kBufferSize;
        if (flush_internal_buffer() < 0) return -1;
        s += head;
        remaining -= head;
        if (remaining == 0) return n;
    }
    if (!append_to_body(s, remaining)) return -1;
    return n;
}

std::streambuf::int_type dynamic_body_streambuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        flush_internal_buffer();
        return traits_type::eof();
    }
    if (size_ == kBufferSize && flush_internal_buffer() < 0) return traits_type::eof();
    buffer_[size_++] = traits_type::to_char_type(c);
    return c;
}

} // namespace yrn::http
