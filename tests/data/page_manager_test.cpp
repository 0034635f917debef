/*
 * Checks page managers, the reference-counted arrays that hold them, and the source objects that
 * label their pages, through the C functions a producer would call. A manager hands out one
 * current page at a time; swapping restarts an unlocked page by resetting its header and, when a
 * type system is bound, writing the schemas block behind it. The page's lock field decides whether
 * it can be handed out, so the tests set it directly to play the consumer. Sources come from range
 * texts, files or the environment. Expected sizes build on a 720-byte page header.
 */
#include "data/zur_page_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "data/page_test_support.h"
#include "data/page_test_types.h"
#include "data/zur_schema_json.h"

namespace {

using zur::test::LogCapture;
using zur::test::MakeTypeSystem;

// Value-initialisation leaves the name empty and the index 0. Creation takes the record as const,
// so one record can serve several managers in a test.
zur_page_allocation_t Heap()
{
    zur_page_allocation_t record{};
    record.kind = ZUR_PAGE_ALLOCATION_HEAP;
    return record;
}

// Reads the environment at the moment of the call, so the result depends on whether ZUR_SOURCE_ID
// is set then. A failure is reported with EXPECT because gtest's fatal assertions need a function
// that returns void.
std::string DefaultId()
{
    char id[ZUR_SOURCE_ID_SIZE];
    EXPECT_TRUE(zur_get_default_source_id(id, sizeof(id)));
    return id;
}

TEST(PageManager, SkipsLockedPagesAndRestartsFromTheFirst)
{
    const zur_page_allocation_t record = Heap();
    zur_page_manager_t* pm = zur_create_page_manager(2, 0, 4096, &record);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(pm->num_pages, 2);
    zur_data_page_t* p0 = pm->pages[0];
    zur_data_page_t* p1 = pm->pages[1];
    EXPECT_EQ(zur_page_manager_current_page(pm), p0);
    // A page that has become current is already started, which is why its first timestamp is set
    // before any swap.
    EXPECT_NE(p0->first_timestamp, 0u);
    EXPECT_EQ(p0->allocation.index, 0);
    // The shared record says index 0, so the manager itself must number the pages as it creates
    // them.
    EXPECT_EQ(p1->allocation.index, 1);

    // Handed over without a lock: the same page is taken again.
    p0->filled_bytes = 2000;
    // Stale values planted here prove that the swap really restarts the page: filled_bytes falls
    // from 2000 to the 720 bytes of the header, and the last timestamp returns to 0.
    p0->last_timestamp = 5;
    EXPECT_EQ(zur_page_manager_swap_pages(pm), p0);
    EXPECT_EQ(p0->filled_bytes, 720u);
    EXPECT_EQ(p0->last_timestamp, 0u);

    p0->lock = 1; // the aggregator holds it
    EXPECT_EQ(zur_page_manager_current_page(pm), p1);
    p0->lock = 0;
    // The current page is p1 and it is unlocked too, yet p0 is returned: the search begins at the
    // first page and not at the one after the current.
    EXPECT_EQ(zur_page_manager_swap_pages(pm), p0);

    p0->lock = 1;
    // The lock is a count, and a page is unavailable at 1 as well as at 2. With both pages held
    // there is nothing to hand out, so the caller must cope with null, and the manager's
    // current_page is cleared as well.
    p1->lock = 2;
    EXPECT_EQ(zur_page_manager_current_page(pm), nullptr);
    EXPECT_EQ(pm->current_page, nullptr);
    // Locks drop straight to zero whatever their count, and page 0 becomes current again, which
    // ends the state without a current page.
    zur_page_manager_unlock_all_pages(pm);
    EXPECT_EQ(p0->lock, 0u);
    EXPECT_EQ(p1->lock, 0u);
    EXPECT_EQ(pm->current_page, p0);
    zur_destroy_page_manager(pm);
}

TEST(PageManager, StartedPagesCarryTheSchemasBlockUnlessCountersOnly)
{
    zur_type_system_t* ts = MakeTypeSystem(3);
    ASSERT_NE(ts, nullptr);
    const zur_page_allocation_t record = Heap();
    zur_page_manager_t* pm = zur_create_page_manager(1, 0, 8192, &record);
    // Both the type system and the source are bound before the swap, since the page started by
    // that swap is the one inspected below.
    ASSERT_TRUE(zur_page_manager_set_type_system(pm, ts, ZUR_PAGE_MANAGER_BIND_PLAIN));
    zur_source_t* source = zur_create_source("sw-1", "ports");
    zur_page_manager_set_data_source(pm, source);
    zur_data_page_t* page = zur_page_manager_swap_pages(pm);
    ASSERT_NE(page, nullptr);
    // The 720-byte header plus the 256-byte schemas block gives 976, so the producer's first free
    // byte lies after the block.
    EXPECT_EQ(page->filled_bytes, 976u);
    EXPECT_STREQ(page->source_id, "sw-1");
    EXPECT_STREQ(page->source_tag, "ports");

    uint8_t counters_id[16];
    // The page header names the counters schema, while the ids of the event schemas travel in the
    // block after the header.
    ASSERT_TRUE(zur_calc_counters_schema_id(counters_id, ts->counters_schema));
    EXPECT_EQ(memcmp(page->schema_id, counters_id, 16), 0);
    const auto* block = reinterpret_cast<const zur_schema_block_t*>(reinterpret_cast<uint8_t*>(page) + 720);
    EXPECT_EQ(memcmp(block->magic, "ZURS", 4), 0);
    EXPECT_EQ(memcmp(block->magic_end, "zurs", 4), 0);
    EXPECT_EQ(block->block_size, 256);
    EXPECT_EQ(block->num_schema_ids, 3);
    EXPECT_GE(block->timestamp, page->first_timestamp);
    // Event schemas start at slot 1 of the type system's array, so id i in the block belongs to
    // schemas[i + 1].
    for (int i = 0; i < 3; ++i) {
        uint8_t id[16];
        ASSERT_TRUE(zur_schema_extract_id(ts->schemas[i + 1], id));
        EXPECT_EQ(memcmp(block->schema_ids[i], id, 16), 0) << i;
    }
    EXPECT_FALSE(ts->counters_schema->frozen); // plain mode leaves it mutable

    // The hint affects pages started after it is set, hence the new swap. With the block left out,
    // filling begins directly at 720.
    zur_page_manager_set_counters_hint(pm, true);
    page = zur_page_manager_swap_pages(pm);
    EXPECT_EQ(page->filled_bytes, 720u);
    zur_destroy_source(source);
    zur_destroy_page_manager(pm);
    zur_destroy_type_system(ts);
}

TEST(PageManager, BindingRefusalsAndStagedPublication)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const zur_page_allocation_t record = Heap();
    zur_page_manager_t* pm = zur_create_page_manager(1, 0, 8192, &record);

