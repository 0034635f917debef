#include "data/zur_zurp_page_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/zur_zurp_builder.h"
#include "file_tools_test_support.h"

namespace {

using namespace zur::data;
using zur::test::FileBuilder;
using zur::test::LogCapture;

// Three pages of two 64-byte blocks each, times [0,9], [10,19], [20,29],
// encoded U, G and S.
struct ThreePages {
    FileBuilder file{64};
    std::vector<uint8_t> pages;
    ThreePages()
    {
        std::vector<CounterBlockRef> refs;
        for (uint64_t t : {0, 9, 10, 19, 20, 29}) {
            refs.push_back({file.bytes.size(), t});
            file.counters(t, {t * 11, 0x44444444});
        }
        const char encodings[] = {'U', 'G', 'S'};
        for (size_t p = 0; p < 3; ++p)
            EXPECT_TRUE(BuildZurpPage(file.bytes, refs, 2 * p, 2, 64, "h", "t", encodings[p], pages));
    }
    std::vector<uint8_t> Raw(size_t page) const
    {
        const auto begin = file.bytes.begin() + 256 + 128 * page;
        return std::vector<uint8_t>(begin, begin + 128);
    }
};

TEST(ZurpPageIndex, TimeQueries)
{
    ThreePages three;
    ZurpPageIndex index;
    ASSERT_TRUE(index.Build(three.pages.data(), three.pages.size()));
    ASSERT_EQ(index.size(), 3u);

    const std::vector<std::pair<std::pair<uint64_t, uint64_t>, std::pair<size_t, size_t>>> overlapping = {
        {{12, 21}, {1, 3}}, {{30, 40}, {3, 3}}, {{0, 0}, {0, 1}},
        {{9, 10}, {0, 2}},  {{19, 19}, {1, 2}}, {{25, 5}, {2, 2}},
    };
    for (const auto& [query, expected] : overlapping)
        EXPECT_EQ(index.FindOverlapping(query.first, query.second), expected)
            << query.first << "," << query.second;
    EXPECT_EQ(index.LowerBound(0), 0u);
    EXPECT_EQ(index.LowerBound(10), 1u);
    EXPECT_EQ(index.LowerBound(30), 3u);

    struct Query {
        uint64_t from, to, step, lookback;
        std::vector<size_t> pages;
    };
    const std::vector<Query> queries = {
        {0, 29, 10, 0, {0, 1, 2}}, {5, 25, 10, 2, {0, 1, 2}},  {25, 5, 10, 2, {}},   {0, 29, 25, 1, {0, 2}},
        {12, 14, 10, 1, {1}},      {0, 29, 10, 10, {0, 1, 2}}, {1, 3, 10, 100, {0}},
    };
    for (const Query& q : queries)
        EXPECT_EQ(index.GetPagesForQuery(q.from, q.to, q.step, q.lookback), q.pages)
            << q.from << " " << q.to << " " << q.step << " " << q.lookback;

    ZurpPageIndex empty;
    EXPECT_EQ(empty.FindOverlapping(0, 100), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_TRUE(empty.GetPagesForQuery(0, 100, 10, 0).empty());
}

TEST(ZurpPageIndex, PayloadsAndDecoding)
{
    ThreePages three;
    ZurpPageIndex index;
    ASSERT_TRUE(index.Build(three.pages.data(), three.pages.size()));
    const auto [payload, size] = index.GetCompressedPayload(three.pages.data(), 0);
    ASSERT_EQ(size, 128u);
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), three.Raw(0));
    EXPECT_EQ(index.TotalUncompressedSize(), 256u); // the 'U' page counts 0
    EXPECT_EQ(index.entries()[1].encoding, 'G');

    std::vector<uint8_t> out;
    for (size_t p : {1u, 2u}) {
        ASSERT_TRUE(index.DecompressPage(three.pages.data(), p, out)) << p;
        EXPECT_EQ(out, three.Raw(p)) << p;
        EXPECT_EQ(ZurpPageIndex::DetectCounterBlockStride(out.data(), out.size()), 64u);
    }
    LogCapture log;
    EXPECT_FALSE(index.DecompressPage(three.pages.data(), 0, out));
    EXPECT_EQ(log.count("[zurp_reader] Page 0: uncompressed size is 0"), 1u);
    EXPECT_FALSE(index.DecompressPage(three.pages.data(), 3, out));
    EXPECT_EQ(index.GetCompressedPayload(three.pages.data(), 3),
              (std::pair<const uint8_t*, size_t>{nullptr, 0}));
    EXPECT_EQ(log.count("[zurp_reader] page_idx 3 out of range (3 pages)"), 2u);
}

