#include "common/zur_dict.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/captured_log.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const zur_custom_options* dict)
{
    Entries out;
    zur_dict_enum(
        dict,
        [](const char* key, const char* value, void* user) {
            static_cast<Entries*>(user)->emplace_back(key, value ? value : "<null>");
            return true;
        },
        &out);
    return out;
}

class Dict : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::CapturedLog::install();
        dict_ = zur_dict_create();
        ASSERT_NE(dict_, nullptr);
    }
    void TearDown() override { zur_dict_delete(dict_); }

    zur_custom_options* dict_ = nullptr;
};

TEST_F(Dict, NewDictionaryIsEmptyAndNullDictionariesAreAccepted)
{
    EXPECT_EQ(dict_->table->n_buckets, 0u);
    EXPECT_EQ(zur_dict_get(dict_, "a"), nullptr);
    EXPECT_EQ(zur_dict_get(nullptr, "a"), nullptr);
    EXPECT_FALSE(zur_dict_add(nullptr, "a", "b"));
    EXPECT_FALSE(zur_dict_add(dict_, nullptr, "b"));
    EXPECT_FALSE(zur_dict_append(nullptr, "a", "b"));
    EXPECT_FALSE(zur_dict_append(dict_, "a", nullptr));
    EXPECT_TRUE(zur_dict_enum(nullptr, nullptr, nullptr));
    EXPECT_EQ(zur_dict_dup(nullptr), nullptr);
    zur_dict_dump(nullptr, "t");
    zur_dict_delete(nullptr);
}

TEST_F(Dict, GrowsByDoublingAtTheUpperBound)
{
    // (keys added, buckets, upper bound) after each growth step.
    struct Step {
        int keys;
        uint32_t buckets;
        uint32_t upper;
    };
    const Step steps[] = {{1, 4, 3},       {3, 4, 3},       {4, 8, 6},      {6, 8, 6},
                          {7, 16, 12},     {13, 32, 25},    {26, 64, 49},   {50, 128, 99},
                          {100, 256, 197}, {197, 256, 197}, {198, 512, 394}};
    int added = 0;
    for (const Step& s : steps) {
        while (added < s.keys) {
            const std::string key = "key" + std::to_string(added++);
            ASSERT_TRUE(zur_dict_add(dict_, key.c_str(), "v"));
        }
        EXPECT_EQ(dict_->table->n_buckets, s.buckets) << "after " << s.keys << " keys";
        EXPECT_EQ(dict_->table->upper_bound, s.upper) << "after " << s.keys << " keys";
        EXPECT_EQ(dict_->table->size, static_cast<uint32_t>(s.keys));
        EXPECT_EQ(dict_->table->n_occupied, static_cast<uint32_t>(s.keys));
    }
    for (int i = 0; i < added; ++i) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_STREQ(zur_dict_get(dict_, key.c_str()), "v") << key;
    }
}

TEST_F(Dict, AddReplacesAndKeepsNullValues)
{
    ASSERT_TRUE(zur_dict_add(dict_, "port", "1"));
    ASSERT_TRUE(zur_dict_add(dict_, "port", "2"));
    EXPECT_EQ(dict_->table->size, 1u);
    EXPECT_STREQ(zur_dict_get(dict_, "port"), "2");

    ASSERT_TRUE(zur_dict_add(dict_, "flag", nullptr));
    EXPECT_EQ(dict_->table->size, 2u);
    EXPECT_EQ(zur_dict_get(dict_, "flag"), nullptr);
    EXPECT_EQ(entries(dict_).size(), 2u);

    // The dictionary keeps its own copies.
    std::string value = "abc";
    ASSERT_TRUE(zur_dict_add(dict_, "k", value.c_str()));
    value[0] = 'X';
    EXPECT_STREQ(zur_dict_get(dict_, "k"), "abc");
    EXPECT_EQ(zur_dict_get(dict_, ""), nullptr);
    ASSERT_TRUE(zur_dict_add(dict_, "", "empty key"));
    EXPECT_STREQ(zur_dict_get(dict_, ""), "empty key");
}

TEST_F(Dict, AppendJoinsWithCommas)
{
    struct Case {
        const char* before; // null: key absent
        bool before_null_value;
        const char* appended;
        const char* after;
    };
    const Case cases[] = {
        {nullptr, false, "b", "b"}, {"a", false, "b", "a,b"},   {"", false, "b", "b"},
        {nullptr, true, "b", "b"},  {"a,b", false, "", "a,b,"},
    };
    for (const Case& c : cases) {
        zur_custom_options* d = zur_dict_create();
        ASSERT_NE(d, nullptr);
        if (c.before || c.before_null_value) {
            ASSERT_TRUE(zur_dict_add(d, "x-include", c.before));
        }
        ASSERT_TRUE(zur_dict_append(d, "x-include", c.appended));
        EXPECT_STREQ(zur_dict_get(d, "x-include"), c.after) << (c.before ? c.before : "(absent)");
        EXPECT_EQ(d->table->size, 1u);
        zur_dict_delete(d);
    }
}