    // Fifteen ids of 16 bytes would take 240 of the block's 256 bytes, before the two magics, the
    // timestamp, the size and the count are placed.
    zur_type_system_t* too_many = MakeTypeSystem(15);
    EXPECT_FALSE(zur_page_manager_set_type_system(pm, too_many, ZUR_PAGE_MANAGER_BIND_PLAIN));
    EXPECT_FALSE(zur_page_manager_set_type_system(pm, too_many, ZUR_PAGE_MANAGER_BIND_STAGED));
    EXPECT_EQ(log.count("[zur_page_manager_set_type_system] failed to build schema block"), 2u);
    // A refused staged bind must leave no trace: the schemas stay mutable and the manager keeps no
    // block. Freezing before the block is known to fit would break this.
    EXPECT_FALSE(too_many->counters_schema->frozen);
    EXPECT_EQ(pm->schema_block, nullptr);
    zur_destroy_type_system(too_many);

    zur_type_system_t* ts = MakeTypeSystem(2);
    zur_counters_schema_t* counters = ts->counters_schema;
    // The counters schema is only detached for the refusal, and put back afterwards so that the
    // staged bind can succeed and the type system owns it again when destroyed.
    ts->counters_schema = nullptr;
    EXPECT_FALSE(zur_page_manager_set_type_system(pm, ts, ZUR_PAGE_MANAGER_BIND_STAGED));
    EXPECT_EQ(log.count("[zur_page_manager_set_type_system] type system has no counters schema"), 1u);
    ts->counters_schema = counters;

