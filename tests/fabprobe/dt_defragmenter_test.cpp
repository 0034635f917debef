// Reassembly of transfer fragments in process: records out, answers on a
// loopback socket, refusals with their lines, clean-up passes with the
// clock moved, statistics.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "fabprobe/dt_receiver/dt_fragments_collection.h"

namespace {

using dt_test::Bytes;
using dt_test::Message;
using zur::test::CapturedLog;

using dt_test::ScopedEnv;

// One record as the callback saw it. The values and bytes are copies, but `record` belongs to the
// defragmenter and must go back through zur_dt_defragment_free_msg_ctx once; destroy() does that
// for entries still listed.
struct Delivered {
    uint64_t guid;
    uint16_t port;
    uint32_t type;
    uint32_t kind;
    uint64_t ts;
    uint16_t ack_port;
    Bytes schema_id;
    Bytes bytes;
    zur_dt_message_context_t* record;
};

// A UDP socket on 127.0.0.1 that plays the sender's answer port.
class AnswerPort {
public:
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
    // back. Several AnswerPorts can therefore live in one test.
    AnswerPort()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~AnswerPort() { close(fd_); }
    uint16_t port() const { return port_; }
    // The next datagram within the bound, or empty.
    Bytes next(int timeout_ms = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        // A time-out comes back as empty Bytes. An expected answer ends the wait as soon as it
        // arrives, while a check that nothing comes costs the whole bound, so such checks pass a
        // short one.
        if (poll(&p, 1, timeout_ms) <= 0) return {};
        // Room for the longest answer expected here, a NACK of 34 + 2 * 128 = 290 bytes; recv
        // would silently cut a datagram longer than the buffer.
        Bytes b(2048);
        const ssize_t n = recv(fd_, b.data(), b.size(), 0);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }

private:
    int fd_;
    uint16_t port_;
};

// Fixture around one defragmenter context. feed() hands it datagrams, the Record callback copies
// finished records into delivered_, mapper() reaches the pending records and buffer pools, and
// advance() moves the clock that idle times are measured by. Tests set their environment variables
// before create().
class DefragmenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Passes are run by the tests; the thread's interval never comes.
        setenv("ZUR_DT_STALE_FRAGMENTS_CLEANUP_HEARTBEAT", "1000000", 1);
        unsetenv("ZUR_DT_XMIT_MODE");
        // The offset is static and carries over, so each test starts 11 seconds beyond where the
        // last one left the clock instead of stepping back.
        offset_ += 11000000;
        zur_timestamp_set_offset(offset_);
        CapturedLog::install();
    }
    void TearDown() override
    {
        destroy();
        unsetenv("ZUR_DT_STALE_FRAGMENTS_CLEANUP_HEARTBEAT");
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }
    void create(bool statistics = true)
    {
        ctx_ = zur_dt_defragment_init(&DefragmenterTest::Record, this, statistics);
        ASSERT_NE(ctx_, nullptr);
    }
    void destroy()
    {
        // Records go back while the context still exists, since freeing one takes it. Clearing the
        // list and the pointer lets TearDown call this again after a test that destroyed its own
        // context; the destroy call then gets null.
        for (auto& d : delivered_)
            zur_dt_defragment_free_msg_ctx(ctx_, d.record);
        delivered_.clear();
        zur_dt_defragment_destroy(ctx_);
        ctx_ = nullptr;
    }
    // `length` stands for the bytes received, capped at the buffer's size; the default means the
    // whole datagram. A smaller value plays a cut datagram, although the remaining bytes are still
    // in memory.
    bool feed(const Bytes& b, size_t length = SIZE_MAX)
    {
        return zur_dt_defragment_parse_fragment_bounded(ctx_, b.data(), std::min(length, b.size()),
                                                        zur_take_timestamp());
    }
    dt::Defragmenter::FragmentsCollectionMapper& mapper()
    {
        return reinterpret_cast<dt::Defragmenter*>(ctx_)->mapper();
    }
    void advance(int64_t usec) { zur_timestamp_set_offset(offset_ += usec); }
    std::string stats() { return zur_dt_defragment_get_statistics_json(ctx_); }
    static std::vector<std::string> Errors()
    {
        std::vector<std::string> errors;
        // Lower numbers are more severe, so this keeps warnings and errors in the order they were
        // logged. Tests compare the whole list, so an unexpected extra warning fails them too.
        for (const auto& r : CapturedLog::records())
            if (r.first <= ZUR_LOG_LEVEL_WARNING) errors.push_back(r.second);
        return errors;
    }

    static bool Record(void* user, zur_dt_message_context_t* r, unsigned long, void*)
    {
        auto* self = static_cast<DefragmenterTest*>(user);
        // Returning false refuses the record. Nothing is listed, so destroy() will not free it and
        // its buffers stay the defragmenter's to take back.
        if (!self->accept_) return false;
        const auto* p = static_cast<const uint8_t*>(r->buffer);
        self->delivered_.push_back({r->node_guid, r->port_num, r->type, r->user_defined1, r->ts, r->ack_port,
                                    Bytes(r->schema_id, r->schema_id + 16), Bytes(p, p + r->buffer_size), r});
        return true;
    }

    zur_dt_defragment_ctx_t* ctx_ = nullptr;
    std::vector<Delivered> delivered_;
    bool accept_ = true;
    static int64_t offset_;
};
int64_t DefragmenterTest::offset_ = 0;

// The first fragment carries `first_share` bytes and each data fragment up to `fragment`. With
// 5000, 113 and 1000, the remaining 4887 bytes need five data fragments, which makes six
// datagrams.
Message Sized(size_t size, size_t first_share, size_t fragment)
{
    Message m;
    m.payload = dt_test::Pattern(size, static_cast<uint8_t>(size));
    m.first_share = first_share;
    m.fragment_payload = fragment;
    return m;
}

