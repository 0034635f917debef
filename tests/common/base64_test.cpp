#include <gtest/gtest.h>

#include <string>

#include "common/zur_base64.h"

namespace {

using zur::common::base64Encode;

TEST(Base64, PaddedWithoutLineBreaks)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64Encode(c.in.data(), c.in.size()), c.out) << c.in;
}

TEST(Base64, LongInputHasNoLineBreaks)
{
    // Line-wrapping encoders break after 64 or 76 characters.
    const std::string bytes(3000, 'a');
    const std::string text = base64Encode(bytes.data(), bytes.size());
    EXPECT_EQ(text.size(), 4000u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(0, 8), "YWFhYWFh");
}

} // namespace