    ASSERT_TRUE(zur_page_manager_set_type_system(pm, ts, ZUR_PAGE_MANAGER_BIND_STAGED));
    // Staged binding freezes the counters schema and both event schemas. From then on their ids
    // are fixed, and adding a type returns ZUR_SCHEMA_ERR_FROZEN.
    EXPECT_TRUE(ts->counters_schema->frozen);
    EXPECT_TRUE(ts->schemas[1]->frozen);
    EXPECT_TRUE(ts->schemas[2]->frozen);
    const zur_type_field_info_t field = {"x", "", "uint8_t", 0, 1};
    EXPECT_EQ(zur_schema_add_type(ts->schemas[1], "late", &field, 1, nullptr), ZUR_SCHEMA_ERR_FROZEN);
    // A published type system binds again from its stored ids.
    zur_page_manager_t* other = zur_create_page_manager(1, 0, 8192, &record);
    ASSERT_TRUE(zur_page_manager_set_type_system(other, ts, ZUR_PAGE_MANAGER_BIND_STAGED));
    EXPECT_EQ(memcmp(other->pages[0]->schema_id, pm->pages[0]->schema_id, 16), 0);
    // All 256 bytes are compared, the timestamp included, so the two managers must hold identical
    // blocks and not just equal schema ids.
    EXPECT_EQ(memcmp(other->schema_block, pm->schema_block, 256), 0);
    zur_destroy_page_manager(other);
    zur_destroy_page_manager(pm);
    zur_destroy_type_system(ts);
}

TEST(PageManager, CreationRefusalsAndPagesAddedLater)
{
    LogCapture log(ZUR_LOG_LEVEL_INFO);
    zur_page_allocation_t record = Heap();
    // The page size must exceed the header, so 720 itself is refused. The next case passes that
    // check but asks for a 4096-byte block, which would need 720 + 4096 = 4816 bytes, and fails
    // later, at page allocation.
    EXPECT_EQ(zur_create_page_manager(1, 0, 720, &record), nullptr);
    EXPECT_EQ(log.count("Invalid page size requested 720. Must be greater than 720"), 1u);
    EXPECT_EQ(zur_create_page_manager(1, 4096, 1000, &record), nullptr);
    EXPECT_EQ(log.count("Data page allocation failed"), 1u);

    // With kind NONE the manager is valid but empty. It has no current page until an array is
    // allocated and pages are added.
    record.kind = ZUR_PAGE_ALLOCATION_NONE;
    zur_page_manager_t* pm = zur_create_page_manager(2, 0, 4096, &record);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(log.count("Created Page Manager WITHOUT any pages"), 1u);
    EXPECT_EQ(zur_page_manager_current_page(pm), nullptr);
    ASSERT_TRUE(zur_page_manager_allocate_pages_array(pm, 2, 0, 4096));
    EXPECT_FALSE(zur_page_manager_add_data_page(pm, nullptr));
    const zur_page_allocation_t heap = Heap();
    // The array was requested for two pages, and the third add must still succeed, so that number
    // is no upper limit. The test keeps no pointers to these pages; destroying the manager is
    // their only release.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(zur_page_manager_add_data_page(pm, zur_create_data_page(0, 4096, &heap)));
    EXPECT_EQ(pm->num_pages, 3);
    EXPECT_EQ(zur_page_manager_current_page(pm), pm->pages[0]);
    zur_page_manager_set_data_source(nullptr, nullptr);
    EXPECT_EQ(log.count("[zur_page_manager_set_data_source], page manager not defined"), 1u);
    zur_destroy_page_manager(pm);
}

TEST(PageManager, SharedMemoryPagesAreNamedByIndex)
{
    zur_page_allocation_t record{};
    record.kind = ZUR_PAGE_ALLOCATION_SHARED;
    // The process id keeps parallel runs apart. The copy stops one byte short of the field, so the
    // zeroed record stays terminated.
    const std::string name = "/zur_g2_pm_" + std::to_string(getpid());
    strncpy(record.name, name.c_str(), sizeof(record.name) - 1);
    zur_page_manager_t* pm = zur_create_page_manager(3, 0, 4096, &record);
    ASSERT_NE(pm, nullptr);
    for (int i = 0; i < 3; ++i) {
        // Each object is called base name, underscore, index, for example base_0 to base_2. Linux
        // shows POSIX shared memory under /dev/shm, where stat can find it.
        const std::string object = name + "_" + std::to_string(i);
        EXPECT_STREQ(pm->pages[i]->allocation.name, object.c_str());
        struct stat st {};
        EXPECT_EQ(stat(("/dev/shm" + object).c_str(), &st), 0) << object;
    }
    zur_destroy_page_manager(pm);
    struct stat st {};
    EXPECT_NE(stat(("/dev/shm" + name + "_0").c_str(), &st), 0);
}

