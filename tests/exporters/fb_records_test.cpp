// The msgpack records of the Fluent Bit destinations: byte goldens, and
// every record decoded and re-packed by python3-msgpack, which gives the
// same bytes only for the shortest forms.

#include "exporters/zur_fb_records.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "exporters/exporter_test_support.h"

namespace zur::test {
namespace {

// Gives two lowercase digits per byte, with a space before each byte but the first, so the result
// compares directly with a golden string; an empty buffer gives an empty string.
std::string Hex(const zur_msgpack_sbuffer& buffer)
{
    std::string out;
    // A space, two digits and the closing NUL fill these four bytes exactly.
    char byte[4];
    for (size_t i = 0; i < buffer.size; ++i) {
        // Without the cast a byte from 0x80 up, such as 0x92, would be sign-extended where char is
        // signed, and print as ffffff92 cut to the buffer.
        snprintf(byte, sizeof(byte), i ? " %02x" : "%02x", static_cast<unsigned char>(buffer.data[i]));
        out += byte;
    }
    return out;
}

// "<re-packs to the same bytes>|<python repr>".
std::string Python(const zur_msgpack_sbuffer& buffer)
{
    // The size is passed with the data because records contain zero bytes, as in the double 1.5.
    // unpackb raises on bytes left over after the first object, so the buffer must hold exactly
    // one record.
    return RunPython("import msgpack,sys; b=sys.stdin.buffer.read(); o=msgpack.unpackb(b, raw=False); "
                     "print(msgpack.packb(o, use_bin_type=True)==b, o, sep=\"|\")",
                     std::string(buffer.data, buffer.size));
}

// Frees the packed bytes on scope exit, which also covers the early return of a failed ASSERT.
struct Buffer : zur_msgpack_sbuffer {
    ~Buffer() { zur_msgpack_sbuffer_destroy(this); }
};

using zur::data::ContainerDataObject;

TEST(FbRecordsTest, DictionaryRecordGolden)
{
    // The raw pointer is kept because the test looks at the root again after packing, which must
    // empty it but leave the object itself alive.
    auto* root = new ContainerDataObject(nullptr, zur::data::DATA_ITEM_DICTIONARY, false);
    root->AddDataObject(new zur::data::LongDataObject(new std::string("a"), 1, true));
    auto* list = new ContainerDataObject(new std::string("b"), zur::data::DATA_ITEM_LIST, true);
    list->AddDataObject(new zur::data::BoolDataObject(nullptr, true, false));
    list->AddDataObject(new zur::data::NoneDataObject(nullptr, false));
    root->AddDataObject(list);
    data_dict_message_t* message = data_dict_message_init("h", "dict_x");
    message->root = root;
    message->timestamp = 1500000;
    Buffer buffer;
    ASSERT_TRUE(data_dict_pack_and_delete(message, &buffer));
    // The timestamp of 1500000 microseconds is packed as the double 1.5, followed by a map of two
    // keys. The counts, the one-letter keys and the integer 1 each fit the shortest msgpack form.
    EXPECT_EQ(Hex(buffer), "92 cb 3f f8 00 00 00 00 00 00 82 a1 61 01 a1 62 92 c3 c0");
    // Has to come before data_dict_message_destroy, since the root belongs to the message by then.
    EXPECT_TRUE(root->children_.empty());
    data_dict_message_destroy(message);
    EXPECT_EQ(Python(buffer), "True|[1.5, {'a': 1, 'b': [True, None]}]\n");

    data_dict_message_t* text = data_dict_message_init("h", "dict_x");
    // A root that is a bare string instead of a dictionary is refused with false, and the caller
    // still destroys the message.
    text->root = new zur::data::StringDataObject(nullptr, new std::string("s"), false, true);
    EXPECT_FALSE(data_dict_pack_and_delete(text, &buffer));
    data_dict_message_destroy(text);
}

// A counters block and a counter set over it, built by hand.
struct CountersFixture {
    // Sixteen bytes of head, with the timestamp at offset 8, then six slots of 8 bytes from offset
    // 16: 64 bytes in all. Offsets given to Add and Put count from the start of the block.
    std::vector<uint8_t> block = std::vector<uint8_t>(16 + 6 * 8, 0);
    std::vector<zur_counter_set_element_t> elements;
    // Runs parallel to elements, one entry per counter; a nonzero entry leaves that counter out of
    // the record.
    std::vector<uint8_t> skip;
    std::vector<zur_counter_set_meta_field_t> metas;
    zur_counter_set_t set{};

