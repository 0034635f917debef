// Building the Fluent Bit records with the shortest msgpack forms.

#include "exporters/zur_fb_records.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "common/zur_log.h"

using zur::data::ContainerDataObject;
using zur::data::DataObject;
using zur::exporter::MsgpackPacker;

namespace zur::exporter {

// Turns microseconds into seconds, adding the fraction to the whole seconds: 1700000000250000
// gives 0.25 + 1700000000.0 = 1700000000.25. Changing the order of the arithmetic can change the
// last bits of the result.
double FlbRecordTime(uint64_t timestamp_usec)
{
    return double(timestamp_usec % 1000000u) / 1000000.0 + double(timestamp_usec / 1000000u);
}

} // namespace zur::exporter

namespace {

// Declared ahead because the two functions call each other: a container writes its children, and a
// child may be a container again. The recursion goes as deep as the tree.
bool AddAndDelete(MsgpackPacker& packer, DataObject* object);

// Writes the children in order, each removed and destroyed once written.
bool AddAndDeleteChildren(MsgpackPacker& packer, ContainerDataObject* container, bool with_names)
{
    const char* site = with_names ? "addAndDeleteDictItems" : "addAndDeleteListItems";
    // Msgpack puts the number of entries before the entries, so the size is taken now, before the
    // loop starts removing children.
    if (with_names)
        packer.PackMap(static_cast<uint32_t>(container->children_.size()));
    else
        packer.PackArray(static_cast<uint32_t>(container->children_.size()));
    while (!container->children_.empty()) {
        DataObject* child = container->children_.front();
        // A child without a name still gets an empty key; leaving the key out would shift all
        // later keys and values of the map.
        if (with_names) packer.PackStr(child->name_ ? std::string_view(*child->name_) : std::string_view());
        // The child stays linked while it is written. If that fails, it and the remaining children
        // still belong to the container, and none is lost or deleted twice.
        if (!AddAndDelete(packer, child)) {
            zur_log_error("[msgpacker data dict] [%s] Error while adding value", site);
            return false;
        }
        container->children_.pop_front();
        delete child;
    }
    // The calls above do not check the packer one by one; a write that failed shows up here.
    return packer.ok();
}

// Writes one value according to kind_, which must match the object's real class since the casts
// are unchecked. The object itself is not deleted here: the parent's loop does that, and the root
// stays with its message, emptied of children.
bool AddAndDelete(MsgpackPacker& packer, DataObject* object)
{
    switch (object->kind_) {
    case zur::data::DATA_ITEM_STRING: {
        const auto* s = static_cast<const zur::data::StringDataObject*>(object);
        // An absent string is written as empty text, not as nil.
        packer.PackStr(s->value_ ? std::string_view(*s->value_) : std::string_view());
        return true;
    }
    case zur::data::DATA_ITEM_DOUBLE:
        packer.PackDouble(static_cast<const zur::data::DoubleDataObject*>(object)->value_);
        return true;
    case zur::data::DATA_ITEM_LONG:
        packer.PackInt(static_cast<const zur::data::LongDataObject*>(object)->value_);
        return true;
    case zur::data::DATA_ITEM_BOOL:
        packer.PackBool(static_cast<const zur::data::BoolDataObject*>(object)->value_);
        return true;
    case zur::data::DATA_ITEM_DICTIONARY:
        return AddAndDeleteChildren(packer, static_cast<ContainerDataObject*>(object), true);
    case zur::data::DATA_ITEM_LIST:
        return AddAndDeleteChildren(packer, static_cast<ContainerDataObject*>(object), false);
    case zur::data::DATA_ITEM_NONE: packer.PackNil(); return true;
    default:
        zur_log_error("[msgpacker data dict] [%s] Did not find matching case", "addAndDelete");
        return false;
    }
}

// Counter data types of counters schemas.
constexpr uint32_t kUint64 = 1;
constexpr uint32_t kFp64 = 2;
constexpr uint32_t kBit64 = 3;
constexpr uint32_t kInt64 = 4;
constexpr uint32_t kString = 5;

// The names must match exactly, including case. Their values are written as hexadecimal text, so
// 31 becomes "0x1f" instead of a number.
bool DisplayHex(std::string_view name)
{
    return name == "port_guid" || name == "node_guid" || name == "GUID";
}

// Writes exactly one value on each path, because the caller has already written the key and
// counted the pair in the map's size.
void PackCounterValue(MsgpackPacker& packer, const uint8_t* block, uint64_t block_size,
                      const zur_counter_set_element_t& element, std::string_view name)
{
    const uint64_t offset = element.offset;
    // Comparing before subtracting keeps the unsigned difference from wrapping. In a block of 32
    // bytes an offset of 24 leaves 8 and fits, 25 leaves 7 and does not, and 40 is ruled out by
    // the first half.
    const bool fits8 = offset <= block_size && block_size - offset >= 8;
    switch (element.field_type) {
    case kUint64:
    case kBit64:
        if (!fits8) break;
        {
            uint64_t value;
            // Copied rather than read through a cast pointer, since the offset need not be aligned
            // for a 64-bit value.
            memcpy(&value, block + offset, 8);
            if (DisplayHex(name)) {
                // Large enough for any value: "0x", 16 digits and the closing zero take 19 bytes.
                char text[24];
                snprintf(text, sizeof(text), "0x%lx", (unsigned long)value);
                packer.PackStr(text);
            } else {
                packer.PackUint(value);
            }
        }
        return;
    case kFp64:
        if (!fits8) break;
        {
            double value;
            memcpy(&value, block + offset, 8);
            packer.PackDouble(value);
        }
        return;
    case kInt64:
        if (!fits8) break;
        {
            int64_t value;
            memcpy(&value, block + offset, 8);
            packer.PackInt(value);
        }
        return;
    case kString: {
        // At most the element's length, never past the block.
        uint64_t room = offset <= block_size ? block_size - offset : 0;
        // A length of 0 sets no limit of its own, leaving just the block's end. At offset 40 of a
        // 100-byte block there are 60 bytes of room; a length of 16 cuts that to 16.
        if (element.length && element.length < room) room = element.length;
        const char* text = reinterpret_cast<const char*>(block + offset);
        // The text ends at the first zero byte or at the limit, whichever comes first. With no
        // room the block is not read and the text is empty.
        packer.PackStr(std::string_view(text, room ? strnlen(text, room) : 0));
        return;
    }
    default:
        zur_log_error("[%s] ZUR_DATA_TYPE is unknown for counter '%.*s', should not be here!",
                      "msgpack_counter", static_cast<int>(name.size()), name.data());
        break;
    }
    // A value must follow its key: the text "0", as events write it.
    packer.PackStr("0");
}

// Relies on name_len, not on a closing zero. The view points into the element's own name, so it
// lasts no longer than that.
std::string_view ElementName(const zur_counter_set_element_t& element)
{
    return element.name ? std::string_view(element.name, element.name_len) : std::string_view();
}

// Runs in two modes. With a null packer it only counts the fields, which the caller needs for the
// map's size; with a packer it writes them. Sharing one loop keeps the count and the written pairs
// equal, so a new condition for skipping a field belongs above the increment.
uint32_t PackMetaFields(MsgpackPacker* packer, const uint8_t* block, uint64_t block_size,
                        const zur_counter_set_t* set, uint64_t timestamp, std::string_view source)
{
    uint32_t written = 0;
    for (uint64_t i = 0; i < set->num_meta_fields; ++i) {
        const zur_counter_set_meta_field_t& meta = set->meta_fields[i];
        if (meta.hidden) continue;
        if (meta.type > ZUR_CSET_META_CONSTANT) continue;
        ++written;
        if (!packer) continue;
        const std::string_view name(meta.name ? meta.name : "", meta.name ? meta.name_len : 0);
        packer->PackStr(name);
        if (meta.type == ZUR_CSET_META_COUNTER_ALIAS) {
            // The value is read from the block, but the key is the alias. The alias also decides
            // on hexadecimal text: a counter exposed as "port_guid" is written that way whatever
            // its own name is.
            PackCounterValue(*packer, block, block_size, meta.element, name);
        } else if (meta.type == ZUR_CSET_META_BUILTIN_ALIAS) {
            if (meta.meta_field == ZUR_CSET_META_TIMESTAMP)
                packer->PackUint(timestamp);
            else if (meta.meta_field == ZUR_CSET_META_SOURCE)
                packer->PackStr(source);
            else
                packer->PackStr("counters");
        } else {
            // A constant without a value becomes empty text, so its key still has a partner.
            packer->PackStr(std::string_view(meta.value ? meta.value : "", meta.value ? meta.value_len : 0));
        }
    }
    return written;
}

} // namespace