TEST(ZurpPageIndex, BuildStopsAtTheFirstBadPage)
{
    ThreePages three;
    const size_t page0 = 4 + three.pages[4] + 128 + 4;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t pages;
    };
    std::vector<Case> cases;
    cases.push_back({"whole", three.pages, 3});
    std::vector<uint8_t> end_magic = three.pages;
    end_magic.back() = 'x';
    cases.push_back({"third end magic wrong", end_magic, 2});
    cases.push_back({"cut inside the second",
                     std::vector<uint8_t>(three.pages.begin(), three.pages.begin() + page0 + 40), 1});
    std::vector<uint8_t> length = three.pages;
    length[page0 + 6] = 0xff;
    length[page0 + 9] = 0xff; // payload length far past the end
    cases.push_back({"second length past the end", length, 1});
    std::vector<uint8_t> garbage(100, 0);
    cases.push_back({"not a page", garbage, 0});
    cases.push_back({"too short", std::vector<uint8_t>(three.pages.begin(), three.pages.begin() + 25), 0});
    for (const Case& c : cases) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size()]);
        std::memcpy(copy.get(), c.bytes.data(), c.bytes.size());
        LogCapture log;
        ZurpPageIndex index;
        EXPECT_EQ(index.Build(copy.get(), c.bytes.size()), c.pages > 0) << c.what;
        EXPECT_EQ(index.size(), c.pages) << c.what;
        if (c.pages == 0 && c.bytes.size() >= 26) {
            EXPECT_EQ(log.count("No valid ZURP pages found"), 1u) << c.what;
        }
    }

    // A gzip size field far above the data: no allocation, a clear failure.
    std::vector<uint8_t> gz = three.pages;
    const size_t page1_end = page0 + 4 + gz[page0 + 4] + (gz[page0 + 6] | gz[page0 + 7] << 8);
    gz[page1_end - 1] = 0xff;
    ZurpPageIndex index;
    ASSERT_TRUE(index.Build(gz.data(), gz.size()));
    std::vector<uint8_t> out;
    EXPECT_FALSE(index.DecompressPage(gz.data(), 1, out));
    EXPECT_EQ(index.entries()[1].uncompressed_size, 0u);

    // Snappy's recorded length far above the data, or just above it.
    const size_t page1 = page0 + 4 + gz[page0 + 4] + (gz[page0 + 6] | gz[page0 + 7] << 8) + 4;
    const size_t snappy_payload = page1 + 4 + three.pages[page1 + 4];
    ASSERT_EQ(three.pages[page1 + 5], 'S');
    for (const std::vector<uint8_t>& varint :
         {std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x08}, std::vector<uint8_t>{0xff, 0x7f}}) {
        std::vector<uint8_t> sn = three.pages;
        std::memcpy(sn.data() + snappy_payload, varint.data(), varint.size());
        std::unique_ptr<uint8_t[]> copy(new uint8_t[sn.size()]);
        std::memcpy(copy.get(), sn.data(), sn.size());
        ZurpPageIndex snappy;
        ASSERT_TRUE(snappy.Build(copy.get(), sn.size()));
        EXPECT_FALSE(snappy.DecompressPage(copy.get(), 2, out)) << varint.size();
    }
}

TEST(ZurpPageIndex, CounterBlockStride)
{
    auto blocks = [](size_t count, size_t size) {
        std::vector<uint8_t> data(count * size, 0);
        for (size_t i = 0; i < count; ++i)
            std::memcpy(data.data() + i * size, "ZURD", 4);
        return data;
    };
    std::vector<uint8_t> with_d = blocks(3, 32);
    std::memcpy(with_d.data() + 16, "\x01\x02\x03\x44", 4); // a value whose fourth byte is 'D'
    std::vector<uint8_t> events = blocks(2, 32);
    events[3] = 'E';
    std::vector<uint8_t> odd = blocks(1, 40);
    odd.resize(60, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        size_t stride;
    };
    const std::vector<Case> cases = {
        {"three zeroed 64-byte blocks", blocks(3, 64), 64},
        {"one 48-byte block", blocks(1, 48), 48},
        {"value 0x44 at a 4-aligned fourth byte", with_d, 32},
        {"starts with events", events, 0},
        {"three bytes", {'Z', 'U', 'R'}, 0},
        {"no stride divides", odd, 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZurpPageIndex::DetectCounterBlockStride(c.data.data(), c.data.size()), c.stride) << c.what;
    EXPECT_EQ(ZurpPageIndex::DetectCounterBlockStride(nullptr, 64), 0u);
}

} // namespace
