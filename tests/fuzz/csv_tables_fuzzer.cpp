// CSV tables of the CSV-ingestion plug-in as its instances read them from
// their URLs: the event type derived from the header and the first row
// (under the column settings of a schema set), and the rows of a pass
// converted into records. The first byte picks the settings and the path;
// the rest is the document the fetch returns.
//
//   path 0: derivation alone (a one-byte row buffer refuses every layout
//           after it is derived, so no context is made)
//   path 1: rows under a fixed header, through a pass of an instance made
//           once per settings
//   path 2: derivation, the event type in a new context, and one pass

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "counters/api_consumer_fakes.h"
#include "fabprobe/plugins/fabprobe_csv_plugin.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string document;

// The settings of a schema set, four bits of the first byte.
CSVSchemaEnvVars Settings(uint8_t bits, int32_t buffer_size)
{
    CSVSchemaEnvVars env;
    env.data_url = "http://tables.invalid:8080/fuzz/t.csv";
    env.buffer_size = buffer_size;
    if (bits & 1) env.hdr_string = "name:16,desc,id:abc,x:70000";
    if (bits & 2) {
        env.hdr_timestamp = "ts";
        env.hdr_counter_uint64 = "c,rx";
    }
    if (bits & 4) {
        env.hdr_gauge_double = "v,temp";
        env.hdr_gauge_uint64 = "g";
        env.hdr_counter_double = "d";
    }
    if (bits & 8) {
        env.index_fields = "name,id,,c";
        env.def_string_length = 3;
    }
    return env;
}

// Every column type and setting once: the header of path 1.
const char kRowsHeader[] = "name,desc,ts,c,rx,v,temp,g,d,id,host_index,plain,text";
const char kRowsSample[] = "n,d,1700000000,1,ff,1.5,2.5,3,4.5,x,h,7,word";

CSVtoZUR* RowsInstance(uint8_t bits)
{
    static std::map<uint8_t, std::unique_ptr<CSVtoZUR>> made;
    auto& slot = made[bits];
    if (!slot) {
        document = std::string(kRowsHeader) + "\n" + kRowsSample + "\n";
        slot = std::make_unique<CSVtoZUR>(Settings(bits, 4096));
        if (!slot->initialize()) std::abort();
    }
    return slot.get();
}

void Seeds(const std::string& dir)
{
    using zur::fuzz::BytesOf;
    using zur::fuzz::WriteSeed;
    // As the plug-in's tests hand them over.
    const char* documents[] = {
        "host_index,temp,name\nnode1,45.5,ok\n",
        "a,b,c,d\n12,12.0,,12 \n",
        "x,name,desc\nt,ok,ok\n",
        "x_index,b\n1,2\n",
        "id,v\r\n1,10\r\n2,\r\n3\r\n",
        "id,v,w\n4,40,400\n",
        "ts,c,rx,v,g,d\n1700000000000,0x1f,ff,-1,1e308,nan\n1.5,zz9,18446744073709551616,inf,,0x\n",
    };
    int n = 0;
    for (const char* d : documents) {
        for (uint8_t selector : {uint8_t(0x00), uint8_t(0x21), uint8_t(0x1f)})
            WriteSeed(dir, "table" + std::to_string(n++), selector, BytesOf(d));
    }
    WriteSeed(dir, "rows", 0x10,
              BytesOf("n,d,1700000000,1,ff,1.5,2.5,3,4.5,x,h,7,word\n,,,,,,,,,,,,\n"
                      "name,desc,0x10,-5,g,1e999,x,18446744073709551615,,1,2,3\n"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zur::fuzz::Quiet();
    zur::fuzz::HandleSeedFlag(argc, argv, &Seeds);
    // The plug-in prints every step; formatted, then dropped.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) std::abort();
    close(null);
    // No data files: the records end in the recording consumers.
    setenv("ZUR_FILE_WRITE_ENABLED", "0", 1);
    setenv("IPC_ENABLE", "0", 1);
    zur::fuzz::SweepLeftovers("/dev/shm", "zur_fuzz_csv_");
    static const std::string root = "/dev/shm/" + zur::fuzz::OwnName("zur_fuzz_csv_");
    std::error_code error;
    std::filesystem::create_directories(root + "/schema", error);
    setenv("ZUR_DATA_ROOT", root.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    csv_set_fetch_for_tests([](const std::string&) { return document; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t bits = data[0] & 0x0f;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    document = rest;
    switch ((data[0] >> 4) % 3) {
    case 0: {
        CSVtoZUR set(Settings(bits, 1));
        set.initialize();
        break;
    }
    case 1: {
        CSVtoZUR* set = RowsInstance(bits);
        document = std::string(kRowsHeader) + "\n" + rest;
        set->do_iteration();
        break;
    }
    default: {
        CSVtoZUR set(Settings(bits, 4096));
        if (set.initialize()) set.do_iteration();
        break;
    }
    }
    zur::test::ResetFakes();
    return 0;
}
