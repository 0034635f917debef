/*
 * Builds the inputs of the exporter tests and reads back what an export wrote. OpaquePages keeps a
 * type system, a writer and a page ring alive together, while the capture fixture points
 * environment variables at a temporary folder in SetUp and clears them in TearDown. In between,
 * the stub library writes a capture file, which Captured reads whole and Records cuts into
 * payloads. RunPython then decodes such payloads in another process, so the expected text does not
 * rest on the project's own decoding.
 */
#include "exporters/exporter_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/captured_log.h"

namespace zur::test {

Options MakeOptions(std::initializer_list<std::pair<const char*, std::string>> entries)
{
    Options options(zur_dict_create());
    for (const auto& entry : entries)
        zur_dict_add(options.get(), entry.first, entry.second.c_str());
    return options;
}

std::string ExporterDir(const std::string& folder)
{
    return std::string(ZUR_TEST_BUILD_DIR) + "/tests/exporter_plugins/" + folder;
}

std::vector<std::string> InstanceNames(const zur_exporter_manager_t* manager)
{
    std::vector<std::string> names;
    // The vector travels through the user pointer, because a lambda that captured it could not
    // convert to a plain function pointer.
    zur_exporter_manager_enum(
        manager,
        [](uint32_t, const char* name, const char*, const zur_custom_options*, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(name);
            return true;
        },
        &names);
    return names;
}

Page MakePage(const char* source_id, const char* tag, uint64_t payload, bool first)
{
    const uint64_t size = ZUR_DATA_PAGE_HEADER_SIZE + payload;
    // The zeroed block also ends the two strings below: strncpy is stopped one byte short of each
    // array, so the last byte stays 0 even when the text is cut.
    Page page(static_cast<zur_data_page_t*>(calloc(1, size)));
    page->page_size = size;
    page->filled_bytes = size;
    page->flags = first ? 1 : 0;
    strncpy(page->source_id, source_id, sizeof(page->source_id) - 1);
    strncpy(page->source_tag, tag, sizeof(page->source_tag) - 1);
    return page;
}

const zur_type_definition_t* SchemaTypeOf(const void* user, const zur_schema_block_t*,
                                          const zur_event_header_t* header)
{
    const auto* schema = static_cast<const zur_schema_t*>(user);
    // An index at or beyond num_types gives null instead of a read past the type array.
    return header->type_index < schema->num_types ? schema->types[header->type_index] : nullptr;
}

OpaquePages::OpaquePages(uint64_t page_size, const char* tag)
{
    ts = zur_create_type_system();
    uint8_t index = 0;
    schema = zur_type_system_add_schema(ts, "opaque", 0x501, &index);
    writer = zur_opaque_events_create(schema);
    const zur_page_allocation_t record{};
    pm = zur_create_page_manager(2, 0, page_size, &record);
    zur_page_manager_set_type_system(pm, ts, ZUR_PAGE_MANAGER_BIND_STAGED);
    zur_source_t source{};
    strcpy(source.id, "host1");
    strncpy(source.tag, tag, sizeof(source.tag) - 1);
    zur_page_manager_set_data_source(pm, &source);
    page = zur_page_manager_swap_pages(pm);
    lookup.get_type_definition = SchemaTypeOf;
    lookup.user_data = schema;
}

OpaquePages::~OpaquePages()
{
    // The type system goes last, since the writer was created from its schema and the page manager
    // was bound to it.
    zur_opaque_events_delete(writer);
    zur_destroy_page_manager(pm);
    zur_destroy_type_system(ts);
}

std::vector<uint8_t> OpaquePages::TakePage()
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(page);
    // Copies the whole page, unfilled tail included, and does so before the swap, so the result
    // does not depend on what the ring later does with that page.
    std::vector<uint8_t> copy(bytes, bytes + page->page_size);
    page = zur_page_manager_swap_pages(pm);
    return copy;
}

std::string RunPython(const std::string& script, const std::string& text)
{
    // A writable array, not a pointer to a literal, because mkstemp replaces the X characters in
    // place.
    char input[] = "/tmp/zur_exporter_test_XXXXXX";
    const int fd = mkstemp(input);
    if (fd < 0) return "";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        unlink(input);
        return "";
    }
    close(fd);
    // The shell sees the script between single quotes, so a script may hold double quotes and
    // newlines but no single quote.
    const std::string command = "/usr/bin/python3 -c '" + script + "' < " + input;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    unlink(input);
    return out;
}

const std::string SkeinCaptureTest::kStub =
    std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes/skein/libskein_api.so";

void SkeinCaptureTest::SetUp()
{
    CapturedLog::install();
    char pattern[] = "/tmp/zur_fb_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    capture_ = dir_ + "/capture";
    setenv("FAKE_SKEIN_CAPTURE", capture_.c_str(), 1);
    setenv("ZUR_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("FLUENT_BIT_EXPORT_API_SO", kStub.c_str(), 1);
}

void SkeinCaptureTest::TearDown()
{
    // Also clears switches that SetUp does not set, so a test that turns on a failure cannot pass
    // it on to the next one.
    for (const char* name : {"FAKE_SKEIN_CAPTURE", "FAKE_SKEIN_INIT_FAIL", "FAKE_SKEIN_FINALIZE_FAIL",
                             "ZUR_ROOT", "FLUENT_BIT_EXPORT_API_SO", "FLUENTBIT_EXPORT_DUMP_FILE"})
        unsetenv(name);
    std::filesystem::remove_all(dir_);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

std::string SkeinCaptureTest::Captured() const
{
    // With no capture file nothing is read and the result is an empty string, so tests may delete
    // the file and still ask for records.
    std::ifstream in(capture_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SkeinCaptureTest::Records() const
{
    const std::string capture = Captured();
    std::vector<std::string> out;
    size_t at = 0;
    // Each record is a "data <length>" line followed by that many raw bytes. For "data 3\nabc" the
    // newline is at 6, the payload is the 3 bytes from 7, and the search goes on at 10. Jumping
    // over the payload keeps a "data " inside it from being taken for a header.
    while ((at = capture.find("data ", at)) != std::string::npos) {
        const size_t eol = capture.find('\n', at);
        const size_t length = std::stoul(capture.substr(at + 5));
        out.push_back(capture.substr(eol + 1, length));
        at = eol + 1 + length;
    }
    return out;
}

bool SkeinCaptureTest::Logged(const std::string& fragment)
{
    return !CapturedLog::matching(fragment).empty();
}

} // namespace zur::test