TEST(PageManager, OpenOnlyPagesMapWhatAnotherProcessMadeAndIgnoreItsHeaderOnRelease)
{
    zur_page_allocation_t record{};
    record.kind = ZUR_PAGE_ALLOCATION_SHARED_OPEN;
    const std::string name = "/zur_g2_open_" + std::to_string(getpid());
    strncpy(record.name, name.c_str(), sizeof(record.name) - 1);
    {
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        // Opening needs existing objects, so this call must fail without making any. The inner
        // scope ends the log capture right after it.
        EXPECT_EQ(zur_create_page_manager(2, 0, 4096, &record), nullptr) << "nothing is created";
    }
    struct stat st {};
    EXPECT_NE(stat(("/dev/shm" + name + "_0").c_str(), &st), 0);

    // The owner makes the objects; the opener maps them.
    zur_page_allocation_t owner = record;
    // The owner's record differs from the opener's in its kind alone, so both sides arrive at the
    // same object names.
    owner.kind = ZUR_PAGE_ALLOCATION_SHARED;
    zur_page_manager_t* made = zur_create_page_manager(2, 0, 4096, &owner);
    ASSERT_NE(made, nullptr);
    zur_page_manager_t* opened = zur_create_page_manager(2, 0, 4096, &record);
    ASSERT_NE(opened, nullptr);
    // The opener asked for SHARED_OPEN but reads SHARED, because the header lives in the shared
    // object and still holds what the owner wrote.
    EXPECT_EQ(opened->pages[1]->allocation.kind, ZUR_PAGE_ALLOCATION_SHARED);
    // The other side rewrites the shared header: release still unmaps what
    // was mapped, and leaves the objects to their owner.
    opened->pages[0]->allocation.kind = ZUR_PAGE_ALLOCATION_HEAP;
    // This claims 1 GiB for a mapping of 4096 bytes. A release that believed the header would
    // unmap far beyond the page.
    opened->pages[1]->page_size = 1u << 30;
    zur_destroy_page_manager(opened);
    EXPECT_EQ(stat(("/dev/shm" + name + "_1").c_str(), &st), 0);
    // The owner's header is repaired before its own destroy, so that it again describes the pages
    // as they were made.
    made->pages[1]->page_size = 4096;
    made->pages[0]->allocation.kind = ZUR_PAGE_ALLOCATION_SHARED;
    zur_destroy_page_manager(made);
    EXPECT_NE(stat(("/dev/shm" + name + "_0").c_str(), &st), 0);
}

