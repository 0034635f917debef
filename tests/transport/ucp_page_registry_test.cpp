// The page registry: indexes on the wire, empty slots after removal, the
// announced flags, and lock words lowered atomically.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "transport/registry_fixture.h"
#include "transport/zur_ucp_page_registry.h"

namespace {

using zur::test::RegistryTest;

TEST_F(RegistryTest, IndexesSurviveRemovalAndDescriptorsMatchThePage)
{
    ASSERT_TRUE(zur_ucp_page_registry_append(registry_, pages_[0]));
    ASSERT_TRUE(zur_ucp_page_registry_append(registry_, pages_[1]));
    EXPECT_TRUE(zur_ucp_page_registry_remove(registry_, pages_[0]));
    EXPECT_FALSE(zur_ucp_page_registry_remove(registry_, pages_[0]));
    uint16_t index = 0;
    EXPECT_TRUE(zur_ucp_page_registry_get_page_index(registry_, pages_[1], &index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(zur_ucp_page_registry_get_page(registry_, 0), nullptr);
    EXPECT_EQ(zur_ucp_page_registry_get_page(registry_, 1), pages_[1]);
    EXPECT_EQ(zur_ucp_page_registry_get_page(registry_, 2), nullptr);
    // A new page takes a new slot: slots are never reused.
    ASSERT_TRUE(zur_ucp_page_registry_append(registry_, pages_[2]));
    EXPECT_TRUE(zur_ucp_page_registry_get_page_index(registry_, pages_[2], &index));
    EXPECT_EQ(index, 2);

    zur_remote_page_t* copy = zur_ucp_page_registry_take_unannounced(registry_, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->size, 56 + copy->rkey_size);
    EXPECT_EQ(copy->index, 1);
    EXPECT_EQ(copy->page_size, 4096u);
    EXPECT_EQ(copy->address, reinterpret_cast<uintptr_t>(pages_[1]));
    EXPECT_EQ(copy->announced, 0u);
    std::free(copy);
    EXPECT_EQ(zur_ucp_page_registry_take_unannounced(registry_, 1), nullptr); // announced once
    zur_ucp_page_registry_clear_registered_flags(registry_);
    copy = zur_ucp_page_registry_take_unannounced(registry_, 1);
    EXPECT_NE(copy, nullptr);
    std::free(copy);
}

TEST_F(RegistryTest, ReleaseStopsAtZeroAndLeavesAPinnedPage)
{
    ASSERT_TRUE(zur_ucp_page_registry_append(registry_, pages_[0]));
    ASSERT_TRUE(zur_ucp_page_registry_append(registry_, pages_[1]));
    zur_data_page_lock_store(pages_[1], ZUR_DATA_PAGE_LOCK_PINNED);
    struct Case {
        uint32_t before;
        uint32_t after;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{3, 2}}) {
        zur_data_page_lock_store(pages_[0], c.before);
        EXPECT_TRUE(zur_ucp_page_registry_release_page(registry_, 0));
        EXPECT_EQ(zur_data_page_lock_load(pages_[0]), c.after) << c.before;
    }
    EXPECT_TRUE(zur_ucp_page_registry_release_page(registry_, 1));
    EXPECT_EQ(zur_data_page_lock_load(pages_[1]), ZUR_DATA_PAGE_LOCK_PINNED);
    EXPECT_FALSE(zur_data_page_lock_raise(pages_[1]));
    EXPECT_FALSE(zur_ucp_page_registry_release_page(registry_, 7));

    // Raises on one thread and releases on another balance out.
    zur_data_page_lock_store(pages_[0], 0);
    constexpr int kRounds = 20000;
    std::thread raiser([&] {
        for (int i = 0; i < kRounds; ++i)
            zur_data_page_lock_raise(pages_[0]);
    });
    int lowered = 0;
    while (lowered < kRounds) {
        if (zur_data_page_lock_load(pages_[0]) > 0 && zur_ucp_page_registry_release_page(registry_, 0))
            ++lowered;
    }
    raiser.join();
    EXPECT_EQ(zur_data_page_lock_load(pages_[0]), 0u);
    zur_ucp_page_registry_reset_locks(registry_);
    EXPECT_EQ(zur_data_page_lock_load(pages_[1]), 0u);
}

} // namespace
