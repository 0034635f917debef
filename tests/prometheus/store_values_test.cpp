// The small value types of the block store and the exporter that the set
// code reads: block tags, schema type keys and data set names.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sets/zur_data_set.h"
#include "sets/zur_schema_type_key.h"
#include "sets/zur_tag.h"

namespace {

using zur::prometheus::DataSetName;
using zur::prometheus::SchemaTypeKey;
using zur::prometheus::Tag;

// A tag holds up to 15 characters plus a terminating zero in its own buffer; longer text is cut
// without an error.
TEST(BlockTag, KeepsAtMost15CharactersOfItsOwn)
{
    std::string text = "a_rather_long_source_tag";
    Tag tag(text);
    // Overwriting the string in place would show up in the tag if it had kept a pointer to the 24
    // characters instead of copying the first 15.
    text.assign(text.size(), 'x'); // the tag does not refer to the text
    EXPECT_EQ(tag.text(), "a_rather_long_s");
    EXPECT_EQ(tag.length, 15u);
    EXPECT_EQ(tag.buffer[15], '\0');
    EXPECT_EQ(tag.data, tag.buffer);

    // The data pointer refers into the object itself, so copy and assignment must aim it at the
    // new object's buffer; a memberwise copy would leave it on the source's.
    Tag copy(tag);
    EXPECT_EQ(copy.data, copy.buffer);
    EXPECT_EQ(copy.text(), "a_rather_long_s");
    Tag assigned("short");
    // Six bytes are compared so that the zero after the five letters is checked too.
    EXPECT_EQ(std::string(assigned.buffer, 6), std::string("short\0", 6));
    assigned = tag;
    EXPECT_EQ(assigned.data, assigned.buffer);
    EXPECT_EQ(assigned.text(), tag.text());
    EXPECT_EQ(Tag().text(), "");
    EXPECT_EQ(Tag(std::string_view()).length, 0u);
}

TEST(SchemaTypeKey, OrderedByIdBytesThenTypeIndex)
{
    // Unset bytes are zero. Keys a and b share an id, so 200 < 255 decides; between b and c the
    // first byte decides, 0x01 < 0x80, although b has the larger type index.
    uint8_t low[16] = {0x01, 0xff}, high[16] = {0x80};
    const SchemaTypeKey a(low, 200), b(low, 255), c(high, 0);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c); // 0x80 compares as unsigned
    EXPECT_FALSE(c < a);
    EXPECT_TRUE(SchemaTypeKey(low, 200) == a);
    EXPECT_EQ(SchemaTypeKey().typeIndex, 255);
}

TEST(DataSetName, OnlyLettersDigitsUnderscoresHyphensAndDots)
{
    // The empty name passes validation too.
    for (const char* good : {"ports", "a-b_c.d", "X9", ""})
        EXPECT_NO_THROW(DataSetName::validate(good)) << good;
    // In the fourth name the backslash is what fails, since dots are allowed; the last one fails
    // on its bytes above 0x7f.
    for (const char* bad : {"a/b", "a:b", "a b", "..\\x", "caf\xc3\xa9"}) {
        try {
            DataSetName name(bad);
            // Reached only when the constructor accepted the name.
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "Invalid file name '" + std::string(bad) +
                                    "'. File names must contain only alphanumeric characters, underscores, "
                                    "hyphens, and dots.");
        }
    }
    EXPECT_EQ(DataSetName("ports").str(), "ports");
}

} // namespace