TEST(PageManagersArray, ReferencesGrowthAndRemoval)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    zur_page_managers_array_t* a = zur_create_page_managers_array(0);
    zur_page_managers_array_t* b = zur_create_page_managers_array(1);
    ASSERT_NE(a, nullptr);
    // A requested capacity of 0 gives the default of 16. Array b starts at 1 and reaches 4 after
    // three appends, which fits doubling: 1, 2, 4.
    EXPECT_EQ(a->capacity, 16u);
    const zur_page_allocation_t record = Heap();
    std::vector<zur_page_manager_t*> managers;
    for (int i = 0; i < 3; ++i) {
        managers.push_back(zur_create_page_manager(1, 0, 1024, &record));
        zur_source_t* source = zur_create_source(("src" + std::to_string(i)).c_str(), "t");
        zur_page_manager_set_data_source(managers.back(), source);
        // The source goes away at once, yet the lookup of src2 below must still match, so the
        // manager cannot depend on this object.
        zur_destroy_source(source);
        ASSERT_TRUE(zur_page_managers_array_append(b, managers.back()));
    }
    EXPECT_EQ(b->capacity, 4u);
    ASSERT_TRUE(zur_page_managers_array_append(a, managers[1]));
    // Two appends make the count 2, so creation itself adds no reference; the arrays are the
    // holders.
    EXPECT_EQ(managers[1]->refcount, 2u);
    EXPECT_EQ(zur_page_managers_array_get_pm_id(b, managers[2]), 2);
    // A separate object with the same id and tag finds the manager: the match is by text and not
    // by pointer.
    zur_source_t* wanted = zur_create_source("src2", "t");
    EXPECT_EQ(zur_page_managers_array_find_source(b, wanted), managers[2]);
    zur_destroy_source(wanted);

    zur_page_manager_t* stranger = zur_create_page_manager(1, 0, 1024, &record);
    EXPECT_FALSE(zur_page_managers_array_remove(b, stranger));
    EXPECT_EQ(log.count("Cannot find and remove pm_addr"), 1u);
    zur_destroy_page_manager(stranger);
    // Array b held the sole reference to managers[0], so the test neither uses nor destroys it
    // after this. Positions also change: managers[2] had id 2 and now sits in slot 0, so an id
    // kept from before a removal is stale.
    ASSERT_TRUE(zur_page_managers_array_remove(b, managers[0]));
    EXPECT_EQ(b->count, 2u);
    EXPECT_EQ(b->page_managers[0], managers[2]); // the last one moved into the slot

    zur_destroy_page_managers_array(b); // managers[1] survives: a still holds it
    EXPECT_EQ(managers[1]->refcount, 1u);
    EXPECT_EQ(zur_page_manager_current_page(managers[1]), managers[1]->pages[0]);
    zur_destroy_page_managers_array(a);
    zur_destroy_page_managers_array(nullptr);
}

TEST(Sources, RangeTexts)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const std::string host = DefaultId();
    // A lone number n means 1 to n and a pair is inclusive at both ends; both take the default id
    // as prefix. With brackets, the text before them is the prefix and the text after them is
    // dropped, so sw[9-9]tail gives just sw_9.
    const struct {
        const char* text;
        std::vector<std::string> ids;
    } valid[] = {
        {"3", {host + "_1", host + "_2", host + "_3"}},
        {"node[2-4]", {"node_2", "node_3", "node_4"}},
        {"5-7", {host + "_5", host + "_6", host + "_7"}},
        {"sw[9-9]tail", {"sw_9"}},
    };
    for (const auto& c : valid) {
        zur_source_array_t* array = zur_create_source_array_from_string(c.text);
        ASSERT_NE(array, nullptr) << c.text;
        ASSERT_EQ(array->count, c.ids.size()) << c.text;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(array->sources[i]->id, c.ids[i]) << c.text;
            EXPECT_STREQ(array->sources[i]->tag, "");
        }
        zur_destroy_source_array(array);
    }
    // Refused are a reversed range, a missing bound, a text without numbers, a bound that is no
    // number, a dash in the prefix, and a count of zero.
    for (const char* text : {"7-5", "-5", "5-", "abc", "node[x-2]", "a-b[1-2]", "0"}) {
        log.clear();
        EXPECT_EQ(zur_create_source_array_from_string(text), nullptr) << text;
        EXPECT_EQ(log.count(std::string("[source] Invalid source format: ") + text), 1u) << text;
    }
    log.clear();
    // The text is well formed, so no format error is logged; null is the only sign that the range
    // was too long.
    EXPECT_EQ(zur_create_source_array_from_string("1-70000"), nullptr); // longer than an array holds
    EXPECT_TRUE(log.lines().empty());
}

TEST(Sources, DefaultIdComesFromTheEnvironmentFirst)
{
    setenv("ZUR_SOURCE_ID", "collector-a-with-a-rather-long-name-that-goes-past-sixty-three-characters", 1);
    zur_source_t* source = zur_create_default_source("events");
    // Unset straight after use, so that the default array and DefaultId() below, and later tests,
    // see the id without the variable.
    unsetenv("ZUR_SOURCE_ID");
    ASSERT_NE(source, nullptr);
    // The long name is cut to 63 characters, leaving room for the terminator, and creation still
    // succeeds.
    EXPECT_EQ(strlen(source->id), 63u);
    EXPECT_STREQ(source->tag, "events");
    zur_source_array_t* array = zur_create_default_source_array("x");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->count, 1);
    EXPECT_EQ(array->sources[0]->id, DefaultId());
    zur_destroy_source_array(array);
    zur_destroy_source(source);
}

