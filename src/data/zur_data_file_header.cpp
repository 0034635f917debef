/*
 * Builds, checks and prints the fixed header that starts a data file, and dumps the layouts of the
 * file and event headers. Creation zero-fills the memory and sets the two magics, version, size
 * and byte order; the other fields stay zero for the caller to fill. The check looks at the
 * leading magic, then the version, then the stored size, and stops at the first mismatch with a
 * logged reason. The stream printers do nothing when given a null argument.
 */
#include "data/zur_data_file_header.h"

#include <stdlib.h>
#include <string.h>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "data/zur_magic.h"
#include "data/zur_schema.h"

namespace {

// 1.7.0 as packed: major in the low byte, minor in the next.
constexpr uint32_t kDataFileVersion = 1u | (7u << 8);

// Unpacks the layout of kDataFileVersion: 1 | 7 << 8 is 0x0701, which gives major 1 from the low
// byte, minor 7 from the next and patch 0 from the upper half.
constexpr unsigned Major(uint32_t v)
{
    return v & 0xffu;
}
constexpr unsigned Minor(uint32_t v)
{
    return (v >> 8) & 0xffu;
}
// Takes the upper 16 bits whole, so a patch can reach 65535 while major and minor stop at 255.
constexpr unsigned Patch(uint32_t v)
{
    return v >> 16;
}

void PrintSchemaId(FILE* stream, const char* prefix, const uint8_t* id)
{
    // The text is heap memory owned by this function. A null result prints the fallback message,
    // and free accepts null, so both cases share one exit.
    char* text = zur_schema_id_string(id);
    fprintf(stream, "%s%s\n", prefix, text ? text : "Failed to get schema id string");
    free(text);
}

struct LayoutRow {
    const char* name;
    size_t offset;
    size_t size;
};

// Writes to stdout, unlike the header printers, which take a stream.
void PrintLayout(const LayoutRow* rows, size_t count)
{
    printf("Field                       Offset    Size\n");
    for (size_t i = 0; i < count; ++i)
        printf(" %-25s  %-8lu  %-lu\n", rows[i].name, (unsigned long)rows[i].offset,
               (unsigned long)rows[i].size);
}

} // namespace

// Expands to one LayoutRow initializer. The null pointer is not dereferenced, because sizeof does
// not evaluate its operand.
#define ZUR_FIELD_ROW(type, field)                                                                           \
    {                                                                                                        \
#field, offsetof(type, field), sizeof(((type*)nullptr)->field)                                       \
    }

zur_data_file_header_t* zur_create_data_file_header(void)
{
    // Zeroed memory matters: load_type_system treats an all-zero schema id as an empty slot, so
    // ids left unset are skipped.
    auto* header = static_cast<zur_data_file_header_t*>(calloc(1, sizeof(zur_data_file_header_t)));
    if (!header) return nullptr;
    zur_magic_value_fill(header->magic, 'F');
    zur_magic_value_fill_lower(header->magic_end, 'F');
    header->version = kDataFileVersion;
    // This is the smallest size the validity check accepts, a header with no data after it.
    header->file_size = ZUR_DATA_FILE_HEADER_SIZE;
    header->byte_order = 0;
    return header;
}

void zur_destroy_data_file_header(zur_data_file_header_t* header)
{
    free(header);
}

bool zur_data_file_header_is_valid(const zur_data_file_header_t* header)
{
    if (!header) return false;
    if (!zur_magic_value_match_type(header->magic, 'F')) {
        zur_log_error("Wrong data page magic number.");
        return false;
    }
    const uint32_t version = header->version;
    if (!zur_versions_are_compatible(version, kDataFileVersion)) {
        zur_log_error("Version of data page %u.%u.%u is incompatible with Telvane version %s", Major(version),
                      Minor(version), Patch(version), zur_version_string());
        return false;
    }
    // Compares the size stored in the header, not one measured on disk: 255 is refused, 256
    // passes.
    if (header->file_size < ZUR_DATA_FILE_HEADER_SIZE) {
        zur_log_error("Wrong data file size %ld is less then file header size %zu", (long)header->file_size,
                      (size_t)ZUR_DATA_FILE_HEADER_SIZE);
        return false;
    }
    return true;
}

char* zur_data_file_header_get_schema_id_str(const zur_data_file_header_t* header, uint8_t index)
{
    // Index 7 would start at offset 132 + 7 * 16 = 244, in byte_order, and run past the end of the
    // header.
    if (!header || index >= ZUR_DATA_FILE_EVENT_SCHEMA_IDS) return nullptr;
    return zur_schema_id_string(header->event_schema_ids[index]);
}

