// The counters collector over in-process counter providers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "counters/zur_counters_collector.h"
#include "data/zur_counters_schema.h"

namespace {

using zur::test::CapturedLog;
using Names = std::vector<std::string>;

// A counter provider whose components each hold the named counters; reads
// write (component index + 1) * 100 + counter position into every value.
class FakeProvider {
public:
    FakeProvider(const char* name, std::vector<std::pair<std::string, Names>> components) : name_(name)
    {
        for (auto& [component_name, counters] : components) {
            std::vector<zur_counter_info_t> infos(counters.size());
            for (size_t i = 0; i < counters.size(); ++i) {
                infos[i].name = const_cast<char*>(counters[i].c_str());
                infos[i].data_type = ZUR_DATA_TYPE_UINT64;
            }
            std::vector<zur_counter_info_t*> pointers;
            for (auto& info : infos)
                pointers.push_back(&info);
            // infos and pointers last for one pass of the loop and the names belong to the
            // constructor's argument, so the component has to keep copies of all of them.
            zur_component_t* component =
                zur_create_component(component_name.c_str(), "", int32_t(pointers.size()), pointers.data());
            // The id equals the position in components_. The value formula and both failure maps
            // depend on this.
            component->id = uint32_t(components_.size());
            components_.push_back(component);
        }
        // Filled in after the loop, because components_.data() may move while the vector grows.
        // data leads the callbacks back to this object, so it must keep its address; Make ensures
        // that by holding it in a unique_ptr.
        record_.name = name_.c_str();
        record_.num_components = uint16_t(components_.size());
        record_.components = components_.data();
        record_.data = this;
        record_.create_counter_group = [](const zur_component_t*) {
            auto* group = static_cast<zur_counter_group_t*>(std::calloc(1, sizeof(zur_counter_group_t)));
            group->num_counter_sets = 1;
            return group;
        };
        // The lambda captures nothing and finds its object through group->provider->data.
        // operator[] adds a false entry for an unlisted component, so a start succeeds unless the
        // test asked for a failure.
        record_.start_counter_group = [](zur_counter_group_t* group) {
            return !static_cast<FakeProvider*>(group->provider->data)->start_fails_[group->component_id];
        };
        record_.stop_counter_group = [](zur_counter_group_t*, zur_counter_value_t*) { return true; };
        // A failing read returns before it writes, so zeros seen afterwards come from the
        // collector. Offsets count bytes, hence the cast. For component 1 the second counter gets
        // (1 + 1) * 100 + 1 = 201.
        record_.read_counter_group_values = [](zur_counter_group_t* group, zur_counter_value_t* values) {
            auto* self = static_cast<FakeProvider*>(group->provider->data);
            if (self->read_fails_[group->component_id]) return false;
            for (uint32_t i = 0; i < group->num_counters; ++i) {
                const uint64_t value = (group->component_id + 1) * 100 + i;
                std::memcpy(reinterpret_cast<uint8_t*>(values) + group->counters[i]->offset, &value, 8);
            }
            return true;
        };
    }
    ~FakeProvider()
    {
        for (zur_component_t* component : components_)
            zur_free_component_info(component);
    }