TEST(Sources, CopyCompareAndTexts)
{
    LogCapture log(ZUR_LOG_LEVEL_DEBUG);
    zur_source_t* a = zur_create_source("abc", "");
    zur_source_t* b = zur_create_source("abc", "t");
    // The ids are equal, so the tag decides, and an empty tag sorts before "t". The copy that
    // follows takes its destination first.
    EXPECT_LT(zur_source_compare(a, b), 0);
    zur_source_copy(b, a);
    EXPECT_EQ(zur_source_compare(a, b), 0);
    char buffer[8];
    // The full form is "abc:", colon included even with an empty tag. That is four characters plus
    // a terminator, so 4 bytes are refused and 5 suffice.
    EXPECT_FALSE(zur_source_full_string(a, buffer, 4));
    EXPECT_EQ(log.count("[source] buffer too small for source abc: (got 4)"), 1u);
    ASSERT_TRUE(zur_source_full_string(a, buffer, 5));
    EXPECT_STREQ(buffer, "abc:");
    // The short form omits the colon when the tag is empty. It returns allocated memory that the
    // caller must free.
    char* text = zur_source_string(a);
    EXPECT_STREQ(text, "abc");
    free(text);
    zur_destroy_source(a);
    zur_destroy_source(b);
}

TEST(SourceArray, LimitsAndLookup)
{
    zur_source_array_t* array = zur_create_source_array();
    EXPECT_FALSE(zur_source_array_append(array, nullptr));
    for (int i = 0; i < ZUR_SOURCE_ARRAY_MAX; ++i)
        ASSERT_TRUE(zur_source_array_append(array, zur_create_source("s", "")));
    zur_source_t* extra = zur_create_source("extra", "");
    // A refused source stays with the caller, which is why extra is destroyed separately, while
    // the accepted ones go with the array.
    EXPECT_FALSE(zur_source_array_append(array, extra));
    EXPECT_EQ(zur_source_array_find_source(array, extra), -1);
    // Every stored source has the same id and tag, so a lookup by text would stop at index 0. The
    // answer 7 shows that identity counts here.
    EXPECT_EQ(zur_source_array_find_source(array, array->sources[7]), 7);
    zur_destroy_source(extra);
    zur_destroy_source_array(array);
}

TEST(SourceArray, FromFiles)
{
    zur::test::TempFile nodes("nodes.txt");
    {
        std::ofstream out(nodes.path());
        // When a file has bracketed names, the text inside the brackets becomes the id. Lines
        // without brackets, or with the closing one first, are skipped. The inner scope closes the
        // stream, so the content is on disk before it is read.
        out << "H-0001 \"host one\" (host-1) port 1\nS-0002 (switch-2)\nno brackets here\n)x(\n";
    }
    zur_source_array_t* array = zur_create_source_array_from_input(nodes.path().c_str());
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->count, 2);
    EXPECT_STREQ(array->sources[0]->id, "host-1");
    EXPECT_STREQ(array->sources[1]->id, "switch-2");
    zur_destroy_source_array(array);

    zur::test::TempFile lines("lines.txt");
    {
        std::ofstream out(lines.path());
        // Without brackets each line is an id. The carriage return is stripped and the blank line
        // yields no source.
        out << "alpha\r\n\nbeta\n";
    }
    array = zur_create_source_array_from_input(lines.path().c_str());
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->count, 2);
    EXPECT_STREQ(array->sources[0]->id, "alpha");
    EXPECT_STREQ(array->sources[1]->id, "beta");
    zur_destroy_source_array(array);

    array = zur_create_source_array_from_input("leaf[1-2]"); // no such file: a range text
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->count, 2);
    zur_destroy_source_array(array);
}

TEST(CustomOptions, TextLookup)
{
    zur_custom_options* options = zur_dict_create();
    zur_dict_add(options, "tag", "ports");
    EXPECT_STREQ(zur_custom_options_get_string(options, "tag"), "ports");
    // A missing key and a null dictionary both give an empty string, so callers can use the result
    // without a null check but cannot tell absent from empty.
    EXPECT_STREQ(zur_custom_options_get_string(options, "missing"), "");
    EXPECT_STREQ(zur_custom_options_get_string(nullptr, "tag"), "");
    zur_dict_delete(options);
}

} // namespace