void zur_data_file_header_print(FILE* stream, const zur_data_file_header_t* header)
{
    if (!stream || !header) return;
    const uint32_t version = header->version;
    // One extra zeroed byte keeps the text terminated even when the field fills its full size with
    // no terminator of its own.
    char id[ZUR_SOURCE_ID_SIZE + 1] = {};
    char tag[ZUR_SOURCE_TAG_SIZE + 1] = {};
    // The fields come from a file: never read past them.
    memcpy(id, header->source_id, ZUR_SOURCE_ID_SIZE);
    memcpy(tag, header->source_tag, ZUR_SOURCE_TAG_SIZE);
    fprintf(stream, "Data file header\n");
    // The magic has no terminator, so the precision of 4 is what stops the read at the end of the
    // field.
    fprintf(stream, " %-20s = %.4s\n", "magic number", header->magic);
    fprintf(stream, " %-20s = %u.%u.%u\n", "version", Major(version), Minor(version), Patch(version));
    fprintf(stream, " %-20s = %lu\n", "file size", (unsigned long)header->file_size);
    fprintf(stream, " %-20s = %s\n", "source id", id);
    fprintf(stream, " %-20s = %s\n", "source tag", tag);
    fprintf(stream, " %-20s = %lu\n", "first timestamp", (unsigned long)header->first_timestamp);
    fprintf(stream, " %-20s = %lu\n", "last timestamp", (unsigned long)header->last_timestamp);
    fprintf(stream, " %-20s = %u\n", "data block size", (unsigned)header->block_size);
    char prefix[64];
    snprintf(prefix, sizeof(prefix), " %-20s = ", "counters schema id");
    PrintSchemaId(stream, prefix, header->counters_schema_id);
    for (int i = 0; i < ZUR_DATA_FILE_EVENT_SCHEMA_IDS; ++i) {
        // The spaces are counted for a one-digit index, so that the equals sign lines up with the
        // " %-20s = " rows; ten or more ids would shift it.
        snprintf(prefix, sizeof(prefix), " schema id[%d]         = ", i);
        PrintSchemaId(stream, prefix, header->event_schema_ids[i]);
    }
    fprintf(stream, " %-20s = %u (%s)\n", "byte order", (unsigned)header->byte_order,
            header->byte_order == 0 ? "LE" : "BE");
    fprintf(stream, " %-20s = %.4s\n", "end magic number", header->magic_end);
}

void zur_data_file_header_print_struct_layout(void)
{
    using H = zur_data_file_header_t;
    // Rows are listed by hand in declaration order, so offset plus size leads to the next row:
    // source_id at 16 with 64 bytes ends at 80, where source_tag starts. A new field needs its own
    // row.
    static const LayoutRow kRows[] = {
        ZUR_FIELD_ROW(H, magic),
        ZUR_FIELD_ROW(H, version),
        ZUR_FIELD_ROW(H, file_size),
        ZUR_FIELD_ROW(H, source_id),
        ZUR_FIELD_ROW(H, source_tag),
        ZUR_FIELD_ROW(H, first_timestamp),
        ZUR_FIELD_ROW(H, last_timestamp),
        ZUR_FIELD_ROW(H, block_size),
        ZUR_FIELD_ROW(H, counters_schema_id),
        ZUR_FIELD_ROW(H, event_schema_ids),
        ZUR_FIELD_ROW(H, byte_order),
        ZUR_FIELD_ROW(H, padding),
        ZUR_FIELD_ROW(H, magic_end),
    };
    PrintLayout(kRows, sizeof(kRows) / sizeof(kRows[0]));
}

void zur_event_header_print(FILE* stream, const zur_event_header_t* header)
{
    if (!stream || !header) return;
    fprintf(stream, "Event header\n");
    fprintf(stream, " %-20s = %.4s\n", "magic number", header->magic);
    fprintf(stream, " %-20s = %u\n", "schema index", (unsigned)header->schema_index);
    const uint16_t type_index = header->type_index;
    fprintf(stream, " %-20s = %u\n", "type index", (unsigned)type_index);
    fprintf(stream, " %-20s = %u\n", "number of events", (unsigned)header->num_events);
}

void zur_event_header_print_struct_layout(void)
{
    using E = zur_event_header_t;
    static const LayoutRow kRows[] = {
        ZUR_FIELD_ROW(E, magic),      ZUR_FIELD_ROW(E, timestamp),  ZUR_FIELD_ROW(E, schema_index),
        ZUR_FIELD_ROW(E, type_index), ZUR_FIELD_ROW(E, num_events),
    };
    PrintLayout(kRows, sizeof(kRows) / sizeof(kRows[0]));
}

// Returns string literals, which must not be freed. Code 5 has no text and gives null like other
// unlisted codes, so check the result before printing it.
const char* zur_ts_error_string(int code)
{
    switch (code) {
    case 0: return "No error";
    case 1: return "Out of memory";
    case 2: return "Type already defined";
    case 3: return "Field type is undefined";
    case 4: return "Function not implemented";
    case 6: return "Schema is frozen (published); mutation refused";
    default: return nullptr;
    }
}