    zur_provider_t* record() { return &record_; }
    zur_component_t* component(size_t i) { return components_[i]; }
    // Keyed by component id, where a missing key means success. Set them after Make and before the
    // groups are started or read.
    std::map<uint32_t, bool> start_fails_, read_fails_;

private:
    std::string name_;
    std::vector<zur_component_t*> components_;
    zur_provider_t record_{};
};

// Each test starts with an empty schema attached to a new collector, then calls Make and Append,
// adds counters and reads. TearDown destroys whatever schema_ points to, so a test that replaces
// the schema must update both schema_ and the collector.
class CountersCollector : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        schema_ = zur_create_counters_schema();
        collector_ = zur_create_collector();
        ASSERT_TRUE(zur_collector_set_schema(collector_, schema_));
    }
    void TearDown() override
    {
        // The groups are released through their providers, so the schema
        // goes before them; the collector does not own the records here.
        zur_destroy_counters_schema(schema_);
        std::free(collector_->providers);
        std::free(collector_);
    }

    // Providers outlive the schema, whose groups they release.
    FakeProvider& Make(const char* name, std::vector<std::pair<std::string, Names>> components)
    {
        providers_.push_back(std::make_unique<FakeProvider>(name, std::move(components)));
        return *providers_.back();
    }

    // ASSERT_TRUE needs a void function, and its failure leaves only Append, not the calling test.
    void Append(FakeProvider& p) { ASSERT_TRUE(zur_collector_append_provider(collector_, p.record())); }

    // The 0xFFFF filler proves that a zero in the result was written and not just left over. The
    // spare element gives data() a real address even when the schema size is 0, and is cut off
    // before returning.
    std::vector<uint64_t> Read(bool expected = true)
    {
        std::vector<uint64_t> values(schema_->size / 8 + 1, 0xFFFF);
        EXPECT_EQ(
            zur_collector_read_values(collector_, reinterpret_cast<zur_counter_value_t*>(values.data())),
            expected);
        values.resize(schema_->size / 8);
        return values;
    }

    std::vector<std::string> GroupNames()
    {
        std::vector<std::string> names;
        for (uint32_t g = 0; g < schema_->num_groups; ++g)
            names.push_back(std::string(schema_->groups[g]->provider_name) + ":" + schema_->groups[g]->name);
        return names;
    }

    std::vector<std::unique_ptr<FakeProvider>> providers_;
    zur_counters_schema_t* schema_ = nullptr;
    zur_collector_t* collector_ = nullptr;
};

TEST_F(CountersCollector, GroupsFollowTheFirstProviderAndTheAppendOrder)
{
    FakeProvider& p = Make("p", {{"hca", {"shared", "a1", "a2"}}, {"dev", {"d1"}}});
    FakeProvider& q = Make("q", {{"x", {"shared", "q1"}}});
    Append(p);
    Append(q);
    EXPECT_EQ(q.record()->index, 1u);
    // A group appears when its first counter is added: d1 opens p:dev, shared opens p:hca and q1
    // opens q:x. a2 and a1 join p:hca, which ends with 3 counters. Both providers offer shared,
    // and the one appended first gets it.
    for (const char* name : {"d1", "shared", "a2", "q1", "a1"})
        EXPECT_TRUE(zur_collector_append_counter(collector_, name));
    EXPECT_EQ(GroupNames(), (Names{"p:dev", "p:hca", "q:x"}));
    EXPECT_EQ(schema_->groups[1]->num_counters, 3u); // shared went to p
    EXPECT_FALSE(zur_collector_append_counter(collector_, "nothing"));
    EXPECT_EQ(CapturedLog::count("[coll] No provider found for counter nothing"), 1u);
}

TEST_F(CountersCollector, SetupSelectsByPatternsAndLaysOutValues)
{
    FakeProvider& p = Make("p", {{"hca", {"rx", "tx", "err"}}});
    Append(p);
    zur_string_array_t* include = zur_init_string_array();
    zur_append_string_array(&include, "*x");
    // "*x" matches rx and tx but not err, so 2 counters of 8 bytes give a size of 16. Setup also
    // does the layout, and the test reads right after it with no start call of its own.
    ASSERT_TRUE(
        zur_collector_setup_counters(collector_, include, nullptr, ZUR_NAME_MATCHING_WILDCARD, false));
    zur_free_string_array(include);
    EXPECT_EQ(schema_->size, 16u);
    EXPECT_EQ(CapturedLog::count("[coll] Set up for collecting 2 out of 2 requested counters"), 1u);
    EXPECT_EQ(Read(), (std::vector<uint64_t>{100, 101}));
    EXPECT_EQ(p.record()->num_samples, 1u);
}

