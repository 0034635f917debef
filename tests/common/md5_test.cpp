/*
 * Checks the MD5 functions for memory and for files against fixed digests and against Python's
 * hashlib. Hex results go into a buffer of the caller with 33 characters, 32 digits and the
 * terminator. The file tests share a fixture that writes their inputs to a temporary directory and
 * remembers the paths for removal.
 */
#include "common/zur_md5.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads exactly 16 bytes and writes the high half of each first, so 0xd4 becomes "d4". This lets
// the raw digest be compared with the same text as the hex result.
std::string hexOf(const unsigned char* bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// The test suite of RFC 1321.
TEST(Md5, ReferenceVectors)
{
    // The last entry is not part of that suite. Its explicit length 3 keeps the zero byte and the
    // "b", which shows that the functions go by size and do not stop at a terminator.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& [data, expected] : cases) {
        SCOPED_TRACE(expected);
        char hex[33];
        // Compares addresses: the function returns the buffer it was given.
        EXPECT_EQ(zur_HexMD5(data.data(), data.size(), hex), hex);
        EXPECT_STREQ(hex, expected);
        unsigned char digest[16];
        EXPECT_EQ(zur_MD5(data.data(), data.size(), digest), digest);
        EXPECT_EQ(hexOf(digest), expected);
    }
}

class Md5FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zur_md5_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (const std::string& f : files_)
            unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    // Returns the path even if the file could not be opened, after recording a failure. Only files
    // that were created are remembered, and TearDown must unlink them before rmdir() can succeed.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir_ + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!f) return path;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// An independent reference: Python's hashlib over the same file.
std::string pythonMd5(const std::string& path)
{
    // The path travels as an argument in single quotes, so it must not contain one itself.
    const std::string command = "/usr/bin/python3 -c 'import hashlib,sys; "
                                "print(hashlib.md5(open(sys.argv[1],\"rb\").read()).hexdigest())' '" +
                                path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[64] = {};
    // Without an answer the text stays empty, and the caller's check for 32 characters reports it.
    const char* got = fgets(line, sizeof(line), pipe);
    pclose(pipe);
    std::string text = got ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST_F(Md5FileTest, AgreesWithPythonHashlib)
{
    // The fixed seed gives the same bytes on each run.
    std::mt19937 rng(12345);
    // The sizes sit at block edges. Padding takes at least 1 + 8 bytes, so 55 bytes just fill a
    // 64-byte block, while 56 need a second one. 1000003 leaves a remainder of 3.
    for (size_t size : {size_t{1}, size_t{55}, size_t{56}, size_t{64}, size_t{1000003}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        const std::string path = write("data_" + std::to_string(size), bytes);
        char hex[33];
        ASSERT_TRUE(zur_compute_file_md5(path.c_str(), hex));
        const std::string reference = pythonMd5(path);
        ASSERT_EQ(reference.size(), 32u) << "python3 did not answer";
        EXPECT_EQ(std::string(hex), reference);
        char from_memory[33];
        EXPECT_STREQ(zur_HexMD5(bytes.data(), bytes.size(), from_memory), hex);
    }
}

TEST_F(Md5FileTest, FailuresGiveFalseAndAnEmptyText)
{
    const std::string empty = write("empty", "");
    // An empty file counts as a failure here, although empty memory has a valid digest. The last
    // path is the directory itself.
    const std::string cases[] = {empty, dir_ + "/missing", dir_};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        char hex[33];
        // Filled with "x", so that an empty text afterwards proves the function wrote the
        // terminator.
        memset(hex, 'x', sizeof(hex));
        EXPECT_FALSE(zur_compute_file_md5(path.c_str(), hex));
        EXPECT_STREQ(hex, "");
    }
    char hex[33] = "x";
    EXPECT_FALSE(zur_compute_file_md5(nullptr, hex));
    EXPECT_STREQ(hex, "");
}

} // namespace
