// The counters meta-plug-in driven by the plug-in manager's tick.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "common/captured_log.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_manager.h"
#include "counters/zur_plugin_manager_state.h"

namespace {

// One provider with one component per name list; every read writes the
// sample number into each value.
struct Provider {
    // The plug-in gets this record's address, and record.data points back at the object, so a
    // Provider must stay where it was built; Make holds each one behind a unique_ptr for that
    // reason.
    zur_provider_t record{};
    std::vector<zur_component_t*> components;
    std::deque<bool> post_read; // answers of post_read, then false
    // One count for the whole provider, shared by its groups and sources. Two groups read in one
    // tick therefore carry different numbers, which lets a test tell from a value which read
    // produced it.
    uint64_t reads = 0;

    explicit Provider(std::vector<std::vector<const char*>> lists)
    {
        for (auto& names : lists) {
            std::vector<zur_counter_info_t> infos(names.size());
            std::vector<zur_counter_info_t*> pointers;
            // infos has its full size before the first address is taken, so the pointers collected
            // here stay valid through the zur_create_component call below.
            for (size_t i = 0; i < names.size(); ++i) {
                infos[i].name = const_cast<char*>(names[i]);
                infos[i].data_type = ZUR_DATA_TYPE_UINT64;
                pointers.push_back(&infos[i]);
            }
            std::string name = "c" + std::to_string(components.size());
            components.push_back(
                zur_create_component(name.c_str(), "", int32_t(names.size()), pointers.data()));
            // The id is the component's index in the list: the first is c0 with id 0, the second
            // c1 with id 1.
            components.back()->id = uint32_t(components.size() - 1);
        }
        record.name = "prov";
        record.num_components = uint16_t(components.size());
        // Taken after the last push_back, because a growing vector would move its array and leave
        // the record with a stale pointer.
        record.components = components.data();
        record.data = this;
        // The group comes back zeroed apart from its set count. Its provider pointer has to be
        // filled in before the first read, since the read callback finds the Provider through it.
        record.create_counter_group = [](const zur_component_t*) {
            auto* group = static_cast<zur_counter_group_t*>(std::calloc(1, sizeof(zur_counter_group_t)));
            group->num_counter_sets = 1;
            return group;
        };
        record.start_counter_group = [](zur_counter_group_t*) { return true; };
        record.stop_counter_group = [](zur_counter_group_t*, zur_counter_value_t*) { return true; };
        // Counts the read first and then copies the new count to each counter's byte offset, so
        // the first read yields 1 and all counters of one read agree.
        record.read_counter_group_values = [](zur_counter_group_t* group, zur_counter_value_t* values) {
            auto* self = static_cast<Provider*>(group->provider->data);
            ++self->reads;
            for (uint32_t i = 0; i < group->num_counters; ++i)
                std::memcpy(reinterpret_cast<uint8_t*>(values) + group->counters[i]->offset, &self->reads, 8);
            return true;
        };
        // Takes the next scripted answer, where true asks for one more sample. An empty script
        // answers false, so sampling ends even when a test sets nothing.
        record.post_read = [](zur_provider_t* self) {
            auto* p = static_cast<Provider*>(self->data);
            if (p->post_read.empty()) return false;
            const bool more = p->post_read.front();
            p->post_read.pop_front();
            return more;
        };
    }
    ~Provider()
    {
        for (zur_component_t* c : components)
            zur_free_component_info(c);
    }
};

// Page sink for the manager. It keeps the pointers in the order they arrive and accepts each page;
// a test that fills no page expects the list to stay empty.
struct Feed {
    std::vector<zur_data_page_t*> pages;
    static bool Take(void* self, zur_data_page_t* page)
    {
        static_cast<Feed*>(self)->pages.push_back(page);
        return true;
    }
};

// Fixture for one manager and one type system. A test makes its providers, calls Start, ticks the
// manager with zur_plugin_manager_progress and then reads the current page directly, without
// waiting for a full page to be handed over.
class MetaPlugin : public ::testing::Test {
protected:
    void SetUp() override { zur::test::CapturedLog::install(); }
    void TearDown() override
    {
        zur_destroy_plugin_manager(manager_);
        zur_destroy_type_system(type_system_); // groups go back through the provider
        // The variable belongs to the process, so a source count left set would change the tests
        // that run after this one.
        unsetenv("ZUR_SIMULATE_COUNTERS_SOURCES");
    }

