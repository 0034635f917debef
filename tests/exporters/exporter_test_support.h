#pragma once

// Options dictionaries, pages and manager handles for the exporter tests.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/zur_dict.h"
#include "common/zur_string_array.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_opaque_events.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"
#include "exporters/zur_exporter_manager.h"

namespace zur::test {

struct DictDeleter {
    void operator()(zur_custom_options* dict) const { zur_dict_delete(dict); }
};
using Options = std::unique_ptr<zur_custom_options, DictDeleter>;

Options MakeOptions(std::initializer_list<std::pair<const char*, std::string>> entries);

struct ManagerDeleter {
    void operator()(zur_exporter_manager_t* manager) const { zur_exporter_manager_delete(manager); }
};
using Manager = std::unique_ptr<zur_exporter_manager_t, ManagerDeleter>;

// The fixture folder of one case under the built exporter plug-ins.
std::string ExporterDir(const std::string& folder);

// Instance names in list order.
std::vector<std::string> InstanceNames(const zur_exporter_manager_t* manager);

// A heap page with `payload` filled bytes after the header.
struct PageDeleter {
    void operator()(zur_data_page_t* page) const { free(page); }
};
using Page = std::unique_ptr<zur_data_page_t, PageDeleter>;
Page MakePage(const char* source_id, const char* tag, uint64_t payload, bool first);

// Schema-manager lookup over one schema (the user data): the type of the
// header's type index.
const zur_type_definition_t* SchemaTypeOf(const void* schema, const zur_schema_block_t*,
                                          const zur_event_header_t* header);

// A type system with the opaque event types, their writer and a ring of
// two pages of source "host1" and the given tag, with the lookup over it.
struct OpaquePages {
    OpaquePages(uint64_t page_size, const char* tag);
    ~OpaquePages();
    // The current page's bytes; then the ring moves on to a fresh page.
    std::vector<uint8_t> TakePage();

    zur_type_system_t* ts = nullptr;
    zur_schema_t* schema = nullptr;
    zur_opaque_events_t* writer = nullptr;
    zur_page_manager_t* pm = nullptr;
    zur_data_page_t* page = nullptr;
    zur_exporter_schema_manager_t lookup{};
};

// A temporary folder and the stand-in forwarding library capturing into
// "<folder>/capture"; ZUR_ROOT points at "<folder>/root".
class SkeinCaptureTest : public ::testing::Test {
public:
    static const std::string kStub;

protected:
    void SetUp() override;
    void TearDown() override;
    // The whole capture file, and the records passed to add_data in order.
    std::string Captured() const;
    std::vector<std::string> Records() const;
    static bool Logged(const std::string& fragment);

    std::string dir_;
    std::string capture_;
};

// Runs /usr/bin/python3 over `text` on stdin and gives its stdout.
std::string RunPython(const std::string& script, const std::string& text);

} // namespace zur::test
