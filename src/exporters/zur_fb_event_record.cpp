// Event records of the Fluent Bit destinations.

#include "exporters/zur_fb_event_record.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "common/zur_log.h"
#include "data/zur_type_system.h"
#include "exporters/zur_fb_records.h"

namespace zur {

namespace {

using exporter::MsgpackPacker;

// The event's bytes; every read is checked against them.
struct EventBytes {
    // Borrowed from the caller, so views made from these bytes last no longer than the event
    // buffer.
    const uint8_t* data;
    uint64_t size;
    // Subtracts instead of adding, so a huge offset plus width cannot wrap around. With size 16,
    // offset 12 and width 8 the test is 8 <= 4, which fails.
    bool Holds(uint64_t offset, uint64_t width) const { return offset <= size && width <= size - offset; }
    // Does no check of its own: Holds must have accepted the same offset and width. The copy makes
    // unaligned fields readable.
    template <typename T> T Read(uint64_t offset) const
    {
        T value;
        memcpy(&value, data + offset, sizeof(T));
        return value;
    }
};

// Gives the bytes PackField needs inside the event, so it must cover what each case there reads.
// Character fields need their whole array. The 128-bit types need 0 because PackField writes a
// fixed text for them without touching the event.
uint64_t BuiltinWidth(uint32_t type, uint64_t length)
{
    switch (type) {
    case ZUR_BUILTIN_BOOL:
    case ZUR_BUILTIN_INT8:
    case ZUR_BUILTIN_UINT8: return 1;
    case ZUR_BUILTIN_CHAR:
    case ZUR_BUILTIN_UNSIGNED_CHAR: return length;
    case ZUR_BUILTIN_SHORT:
    case ZUR_BUILTIN_INT16:
    case ZUR_BUILTIN_UNSIGNED_SHORT:
    case ZUR_BUILTIN_UINT16: return 2;
    case ZUR_BUILTIN_INT:
    case ZUR_BUILTIN_INT32:
    case ZUR_BUILTIN_UNSIGNED_INT:
    case ZUR_BUILTIN_UINT32:
    case ZUR_BUILTIN_FLOAT: return 4;
    case ZUR_BUILTIN_UINT128:
    case ZUR_BUILTIN_INT128: return 0;
    default: return 8;
    }
}

// The text ends at the first zero byte or at the end of the array, so an unterminated array is not
// overrun. A field outside the event counts as empty text, and an array length of 0 means one
// character.
std::string_view CharText(const EventBytes& event, const field_t& field)
{
    const uint64_t length = field.array_length ? field.array_length : 1;
    if (!event.Holds(field.offset, length)) return {};
    const char* text = reinterpret_cast<const char*>(event.data + field.offset);
    return std::string_view(text, strnlen(text, length));
}

// Writes one value on each path, since the key and the map's count are already in the buffer and a
// missing value would shift all that follows. The name is the key being written, which may be an
// alias, so the guid formatting below depends on the alias and not on the field's own name.
void PackField(MsgpackPacker& p, const EventBytes& event, const field_t& field, std::string_view name)
{
    const uint64_t length = field.array_length ? field.array_length : 1;
    const uint64_t o = field.offset;
    // A field outside the event (never so for a field set built from the
    // event's own schema) still gets a value, so the map stays well formed.
    if (!event.Holds(o, BuiltinWidth(field.field_type, length))) {
        p.PackNil();
        return;
    }
    switch (field.field_type) {
    case ZUR_BUILTIN_BOOL: p.PackBool(event.data[o] != 0); break;
    case ZUR_BUILTIN_CHAR:
    case ZUR_BUILTIN_UNSIGNED_CHAR: {
        const char* text = reinterpret_cast<const char*>(event.data + o);
        p.PackStr(std::string_view(text, strnlen(text, length)));
        break;
    }
    case ZUR_BUILTIN_SHORT:
    case ZUR_BUILTIN_INT16: p.PackInt(event.Read<int16_t>(o)); break;
    case ZUR_BUILTIN_INT:
    case ZUR_BUILTIN_INT32: p.PackInt(event.Read<int32_t>(o)); break;
    case ZUR_BUILTIN_LONG:
    case ZUR_BUILTIN_LONG_LONG:
    case ZUR_BUILTIN_INT64: p.PackInt(event.Read<int64_t>(o)); break;
    case ZUR_BUILTIN_INT8: p.PackInt(event.Read<int8_t>(o)); break;
    case ZUR_BUILTIN_UINT8: p.PackUint(event.Read<uint8_t>(o)); break;
    case ZUR_BUILTIN_UNSIGNED_SHORT:
    case ZUR_BUILTIN_UINT16: p.PackUint(event.Read<uint16_t>(o)); break;
    case ZUR_BUILTIN_UNSIGNED_INT:
    case ZUR_BUILTIN_UINT32: p.PackUint(event.Read<uint32_t>(o)); break;
    case ZUR_BUILTIN_UNSIGNED_LONG:
    case ZUR_BUILTIN_UNSIGNED_LONG_LONG:
    case ZUR_BUILTIN_TIMESTAMP: p.PackUint(event.Read<uint64_t>(o)); break;
    case ZUR_BUILTIN_UINT64: {
        const uint64_t value = event.Read<uint64_t>(o);
        // The match is exact and case-sensitive. Such a value becomes unpadded hexadecimal text,
        // 255 giving "0xff"; the longest takes 18 characters and the terminator, which fits in 24.
        if (name == "port_guid" || name == "node_guid" || name == "GUID") {
            char text[24];
            snprintf(text, sizeof(text), "0x%lx", (unsigned long)value);
            p.PackStr(text);
        } else {
            p.PackUint(value);
        }
        break;
    }
    case ZUR_BUILTIN_FLOAT: p.PackFloat(event.Read<float>(o)); break;
    case ZUR_BUILTIN_DOUBLE: p.PackDouble(event.Read<double>(o)); break;
    // Types without a case above, the 128-bit ones among them, are written as the text "0".
    default: p.PackStr("0"); break;
    }
}

bool ContainsGuid(std::string_view name)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Adding 4 to i instead of subtracting it from the size keeps names shorter than 4 from
    // wrapping around. "Node_GUID" matches at index 5.
    for (size_t i = 0; i + 4 <= name.size(); ++i)
        if (lower(name[i]) == 'g' && lower(name[i + 1]) == 'u' && lower(name[i + 2]) == 'i' &&
            lower(name[i + 3]) == 'd')
            return true;
    return false;
}

// "0x" and at least 12 hexadecimal digits of the first guid field, when its
// 8 bytes lie in the event; else the page's source text.
std::string_view EventSource(const EventBytes& event, const std::vector<field_t>& fields, const char* source,
                             char (&text)[24])
{
    // The first field with guid in its name decides, hidden or not. If it lies outside the event
    // the search stops and the page's source is used, even when a later guid field would fit.
    for (const field_t& field : fields) {
        if (!ContainsGuid(field.name)) continue;
        if (!event.Holds(field.offset, 8)) break;
        // Padded with zeros to 12 digits: 0xabc becomes "0x000000000abc". The result is a view of
        // the caller's array, which must outlive it.
        snprintf(text, sizeof(text), "0x%012lx", (unsigned long)event.Read<uint64_t>(field.offset));
        return text;
    }
    return source ? source : "";
}

// Hidden fields do not count, so a meta entry may use the name of a field that is not written.
bool VisibleFieldNamed(const std::vector<field_t>& fields, std::string_view name)
{
    for (const field_t& field : fields)
        if (!field.skip && field.name == name) return true;
    return false;
}

// Looks the key up without inserting and returns null when it is absent, so a type without aliases
// or constants skips its loop.
template <typename Map> const Map* Find(const std::map<std::string, Map>& maps, const std::string& key)
{
    auto found = maps.find(key);
    return found == maps.end() ? nullptr : &found->second;
}

} // namespace

