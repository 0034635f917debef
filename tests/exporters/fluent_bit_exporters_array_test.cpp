// The destinations of one configuration folder, driven through the plain
// functions against the stand-in forwarding library.

#include "exporters/zur_fb_exporters_array.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../data/page_builder.h"
#include "common/captured_log.h"
#include "data/zur_counter_info.h"
#include "exporters/exporter_test_support.h"
#include "exporters/zur_fluent_bit_exporters_array.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

// Adds a conf folder inside the test directory. Tests write .exp files there and hand the folder
// to zur_fb_exporters_array_create, then read what the library received through Captured and
// Records.
class FbExportersArrayTest : public SkeinCaptureTest {
protected:
    void SetUp() override
    {
        // Runs first because dir_ belongs to the base fixture and is used on the next line.
        SkeinCaptureTest::SetUp();
        fs::create_directories(dir_ + "/conf");
    }
    void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // an array is created from the folder.
        std::ofstream(dir_ + "/conf/" + name) << text;
    }
};

TEST_F(FbExportersArrayTest, EnabledFilesBecomeDestinationsThatExportCounters)
{
    // The prefix plugin_ marks a parameter for the library and is cut off, leaving Tag. Of 'a = b'
    // only the part before the second equals sign is kept, so init receives Tag=a.
    Write("a.exp", "plugin_name = stdout_raw\nmsgpack_data_layout = custom\nsource_tag = counters\n"
                   "plugin_Tag = a = b\n");
    Write("off.exp", "enable = no\n");
    // A directory whose name ends in .exp must not be taken for a configuration. With off.exp
    // disabled as well, one destination remains.
    fs::create_directories(dir_ + "/conf/b.exp");
    zur_fb_exporters_array_t* array = zur_fb_exporters_array_create((dir_ + "/conf").c_str());
    ASSERT_NE(array, nullptr);
    // The plain handle is the address of the C++ object, so the cast gives access to its
    // destinations.
    const auto& destinations = reinterpret_cast<FluentBitExportersArray*>(array)->exporters();
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0]->port(), 0);
    EXPECT_EQ(destinations[0]->msgpackDataLayout(), "custom");

    zur_type_system_t* types = zur_create_type_system();
    if (!types->counters_schema) types->counters_schema = zur_create_counters_schema();
    zur_counter_group_t* group = zur_create_counter_group_no_provider("node", "test");
    // The order of the names fixes the order of the values: port_guid is read from the first 8
    // bytes and errors from the next.
    for (const char* name : {"port_guid", "errors"}) {
        zur_counter_info_t info = {};
        info.name = const_cast<char*>(name);
        info.data_type = ZUR_DATA_TYPE_UINT64;
        zur_add_counter_to_group(group, &info);
    }
    zur_counters_schema_append_group(types->counters_schema, group);
    // The offsets can be worked out only once the group is in the schema, and the size is taken
    // after them. All of this has to precede update_sets, which builds the counter sets from the
    // schema.
    zur_counters_schema_update_counter_offsets(types->counters_schema);
    types->counters_schema->size = zur_counters_schema_size_of_counters(types->counters_schema);
    // Comes before connecting, so that init is told cntr and not evnt.
    EXPECT_TRUE(zur_fb_exporters_array_update_sets(array, types));
    EXPECT_TRUE(zur_fb_exporters_array_connect(array));

    PageBuilder page;
    page.source("host1", "");
    const uint64_t values[] = {0x1a, 7};
    page.counters(2500000, values, sizeof values);
    page.counters(3500000, values, sizeof values);
    // Everything but user_data stays zero; the exporter gets the schemas from the type system
    // passed here.
    zur_exporter_schema_manager_t lookup{};
    lookup.user_data = types;
    // One block is 16 bytes of head plus two counters of 8 bytes, 32 in all, so the page splits
    // into the blocks of 2.5 s and 3.5 s.
    page.page()->block_size = 32;
    EXPECT_TRUE(zur_fb_exporters_array_export_data_page(array, page.page(), &lookup));
    // Block size 0: the whole page is one block, so its first counters only.
    page.page()->block_size = 0;
    EXPECT_TRUE(zur_fb_exporters_array_export_data_page(array, page.page(), &lookup));
    EXPECT_TRUE(zur_fb_exporters_array_disconnect(array));
    EXPECT_TRUE(zur_fb_exporters_array_destroy(array));

    const std::string captured = Captured();
    // rfind with position 0 tries only the start of the text, which makes this a prefix check;
    // data and finalize lines follow it.
    ASSERT_EQ(captured.rfind("init stdout_raw 127.0.0.1 0 cntr 1 Tag=a\n", 0), 0u) << captured;
    std::string records;
    // The records are joined without separators, as Unpacker finds the object boundaries itself.
    // Three are expected: two from the first export and one from the second.
    for (const auto& record : Records())
        records += record;
    EXPECT_EQ(RunPython("import msgpack,sys\nfor o in msgpack.Unpacker(sys.stdin.buffer,raw=False): print(o)",
                        records),
              "{'timestamp': 2500000, 'type': 'counters', 'source': 'host1', 'values': {'port_guid': '0x1a', "
              "'errors': 7}}\n"
              "{'timestamp': 3500000, 'type': 'counters', 'source': 'host1', 'values': {'port_guid': '0x1a', "
              "'errors': 7}}\n"
              "{'timestamp': 2500000, 'type': 'counters', 'source': 'host1', 'values': {'port_guid': '0x1a', "
              "'errors': 7}}\n");
    // Destroyed after the array, whose counter sets were built from these types.
    zur_destroy_type_system(types);
}

