#pragma once

// The stream buffer behind a request function's body stream: small writes
// gather in a fixed buffer that is appended to the response body in blocks;
// large writes go to the body directly. It sets no put area, so every write
// reaches overflow or xsputn. One request, one thread.

#include <boost/beast/core/multi_buffer.hpp>
#include <cstddef>
#include <streambuf>

namespace yrn::http {

class alignas(64) dynamic_body_streambuf : public std::streambuf {
public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kMinGrowth = 8192;

    // `body` is not owned and must outlive the stream buffer.
    explicit dynamic_body_streambuf(boost::beast::multi_buffer* body) : body_(body) {}
    ~dynamic_body_streambuf() override;

    dynamic_body_streambuf(const dynamic_body_streambuf&) = delete;
    dynamic_body_streambuf& operator=(const dynamic_body_streambuf&) = delete;

    // Appends the buffered bytes to the body: their count, 0 when there were
    // none, -1 when they could not be appended.
    std::streamsize flush_internal_buffer();

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    int sync() override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    // Copies into the body's writable space, growing it by at least
    // kMinGrowth; false when nothing could be copied.
    bool append_to_body(const char* data, std::size_t n);

    boost::beast::multi_buffer* body_;
    char buffer_[kBufferSize];
    std::size_t size_ = 0;
};

} // namespace yrn::http
