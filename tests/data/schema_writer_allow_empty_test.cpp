#include <gtest/gtest.h>

#include <cstdlib>

#include "data/schema_manager_test_support.h"
#include "data/zur_schema_writer.h"

namespace {

using zur::json::Document;

// The setting is read once per process: set it before anything runs.
const bool kAllowEmpty = (setenv("ALLOW_EMPTY_COUNTER_SCHEMA", "yes", 1), true);

TEST(SchemaWriterAllowEmptyTest, EmptyCountersSchemasAreWrittenWhenAllowed)
{
    ASSERT_TRUE(kAllowEmpty);
    ASSERT_TRUE(zur::SchemaWriter::allowEmptyCounterSchema());
    zur::test::ScratchDir dir;
    zur::SchemaWriter writer;
    writer.setSchemaPath(dir.path());

    Document empty = zur::test::CountersSchemaJson("grp");
    empty["counter_groups"] = Document::array();
    Document ts = Document::object();
    ts["version"] = "1.5.0";
    ts["counters_schema"] = empty;
    ts["schemas"] = Document::array({zur::test::EventSchemaJson("prov")});

    EXPECT_TRUE(writer.onSchema(ts));
    EXPECT_EQ(dir.entries().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("schema_" + zur::test::IdOf(empty) + ".json")));

    // A bare empty counters schema is written too, by both paths.
    zur::test::ScratchDir other;
    writer.setSchemaPath(other.path());
    EXPECT_TRUE(writer.saveSchemaChecked(empty));
    EXPECT_TRUE(writer.onSchema(empty));
    EXPECT_EQ(other.entries().size(), 1u);
}

} // namespace
