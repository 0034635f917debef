/*
 * Tests the two ends of a response body's path: the stream buffer that collects written output
 * into a multi_buffer, and the generator that hands out a finished message piece by piece. The
 * stream buffer holds up to 4096 bytes and passes them on when it overflows, is flushed or is
 * destroyed, so the body can lag behind what was written. The generator is driven in a loop of
 * prepare and consume until is_done.
 */
#include "http/dynamic_body_streambuf.h"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/string_body.hpp>
#include <ostream>
#include <string>

#include "http/buffers_generator.h"

namespace {

using yrn::http::dynamic_body_streambuf;
namespace beast = boost::beast;

// The period of 23 does not divide 4096, so bytes lost, repeated or swapped at a buffer boundary
// change the text.
std::string Pattern(std::size_t n, char seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i % 23);
    return s;
}

std::string Text(const beast::multi_buffer& body)
{
    return beast::buffers_to_string(body.data());
}

TEST(DynamicBodyStreambufTest, BoundariesOfTheInternalBuffer)
{
    struct Case {
        std::vector<std::size_t> writes;
        std::size_t body_before_flush; // bytes in the body before the final flush
    };
    // A write that does not fit fills the free part, flushes, and sends the rest directly: {4095,
    // 2} puts one byte in the last place and one straight into the body, 4097 in all.
    const Case cases[] = {
        {{4096}, 0},        // exactly fills the buffer: nothing reaches the body
        {{4097}, 4097},     // larger than the free part: straight to the body
        {{10, 5000}, 5010}, // fills up to 4096, flushes, appends the other 914
        {{4095, 1}, 0},     {{4095, 2}, 4097}, {{1, 1, 1}, 0}, {{0, 3}, 0}, {{20000, 7}, 20000},
    };
    for (const auto& c : cases) {
        beast::multi_buffer body;
        std::string expected;
        {
            dynamic_body_streambuf streambuf(&body);
            std::ostream out(&streambuf);
            char seed = 'a';
            for (const auto n : c.writes) {
                const std::string chunk = Pattern(n, seed++);
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                expected += chunk;
                EXPECT_EQ(static_cast<std::size_t>(out.tellp()), expected.size());
            }
            EXPECT_TRUE(out.good());
            EXPECT_EQ(body.size(), c.body_before_flush) << c.writes.size();
            EXPECT_EQ(Text(body), expected.substr(0, c.body_before_flush));
        } // the destructor appends the rest
        EXPECT_EQ(Text(body), expected);
    }
}

TEST(DynamicBodyStreambufTest, SingleCharactersFlushAndTellp)
{
    beast::multi_buffer body;
    dynamic_body_streambuf streambuf(&body);
    std::ostream out(&streambuf);
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        out.put(c);
        expected.push_back(c);
    }
    out << 12345 << ' ' << 1.5;
    expected += "12345 1.5";
    EXPECT_EQ(static_cast<std::size_t>(out.tellp()), expected.size());
    // 10000 characters and the 9 of the formatted text make 10009; 8192 are out and 1817 wait for
    // the flush.
    EXPECT_EQ(body.size(), 8192u); // two full buffers went out by overflow
    out.flush();
    EXPECT_EQ(Text(body), expected);
    EXPECT_EQ(streambuf.flush_internal_buffer(), 0);
    // Seeking anywhere but "where am I" is refused.
    EXPECT_EQ(out.seekp(0).fail(), true);
}

TEST(DynamicBodyStreambufTest, FailedGrowthSetsTheStreamBad)
{
    beast::multi_buffer body(100); // a body that cannot exceed 100 bytes
    dynamic_body_streambuf streambuf(&body);
    std::ostream out(&streambuf);
    const std::string big = Pattern(5000, 'x');
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
    // The growth error thrown inside write is caught by the ostream, which sets badbit instead of
    // passing it on.
    EXPECT_TRUE(out.bad());
    const std::string small = Pattern(50, 'y');
    // The 150 bytes fit the internal buffer, so no write fails; the error comes from the flush,
    // called without an ostream to catch it. It unwinds through direct's destructor, which must
    // not throw in turn.
    EXPECT_THROW(
        {
            dynamic_body_streambuf direct(&body);
            std::ostream o(&direct);
            o.write(small.data(), 50);
            o.write(small.data(), 50);
            o.write(small.data(), 50);
            direct.flush_internal_buffer();
        },
        std::length_error);
}

TEST(BuffersGeneratorTest, MessageGeneratorIsDoneOnlyAfterEverythingWasConsumed)
{
    namespace bhttp = beast::http;
    bhttp::response<bhttp::string_body> response{bhttp::status::ok, 11};
    response.body() = std::string(70000, 'z');
    response.prepare_payload();
    auto generator = yrn::http::BuffersGenerator::make(bhttp::message_generator(std::move(response)));
    EXPECT_FALSE(generator.close_connection);
    EXPECT_TRUE(generator.keep_alive());
    std::string wire;
    int rounds = 0;
    while (!generator.is_done()) {
        boost::system::error_code ec;
        auto buffers = generator.prepare(ec);
        ASSERT_FALSE(ec);
        // Consume at most 1000 bytes at a time, as a slow socket would.
        std::size_t take = 1000;
        std::size_t taken = 0;
        for (const auto& b : buffers) {
            const std::size_t n = std::min(take - taken, b.size());
            wire.append(static_cast<const char*>(b.data()), n);
            taken += n;
            if (taken == take) break;
        }
        generator.consume(taken);
        // At least 71 rounds are needed for header and body; the cap only stops a generator that
        // never finishes.
        ASSERT_LT(++rounds, 1000);
    }
    EXPECT_EQ(wire.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // The header ends at the first blank line, whose 4 characters precede the body; a piece sent
    // twice or dropped changes the total.
    EXPECT_EQ(wire.size(), wire.find("\r\n\r\n") + 4 + 70000);
    EXPECT_TRUE(yrn::http::BuffersGenerator().is_done());
}

} // namespace
