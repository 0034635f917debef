// The chunk ring of a streamed response on its own (its refusal included),
// and with the spill area in front of it, against a seeded random writer
// and consumer.

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "prometheus/exporter/zur_spilling_streambuf.h"
#include "prometheus/exporter/zur_swappable_buffer_streambuf.h"

namespace {

using zur::data::SpillingStreambuf;
using zur::data::SwappableBufferStreambuf;

// Copies the first prepared buffer and consumes nothing, so a second call returns the same bytes
// until the test calls consume. An empty result means that no flushed byte is waiting.
std::string Prepared(SwappableBufferStreambuf& ring)
{
    const auto buffers = ring.prepare();
    if (buffers.empty()) return {};
    return std::string(static_cast<const char*>(buffers[0].data()), buffers[0].size());
}

// Consumes everything the ring hands out, in pieces of at most `piece`.
std::string Drain(SwappableBufferStreambuf& ring, std::size_t piece = SIZE_MAX)
{
    std::string all;
    // The loop prepares again after consuming, because the next part may be the rest of the same
    // chunk or a new one. Bytes still unflushed in the write chunk are not handed out, so callers
    // flush first.
    for (std::string part = Prepared(ring); !part.empty(); part = Prepared(ring)) {
        const std::size_t n = std::min(piece, part.size());
        all += part.substr(0, n);
        ring.consume(n);
    }
    return all;
}

TEST(SwappableBufferStreambuf, RingEdgeCases)
{
    struct Step {
        const char* name;
        void (*run)(SwappableBufferStreambuf& ring, std::ostream& out);
    };
    const Step steps[] = {
        {"a whole chunk is flushed at once and the writer moves on",
         [](SwappableBufferStreambuf& ring, std::ostream& out) {
             // Eight bytes fill one chunk of the 3 x 8 ring exactly, so it becomes ready with no
             // explicit flush and two chunks stay available.
             out << "12345678";
             EXPECT_TRUE(ring.isChunkReady(0));
             EXPECT_EQ(ring.currentWriteChunk(), 1u);
             EXPECT_EQ(Prepared(ring), "12345678");
             EXPECT_EQ(ring.countAvailableChunks(), 2u);
         }},
        {"30 bytes into 3 x 8 take 24 and fail the stream",
         [](SwappableBufferStreambuf& ring, std::ostream& out) {
             const std::string text(30, 'x');
             out.write(text.data(), text.size());
             // The stream sets its error state when the buffer takes fewer bytes than offered,
             // here 24 of 30.
             EXPECT_TRUE(out.fail());
             EXPECT_EQ(ring.totalWritten(), 24u);
             // A prepare covers one chunk, so 8 bytes show although 24 are stored.
             EXPECT_EQ(Prepared(ring), std::string(8, 'x'));
             EXPECT_EQ(ring.countAvailableChunks(), 0u);
         }},
        {"nothing is prepared before a flush",
         [](SwappableBufferStreambuf& ring, std::ostream& out) {
             out << "abc";
             // Three bytes do not fill a chunk of 8, so they count as pending until
             // flushWriteChunk publishes the short chunk.
             EXPECT_TRUE(ring.prepare().empty());
             EXPECT_EQ(ring.pendingBytes(), 3u);
             ring.flushWriteChunk();
             EXPECT_EQ(Prepared(ring), "abc");
             EXPECT_EQ(ring.totalWritten(), 3u);
         }},
        {"a part consumed leaves the rest of the same chunk",
         [](SwappableBufferStreambuf& ring, std::ostream& out) {
             out << "abcdefgh";
             ring.consume(5);
             // The read offset stays inside the chunk: 5 of 8 bytes gone leave "fgh". The chunk
             // becomes available again once the last 3 are consumed.
             EXPECT_EQ(Prepared(ring), "fgh");
             ring.consume(3);
             EXPECT_TRUE(ring.prepare().empty());
             EXPECT_EQ(ring.countAvailableChunks(), 3u);
         }},
        {"a blocked writer moves to the chunk freed after it",
         [](SwappableBufferStreambuf& ring, std::ostream& out) {
             out << std::string(24, 'a');
             // With 3 x 8 bytes stored there is no free chunk to move to, so the writer stays on
             // chunk 2, which is itself still waiting to be read.
             EXPECT_EQ(ring.currentWriteChunk(), 2u);
             EXPECT_TRUE(ring.currentWriteChunkReady());
             // Freeing chunk 0 is what moves the writer on, without another write. Reading goes on
             // at chunk 1, so the old bytes still come out before the new "z".
             ring.consume(8);
             EXPECT_EQ(ring.currentWriteChunk(), 0u);
             EXPECT_FALSE(ring.currentWriteChunkReady());
             EXPECT_EQ(ring.currentReadChunk(), 1u);
             // A stream with an error bit set would skip the next write, so its state is cleared
             // first.
             out.clear();
             out << "z";
             ring.flushWriteChunk();
             EXPECT_EQ(Drain(ring), std::string(16, 'a') + "z");
         }},
        {"more consumed than remains counts as the rest",
         [](SwappableBufferStreambuf& ring, std::ostream& out) {
             out << "abcdefgh";
             // The 100 is cut to the 8 bytes that remain, so the read position cannot run past
             // what was written.
             ring.consume(100);
             EXPECT_TRUE(ring.prepare().empty());
             EXPECT_EQ(ring.countAvailableChunks(), 3u);
         }},
        {"the put position is the bytes flushed; no input position",
         [](SwappableBufferStreambuf& ring, std::ostream& out) {
             out << "0123456789";
             // Ten bytes were written, but the 2 after the full chunk are unflushed and not
             // counted, so the position is 8.
             EXPECT_EQ(static_cast<long>(out.tellp()), 8);
             EXPECT_EQ(static_cast<long>(ring.pubseekoff(0, std::ios_base::cur, std::ios_base::in)), -1);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A fresh ring for each step keeps positions from carrying over. It is declared before the
        // stream that points to it, so it is destroyed after it.
        SwappableBufferStreambuf ring(3, 8);
        std::ostream out(&ring);
        step.run(ring, out);
    }
    // A writer blocked on its own chunk (one chunk) restarts at its start.
    SwappableBufferStreambuf one(1, 4);
    std::ostream out(&one);
    out << "abcd";
    EXPECT_TRUE(one.currentWriteChunkReady());
    one.consume(4);
    EXPECT_FALSE(one.currentWriteChunkReady());
    out.clear();
    out << "ef";
    one.flushWriteChunk();
    EXPECT_EQ(Prepared(one), "ef");
}

// A text longer than the whole ring comes out whole and in order.
TEST(SpillingStreambuf, WhatTheRingRefusesFollowsInOrder)
{
    SpillingStreambuf ring(3, 8);
    std::ostream out(&ring);
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += static_cast<char>('a' + i % 26);
    out << text;
    out << '!';
    EXPECT_FALSE(out.fail());
    // 50 letters and the '!' make 51 bytes; the ring holds 3 x 8 = 24 and the other 27 wait in the
    // spill.
    EXPECT_EQ(ring.spilledBytes(), 27u);
    std::string sent;
    // Unsent bytes can be in three places: a ready chunk, the spill or the unflushed write chunk.
    // Leaving one out of the condition could end the loop early.
    while (!ring.prepare().empty() || ring.hasSpill() || ring.pendingBytes()) {
        // 51 is 6 x 8 + 3, so the last 3 bytes do not fill a chunk and need this flush to come
        // out.
        if (ring.prepare().empty()) ring.flushWriteChunk();
        const std::string part = Prepared(ring);
        // Pieces of 3 do not divide 8, so a full chunk is read as 3, 3 and 2 bytes and partial
        // consumption is covered as well.
        sent += part.substr(0, 3);
        ring.consume(std::min<std::size_t>(3, part.size()));
    }
    EXPECT_EQ(sent, text + "!");
}

// Seeded random writes of random lengths against random partial
// consumption: the bytes sent are the bytes written.
TEST(SpillingStreambuf, RandomWriterAndConsumerLoseNothing)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Gives 3 to 5 chunks of 1 to 64 bytes, the one-byte chunk included.
        const std::size_t chunks = 3 + random() % 3, size = 1 + random() % 64;
        SpillingStreambuf ring(chunks, size);
        std::ostream out(&ring);
        std::string written, sent;
        for (int round = 0; round < 400; ++round) {
            // Like a renderer: write only while no spill waits and a chunk is spare.
            if (!ring.hasSpill() && !ring.nextWriteChunkReady()) {
                // Up to 3 x size - 1 bytes, so one text can need more room than the ring has left
                // and go on into the spill.
                std::string text(random() % (3 * size), '\0');
                for (char& c : text)
                    c = static_cast<char>(random());
                if (random() % 4 == 0 && !text.empty()) { // one character through overflow
                    out.put(text[0]);
                    written.push_back(text[0]);
                    text.erase(0, 1);
                }
                out.write(text.data(), text.size());
                written += text;
            }
            if (random() % 3 == 0) ring.flushWriteChunk();
            const std::string part = Prepared(ring);
            if (!part.empty()) {
                // Takes at least one byte and at most the whole part.
                const std::size_t n = 1 + random() % part.size();
                sent += part.substr(0, n);
                ring.consume(n);
            }
        }
        // The spill takes what the ring refuses, so the stream must not have failed in 400 rounds.
        ASSERT_FALSE(out.fail());
        for (;;) {
            // Flushing once nothing is ready brings out a short last chunk; if the part is still
            // empty after that, everything has been sent.
            if (ring.prepare().empty()) ring.flushWriteChunk();
            const std::string part = Prepared(ring);
            if (part.empty()) break;
            sent += part;
            ring.consume(part.size());
        }
        EXPECT_FALSE(ring.hasSpill());
        EXPECT_EQ(sent.size(), written.size());
        // Compared as a bool so that a mismatch does not print random binary bytes; the trace
        // gives the seed to repeat.
        EXPECT_TRUE(sent == written);
        EXPECT_EQ(ring.totalWritten(), written.size());
    }
}

} // namespace