    // Keeps the name pointer without copying, so callers pass string literals. Pushing to elements
    // and skip together keeps their indexes equal.
    void Add(const char* name, uint32_t type, uint64_t offset, uint64_t length = 0)
    {
        zur_counter_set_element_t e{};
        e.name = const_cast<char*>(name);
        e.name_len = strlen(name);
        e.offset = offset;
        e.field_type = type;
        e.length = length;
        elements.push_back(e);
        skip.push_back(0);
    }
    template <typename T> void Put(uint64_t offset, T value)
    {
        // memcpy avoids alignment and aliasing trouble on the byte vector. The offset is not
        // checked: offset plus the size of the value must stay within the 64 bytes.
        memcpy(block.data() + offset, &value, sizeof value);
    }
    // Takes the vectors' addresses anew on each call, because an Add may have moved them. Call it
    // after the last change and on the final object; the result points into this fixture.
    const zur_counter_set_t* Set()
    {
        set.elements = elements.data();
        set.num_elements = elements.size();
        set.skip = skip.data();
        // Recounted from skip each time: six counters with one skipped give 5.
        set.filtered_size = 0;
        for (uint8_t s : skip)
            set.filtered_size += s ? 0 : 1;
        set.meta_fields = metas.empty() ? nullptr : metas.data();
        set.num_meta_fields = metas.size();
        return &set;
    }
};

CountersFixture MakeCounters()
{
    CountersFixture f;
    memcpy(f.block.data(), "ZURC", 4);
    f.Put<uint64_t>(8, 2500000); // 2.5 s
    f.Add("port_guid", 1, 16);
    f.Put<uint64_t>(16, 0x1a);
    // Holds the same number as port_guid, 0x1a being 26, yet is expected as a plain integer while
    // port_guid becomes the text '0x1a'. The special form depends on the exact lower-case name.
    f.Add("Port_GUID", 1, 24);
    f.Put<uint64_t>(24, 26);
    f.Add("temp", 2, 32);
    f.Put<double>(32, 40.5);
    f.Add("delta", 4, 40);
    f.Put<int64_t>(40, -5);
    // The slot is 8 bytes long but the text ends at its first zero byte, so the record shows 'up'.
    f.Add("state", 5, 48, 8);
    memcpy(f.block.data() + 48, "up", 2);
    // Shares its name with the built-in source key, and must stay the sixth counter because the
    // layout test switches it through skip[5].
    f.Add("source", 1, 56);
    f.Put<uint64_t>(56, 300);
    zur_counter_set_meta_field_t alias{};
    alias.type = ZUR_CSET_META_BUILTIN_ALIAS;
    alias.name = const_cast<char*>("when");
    alias.name_len = 4;
    // Takes its value from the block's timestamp, so 2500000 appears under both 'timestamp' and
    // 'when'.
    alias.meta_field = ZUR_CSET_META_TIMESTAMP;
    f.metas.push_back(alias);
    zur_counter_set_meta_field_t constant{};
    constant.type = ZUR_CSET_META_CONSTANT;
    constant.name = const_cast<char*>("site");
    constant.name_len = 4;
    constant.value = const_cast<char*>("lab");
    constant.value_len = 3;
    f.metas.push_back(constant);
    // A full copy of the constant but for name and flag, so only the hidden flag can keep 'gone'
    // out of the expected records.
    zur_counter_set_meta_field_t hidden = constant;
    hidden.name = const_cast<char*>("gone");
    hidden.hidden = true;
    f.metas.push_back(hidden);
    return f;
}

TEST(FbRecordsTest, CountersRecordsByLayoutSourceAndSelection)
{
    const std::string values =
        "'port_guid': '0x1a', 'Port_GUID': 26, 'temp': 40.5, 'delta': -5, 'state': 'up'";
    struct Case {
        const char* title;
        const char* layout;
        const char* source;
        bool source_selected;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"standard, counter named source wins", "flb_std", "host1", true,
         "True|[2.5, {'timestamp': 2500000, 'type': 'counters', 'when': 2500000, 'site': 'lab', " + values +
             ", 'source': 300}]\n"},
        {"standard, unselected source counter keeps the built-in", "flb_std", "host1", false,
         "True|[2.5, {'timestamp': 2500000, 'type': 'counters', 'source': 'host1', 'when': 2500000, 'site': "
         "'lab', " +
             values + "}]\n"},
        {"standard, empty source text", "flb_std", "", false,
         "True|[2.5, {'timestamp': 2500000, 'type': 'counters', 'when': 2500000, 'site': 'lab', " + values +
             "}]\n"},
        {"custom", "custom", "host1", false,
         "True|{'timestamp': 2500000, 'type': 'counters', 'source': 'host1', 'when': 2500000, 'site': 'lab', "
         "'values': {" +
             values + "}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Built afresh for each case, since the next line changes its skip list.
        CountersFixture f = MakeCounters();
        f.skip[5] = c.source_selected ? 0 : 1;
        Buffer buffer;
        zur_counter_block_to_msgpack_filtered(&buffer, f.block.data(), f.block.size(), f.Set(), c.source,
                                              c.layout);
        EXPECT_EQ(Python(buffer), c.expected);
    }
}

TEST(FbRecordsTest, CountersRecordEdgeCases)
{
    CountersFixture none = MakeCounters();
    for (auto& s : none.skip)
        s = 1;
    Buffer buffer;
    zur_counter_block_to_msgpack_filtered(&buffer, none.block.data(), none.block.size(), none.Set(), "h",
                                          "flb_std");
    // With every counter skipped nothing is written, not even the timestamp or the meta fields.
    // That also lets the next call reuse the buffer and still leave a single object in it.
    EXPECT_EQ(buffer.size, 0u);

    // A text last in the block with no NUL and no length stops at the block's end.
    CountersFixture tail;
    tail.Put<uint64_t>(8, 1000000);
    // Offset 56 is the last slot and the length stays 0, so only the block size of 64 can end the
    // eight x characters.
    tail.Add("label", 5, 16 + 5 * 8);
    memset(tail.block.data() + 16 + 5 * 8, 'x', 8);
    // A field type that the other counters here do not use; its zeroed slot comes out as the text
    // '0', not as a number.
    tail.Add("odd", 7, 16);
    zur_counter_block_to_msgpack_filtered(&buffer, tail.block.data(), tail.block.size(), tail.Set(), "",
                                          "custom");
    EXPECT_EQ(
        Python(buffer),
        "True|{'timestamp': 1000000, 'type': 'counters', 'values': {'label': 'xxxxxxxx', 'odd': '0'}}\n");
}

} // namespace
} // namespace zur::test