// Appends one record for one event to the buffer, or nothing when an early check fails. After the
// checks it writes either the plain map or the flb_std record. The latter gathers its extra
// entries in a list first, because a msgpack map states its count before its contents.
void field_set_msgpack_ctx::pack(zur_msgpack_sbuffer* buffer, FieldSet* fs, const void* event_data,
                                 uint64_t event_size, const zur_event_header_t* header, const char* source,
                                 const char* layout)
{
    if (!buffer || !fs || !event_data || !header) return;
    const int schema = fs->GetSchemaId(header);
    if (schema < 0) return;
    // Copied bytewise, as the timestamp is below, so the header needs no alignment.
    uint16_t type_index;
    memcpy(&type_index, &header->type_index, sizeof(type_index));
    // The cached list of the type, read in place (the working copy that
    // PrepareAccess makes would cost a copy of every field per event).
    const size_t cache = static_cast<size_t>(schema);
    // Each index is compared with its list's size before it is used, so the order of these tests
    // matters. A type with no included fields produces no record at all.
    if (cache >= fs->num_included_cache_.size() || type_index >= fs->num_included_cache_[cache].size() ||
        fs->num_included_cache_[cache][type_index] == 0 || cache >= fs->fields_cache_.size() ||
        type_index >= fs->fields_cache_[cache].size())
        return;
    const bool skip_empty_strings = fs->field_set_ && fs->field_set_->skip_empty_strings;
    uint64_t timestamp;
    memcpy(&timestamp, &header->timestamp, sizeof(timestamp));
    const EventBytes event{static_cast<const uint8_t*>(event_data), event_size};
    const std::vector<field_t>& fields = fs->fields_cache_[cache][type_index];
    // Gives the reference below a lasting object to bind to when no name is cached for the type.
    static const std::string kNoName;
    const std::string& type_name = static_cast<size_t>(schema) < fs->type_names_cache_.size() &&
                                           type_index < fs->type_names_cache_[schema].size()
                                       ? fs->type_names_cache_[schema][type_index]
                                       : kNoName;
    // Lives here and not in EventSource because event_source may point into it until the record is
    // packed.
    char source_text[24];
    const std::string_view event_source = EventSource(event, fields, source, source_text);
    MsgpackPacker p(buffer);

    // A null layout is treated like an unknown one and gets the plain map.
    if (!layout || strcmp(layout, "flb_std") != 0) {
        uint64_t ts = timestamp;
        for (const field_t& field : fields)
            if (field.name == "timestamp" && event.Holds(field.offset, 8)) {
                // The event's own timestamp field replaces the header's time unless it is zero,
                // and this holds for a hidden field too.
                const uint64_t value = event.Read<uint64_t>(field.offset);
                ts = value ? value : timestamp;
            }
        // Must equal the number of pairs written below: timestamp, type, type_name, source and
        // values.
        p.PackMap(5);
        p.PackStr("timestamp");
        p.PackUint(ts);
        p.PackStr("type");
        p.PackStr("events");
        p.PackStr("type_name");
        p.PackStr(type_name);
        p.PackStr("source");
        p.PackStr(event_source);
        p.PackStr("values");
        // Counts with the same test as the packing loop below. Empty strings are kept in this
        // layout, so they are counted too.
        uint32_t visible = 0;
        for (const field_t& field : fields)
            visible += field.skip ? 0 : 1;
        p.PackMap(visible);
        for (const field_t& field : fields) {
            if (field.skip) continue;
            p.PackStr(field.name);
            PackField(p, event, field, field.name);
        }
        return;
    }

    // Names a visible field bears suppress the meta entries of that name.
    // One thread packs at a time per field set; the scratch lists keep
    // their room between records.
    thread_local std::vector<bool> left_out;
    // Resets the flags for this event, since the list still holds those of the thread's previous
    // one.
    left_out.assign(fields.size(), false);
    for (size_t i = 0; i < fields.size(); ++i) {
        const field_t& field = fields[i];
        // Applies to ZUR_BUILTIN_CHAR alone; an empty unsigned char array is still written.
        if (!field.skip && field.field_type == ZUR_BUILTIN_CHAR && skip_empty_strings &&
            CharText(event, field).empty())
            left_out[i] = true;
    }
    // Indexed by meta-field index. Slot 0 stays empty because the timestamp is packed as a number,
    // not as text.
    const std::string_view meta_values[4] = {"", "events", type_name, event_source};
    // The value comes from one of three places: a field, a constant text, or the meta index when
    // both pointers are null. Keys and pointers refer to data owned elsewhere, so an entry is
    // valid during this call only.
    struct Entry {
        std::string_view key;
        int meta = -1; // meta-field index
        const field_t* field = nullptr;
        const std::string* text = nullptr;
    };
    thread_local std::vector<Entry> entries;
    // Must precede any use, as the entries left by the previous record may point to data that is
    // gone.
    entries.clear();
    auto written = [](std::string_view key) {
        for (const Entry& entry : entries)
            if (entry.meta >= 0 && entry.key == key) return true;
        return false;
    };
    // Default meta names go first, so that an alias repeating one of them is recognised below.
    for (const auto& [index, name] : fs->meta_field_names_) {
        if (index < 0 || index > 3 || VisibleFieldNamed(fields, name)) continue;
        entries.push_back({name, index});
    }
    if (const auto* aliases = Find(fs->meta_alias_index_by_type_, type_name))
        for (const auto& [alias, index] : *aliases) {
            if (alias.empty()) {
                zur_log_error("[field_set] [packMetaField] alias name is empty!");
                continue;
            }
            if (index < 0 || index > 3) {
                zur_log_error("[field_set] Unknown meta_field index %d in fieldset!", index);
                continue;
            }
            // One entry per key: an alias equal to a meta name already written adds nothing.
            if (VisibleFieldNamed(fields, alias) || written(alias)) continue;
            entries.push_back({alias, index});
        }
    // The index counts hidden fields too, so an alias can bring out a field that is otherwise
    // skipped. Indexes outside the field list are ignored.
    if (const auto* aliases = Find(fs->field_alias_index_by_type_, type_name))
        for (const auto& [alias, index] : *aliases)
            if (index >= 0 && static_cast<size_t>(index) < fields.size())
                entries.push_back({alias, -1, &fields[index]});
    if (const auto* constants = Find(fs->meta_fields_constants_by_type_, type_name))
        for (const auto& [key, text] : *constants)
            entries.push_back({key, -1, nullptr, &text});
    // Has to match what the two loops at the end write, or a reader would take the bytes after the
    // map for part of it. With 3 entries and 5 fields, one hidden and one left out, the count is 3
    // + 3 = 6.
    uint32_t count = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < fields.size(); ++i)
        count += fields[i].skip || left_out[i] ? 0 : 1;

    p.PackArray(2);
    p.PackDouble(exporter::FlbRecordTime(timestamp));
    p.PackMap(count);
    // The extra entries come before the event's own fields. The field and text pointers are tested
    // first, because such entries carry meta -1, which must not index meta_values.
    for (const Entry& entry : entries) {
        p.PackStr(entry.key);
        if (entry.field) {
            PackField(p, event, *entry.field, entry.key);
        } else if (entry.text) {
            p.PackStr(*entry.text);
        } else if (entry.meta == 0) {
            p.PackUint(timestamp);
        } else {
            p.PackStr(meta_values[entry.meta]);
        }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        // The same condition as in the count above; the two must change together.
        if (fields[i].skip || left_out[i]) continue;
        p.PackStr(fields[i].name);
        PackField(p, event, fields[i], fields[i].name);
    }
}

} // namespace zur