TEST_F(Dict, EnumWalksBucketOrderAndStopsOnFalse)
{
    for (const char* k : {"a", "b", "c", "d", "e"})
        ASSERT_TRUE(zur_dict_add(dict_, k, k));
    std::vector<std::string> order;
    for (uint32_t i = 0; i < dict_->table->n_buckets; ++i) {
        const uint32_t bits = (dict_->table->flags[i >> 4] >> ((i & 0xfu) << 1)) & 3u;
        if (bits == 0) order.emplace_back(dict_->table->keys[i]);
    }
    Entries walked = entries(dict_);
    ASSERT_EQ(walked.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(walked[i].first, order[i]);

    int visits = 0;
    EXPECT_FALSE(zur_dict_enum(
        dict_, [](const char*, const char*, void* user) { return ++*static_cast<int*>(user) < 2; }, &visits));
    EXPECT_EQ(visits, 2);
}

TEST_F(Dict, DupIsADeepCopy)
{
    for (int i = 0; i < 40; ++i) {
        const std::string k = "opt-" + std::to_string(i);
        ASSERT_TRUE(zur_dict_add(dict_, k.c_str(), i % 5 ? k.c_str() : nullptr));
    }
    zur_custom_options* copy = zur_dict_dup(dict_);
    ASSERT_NE(copy, nullptr);
    // The copy grows differently, so only the entries agree, not the order.
    Entries a = entries(copy);
    Entries b = entries(dict_);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 40u);
    ASSERT_TRUE(zur_dict_add(dict_, "opt-1", "changed"));
    EXPECT_STREQ(zur_dict_get(copy, "opt-1"), "opt-1");
    zur_dict_delete(copy);
}

TEST_F(Dict, DumpLogsEveryEntryAndMasksSecrets)
{
    ASSERT_TRUE(zur_dict_add(dict_, "update", "1000"));
    ASSERT_TRUE(zur_dict_add(dict_, "prometheus-key", "hunter2"));
    zur::test::CapturedLog::clear();
    zur_dict_dump(dict_, "custom options");
    EXPECT_EQ(zur::test::CapturedLog::count("custom options map values: "), 1u);
    EXPECT_EQ(zur::test::CapturedLog::count("key=update  val=1000"), 1u);
    EXPECT_EQ(zur::test::CapturedLog::count("key=prometheus-key  val=****"), 1u);
    for (const auto& line : zur::test::CapturedLog::snapshot())
        EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

// The layout is shared with separately built plug-ins and fixes the
// enumeration order, so it is checked against a reference model of the
// table written apart from the library (signed-byte hash, triangular
// probing, growth by re-placing entries in old bucket order).
TEST_F(Dict, BucketLayoutMatchesAnIndependentModel)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i)
        keys.push_back("counter_" + std::to_string(i * 7919 % 1000));
    for (int b = 0x80; b < 0x100; b += 3)
        keys.push_back(std::string("\xc3") + static_cast<char>(b) + "x");
    keys.push_back("counter_7"); // replaced, not added
    for (const auto& k : keys)
        ASSERT_TRUE(zur_dict_add(dict_, k.c_str(), "v"));

    char dir[] = "/tmp/dict_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string keysPath = std::string(dir) + "/keys.bin";
    const std::string modelPath = std::string(dir) + "/model.py";
    {
        std::ofstream out(keysPath, std::ios::binary);
        for (const auto& k : keys)
            out << k << '\n';
    }
    {
        std::ofstream model(modelPath);
        model << R"PY(
import sys
def h(key):
    if not key: return 0
    def s(b): return b - 256 if b >= 128 else b
    x = s(key[0]) & 0xffffffff
    for b in key[1:]:
        x = (x * 31 + s(b)) & 0xffffffff
    return x
n = size = occ = upper = 0
keys = []; state = []   # state: 'e' empty, 'd' deleted, 'u' used
def resize(m):
    global n, occ, upper, keys, state
    p = 1
    while p < m: p *= 2
    m = max(p, 4)
    ub = int(m * 0.77 + 0.5)
    if size >= ub: return
    nstate = ['e'] * m
    if len(keys) < m: keys = keys + [None] * (m - len(keys))
    for j in range(n):
        if state[j] != 'u': continue
        k = keys[j]; state[j] = 'd'
        while True:
            i = h(k) & (m - 1); step = 0
            while nstate[i] != 'e':
                step += 1; i = (i + step) & (m - 1)
            nstate[i] = 'u'
            if i < n and state[i] == 'u':
                k, keys[i] = keys[i], k; state[i] = 'd'
            else:
                keys[i] = k; break
    keys = keys[:m]; state = nstate; n = m; occ = size; upper = ub
def put(k):
    global size, occ
    if occ >= upper:
        resize(n - 1 if n > 2 * size else n + 1)
    home = i = h(k) & (n - 1); step = 0; deleted = None
    while True:
        if state[i] == 'e': break
        if state[i] == 'd':
            if deleted is None: deleted = i
        elif keys[i] == k: return
        step += 1; i = (i + step) & (n - 1)
        if i == home: break
    slot = deleted if deleted is not None else i
    if state[slot] == 'e': occ += 1
    keys[slot] = k; state[slot] = 'u'; size += 1
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    put(line)
print(n)
for i in range(n):
    if state[i] == 'u': print(i, keys[i].hex())
)PY";
    }
    const std::string command = "/usr/bin/python3 " + modelPath + " " + keysPath;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    unlink(keysPath.c_str());
    unlink(modelPath.c_str());
    rmdir(dir);

    std::ostringstream mine;
    mine << dict_->table->n_buckets << '\n';
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < dict_->table->n_buckets; ++i) {
        const uint32_t bits = (dict_->table->flags[i >> 4] >> ((i & 0xfu) << 1)) & 3u;
        if (bits != 0) continue;
        mine << i << ' ';
        for (const char* p = dict_->table->keys[i]; *p; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            mine << kHex[c >> 4] << kHex[c & 0xf];
        }
        mine << '\n';
    }
    EXPECT_EQ(mine.str(), output);
    EXPECT_EQ(dict_->table->n_buckets, 512u);
}

} // namespace