    // Manager with the provider's counters set up, initialised and started.
    void Start(Provider* provider)
    {
        // The order matters: the provider is attached before counters are set up, and the
        // collector has its schema before the wildcard is resolved against it. Initialise and
        // start come last, when the schema is complete. A failed assertion in here ends Start but
        // not the calling test.
        type_system_ = zur_create_type_system();
        manager_ = zur_create_plugin_manager(4096, 4096);
        collector_ = zur_counters_plugin_collector(manager_->counters_plugin);
        if (provider) {
            ASSERT_TRUE(zur_counters_plugin_append_provider(manager_->counters_plugin, &provider->record));
        }
        ASSERT_TRUE(zur_collector_set_schema(collector_, type_system_->counters_schema));
        zur_string_array_t* all = zur_init_string_array();
        zur_append_string_array(&all, "*");
        ASSERT_TRUE(
            zur_collector_setup_counters(collector_, all, nullptr, ZUR_NAME_MATCHING_WILDCARD, false));
        zur_free_string_array(all);
        ASSERT_TRUE(zur_plugin_manager_initialize(manager_, type_system_, nullptr));
        ASSERT_TRUE(zur_plugin_manager_start(manager_));
    }

    zur_plugin_context_t* Meta() { return manager_->contexts[0]; }

    // Providers outlive the type system, whose groups they release.
    Provider& Make(std::vector<std::vector<const char*>> lists)
    {
        providers_.push_back(std::make_unique<Provider>(std::move(lists)));
        return *providers_.back();
    }

    // Counters blocks in a page: their first values.
    std::vector<uint64_t> Blocks(const zur_data_page_t* page)
    {
        std::vector<uint64_t> first_values;
        // Blocks lie back to back, so one stride walks them. Two 8-byte counters give a 32-byte
        // block, which puts blocks at 0, 32 and 64 bytes past the page header. The loop bound
        // leaves out an incomplete tail.
        const uint32_t record = type_system_->counters_schema->size + ZUR_COUNTERS_DATA_HEADER_SIZE;
        const auto* bytes = reinterpret_cast<const uint8_t*>(page);
        for (uint64_t at = ZUR_DATA_PAGE_HEADER_SIZE; at + record <= page->filled_bytes; at += record) {
            const auto* block = reinterpret_cast<const zur_counters_data_t*>(bytes + at);
            EXPECT_EQ(std::memcmp(block->magic, "ZURD", 4), 0);
            uint64_t value;
            std::memcpy(&value, block->values, 8);
            first_values.push_back(value);
        }
        return first_values;
    }