TEST_F(FbExportersArrayTest, MissingLibraryOrFolder)
{
    // A file without any known key is still an enabled destination, under the name 'default_name'.
    // Its failure to load the library makes the whole creation return null.
    Write("a.exp", "# nothing recognised\n");
    setenv("FLUENT_BIT_EXPORT_API_SO", (dir_ + "/missing.so").c_str(), 1);
    EXPECT_EQ(zur_fb_exporters_array_create((dir_ + "/conf").c_str()), nullptr);
    EXPECT_TRUE(
        Logged("[FluentBitExportersArray] Cannot initialize Fluent Bit exporter for config: 'default_name'"));
    EXPECT_TRUE(Logged("[FluentBitExportersArray] Failed to init enabled exporters"));
    EXPECT_EQ(zur_fb_exporter_create(), nullptr);

    zur_fb_exporters_array_t* none = zur_fb_exporters_array_create((dir_ + "/absent").c_str());
    // A folder that cannot be opened is logged but gives a valid array without destinations, and
    // connecting or destroying that succeeds. A null path gives null instead.
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(Logged("[FluentBitExporter] [getExpFilesNames] Cannot open dir_path"));
    EXPECT_TRUE(zur_fb_exporters_array_connect(none));
    EXPECT_TRUE(zur_fb_exporters_array_destroy(none));
    EXPECT_EQ(zur_fb_exporters_array_create(nullptr), nullptr);
}

TEST_F(FbExportersArrayTest, SingleDestinationThroughThePlainFunctions)
{
    zur_fb_exporter_t* destination = zur_fb_exporter_create();
    ASSERT_NE(destination, nullptr);
    EXPECT_TRUE(zur_fb_exporter_set_plugin(destination, "es"));
    EXPECT_TRUE(zur_fb_exporter_set_host_and_port(destination, "10.1.1.1", 9201));
    zur_string_array_t* tags = zur_init_string_array();
    // Append takes the address of the pointer and may change it, so later calls must use the
    // current value of tags.
    ASSERT_TRUE(zur_append_string_array(&tags, "t1"));
    EXPECT_TRUE(zur_fb_exporter_set_source_tag(destination, tags));
    EXPECT_TRUE(zur_fb_exporter_connect(destination));
    PageBuilder other;
    // The tag t2 is not among the accepted tags, which hold only t1. Leaving a page out counts as
    // success: the export returns true, yet the capture has no data line between init and
    // finalize.
    other.source("h", "t2");
    EXPECT_TRUE(zur_fb_exporter_export_data_page(destination, other.page(), nullptr));
    EXPECT_TRUE(zur_fb_exporter_close_connection(destination));
    EXPECT_TRUE(zur_fb_exporter_destroy(destination));
    // Null is accepted by destroy, which returns true, but refused by connect.
    EXPECT_TRUE(zur_fb_exporter_destroy(nullptr));
    EXPECT_FALSE(zur_fb_exporter_connect(nullptr));
    EXPECT_EQ(Captured(), "init es 10.1.1.1 9201 evnt 0\nfinalize\n");
    zur_free_string_array(tags);
}

TEST_F(FbExportersArrayTest, DumpFileIsOpenedPerPlugin)
{
    setenv("FLUENTBIT_EXPORT_DUMP_FILE", (dir_ + "/dump").c_str(), 1);
    zur_fb_exporter_t* destination = zur_fb_exporter_create();
    ASSERT_NE(destination, nullptr);
    // The plugin name becomes part of the file name, dump plus _forward, so it has to be set
    // before the dump file is opened.
    zur_fb_exporter_set_plugin(destination, "forward");
    zur_fb_exporter_open_dump_file(destination);
    EXPECT_TRUE(fs::exists(dir_ + "/dump_forward"));
    // The folder does not exist, so the second opening fails; this is reported in the log only.
    setenv("FLUENTBIT_EXPORT_DUMP_FILE", (dir_ + "/no/such/dir").c_str(), 1);
    zur_fb_exporter_open_dump_file(destination);
    EXPECT_TRUE(Logged("Cannot open dump file '" + dir_ + "/no/such/dir_forward'. error: "));
    // The variable belongs to the whole process and would otherwise reach later tests.
    unsetenv("FLUENTBIT_EXPORT_DUMP_FILE");
    zur_fb_exporter_destroy(destination);
}

} // namespace
} // namespace zur::test

namespace zur::test {
namespace {

TEST(FbExportersArraySymbolsTest, LibraryExportsThePlainFunctions)
{
    const std::string library = std::string(ZUR_TEST_BUILD_DIR) + "/stage/lib/libzur_api.so.1";
    // nm lists the dynamic symbols the library defines, and c++filt turns mangled names into
    // signatures. Functions with C linkage keep their bare name, so the two kinds can be told
    // apart.
    FILE* pipe = popen(("nm -D --defined-only '" + library + "' | c++filt").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    // A longer line arrives in several pieces, which are appended in order, so nothing of it is
    // lost.
    char line[4096];
    while (fgets(line, sizeof(line), pipe))
        symbols += line;
    pclose(pipe);
    // The leading T and the closing newline pin the whole name, so a longer symbol cannot match.
    // set_source_tag is expected with its parameter list, meaning C++ linkage.
    for (const char* name :
         {" T zur_fb_exporters_array_create\n", " T zur_fb_exporters_array_disconnect\n",
          " T zur_fb_exporter_create\n", " T zur_fb_exporter_open_dump_file\n",
          " T zur_fb_exporter_set_source_tag(void*, zur_string_array const*)\n", " T print_sbuf\n"})
        EXPECT_NE(symbols.find(name), std::string::npos) << name;
    // The bare name must be absent, or the function would have been exported with C linkage.
    EXPECT_EQ(symbols.find(" T zur_fb_exporter_set_source_tag\n"), std::string::npos);
}

} // namespace
} // namespace zur::test
