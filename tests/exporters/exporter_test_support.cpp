#include "exporters/exporter_test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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
    return header->type_index < schema->num_types ? schema->types[header->type_index] : nullptr;
}

std::string RunPython(const std::string& script, const std::string& text)
{
    char input[] = "/tmp/zur_exporter_test_XXXXXX";
    const int fd = mkstemp(input);
    if (fd < 0) return "";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        unlink(input);
        return "";
    }
    close(fd);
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

} // namespace zur::test
