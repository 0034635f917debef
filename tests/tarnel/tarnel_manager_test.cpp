/*
 * Takes the staged exporter plug-in through the real exporter manager and counts the documents
 * that reach a bulk fixture. Run does one full round of create, start, one page, stop and delete,
 * with options given as a plain map. The test repeats this for the ways of naming an endpoint, and
 * once with no endpoint at all. Each case has its own fixture, so its count starts at zero.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "exporters/zur_exporter_manager.h"
#include "serializers/serializer_fixture.h"
#include "tarnel/elk_fixture.h"

namespace {

using zur::test::CapturedLog;

// The staged plug-in loaded by the real manager from the stage's exporters
// folder, in both modes.
class TarnelManagerTest : public ::testing::Test, protected zur::test::SerializerFixture {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_INFO); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }

    // Documents that reached the fixture after one page through a manager
    // made with these options; -1 when the plug-in was not loaded.
    long Run(const std::map<std::string, std::string>& options, zur::test::ElkBulkFixture& fixture)
    {
        zur_custom_options* dict = zur_dict_create();
        for (const auto& [k, v] : options)
            zur_dict_add(dict, k.c_str(), v.c_str());
        zur_exporter_manager_t* manager = zur_exporter_manager_create(ZUR_TEST_STAGE_DIR "/lib/exporters",
                                                                      nullptr, nullptr, dict, nullptr, false);
        // The manager does not need the options after it has been created, so they are deleted
        // before it is used.
        zur_dict_delete(dict);
        long documents = -1;
        // An exporter that declines its options is not loaded. The count is then 0 and the result
        // stays -1, which differs from a run that sent nothing.
        if (manager && zur_exporter_manager_get_loaded_count(manager) == 1) {
            EXPECT_TRUE(zur_exporter_manager_start(manager));
            auto page = Page(1);
            // The page is sent from a separate copy of its bytes, not from the builder's own
            // buffer.
            auto copy = zur::test::ExactCopy(page->page());
            zur_exporter_schema_manager_t record{};
            record.user_data = types;
            EXPECT_TRUE(zur_exporter_manager_progress(manager, reinterpret_cast<zur_data_page_t*>(copy.get()),
                                                      &record));
            // Stop comes before the count because it sends what is left in the buffer. The records
            // can then be read without waiting.
            zur_exporter_manager_stop(manager);
            documents = 0;
            for (const auto& r : fixture.Records())
                documents += static_cast<long>(r["documents"].size());
        }
        if (manager) zur_exporter_manager_delete(manager);
        return documents;
    }
};

TEST_F(TarnelManagerTest, LegacyAndPerInstanceModes)
{
    {
        zur::test::ElkBulkFixture fixture;
        // One page gives three documents. The bulk size of 1 sends each on its own, and the cases
        // below reach the same total with other sizes.
        EXPECT_EQ(Run({{"elk-uri", fixture.url()}, {"elk-bulk", "1"}}, fixture), 3);
    }
    {
        zur::test::ElkBulkFixture fixture;
        // The legacy key alone enables it; the stop sends the tail.
        EXPECT_EQ(Run({{"elk", fixture.url()}}, fixture), 3);
    }
    {
        zur::test::ElkBulkFixture fixture;
        // No key here names an endpoint, so the plug-in is not loaded.
        EXPECT_EQ(Run({{"other", "1"}}, fixture), -1);
    }
    {
        zur::test::ElkBulkFixture fixture;
        CapturedLog::clear();
        // The middle part of these keys, es, names an instance. Its bulk size of 2 sends two
        // documents at once and leaves the third for the stop.
        EXPECT_EQ(Run({{"exporter-es-plugin", "tarnel_exporter"},
                       {"exporter-es-uri", fixture.url()},

                       {"exporter-es-bulk", "2"}},
                      fixture),
                  3);
        EXPECT_EQ(CapturedLog::matching("[tarnel exporter]   elk bulk size   : 2").size(), 1u);
    }
}

} // namespace
