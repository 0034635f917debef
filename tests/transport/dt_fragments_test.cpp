// Fragments of the telemetry transfer, checked byte for byte here and by
// the independent Python reader.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "transport/dt_test_support.h"
#include "transport/zur_dt.h"

namespace {

using zur::test::Hex;

// Ties the arrays to the library's own destroy function, so that they are released even when an
// ASSERT leaves the test early.
struct ArrayDeleter {
    void operator()(zur_dt_fragments_array_t* array) const { zur_dt_fragments_array_destroy(array); }
};
using Array = std::unique_ptr<zur_dt_fragments_array_t, ArrayDeleter>;

// Fills the fields with differing bytes, so that a swapped byte order or a shifted field shows in
// the output. The context only points into payload: the vector must outlive it, and must not be
// resized without building the context again.
zur_dt_message_context_t MakeContext(std::vector<uint8_t>& payload)
{
    zur_dt_message_context_t context{};
    context.node_guid = 0x1122334455667788ull;
    context.port_num = 0x0102;
    for (int i = 0; i < 16; ++i)
        context.schema_id[i] = static_cast<uint8_t>(0xa0 + i);
    context.ts = 0x0a0b0c0d0e0f1011ull;
    context.type = DT_MSG_TYPE_DATA;
    context.user_defined1 = 0xdeadbeef;
    // With the bytes between them left at zero this makes the address 127.0.0.2.
    context.sender_address[0] = 127;
    context.sender_address[3] = 2;
    context.ack_port = 11111;
    context.buffer = payload.data();
    context.buffer_size = payload.size();
    return context;
}

// Starts 03, 0a, 11. Because 7 is odd the pattern repeats only after 256 bytes, so a block copied
// from a wrong offset is very likely to show.
std::vector<uint8_t> Payload(size_t size)
{
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 3);
    return payload;
}

// Every fragment at its real length, one hex line each, decoded by the reader.
nlohmann::json Decode(const zur_dt_fragments_array_t* array, uint16_t fragment_size)
{
    // The process id keeps test processes that run at the same time from writing to one another's
    // file.
    const std::string path = ::testing::TempDir() + "dt_fragments_" + std::to_string(getpid()) + ".hex";
    std::ofstream out(path);
    // Has to hold a full fragment, since the copy function also writes the zero fill behind a
    // shorter one.
    std::vector<uint8_t> slot(fragment_size);
    for (uint32_t k = 0; k < zur_dt_fragments_array_get_num_fragments(array); ++k) {
        size_t length = 0;
        // length comes back without the fill, so the reader is given the real bytes of the
        // fragment and nothing more.
        EXPECT_TRUE(zur_dt_fragments_array_memcpy_fragment(array, k, slot.data(), &length));
        out << Hex(slot.data(), length) << "\n";
    }
    // Flushes the stream before the reader opens the file; without this it could miss the last
    // lines.
    out.close();
    const auto lines = zur::test::JsonLines(
        zur::test::RunCapture("/usr/bin/python3 " + zur::test::DtReaderPath() + " decode " + path));
    unlink(path.c_str());
    // No output from the reader becomes a null JSON value, which the caller has to test for before
    // it looks up fields.
    return lines.empty() ? nlohmann::json() : lines[0];
}

// One cutting example: first_share is the payload part that travels in the first fragment, and
// data_lengths lists the payload bytes of the data fragments behind it, in order.
struct CutCase {
    uint16_t fragment_size;
    size_t payload;
    uint64_t first_share;
    std::vector<int> data_lengths;
};