TEST_F(DefragmenterTest, RecordsComeOutWithTheirBytesInAnyOrder)
{
    enum Order { kInOrder, kReversed, kDuplicates, kFirstTwice, kFirstAgainLast };
    struct Case {
        const char* name;
        size_t size, first_share, fragment;
        Order order;
        size_t fragments; // taken datagrams
    };
    const Case cases[] = {
        {"one fragment", 80, 80, 0, kInOrder, 1},
        {"empty record", 0, 0, 0, kInOrder, 1},
        {"in order", 5000, 113, 1000, kInOrder, 6},
        {"data first is refused, then reversed", 3000, 0, 1000, kReversed, 4},
        {"short last fragment", 2500, 100, 1000, kInOrder, 4},
        {"duplicates", 4000, 50, 1000, kDuplicates, 8},
        {"first fragment twice", 2000, 20, 1000, kFirstTwice, 4},
        {"heap record", 200000, 113, 8192, kInOrder, 26},
        {"heap record out of order", 150000, 113, 8192, kReversed, 20},
        {"heap record with duplicates", 100000, 113, 8192, kDuplicates, 26},
        {"heap record, first fragment twice", 120000, 113, 8192, kFirstTwice, 17},
        {"heap record, first fragment again before the last", 130000, 113, 8192, kFirstAgainLast, 18},
    };
    create();
    uint64_t total_fragments = 0;
    uint64_t total_bytes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered_.clear();
        Message m = Sized(c.size, c.first_share, c.fragment);
        // A hash per size keeps the cases apart and ties the retransmission line checked at the
        // end to one of them: 0xabcd0001 plus 2000 (0x7d0) is 0xabcd07d1, the small record whose
        // first fragment comes twice.
        m.hash += static_cast<uint32_t>(c.size);
        auto f = dt_test::Fragments(m);
        std::vector<Bytes> order = f;
        if (c.order == kReversed) {
            // The first data fragment alone is refused: no first fragment yet.
            EXPECT_FALSE(feed(f[1]));
            std::reverse(order.begin() + 1, order.end());
        } else if (c.order == kDuplicates) {
            order.clear();
            order.push_back(f[0]);
            for (size_t i = 1; i < f.size(); ++i)
                order.push_back(f[i]), order.push_back(f[i]);
            std::swap(order.back(), order[order.size() - 2]);
            // A second copy of the last fragment would arrive after the record is complete and no
            // longer pending. It would be refused like any data without a first fragment, and the
            // loop below expects every datagram to be taken.
            order.pop_back(); // the last fragment once, at the end
        } else if (c.order == kFirstTwice) {
            // Lands after one data fragment, so the repeat meets a record that already holds data.
            // It has to be taken without losing that piece, which is not sent again.
            order.insert(order.begin() + 2, f[0]);
        } else if (c.order == kFirstAgainLast) {
            // Only one data fragment is still to come. If the repeat's 113 bytes were counted
            // again, the last fragment would push the record past its size.
            order.insert(order.end() - 1, f[0]);
        }
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_TRUE(feed(order[i])) << i;
        // Duplicates and repeated first fragments count as received; the early data fragment
        // refused in the reversed cases does not. The twelve cases add up to 135 fragments and
        // 716580 bytes.
        total_fragments += order.size();
        ASSERT_EQ(delivered_.size(), 1u);
        const Delivered& d = delivered_[0];
        EXPECT_EQ(d.bytes, m.payload);
        EXPECT_EQ(d.guid, m.node_guid);
        EXPECT_EQ(d.port, m.port_num);
        EXPECT_EQ(d.type, uint32_t(DT_MSG_TYPE_DATA));
        EXPECT_EQ(d.kind, 1u);
        EXPECT_EQ(d.ts, m.ts);
        EXPECT_EQ(d.schema_id, Bytes(m.schema_id, m.schema_id + 16));
        total_bytes += c.size;
        EXPECT_EQ(order.size(), c.fragments);
        // A delivered record holds its buffer until it is freed, which the check for zero large
        // buffers after the loop depends on. Clearing the list then keeps destroy() from freeing
        // the record twice.
        zur_dt_defragment_free_msg_ctx(ctx_, d.record);
        delivered_.clear();
    }
    EXPECT_EQ(mapper().pendingCollections(), 0u);
    EXPECT_EQ(mapper().pools().largeBuffers(), 0u);
    const std::string json = stats();
    EXPECT_NE(json.find("{\"total_received_fragments\":" + std::to_string(total_fragments) +
                        ",\"total_received_buffers\":12,\"total_received_bytes\":" +
                        std::to_string(total_bytes) + ",\"total_defragment_time_sec\":"),
              std::string::npos)
        << json;
    // A header without an address still names one.
    EXPECT_NE(json.find(",\"by_sender\":{\"0.0.0.0\":{\"buffers\":12,\"last_ts\":"), std::string::npos)
        << json;
    EXPECT_EQ(CapturedLog::count("[defragment] [SCHEMA RETRY] Received RETRANSMITTED first fragment for hash "
                                 "0xabcd07d1"),
              1u);
}