// Packs [time, root] and consumes the tree below the root while doing so. On false the buffer may
// hold the beginning of a record and the tree may be partly emptied, so the caller must go by the
// result, not by the buffer's size.
bool data_dict_pack_and_delete(data_dict_message_t* message, zur_msgpack_sbuffer* buffer)
{
    if (!message || !message->root || !buffer) return false;
    buffer->size = 0;
    MsgpackPacker packer(buffer);
    packer.PackArray(2);
    packer.PackDouble(double(message->timestamp) / 1000000.0);
    const auto kind = message->root->kind_;
    // Only containers are accepted as the root; a single value is refused even though AddAndDelete
    // could write it.
    if (kind != zur::data::DATA_ITEM_DICTIONARY && kind != zur::data::DATA_ITEM_LIST) {
        zur_log_error("[msgpacker data dict] Got invalid data type");
        return false;
    }
    return AddAndDelete(packer, message->root) && packer.ok();
}

void zur_counter_block_to_msgpack_filtered(zur_msgpack_sbuffer* buffer, const void* block,
                                           uint64_t block_size, const zur_counter_set_t* set,
                                           const char* source, const char* layout)
{
    // The timestamp occupies bytes 8 to 15, so a shorter block cannot be read. The buffer is left
    // as it was on this path.
    if (!buffer || !block || !set || block_size < 16) return;
    buffer->size = 0;
    if (set->filtered_size == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(block);
    uint64_t timestamp;
    memcpy(&timestamp, bytes + 8, 8);
    const std::string_view src = source ? source : "";
    // Note whether a selected counter itself bears one of the fixed names. In the flat "flb_std"
    // map that counter takes the place of the fixed field, which avoids a duplicate key.
    bool named_timestamp = false, named_type = false, named_source = false;
    uint32_t selected = 0;
    for (uint64_t i = 0; i < set->num_elements; ++i) {
        if (set->skip[i]) continue;
        ++selected;
        const std::string_view name = ElementName(set->elements[i]);
        named_timestamp |= name == "timestamp";
        named_type |= name == "type";
        named_source |= name == "source";
    }
    // The counting pass; the matching writing pass comes later with the same arguments.
    const uint32_t metas = PackMetaFields(nullptr, bytes, block_size, set, timestamp, src);
    MsgpackPacker packer(buffer);
    // Any other layout, a null one included, takes the nested form in the else branch.
    const bool standard = layout && strcmp(layout, "flb_std") == 0;
    if (standard) {
        const bool with_source = !named_source && !src.empty();
        packer.PackArray(2);
        packer.PackDouble(zur::exporter::FlbRecordTime(timestamp));
        // The size has to equal the number of pairs written below. Without name clashes, a source,
        // 2 meta fields and 10 selected counters make 1 + 1 + 1 + 2 + 10 = 15.
        packer.PackMap((named_timestamp ? 0 : 1) + (named_type ? 0 : 1) + (with_source ? 1 : 0) + metas +
                       selected);
        if (!named_timestamp) {
            packer.PackStr("timestamp");
            packer.PackUint(timestamp);
        }
        if (!named_type) {
            packer.PackStr("type");
            packer.PackStr("counters");
        }
        if (with_source) {
            packer.PackStr("source");
            packer.PackStr(src);
        }
        PackMetaFields(&packer, bytes, block_size, set, timestamp, src);
    } else {
        // The counters count as the single key "values" here: with a source and 2 meta fields the
        // size is 2 + 1 + 2 + 1 = 6. Since they sit in a map of their own, their names cannot
        // clash with the fixed ones and the flags above are not needed.
        packer.PackMap(2 + (src.empty() ? 0 : 1) + metas + 1);
        packer.PackStr("timestamp");
        packer.PackUint(timestamp);
        packer.PackStr("type");
        packer.PackStr("counters");
        if (!src.empty()) {
            packer.PackStr("source");
            packer.PackStr(src);
        }
        PackMetaFields(&packer, bytes, block_size, set, timestamp, src);
        packer.PackStr("values");
        packer.PackMap(selected);
    }
    // Fills the map opened last, flat or nested. It skips by the same test as the counting loop,
    // so the number of pairs matches `selected`.
    for (uint64_t i = 0; i < set->num_elements; ++i) {
        if (set->skip[i]) continue;
        const std::string_view name = ElementName(set->elements[i]);
        packer.PackStr(name);
        PackCounterValue(packer, bytes, block_size, set->elements[i], name);
    }
    // A record cut short by a failed write is dropped whole; the block walk takes size 0 as
    // nothing to send.
    if (!packer.ok()) buffer->size = 0;
}
