// Per-scraper row tracking: sequences over two scrapers and two kinds, the
// bound on scraper ids per row, and the placeholder block.
#include <gtest/gtest.h>

#include <string>

#include "fabprobe/direct_csv/scrape_tracker.h"

namespace {

using zur::direct_csv::DirectCsvRowKind;
using zur::direct_csv::DirectCsvScrapeTracker;
using zur::direct_csv::RowIdentitySet;

constexpr DirectCsvRowKind kPort = DirectCsvRowKind::Port;
constexpr DirectCsvRowKind kCable = DirectCsvRowKind::Cable;

// The steps share one tracker, so each expectation depends on the calls before it and the table
// can't be reordered freely. For port 1, scraper a is sent version 5 once. Version 0 then leaves
// its state alone, and version 6 clears the row's whole set of scrapers, which is why b is due
// again as well.
TEST(DirectCsvScrapeTrackerTest, Sequence)
{
    struct Step {
        const char* scraper;
        DirectCsvRowKind kind;
        uint64_t identity;
        uint64_t version;
        bool expected;
        const char* why;
    };
    const Step steps[] = {
        {"", kPort, 1, 5, true, "no scraper: always"},
        {"", kPort, 1, 5, true, "no scraper: nothing remembered"},
        {"a", kPort, 0, 5, true, "no identity: always"},
        {"a", kPort, 0, 5, true, "no identity: nothing remembered"},
        {"a", kPort, 1, 5, true, "first time"},
        {"a", kPort, 1, 5, false, "same version again"},
        {"b", kPort, 1, 5, true, "second scraper"},
        {"b", kPort, 1, 5, false, "second scraper again"},
        {"a", kPort, 1, 0, false, "version 0 never resets"},
        {"a", kPort, 1, 6, true, "new version resets a"},
        {"b", kPort, 1, 6, true, "new version resets b"},
        {"a", kCable, 1, 6, true, "same identity, other kind"},
        {"a", kCable, 1, 6, false, "other kind remembered on its own"},
        {"a", kPort, 2, 0, true, "first seen with version 0"},
        {"a", kPort, 2, 0, false, "version 0 again"},
        {"a", kPort, 2, 3, true, "a non-zero version resets it once"},
        {"a", kPort, 2, 3, false, "then remembered"},
    };
    DirectCsvScrapeTracker tracker;
    for (const Step& s : steps)
        EXPECT_EQ(tracker.shouldEmitRow(s.scraper, s.kind, s.identity, s.version), s.expected) << s.why;
    // The three rows are port 1, cable 1 and port 2. The calls with an empty scraper or identity 0
    // added none, which is also why their repeats returned true.
    EXPECT_EQ(tracker.rowCount(), 3u);

    // Pruning a kind with an empty set forgets that kind only.
    tracker.pruneMissing(kPort, {});
    // Ports 1 and 2 are gone; cable 1 is left, still marked as sent to a.
    EXPECT_EQ(tracker.rowCount(), 1u);
    EXPECT_FALSE(tracker.shouldEmitRow("a", kCable, 1, 6));
    EXPECT_TRUE(tracker.shouldEmitRow("a", kPort, 1, 6)) << "a returning row reaches every scraper";
    EXPECT_TRUE(tracker.shouldEmitRow("b", kPort, 1, 6));

    // A present row stays.
    tracker.pruneMissing(kPort, RowIdentitySet{1});
    // Port 1 was sent to a at version 6 after the first prune. Had the second prune dropped it,
    // this call would return true.
    EXPECT_FALSE(tracker.shouldEmitRow("a", kPort, 1, 6));
}

TEST(DirectCsvScrapeTrackerTest, ScraperIdsStayApart)
{
    DirectCsvScrapeTracker tracker;
    // The two ids differ in their last character alone, so a key built from the host part would
    // wrongly suppress the second call.
    EXPECT_TRUE(tracker.shouldEmitRow("10.0.0.1:5000", kPort, 7, 1));
    EXPECT_TRUE(tracker.shouldEmitRow("10.0.0.1:5001", kPort, 7, 1));
    EXPECT_FALSE(tracker.shouldEmitRow("10.0.0.1:5000", kPort, 7, 1));
}

TEST(DirectCsvScrapeTrackerTest, AtMost64ScrapersARowAreRemembered)
{
    DirectCsvScrapeTracker tracker;
    // All 65 first calls return true, the one past the bound included: a full set leads to a
    // repeated row, not a lost one.
    for (int i = 0; i < 65; ++i)
        EXPECT_TRUE(tracker.shouldEmitRow("s" + std::to_string(i), kPort, 9, 1)) << i;
    for (int i = 0; i < 64; ++i)
        EXPECT_FALSE(tracker.shouldEmitRow("s" + std::to_string(i), kPort, 9, 1)) << i;
    // The 65th was not recorded: it keeps receiving the row.
    EXPECT_TRUE(tracker.shouldEmitRow("s64", kPort, 9, 1));
    EXPECT_TRUE(tracker.shouldEmitRow("s64", kPort, 9, 1));
    // A new version empties the set, so the 65th fits again.
    EXPECT_TRUE(tracker.shouldEmitRow("s64", kPort, 9, 2));
    // False here shows that s64 was recorded by the call before, in the set that version 2 had
    // emptied.
    EXPECT_FALSE(tracker.shouldEmitRow("s64", kPort, 9, 2));
}

TEST(DirectCsvScrapeTrackerTest, PlaceholderBlock)
{
    boost::uuids::uuid id{};
    // One non-zero byte sets the id apart from a value-initialized one, so the Id() checks can't
    // pass on a default.
    id.data[0] = 0x42;
    const DirectCsvScrapeTracker::DirectCsvScrapeBlock block(id);
    EXPECT_EQ(block.Id(), id);
    EXPECT_EQ(block.getDataSize(), 0u);
    EXPECT_EQ(block.getAllocatedSize(), 0u);
    EXPECT_FALSE(block.isCompressed());
    // The vector starts with three bytes so that the later empty() check shows getData clearing
    // its target, not merely adding nothing.
    zur::prometheus::ByteVector bytes{1, 2, 3};
    EXPECT_EQ(block.copyDataTo(bytes, 0), 0u);
    block.getData(bytes);
    EXPECT_TRUE(bytes.empty());
    const auto accessor = block.getData();
    EXPECT_EQ(accessor.data, nullptr);
    EXPECT_EQ(accessor.size, 0u);
    EXPECT_EQ(block.tag().text(), "");
    const uint8_t payload[4] = {1, 2, 3, 4};
    // Both forms of clone, from a raw buffer and from a vector, keep the block's id whatever
    // payload they are given.
    EXPECT_EQ(block.clone(sizeof(payload), payload, nullptr)->Id(), id);
    EXPECT_EQ(block.clone(zur::prometheus::ByteVector{1}, nullptr)->Id(), id);
    EXPECT_EQ(block.getSchemaTypeKey().typeIndex, 0);
}

} // namespace