// A bad fragment drops its record with the lines that say why.
TEST_F(DefragmenterTest, BadFragmentsAreRefusedWithTheirLines)
{
    create();
    struct Case {
        const char* name;
        std::vector<Bytes> before; // taken first
        Bytes bad;
        size_t length; // bytes received of `bad`
        std::vector<std::string> lines;
    };
    // A first share of 100 leaves 2900 bytes: data fragments 0 and 1 carry 1000 each and fragment
    // 2 carries 900. With its 103-byte header the first datagram is 203 bytes long, and the
    // lengths 150, 110 and 60 below cut into that.
    Message m = Sized(3000, 100, 1000);
    auto f = dt_test::Fragments(m); // first + 3 data
    // Changes one header field and leaves the 100 payload bytes alone, so the refusal can only
    // come from that field.
    auto mutated_first = [&](auto change) {
        auto h = dt_test::FirstHeader(m, 3);
        change(h);
        return dt_test::Raw(&h, sizeof(h), m.payload.data(), 100);
    };
    // One byte more than the message holds, so the oversized last fragment has bytes of its own to
    // copy instead of reading past m.payload.
    const Bytes oversized(3001, 0x5a);
    // 40 bytes stand where the route header would be, followed by an unknown magic. The expected
    // hex 58 59 5a is "XYZ", which shows that the parser looked behind those 40 bytes.
    Bytes grh_bad(40, 0);
    grh_bad.insert(grh_bad.end(), {'X', 'Y', 'Z', 0, 0});
    // These two lines close every refusal made while a fragment is being added to its record. A
    // datagram turned down earlier, for a short header or an unknown magic, logs a single line of
    // its own.
    const std::string failed =
        "[defragment] failed to add fragment (0x1122334455667788:7). skipping next fragments";
    const std::string could_not = "[defragment] could not parse fragment";
    // A data fragment before the last is placed at first share + index * its own size, so index 1
    // with 1950 bytes ends at 100 + 1950 + 1950 = 4000, past 3000. The last one is placed back
    // from the end, so only its size matters, and 3001 is one too many. A bitmap of 3 covers
    // indices 0 to 2.
    const Case cases[] = {
        {"data before first", {}, f[1], SIZE_MAX, {failed, could_not}},
        {"index beyond the bitmap",
         {f[0]},
         dt_test::DataFragment(m, 3, m.payload.data(), 500),
         SIZE_MAX,
         {"[defragment] Received fragment with invalid index 3 (bitmap size: 3)", failed, could_not}},
        {"payload outside the area",
         {f[0]},
         dt_test::DataFragment(m, 1, m.payload.data(), 1950),
         SIZE_MAX,
         {"[defragment] unexpected size of while calculating data fragment of 0x1122334455667788:/7 (total "
          "size=4000, expected size=3000, message index=1)",
          failed, could_not}},
        {"last fragment above message_size",
         {f[0]},
         dt_test::DataFragment(m, 2, oversized.data(), 3001),
         SIZE_MAX,
         {"[defragment] unexpected size of while calculating data fragment of 0x1122334455667788:/7 (total "
          "size=3001, expected size=3000, message index=2)",
          failed, could_not}},
        {"message_size 4294967296",
         {},
         mutated_first([](auto& h) { h.message_size = 4294967296ull; }),
         SIZE_MAX,
         {"[defragment] reassembly size out of bounds: message_size=4294967296, uncompressed_message_size=0, "
          "limit=4294967295 for 0x1122334455667788:/7",
          failed, could_not}},
        {"first_buffer_size above message_size",
         {},
         mutated_first([](auto& h) { h.first_buffer_size = 3001; }),
         SIZE_MAX,
         {"[defragment] first-fragment buffer_size (3001) exceeds message_size (3000) for "
          "0x1122334455667788:/7",
          failed, could_not}},
        {"datagram shorter than the first payload",
         {},
         f[0],
         150,
         {"[defragment] first fragment of 150B cannot hold its 100B payload (0x1122334455667788:/7)", failed,
          could_not}},
        {"repeated first fragment cut short",
         {f[0]},
         f[0],
         110,
         {"[defragment] first fragment of 110B cannot hold its 100B payload (0x1122334455667788:/7)", failed,
          could_not}},
        {"data fragment shorter than its payload",
         {f[0]},
         f[1],
         500,
         {"[defragment] data fragment of 500B cannot hold its 1000B payload (0x1122334455667788:/7, message "
          "index=0)",
          failed, could_not}},
        {"header cut short",
         {},
         f[0],
         60,
         {"[defragment] datagram of 60B is shorter than its 103B first fragment header"}},
        {"bad magic behind a GRH",
         {},
         grh_bad,
         SIZE_MAX,
         {"[defragment] unknown buffer: unsupported magic (hex: 58 59 5a)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one hash, so each must leave nothing pending, or the next case's first
        // fragment would be taken for a repeat. The log is cleared after these datagrams so that
        // only the bad one's lines are compared.
        for (const Bytes& b : c.before)
            ASSERT_TRUE(feed(b));
        CapturedLog::clear();
        EXPECT_FALSE(feed(c.bad, c.length));
        EXPECT_EQ(Errors(), c.lines);
        // The record is gone: its next fragments are refused too.
        EXPECT_EQ(mapper().pendingCollections(), 0u);
    }
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(mapper().pools().largeBuffers(), 0u);
    CapturedLog::clear();
    EXPECT_FALSE(feed(f[2]));
    // The list expected for "data before first" does not contain this line, so it is looked up in
    // the whole log and not through Errors().
    EXPECT_EQ(CapturedLog::count("[defragment] Received DATA fragment without having FIRST fragment"), 1u);
}

// A payload size whose offset would wrap is refused before it is placed,
// also where the datagram's length is not known.
TEST_F(DefragmenterTest, PayloadSizesThatWouldWrapAreRefused)
{
    create();
    Message m = Sized(3000, 100, 1000);
    auto f = dt_test::Fragments(m);
    ASSERT_TRUE(feed(f[0]));
    Bytes bad = dt_test::DataFragment(m, 1, m.payload.data(), 0);
    // Fragment 1 would start at 100 + 2^63, and its 2^63 bytes would end at 2^64 + 100, which 64
    // bits store as 100. A check of that sum alone would find it inside the 3000 bytes.
    const uint64_t huge = 0x8000000000000000ull; // index 1 times this plus 100 wraps to 100
    // The payload size field starts at byte 19, which is not aligned for a 64-bit store, hence
    // memcpy.
    memcpy(bad.data() + 19, &huge, 8);
    CapturedLog::clear();
    // Without a length the parser has only the header to go by. The bounded call could refuse the
    // datagram for its absent payload first and leave the size check untested.
    EXPECT_FALSE(zur_dt_defragment_parse_fragment(ctx_, bad.data(), zur_take_timestamp()));
    EXPECT_EQ(Errors(),
              (std::vector<std::string>{
                  "[defragment] unexpected size of while calculating data fragment of 0x1122334455667788:/7 "
                  "(total size=9223372036854775808, expected size=3000, message index=1)",
                  "[defragment] failed to add fragment (0x1122334455667788:7). skipping next fragments",
                  "[defragment] could not parse fragment"}));
    EXPECT_EQ(mapper().pendingCollections(), 0u);
}

// The sizes a first fragment announces reserve nothing until the bytes
// arrive: a header that lies holds only what its datagrams carried, and a
// record that never received its bytes is refused.
TEST_F(DefragmenterTest, AnnouncedSizesReserveOnlyWhatArrives)
{
    create();
    struct Piece {
        uint16_t index;
        size_t size;
    };
    struct Case {
        const char* name;
        uint64_t message_size, uncompressed;
        uint16_t expected;
        std::vector<Piece> data;
        bool last_taken;
        std::string line; // the first error, if any
    };
    const uint64_t k64MiB = 64ull << 20;
    // Each first fragment brings 64 bytes. "complete with gaps" has every expected fragment but
    // only 64 + 100 + 100 = 264 bytes. "overlapping pieces" reaches 64 + 60000 + 60000 = 120064,
    // over 70000. The inflation case asks for 209715200 bytes from 100000, about 2097 to 1, while
    // deflate gives at best roughly 1032 to 1.
    const Case cases[] = {
        {"both sizes announced, one first fragment", k64MiB, k64MiB, 1000, {}, true, ""},
        {"a last fragment at the far end", k64MiB, 0, 2, {{1, 100}}, true, ""},
        {"complete with gaps",
         k64MiB,
         0,
         2,
         {{1, 100}, {0, 100}},
         false,
         "[defragment] fragments of 0x1122334455667788:/7 brought 264B of the 67108864B announced"},
        {"overlapping pieces",
         70000,
         0,
         3,
         {{2, 60000}, {0, 60000}},
         false,
         "[defragment] data fragment of 0x1122334455667788:/7 brings the record past its 70000B (message "
         "index=0)"},
        // Short in one pool buffer as well: no zeros in place of the rest.
        {"short, within one pool buffer",
         3000,
         0,
         1,
         {{0, 136}},
         false,
         "[defragment] fragments of 0x1122334455667788:/7 brought 200B of the 3000B announced"},
        {"more inflation than zlib can give",
         100000,
         200ull << 20,
         5,
         {},
         false,
         "[defragment] uncompressed_message_size=209715200 cannot come from message_size=100000 for "
         "0x1122334455667788:/7"},
    };
    const Bytes bytes = dt_test::Pattern(60000, 9);
    uint32_t hash = 0x5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        // A new hash for every case, because the first two records stay pending and a later case
        // with the same hash would run into them.
        m.hash = ++hash;
        m.payload.assign(bytes.begin(), bytes.begin() + 64);
        m.first_share = 64;
        // The header is built for the 64-byte message and then given other sizes, so it announces
        // far more than the datagrams behind it carry.
        auto h = dt_test::FirstHeader(m, c.expected);
        h.message_size = c.message_size;
        h.uncompressed_message_size = c.uncompressed;
        std::vector<Bytes> datagrams{dt_test::Raw(&h, sizeof(h), bytes.data(), 64)};
        for (const Piece& p : c.data)
            datagrams.push_back(dt_test::DataFragment(m, p.index, bytes.data(), p.size));
        CapturedLog::clear();
        for (size_t i = 0; i < datagrams.size(); ++i) {
            // Every datagram before the last must be taken; `last_taken` says what happens to the
            // last one, which is where a refusal shows.
            EXPECT_EQ(feed(datagrams[i]), i + 1 < datagrams.size() || c.last_taken) << i;
            // Checked after each datagram and not just at the end: even with 64 MiB announced, the
            // large buffers must stay below 1 MiB throughout.
            EXPECT_LT(mapper().pools().largeBytes(), 1u << 20) << i;
        }
        const std::vector<std::string> errors = Errors();
        EXPECT_EQ(errors.empty() ? "" : errors[0], c.line);
        EXPECT_TRUE(delivered_.empty());
    }
    // The first two cases were neither completed nor refused, so their records still wait. The
    // other four were dropped.
    EXPECT_EQ(mapper().pendingCollections(), 2u);

    // Told truthfully, a large compressed record arriving out of order
    // still comes out whole.
    const Bytes plain = dt_test::Pattern(1 << 20, 5);
    // compressBound gives room for the worst case. compress then sets packed_size to the bytes it
    // used, and the buffer shrinks to that so no unused tail is sent.
    Bytes packed(compressBound(plain.size()));
    uLongf packed_size = packed.size();
    ASSERT_EQ(compress(packed.data(), &packed_size, plain.data(), plain.size()), Z_OK);
    packed.resize(packed_size);
    Message m;
    m.hash = ++hash;
    m.payload = packed;
    m.uncompressed = plain.size();
    m.first_share = 113;
    m.fragment_payload = std::max<size_t>(64, packed.size() / 7);
    auto f = dt_test::Fragments(m);
    ASSERT_GT(f.size(), 3u);
    // The end of the compressed stream now arrives first. zlib needs its input in order, so the
    // pieces have to be put in place before they can be inflated.
    std::reverse(f.begin() + 1, f.end());
    for (const Bytes& b : f)
        EXPECT_TRUE(feed(b));
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].bytes, plain);
    zur_dt_defragment_free_msg_ctx(ctx_, delivered_[0].record);
    delivered_.clear();
    // The two records still pending are covered by this zero as well: they hold no large buffer
    // despite the sizes they announced.
    EXPECT_EQ(mapper().pools().largeBuffers(), 0u);
}