TEST_F(CountersCollector, FailedReadsAndDisabledGroupsGiveZeros)
{
    struct Case {
        const char* label;
        std::map<uint32_t, bool> start_fails, read_fails;
        std::vector<uint64_t> values;
        bool result;
        uint64_t samples;
    };
    // A failed read or start zeroes only its own group. The overall result is false only when
    // groups were read and all of them failed; with every group disabled there is nothing to read,
    // and the result stays true. Samples count once per provider and pass, so three good groups
    // still give 1.
    const Case cases[] = {
        {"all read", {}, {}, {100, 200, 300}, true, 1},
        {"second read fails", {}, {{1, true}}, {100, 0, 300}, true, 1},
        {"every read fails", {}, {{0, true}, {1, true}, {2, true}}, {0, 0, 0}, false, 0},
        {"second start fails", {{1, true}}, {}, {100, 0, 300}, true, 1},
        {"every start fails", {{0, true}, {1, true}, {2, true}}, {}, {0, 0, 0}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops the fixture state left by the framework or by the previous pass, so each case
        // begins with a new collector and schema.
        TearDown();
        SetUp();
        FakeProvider& p = Make("p", {{"a", {"a"}}, {"b", {"b"}}, {"c", {"c"}}});
        p.start_fails_ = c.start_fails;
        p.read_fails_ = c.read_fails;
        Append(p);
        for (const char* name : {"a", "b", "c"})
            ASSERT_TRUE(zur_collector_append_counter(collector_, name));
        // Counters appended by name need this separate layout call. Three groups of one 8-byte
        // counter then give Read three values.
        ASSERT_TRUE(zur_counters_schema_update_counter_offsets(schema_));
        EXPECT_TRUE(zur_collector_start(collector_));
        EXPECT_EQ(Read(c.result), c.values);
        EXPECT_EQ(p.record()->num_samples, c.samples);
        // The maps list only failing components, so their size is the number of failed starts, and
        // 3 means that no group is left enabled. Failed reads do not disable a group.
        EXPECT_EQ(zur_collector_has_enabled_group(collector_), c.start_fails.size() < 3);
        EXPECT_EQ(zur_collector_has_collectable_counters(collector_), c.start_fails.size() < 3);
        // Releases this case's groups while their provider still exists. The empty replacement
        // gives the next TearDown a live schema to destroy instead of the one already gone.
        zur_destroy_counters_schema(schema_);
        schema_ = zur_create_counters_schema();
        collector_->counters_schema = schema_;
    }
}

TEST_F(CountersCollector, DisabledNoticeAtMostOncePerThirtySeconds)
{
    FakeProvider& p = Make("p", {{"a", {"a"}}});
    p.start_fails_ = {{0, true}};
    Append(p);
    ASSERT_TRUE(zur_collector_append_counter(collector_, "a"));
    zur_collector_start(collector_);
    Read();
    Read();
    EXPECT_EQ(CapturedLog::count("[coll] counter group a (p) is disabled, will not sample"), 1u);
    // Moves the last notice back by 30 seconds in microseconds plus one, so the next read is past
    // the limit without any waiting.
    schema_->groups[0]->last_disabled_notice -= 30000001;
    Read();
    EXPECT_EQ(CapturedLog::count("[coll] counter group a (p) is disabled, will not sample"), 2u);
}

TEST_F(CountersCollector, NameListsAndDisabledComponents)
{
    FakeProvider& p = Make("p", {{"hca", {"idx", "rx"}}, {"off", {"hidden"}}});
    // A nonzero index puts idx in the mandatory list and keeps it out of the list that excludes
    // mandatory and index counters. The counter called hidden is missing from the names because
    // its component is disabled, not because of a flag.
    p.component(0)->counters[0]->index = 1;
    p.component(1)->enabled = false;
    Append(p);
    // Copies the strings before freeing the list, so it takes ownership of its argument and needs
    // a non-null one.
    auto names = [](zur_string_array_t* list) {
        Names out(list->strings, list->strings + list->count);
        zur_free_string_array(list);
        return out;
    };
    EXPECT_EQ(names(zur_collector_counter_names(collector_)), (Names{"idx", "rx"}));
    EXPECT_EQ(names(zur_collector_get_mandatory_counters_names(collector_)), (Names{"idx"}));
    EXPECT_EQ(names(zur_collector_counter_names_excluding_mandatory_and_index(collector_)), (Names{"rx"}));

    zur_string_array_t* list = zur_init_string_array();
    for (const char* text : {"p:hca", "q:x", "pp:y", "p:dev"})
        zur_append_string_array(&list, text);
    // Only entries whose text before the colon is exactly p count, so pp:y is left out. The result
    // is a new list without the prefix, in the order given, and the input is still the test's to
    // free.
    EXPECT_EQ(names(zur_collector_disabled_provider_components("p", list)), (Names{"hca", "dev"}));
    zur_free_string_array(list);
    // With no input list the result is null, not an empty list, so callers must check before using
    // it.
    EXPECT_EQ(zur_collector_disabled_provider_components("p", nullptr), nullptr);
}

} // namespace