TEST(DtFragments, CuttingRuleAsTheIndependentReaderSeesIt)
{
    // The first fragment has a header of 103 bytes and a data fragment one of 27. With size 216
    // that leaves 113 and 189 bytes, so a payload of 1000 is cut into 113, four times 189 and a
    // rest of 131. With size 103 the first fragment has no room for payload and the data fragments
    // take 76 each.
    const std::vector<CutCase> cases = {
        {216, 0, 0, {}},
        {216, 113, 113, {}},
        {216, 114, 113, {1}},
        {216, 1000, 113, {189, 189, 189, 189, 131}},
        {103, 200, 0, {76, 76, 48}},
        {1500, 3000, 1397, {1473, 130}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE("F=" + std::to_string(c.fragment_size) + " S=" + std::to_string(c.payload));
        auto payload = Payload(c.payload);
        zur_dt_message_context_t context = MakeContext(payload);
        Array array(zur_dt_fragments_array_create(&context, c.fragment_size, true, 0));
        ASSERT_TRUE(array);
        // The one added is the first fragment, which exists even if the payload is empty or fits
        // into it entirely.
        EXPECT_EQ(zur_dt_fragments_array_get_num_fragments(array.get()), c.data_lengths.size() + 1);
        const nlohmann::json m = Decode(array.get(), c.fragment_size);
        ASSERT_FALSE(m.is_null());
        EXPECT_TRUE(m["complete"].get<bool>());
        EXPECT_TRUE(m["hash_ok"].get<bool>());
        EXPECT_TRUE(m["payload_size_ok"].get<bool>());
        EXPECT_EQ(m["payload"].get<std::string>(), Hex(payload.data(), payload.size()));
        EXPECT_EQ(m["first_buffer_size"].get<uint64_t>(), c.first_share);
        // Follows the true passed on creation, not the payload size, so it is 1 in the empty case
        // and in the case with a zero first share as well.
        EXPECT_EQ(m["payload_flags"].get<int>(), 1);
        EXPECT_EQ(m["expected_data_fragments"].get<size_t>(), c.data_lengths.size());
        EXPECT_EQ(m["data_lengths"].get<std::vector<int>>(), c.data_lengths);
        EXPECT_EQ(m["fragment_size"].get<int>(), c.fragment_size);
        EXPECT_EQ(m["node_guid"].get<uint64_t>(), context.node_guid);
        EXPECT_EQ(m["port_num"].get<int>(), context.port_num);
        EXPECT_EQ(m["ts"].get<uint64_t>(), context.ts);
        EXPECT_EQ(m["user_defined1"].get<uint32_t>(), context.user_defined1);
        EXPECT_EQ(m["schema_id"].get<std::string>(), Hex(context.schema_id, 16));
        EXPECT_EQ(m["ack_port"].get<int>(), 11111);
        EXPECT_EQ(m["ack_requested"].get<int>(), 1);
    }
}

// Writes out the layout of both fragment kinds. The 300 bytes of payload are cut into 113 for the
// first fragment and 187 for the single data fragment.
TEST(DtFragments, FirstAndDataFragmentsByteForByte)
{
    auto payload = Payload(300);
    zur_dt_message_context_t context = MakeContext(payload);
    // The last argument travels in the header as its own eight-byte field: 777 is 0x309 and
    // appears as 0903 followed by zeros.
    Array array(zur_dt_fragments_array_create(&context, 216, true, 777));
    ASSERT_TRUE(array);
    std::vector<uint8_t> f(216);
    size_t length = 0;
    ASSERT_TRUE(zur_dt_fragments_array_memcpy_fragment(array.get(), 0, f.data(), &length));
    EXPECT_EQ(length, 216u);
    const uint32_t hash = zur_dt_fragments_array_get_message_hash(array.get());
    // Numbers are little-endian on the wire: the size 300 reads 2c01, the first share of 113 reads
    // 71 and the port 11111 reads 672b. The hash is dumped from memory, which gives the wire order
    // on a little-endian host.
    const std::string expected_first = "445446"
                                       "01"
                                       "01" +
                                       Hex(&hash, 4) +
                                       "00000000"
                                       "2c01000000000000"
                                       "0903000000000000"
                                       "0100"
                                       "d800"
                                       "8877665544332211"
                                       "0201"
                                       "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
                                       "11100f0e0d0c0b0a"
                                       "02"
                                       "efbeadde"
                                       "7f000002000000000000000000000000"
                                       "00000000"
                                       "01"
                                       "7100000000000000"
                                       "672b";
    EXPECT_EQ(Hex(f.data(), 103), expected_first);
    EXPECT_EQ(Hex(f.data() + 103, 113), Hex(payload.data(), 113));

    ASSERT_TRUE(zur_dt_fragments_array_memcpy_fragment(array.get(), 1, f.data(), &length));
    EXPECT_EQ(length, 27u + 187u);
    // The data header repeats node, port and hash, which tie the fragment to its message, then
    // gives its index and length. Data fragments count from 0, so array position 1 carries index
    // 0; bb is 187.
    EXPECT_EQ(Hex(f.data(), 27), "445444"
                                 "8877665544332211"
                                 "0201" +
                                     Hex(&hash, 4) +
                                     "0000"
                                     "bb00000000000000");
    // Zero-filled behind the short last fragment up to the fragment size.
    EXPECT_EQ(f[214], 0);
    // The buffer is reused and held payload bytes 12 and 19 in these two places after the first
    // copy, so the zeros prove that the second copy wrote the fill.
    EXPECT_EQ(f[215], 0);
    // The array has two fragments, so position 2 is the first one past the end; it is refused with
    // false.
    EXPECT_FALSE(zur_dt_fragments_array_memcpy_fragment(array.get(), 2, f.data(), &length));
}

TEST(DtFragments, EmptyPayloadHashAndAckRequestedFollowsAckPort)
{
    std::vector<uint8_t> none;
    zur_dt_message_context_t context = MakeContext(none);
    context.ack_port = 0;
    Array array(zur_dt_fragments_array_create(&context, 216, true, 0));
    ASSERT_TRUE(array);
    EXPECT_EQ(zur_dt_fragments_array_get_message_hash(array.get()), 0xd41d8cd9u);
    // Filled with 0xff beforehand, so that each zero found below must have been written by the
    // copy.
    std::vector<uint8_t> f(216, 0xff);
    size_t length = 0;
    ASSERT_TRUE(zur_dt_fragments_array_memcpy_fragment(array.get(), 0, f.data(), &length));
    EXPECT_EQ(length, 103u);
    // The same hash value as above, with its bytes reversed by the little-endian layout.
    EXPECT_EQ(Hex(f.data() + 5, 4), "d98c1dd4");
    EXPECT_EQ(f[4], 0);  // ack_requested
    EXPECT_EQ(f[92], 1); // payload flag set though nothing is carried
    EXPECT_EQ(f[150], 0);

    context.ack_port = 1;
    // An array is built from the context as it stands at that moment, so the new port takes a new
    // array; the earlier one was made with port 0.
    Array with_port(zur_dt_fragments_array_create(&context, 216, true, 0));
    ASSERT_TRUE(zur_dt_fragments_array_memcpy_fragment(with_port.get(), 0, f.data(), &length));
    EXPECT_EQ(f[4], 1);
}

TEST(DtFragments, RefusedInputs)
{
    auto payload = Payload(10);
    zur_dt_message_context_t context = MakeContext(payload);
    EXPECT_EQ(zur_dt_fragments_array_create(nullptr, 216, true, 0), nullptr);
    // One byte less than the first header needs. At 103 the header just fits, and creation
    // succeeds although the first fragment can carry no payload.
    EXPECT_EQ(zur_dt_fragments_array_create(&context, 102, true, 0), nullptr);
    Array smallest(zur_dt_fragments_array_create(&context, 103, true, 0));
    EXPECT_TRUE(smallest);
    // 65,535 data fragments fit in the count; one byte more does not.
    auto big = Payload(113 + 65535ull * 189);
    context = MakeContext(big);
    Array largest(zur_dt_fragments_array_create(&context, 216, true, 0));
    ASSERT_TRUE(largest);
    // The first fragment is not part of the 16-bit count of data fragments, so the total can reach
    // 65536.
    EXPECT_EQ(zur_dt_fragments_array_get_num_fragments(largest.get()), 65536u);
    big.push_back(0);
    // push_back may move the vector's storage and has changed its size, so the old pointer and
    // size must not be used again.
    context = MakeContext(big);
    EXPECT_EQ(zur_dt_fragments_array_create(&context, 216, true, 0), nullptr);
    // Destroying null must be harmless. The unique_ptr wrappers never try this, as they skip the
    // deleter for a null pointer.
    zur_dt_fragments_array_destroy(nullptr);
}

} // namespace