// Pieces that overlap yet add up to the record's size leave a gap: it
// reads as zero, also where the pieces ran in order past the point where
// a large record takes its whole area.
TEST_F(DefragmenterTest, GapsBetweenOverlappingPiecesReadAsZero)
{
    create();
    const size_t size = 200000;
    const Bytes bytes = dt_test::Pattern(size, 4);
    // Records before it leave their bytes in the memory the next one gets.
    for (uint32_t i = 0; i < 2; ++i) {
        Message full = Sized(size, 113, 8192);
        full.hash += i;
        for (const Bytes& f : dt_test::Fragments(full))
            EXPECT_TRUE(feed(f));
        ASSERT_EQ(delivered_.size(), 1u);
        zur_dt_defragment_free_msg_ctx(ctx_, delivered_[0].record);
        delivered_.clear();
    }
    Message m;
    m.payload.assign(bytes.begin(), bytes.begin() + 64);
    m.first_share = 64;
    auto h = dt_test::FirstHeader(m, 3);
    // The four pieces bring 64 + 60000 + 89936 + 50000 = 200000 bytes, exactly the announced size,
    // so the record counts as complete. Yet bytes 50064 to 60063 arrive twice and bytes 100064 to
    // 110063 not at all.
    h.message_size = size;
    // [64, 60064), then [110064, 200000), then [50064, 100064): a gap of
    // 10000 bytes behind the third.
    const std::vector<Bytes> datagrams{dt_test::Raw(&h, sizeof(h), bytes.data(), 64),
                                       dt_test::DataFragment(m, 0, bytes.data() + 64, 60000),
                                       dt_test::DataFragment(m, 2, bytes.data() + 110064, 89936),
                                       dt_test::DataFragment(m, 1, bytes.data() + 50064, 50000)};
    for (const Bytes& d : datagrams)
        EXPECT_TRUE(feed(d));
    ASSERT_EQ(delivered_.size(), 1u);
    Bytes expected = bytes;
    // Zeros are expected here and not bytes of the two earlier records, which the reused memory
    // may still hold.
    std::fill(expected.begin() + 100064, expected.begin() + 110064, 0);
    EXPECT_EQ(delivered_[0].bytes, expected);
}