    std::vector<std::unique_ptr<Provider>> providers_;
    zur_type_system_t* type_system_ = nullptr;
    zur_plugin_manager_t* manager_ = nullptr;
    zur_collector_t* collector_ = nullptr;
    Feed feed_;
};

// The block size is 32 here: two uint64 counters take 16 bytes, and the other 16 come on top of
// the values. The page size is the 4096 that Start passed to the manager.
TEST_F(MetaPlugin, RecordFieldsAndPrivateCountersPages)
{
    Provider& provider = Make({std::vector<const char*>{"a", "b"}});
    Start(&provider);
    zur_event_provider_t* meta = Meta()->plugin;
    EXPECT_STREQ(meta->name, "Counters provider");
    EXPECT_STREQ(meta->description, "Counters provider meta-plugin");
    EXPECT_EQ(meta->version, 1u);
    zur_page_hint_t hint{};
    EXPECT_TRUE(meta->get_page_hint(meta, 0, &hint));
    EXPECT_EQ(hint.flags, 7u);
    EXPECT_EQ(hint.block_size, 16u + 16u);
    EXPECT_FALSE(hint.share_pages);
    EXPECT_TRUE(hint.counters_hint);
    EXPECT_EQ(Meta()->page_managers[0]->page_size, 4096u);
    EXPECT_EQ(zur_counters_plugin_initialize_providers(meta, nullptr, nullptr), 1);
}

// The first tick finds no scripted answer, so it writes the single block 1. In the second tick
// read 2 is followed by true, which brings read 3, and then false ends it. The three blocks share
// one page that is far from full, so the feed callback receives nothing.
TEST_F(MetaPlugin, OneBlockPerTickAndPostReadAsksForAnother)
{
    Provider& provider = Make({std::vector<const char*>{"a", "b"}});
    Start(&provider);
    zur_plugin_manager_progress(manager_, &Feed::Take, &feed_);
    zur_data_page_t* page = Meta()->page_managers[0]->current_page;
    EXPECT_EQ(Blocks(page), (std::vector<uint64_t>{1}));
    EXPECT_EQ(provider.record.num_samples, 1u);
    provider.post_read = {true, false};
    zur_plugin_manager_progress(manager_, &Feed::Take, &feed_);
    EXPECT_EQ(Meta()->page_managers[0]->current_page, page);
    EXPECT_EQ(Blocks(page), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_TRUE(feed_.pages.empty());
}

TEST_F(MetaPlugin, SimulatedSourcesGetAPageEach)
{
    // Has to come before Start, because the sources already exist when Start returns.
    setenv("ZUR_SIMULATE_COUNTERS_SOURCES", "3", 1);
    Provider& provider = Make({std::vector<const char*>{"a"}});
    Start(&provider);
    ASSERT_EQ(Meta()->sources->count, 3u);
    zur_plugin_manager_progress(manager_, &Feed::Take, &feed_);
    // The provider has one component, so a tick reads it once per source in index order: source 0
    // holds 1, source 1 holds 2 and source 2 holds 3.
    for (uint16_t s = 0; s < 3; ++s)
        EXPECT_EQ(Blocks(Meta()->page_managers[s]->current_page), (std::vector<uint64_t>{s + 1u})) << s;
    EXPECT_NE(Meta()->page_managers[0], Meta()->page_managers[1]);
}

TEST_F(MetaPlugin, FirstPendingTimestampStampsTheBlock)
{
    Provider& provider = Make({std::vector<const char*>{"a"}, std::vector<const char*>{"b"}});
    Start(&provider);
    zur_counters_schema_t* schema = type_system_->counters_schema;
    ASSERT_EQ(schema->num_groups, 2u);
    // Two components make two groups in one block, and a block has room for one timestamp. Group 0
    // supplies 111 and is reset to zero, while group 1 keeps its 222 untouched.
    schema->groups[0]->pending_sample_timestamp = 111;
    schema->groups[1]->pending_sample_timestamp = 222;
    zur_plugin_manager_progress(manager_, &Feed::Take, &feed_);
    const auto* block = reinterpret_cast<const zur_counters_data_t*>(
        reinterpret_cast<const uint8_t*>(Meta()->page_managers[0]->current_page) + ZUR_DATA_PAGE_HEADER_SIZE);
    EXPECT_EQ(block->timestamp, 111u);
    EXPECT_EQ(schema->groups[0]->pending_sample_timestamp, 0u);
    EXPECT_EQ(schema->groups[1]->pending_sample_timestamp, 222u);
}

TEST_F(MetaPlugin, WithoutProvidersNothingIsWrittenAndStopWithoutCollectorIsTrue)
{
    // With no provider the wildcard matches no counter, yet setup, initialise and start must still
    // succeed. The tick then leaves the page with just its header.
    Start(nullptr);
    zur_plugin_manager_progress(manager_, &Feed::Take, &feed_);
    EXPECT_EQ(Meta()->page_managers[0]->current_page->filled_bytes, ZUR_DATA_PAGE_HEADER_SIZE);
    zur_event_provider_t* meta = Meta()->plugin;
    // Finalising by hand clears the plug-in's data. From then on stop has nothing to do and
    // reports true, while initialize refuses. TearDown still destroys the manager, so that path
    // has to cope with the cleared data.
    meta->finalize(meta);
    EXPECT_EQ(meta->data, nullptr);
    EXPECT_TRUE(meta->stop(meta));
    EXPECT_FALSE(meta->initialize(meta, type_system_, nullptr, nullptr));
}

} // namespace