TEST_F(DefragmenterTest, FragmentsBehindAGrhAreRead)
{
    create();
    Message m = Sized(1500, 500, 1000);
    for (Bytes b : dt_test::Fragments(m)) {
        // The 0xee filler does not read as a fragment's magic, so the parser has to find the
        // header 40 bytes further on.
        b.insert(b.begin(), 40, 0xee);
        EXPECT_TRUE(feed(b));
    }
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0].bytes, m.payload);
}

TEST_F(DefragmenterTest, CompressedRecordsInflateToTheirAnnouncedSize)
{
    create();
    AnswerPort answers;
    // Within one pool buffer, and above it (staged as the bytes arrive).
    for (size_t plain_size : {size_t(20000), size_t(300000)}) {
        SCOPED_TRACE(plain_size);
        const Bytes plain = dt_test::Pattern(plain_size, 3);
        Bytes packed(compressBound(plain.size()));
        uLongf packed_size = packed.size();
        ASSERT_EQ(compress(packed.data(), &packed_size, plain.data(), plain.size()), Z_OK);
        packed.resize(packed_size);

        // The second size is 10 more than the data inflates to. Its fragments are all in order, so
        // the mismatch shows only when the last one has arrived and the record is inflated; a
        // record of the wrong size is not delivered.
        for (uint64_t announced : {uint64_t(plain.size()), uint64_t(plain.size() + 10)}) {
            Message m;
            // Gives the four records the hashes 20000, 20010, 300000 and 300010, so none is
            // mistaken for another.
            m.hash = static_cast<uint32_t>(announced);
            m.payload = packed;
            m.uncompressed = announced;
            // A third goes up front, and the remaining two thirds take several fragments of a
            // quarter each. The answer to the first fragment can thus be read while the record is
            // still incomplete.
            m.first_share = packed.size() / 3;
            m.fragment_payload = std::max<size_t>(1, packed.size() / 4);
            m.sender = "127.0.0.1";
            m.ack_port = answers.port();
            CapturedLog::clear();
            // Entries from the round before were freed there, so they are dropped here to keep
            // destroy() from freeing them again.
            delivered_.clear();
            auto f = dt_test::Fragments(m);
            for (size_t i = 0; i + 1 < f.size(); ++i)
                EXPECT_TRUE(feed(f[i]));
            // The first fragment is answered at once. The answer that begins with 2 follows when
            // the record is delivered, and a refused record gets none.
            EXPECT_EQ(answers.next(), (Bytes{1, 1, 0, 0, 0, 0}));
            const bool taken = feed(f.back());
            if (announced == plain.size()) {
                EXPECT_TRUE(taken);
                ASSERT_EQ(delivered_.size(), 1u);
                EXPECT_EQ(delivered_[0].bytes, plain);
                EXPECT_EQ(answers.next(), (Bytes{2, 1, 0, 0, 0, 0}));
                zur_dt_defragment_free_msg_ctx(ctx_, delivered_[0].record);
            } else {
                EXPECT_FALSE(taken);
                EXPECT_TRUE(delivered_.empty()) << "no callback";
                EXPECT_EQ(
                    CapturedLog::count("[defragment] Internal error - expected uncompressed buffer of size " +
                                       std::to_string(announced) + "B but actual size is " +
                                       std::to_string(plain.size()) + "B"),
                    1u);
                EXPECT_EQ(CapturedLog::count("[defragment] failed to set buffer of message context struct "
                                             "(0x1122334455667788:7)"),
                          1u);
                EXPECT_EQ(answers.next(300), Bytes{}) << "no ACK";
            }
        }
    }
    delivered_.clear();
    EXPECT_EQ(mapper().pendingCollections(), 0u);
    EXPECT_EQ(mapper().pools().largeBuffers(), 0u) << "refused records give their buffers back";
}

TEST_F(DefragmenterTest, AcknowledgementsGoToTheSendersPort)
{
    AnswerPort answers;
    AnswerPort default_port;
    // The kernel chose this port, so the variable is filled in at run time. It is set before
    // create() so that the context finds it whenever it looks.
    ScopedEnv ack("ZUR_DT_UDP_ACK_PORT", std::to_string(default_port.port()).c_str());
    create();
    // A schema with the header's ack port.
    Message schema = Sized(300, 100, 100);
    schema.type = 1;
    schema.sender = "127.0.0.1";
    schema.ack_port = answers.port();
    for (const Bytes& b : dt_test::Fragments(schema))
        ASSERT_TRUE(feed(b));
    EXPECT_EQ(answers.next(), (Bytes{1, 1, 0, 0, 0, 0}));
    // The answer to a finished schema is 32 bytes: 4 and 1, the hash (4 bytes), the node GUID (8),
    // the port number low byte first (2) and the schema id (16). Hash and GUID are copied from
    // memory and so stand in host byte order.
    Bytes expected = {4, 1};
    const uint8_t* hash = reinterpret_cast<const uint8_t*>(&schema.hash);
    expected.insert(expected.end(), hash, hash + 4);
    const uint8_t* guid = reinterpret_cast<const uint8_t*>(&schema.node_guid);
    expected.insert(expected.end(), guid, guid + 8);
    expected.insert(expected.end(), {7, 0});
    expected.insert(expected.end(), schema.schema_id, schema.schema_id + 16);
    EXPECT_EQ(answers.next(), expected);
    EXPECT_EQ(CapturedLog::count("[defragment] [SCHEMA RETRY] SCHEMA COMPLETE - Sending ACK to sender"), 1u);

    // Without a port in the header the answers go to ZUR_DT_UDP_ACK_PORT.
    Message data = Sized(10, 10, 0);
    data.sender = "127.0.0.1";
    ASSERT_TRUE(feed(dt_test::Fragments(data)[0]));
    // A record of one fragment is begun and completed by the same datagram, so both answers
    // arrive, in this order.
    EXPECT_EQ(default_port.next(), (Bytes{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(default_port.next(), (Bytes{2, 1, 0, 0, 0, 0}));

    // An all-zero sender gets nothing.
    Message anonymous = Sized(10, 10, 0);
    anonymous.hash = 99;
    ASSERT_TRUE(feed(dt_test::Fragments(anonymous)[0]));
    // The record without a sender address is delivered like the other two; only its answers are
    // left out.
    EXPECT_EQ(delivered_.size(), 3u);
    EXPECT_EQ(default_port.next(300), Bytes{});
    EXPECT_EQ(answers.next(100), Bytes{});
}

TEST_F(DefragmenterTest, TransferModeDecidesTheAckSocket)
{
    struct Case {
        const char* mode; // null: unset
        const char* handshake;
        bool socket;
        std::vector<std::string> lines;
    };
    // ZUR_DT_WITH_UDP_HANDSHAKE, when set, overrides the mode's own choice: UDP with 1 opens the
    // socket and MAD with 0 does not. Mode names are case-sensitive, so "udp" is unknown and gets
    // no socket even with 1.
    const Case cases[] = {
        {nullptr, nullptr, true, {"[DT] ZUR_DT_XMIT_MODE is not set, using default mode: MAD"}},
        {"MAD", nullptr, true, {"[DT] ZUR_DT_XMIT_MODE is set to MAD"}},
        {"UDP", nullptr, false, {"[DT] ZUR_DT_XMIT_MODE is set to UDP"}},
        {"UDP", "1", true, {}},
        {"MAD", "0", false, {}},
        {"udp",
         "1",
         false,
         {"[DT] ZUR_DT_XMIT_MODE is set to 'udp', use MAD or UDP", "[DT] ZUR_DT_XMIT_MODE is set to UNKNOWN",
          "[defragment] Unsupported xmit mode: 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "unset");
        if (c.mode) setenv("ZUR_DT_XMIT_MODE", c.mode, 1);
        if (c.handshake) setenv("ZUR_DT_WITH_UDP_HANDSHAKE", c.handshake, 1);
        CapturedLog::clear();
        AnswerPort answers;
        create();
        Message m = Sized(10, 10, 0);
        m.sender = "127.0.0.1";
        m.ack_port = answers.port();
        ASSERT_TRUE(feed(dt_test::Fragments(m)[0]));
        EXPECT_EQ(
            CapturedLog::count("[defragment] [UDP HANDSHAKE] UDP client socket created for UDP handshake"),
            c.socket ? 1u : 0u);
        // An expected answer may take up to 5 seconds; where there is no socket, 200 ms of silence
        // settles it.
        EXPECT_EQ(answers.next(c.socket ? 5000 : 200).empty(), !c.socket);
        for (const std::string& line : c.lines)
            EXPECT_EQ(CapturedLog::count(line), 1u) << line;
        // Each round needs a context of its own to see its settings, and create() would overwrite
        // the pointer to one left alive.
        destroy();
        unsetenv("ZUR_DT_XMIT_MODE");
        unsetenv("ZUR_DT_WITH_UDP_HANDSHAKE");
    }
}

TEST_F(DefragmenterTest, RefusedRecordsGoBackToThePoolsAndStillCount)
{
    create();
    accept_ = false;
    // The first fragment takes 1000 bytes and the other 99000 need 13 fragments of up to 8000. The
    // callback runs on the fourteenth datagram, so its refusal comes back from that feed() alone.
    Message m = Sized(100000, 1000, 8000);
    for (size_t i = 0; i < 3; ++i) {
        m.hash = 1000 + static_cast<uint32_t>(i);
        auto f = dt_test::Fragments(m);
        for (size_t j = 0; j + 1 < f.size(); ++j)
            ASSERT_TRUE(feed(f[j]));
        EXPECT_FALSE(feed(f.back()));
        EXPECT_EQ(mapper().pools().largeBuffers(), 0u);
    }
    EXPECT_EQ(CapturedLog::count("[defragment] callback function returned error"), 3u);
    // A record counts once it is put together, whatever the callback answers: three of 100000
    // bytes make 300000.
    EXPECT_NE(stats().find("\"total_received_buffers\":3,\"total_received_bytes\":300000,"),
              std::string::npos);
}

TEST_F(DefragmenterTest, StatisticsDocument)
{
    create();
    Message m = Sized(10, 10, 0);
    m.sender = "10.1.2.3";
    // Half a second in the past, so this record alone adds 0.5 s to the total and its last_ts is
    // known exactly. The prefix below ends in "0.5", which holds while processing adds less than
    // 0.1 s.
    const uint64_t received = zur_take_timestamp() - 500000;
    ASSERT_TRUE(zur_dt_defragment_parse_fragment(ctx_, dt_test::Fragments(m)[0].data(), received));
    m.hash = 2;
    m.sender = "10.1.2.4";
    ASSERT_TRUE(feed(dt_test::Fragments(m)[0]));
    const std::string json = stats();
    const std::string head = "{\"total_received_fragments\":2,\"total_received_buffers\":2,"
                             "\"total_received_bytes\":20,\"total_defragment_time_sec\":0.5";
    ASSERT_EQ(json.compare(0, head.size(), head), 0) << json;
    // "%f": six decimals, then the senders in any order.
    const size_t digits = json.find_first_not_of("0123456789", head.size());
    // The prefix already contains the first decimal, so five more digits make six.
    EXPECT_EQ(digits, head.size() + 5) << json;
    EXPECT_EQ(json.compare(digits, 14, ",\"by_sender\":{"), 0) << json;
    EXPECT_NE(json.find("\"10.1.2.4\":{\"buffers\":1,\"last_ts\":"), std::string::npos) << json;
    EXPECT_EQ(json.substr(json.size() - 2), "}}");
    EXPECT_NE(json.find("\"10.1.2.3\":{\"buffers\":1,\"last_ts\":" + std::to_string(received) + "}"),
              std::string::npos);
    EXPECT_EQ(CapturedLog::count("[defragment] Defragmenter statistics JSON: " + json), 1u);
    EXPECT_STREQ(zur_dt_defragment_get_statistics_json(nullptr), "{}");
    destroy();

    create(false);
    EXPECT_EQ(stats(), "{\"error\":\"Statistics collection is disabled\"}");
    EXPECT_EQ(CapturedLog::count("[defragment] Statistics collection is disabled"), 1u);
}

TEST_F(DefragmenterTest, SendersPast4096CountInTheTotalsOnly)
{
    create();
    Message m = Sized(1, 1, 0);
    for (uint32_t i = 0; i < 4098; ++i) {
        m.hash = i;
        m.sender = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        ASSERT_TRUE(feed(dt_test::Fragments(m)[0]));
    }
    const std::string json = stats();
    EXPECT_NE(json.find("\"total_received_buffers\":4098,"), std::string::npos);
    size_t members = 0;
    // The opening quote in the search text keeps "total_received_buffers" from matching, so only
    // sender entries are counted.
    for (size_t p = json.find("\"buffers\":"); p != std::string::npos; p = json.find("\"buffers\":", p + 1))
        ++members;
    EXPECT_EQ(members, dt::kMaxSendersPerContext);
    EXPECT_EQ(CapturedLog::matching("senders; records of 10.0.16.").size(), 1u);
}

// Runs clean-up passes by hand on incomplete records and moves the clock between them. The answer
// socket is a member, so it outlives the context, which TearDown destroys first.
class CleanupTest : public DefragmenterTest {
protected:
    // A schema of `fragments` data fragments of which `keep` arrive.
    void partialSchema(uint16_t fragments, const std::vector<size_t>& keep)
    {
        // 5 bytes go into the first fragment and 10 into each data fragment, so 6 fragments mean 6
        // * 10 + 5 = 65 bytes.
        schema_ = Sized(size_t(fragments) * 10 + 5, 5, 10);
        schema_.type = 1;
        schema_.sender = "127.0.0.1";
        schema_.ack_port = answers_.port();
        auto f = dt_test::Fragments(schema_);
        ASSERT_TRUE(feed(f[0]));
        // f[0] is the first fragment, so data fragment i is f[i + 1].
        for (size_t i : keep)
            ASSERT_TRUE(feed(f[i + 1]));
        // Read away here so that the next datagram a test sees can only come from a clean-up pass.
        answers_.next(); // the handshake
    }
    Message schema_;
    AnswerPort answers_;
};

TEST_F(CleanupTest, NacksAskForTheMissingFragmentsThenGiveUp)
{
    ScopedEnv retry("ZUR_DT_ENABLE_SCHEMA_RETRY", "1");
    create();
    // Data fragments 0, 2 and 3 arrive, which leaves 1, 4 and 5 to be asked for.
    partialSchema(6, {0, 2, 3});
    mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
    EXPECT_EQ(answers_.next(200), Bytes{}) << "idle for less than the NACK time-out";
    EXPECT_TRUE(CapturedLog::matching("SCHEMA RETRY] Collection timed out").empty());

    for (int attempt = 1; attempt <= 10; ++attempt) {
        // 1.5 seconds is past the NACK time-out, so every round's pass sends one more NACK with
        // the same three indices.
        advance(1500000);
        mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
        const Bytes nack = answers_.next();
        // A NACK has a 34-byte head and two bytes per index: the hash is at byte 2, the number of
        // indices at byte 32 and the indices start at byte 34.
        ASSERT_EQ(nack.size(), 34u + 2 * 3) << attempt;
        EXPECT_EQ(nack[0], 3);
        EXPECT_EQ(nack[1], 1);
        uint32_t hash;
        memcpy(&hash, &nack[2], 4);
        EXPECT_EQ(hash, schema_.hash);
        uint16_t count, indices[3];
        memcpy(&count, &nack[32], 2);
        memcpy(indices, &nack[34], 6);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(std::vector<uint16_t>(indices, indices + 3), (std::vector<uint16_t>{1, 4, 5}));
    }
    EXPECT_EQ(
        CapturedLog::count("[defragment] [SCHEMA RETRY] Collection timed out - sending NACK (attempt 10/10) "
                           "for guid=0x1122334455667788, port=7, hash=" +
                           std::to_string(schema_.hash) + " (received 3/6 data fragments)"),
        1u);
    EXPECT_EQ(CapturedLog::count("[defragment] [SCHEMA RETRY] NACK sent successfully (total NACKs sent: 10)"),
              1u);
    EXPECT_EQ(CapturedLog::count("[defragment] [SCHEMA RETRY]   Requested fragment IDs: #1, #4, #5"), 10u);

    // A resent fragment is taken and counted as a retransmission.
    auto f = dt_test::Fragments(schema_);
    // f[2] is data fragment 1, one of the three requested. The record is still open after the
    // tenth NACK, so a late resend is accepted.
    ASSERT_TRUE(feed(f[2]));
    EXPECT_EQ(
        CapturedLog::count("[defragment] [SCHEMA RETRY] Retransmitted fragment #1 passed drop test - will be "
                           "added (NACK count: 10)"),
        1u);
    // The resent fragment does not reset the attempts. With all ten used, the next pass past the
    // time-out removes the record instead of asking again.
    advance(1500000);
    mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
    EXPECT_EQ(CapturedLog::count("[defragment] [SCHEMA RETRY] Giving up on schema after 10 NACK attempts for "
                                 "guid=0x1122334455667788, port=7, hash=" +
                                 std::to_string(schema_.hash)),
              1u);
    EXPECT_EQ(CapturedLog::count("[defragment] Cleaned up 1 stale fragment collections (0 NACKs sent)"), 1u);
    EXPECT_EQ(mapper().pendingCollections(), 0u);
    EXPECT_EQ(answers_.next(200), Bytes{});
}

TEST_F(CleanupTest, AtMost128IndicesAreRequested)
{
    ScopedEnv retry("ZUR_DT_ENABLE_SCHEMA_RETRY", "1");
    create();
    // Ten of 210 fragments arrive, so 10 to 209 are missing. The NACK takes the lowest 128 of
    // these 200, which end at 10 + 127 = 137.
    partialSchema(210, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    advance(1500000);
    mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
    const Bytes nack = answers_.next();
    ASSERT_EQ(nack.size(), 34u + 2 * 128);
    uint16_t first, last;
    memcpy(&first, &nack[34], 2);
    memcpy(&last, &nack[34 + 2 * 127], 2);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 137);
    EXPECT_EQ(
        CapturedLog::count("[defragment] [SCHEMA RETRY] Too many missing fragments (200), capping to 128"),
        1u);
    std::string list = "[defragment] [SCHEMA RETRY]   Requested fragment IDs: ";
    // The log line spells out the first 51 indices, 10 to 60, and gives the rest only as a total.
    for (int i = 10; i < 61; ++i)
        list += (i > 10 ? ", #" : "#") + std::to_string(i);
    list += " ... (total 128 fragments)";
    EXPECT_EQ(CapturedLog::count(list), 1u);
}

TEST_F(CleanupTest, WithRetryOffAttemptsAreCountedWithoutDatagrams)
{
    create();
    partialSchema(4, {1});
    // Attempts are counted and logged even though no datagram goes out. The eleventh pass below
    // therefore drops the record just as with retry on, and an incomplete schema does not stay
    // pending forever.
    for (int attempt = 0; attempt < 10; ++attempt) {
        advance(1500000);
        mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
    }
    EXPECT_EQ(CapturedLog::matching("[defragment] [SCHEMA RETRY] Collection timed out - sending NACK").size(),
              10u);
    EXPECT_EQ(answers_.next(200), Bytes{});
    advance(1500000);
    mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
    EXPECT_EQ(mapper().pendingCollections(), 0u);
}

TEST_F(CleanupTest, StaleDataRecordsAreRemovedAndIdlePassesSayNothing)
{
    create();
    Message m = Sized(3000, 100, 1000);
    m.hash = 77;
    auto f = dt_test::Fragments(m);
    ASSERT_TRUE(feed(f[0]));
    // f[2] is data fragment 1, so the record stands at 1 of 3.
    ASSERT_TRUE(feed(f[2]));
    // 30 seconds idle is within the default time-out. The pass keeps the record and logs nothing,
    // not even the NACK line an idle schema would get.
    advance(30000000);
    CapturedLog::clear();
    mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
    EXPECT_TRUE(CapturedLog::records().empty());
    // Makes 61 seconds of idle time, past the default time-out, which therefore lies between 30
    // and 61 seconds.
    advance(31000000);
    mapper().cleanupStaleCollections(mapper().staleTimeoutUsec());
    const auto removed = CapturedLog::matching("[defragment] Removing STALE fragment collection for "
                                               "guid=0x1122334455667788, port=7, hash=77 (idle for ");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_NE(removed[0].second.find(" us, received 1/3 data fragments)"), std::string::npos);
    EXPECT_EQ(CapturedLog::count("[defragment] Cleaned up 1 stale fragment collections (0 NACKs sent)"), 1u);
    EXPECT_EQ(mapper().pendingCollections(), 0u);
    EXPECT_EQ(mapper().pools().largeBuffers(), 0u);
}

TEST_F(CleanupTest, TheCleanupThreadRunsPassesOnItsOwn)
{
    // Replaces the fixture's huge interval so that the thread makes passes during the test. The
    // time-out of 0 below lets a record go stale almost at once.
    ScopedEnv heartbeat("ZUR_DT_STALE_FRAGMENTS_CLEANUP_HEARTBEAT", "1");
    ScopedEnv timeout("ZUR_DT_STALE_FRAGMENTS_CLEANUP_TIMEOUT", "0");
    create();
    Message m = Sized(3000, 100, 1000);
    ASSERT_TRUE(feed(dt_test::Fragments(m)[0]));
    // The steady clock is not moved by the fixture's timestamp offset. The loop stops as soon as
    // the record is gone, so the 30 seconds are spent only when the test fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mapper().pendingCollections() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(mapper().pendingCollections(), 0u);
    EXPECT_EQ(CapturedLog::matching("[defragment] Removing STALE fragment collection").size(), 1u);
}

} // namespace
