#include "sets/zur_lookup.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "data/page_test_support.h"
#include "http/http_error.h"

namespace {

using zur::data::Lookup;
using zur::data::LookupStorage;
using zur::test::CapturedLog;

std::string Render(const Lookup& lookup, unsigned long value, bool* wrote = nullptr)
{
    std::ostringstream out;
    const bool result = lookup.serialize(out, value);
    if (wrote) *wrote = result;
    return out.str();
}

// The ErrorBadRequest text of a line, "" when it is accepted.
std::string Failure(LookupStorage& storage, const std::string& line)
{
    try {
        storage.insert(line);
        return "";
    } catch (const yrn::http::ErrorBadRequest& e) {
        EXPECT_EQ(e.status(), boost::beast::http::status::bad_request);
        return e.what();
    }
}

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_WARNING); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
};

TEST_F(LookupTest, ExactAndMaskLookups)
{
    LookupStorage storage;
    ASSERT_NE(storage.insert("lookup:port_state:1:Down"), nullptr);
    ASSERT_NE(storage.insert("lookup:port_state:150:Other"), nullptr);
    ASSERT_NE(storage.insert("lookup:port_state:99:Last"), nullptr);
    ASSERT_NE(storage.insert("lookup:port_state:100:First"), nullptr);
    const Lookup& exact = *storage.get("port_state");
    EXPECT_EQ(exact.type, Lookup::Exact);
    EXPECT_EQ(exact.directEntries[1], "Down");
    EXPECT_EQ(exact.directEntries[99], "Last");
    EXPECT_EQ(exact.entries.size(), 2u); // 100 and 150
    EXPECT_EQ(Render(exact, 1), "Down");
    EXPECT_EQ(Render(exact, 150), "Other");
    bool wrote = true;
    EXPECT_EQ(Render(exact, 2, &wrote), "");
    EXPECT_FALSE(wrote);
    EXPECT_EQ(exact.get(100), "First");
    EXPECT_EQ(exact.get(2), "");

    for (const char* line :
         {"lookup:mask:caps:1:Rx", "lookup:mask:caps:2:Tx", "lookup : mask : caps : 0x4 : Err"})
        ASSERT_NE(storage.insert(line), nullptr);
    const Lookup& mask = *storage.get("caps");
    EXPECT_EQ(mask.type, Lookup::Mask);
    EXPECT_EQ(Render(mask, 5), "Rx;Err");
    EXPECT_EQ(Render(mask, 0, &wrote), "");
    EXPECT_FALSE(wrote);
    EXPECT_EQ(mask.get(7), "Rx;Tx;Err");
    EXPECT_EQ(mask.entries.size(), 3u);
    EXPECT_EQ(storage.get("nothing"), nullptr);
}

TEST_F(LookupTest, LineGrammarAndItsErrors)
{
    struct Case {
        std::string line;
        std::string error; // "" accepted
    } cases[] = {
        {"lookup:a:1:x", ""},
        {"lookup:mask:m:4:", ""},
        {"lookup:e::\"quoted\"", ""},
        {"lookup:mask:m:4", "Unexpected number of lookup entry in line lookup:mask:m:4. Expected "
                            "<lookup>:[mask:]<name>:<key>:[value]."},
        {"lookup:a:1:x:y", "Unexpected number of lookup entry in line lookup:a:1:x:y. Expected "
                           "<lookup>:[mask:]<name>:<key>:[value]."},
        {"lookup:mask:m:1:2:3",
         "Unexpected number of lookup tokens 6 in line lookup:mask:m:1:2:3. Expected 4 or 5 "
         "for mask."},
        {"lookup:a:x", "Unexpected number of lookup tokens 3 in line lookup:a:x. Expected 4 or 5 for mask."},
        {"lookup:a:1F:x", "Wrong key in lookup 1F. Expected integer >= 0 decimal or hexadecimal digits."},
        {"lookup:a:x5:x", "Wrong key in lookup x5. Expected integer >= 0 decimal or hexadecimal digits."},
        {"lookup:a:0x:x", "Wrong key in lookup 0x. Expected integer >= 0 decimal or hexadecimal digits."},
        {"lookup:a:-1:x", "Wrong key in lookup -1. Expected integer >= 0 decimal or hexadecimal digits."},
        {"lookup:a:9223372036854775808:x", "Wrong key in lookup 9223372036854775808. Expected integer >= 0 "
                                           "decimal or hexadecimal digits."},
        {"lookup:mask:a:1:x", "Lookup name a already uses with type regular. Expected lookup:<name>... or "
                              "lookup:mask:<name>."},
        {"lookup:m:1:x",
         "Lookup name m already uses with type mask. Expected lookup:<name>... or lookup:mask:<name>."},
    };
    LookupStorage storage;
    for (const Case& c : cases)
        EXPECT_EQ(Failure(storage, c.line), c.error) << c.line;
    // Failed lines changed nothing.
    EXPECT_EQ(storage.lookups.size(), 3u);
    EXPECT_EQ(storage.get("a")->directEntries[1], "x");
    EXPECT_EQ(storage.get("a")->entries.size(), 0u);
    EXPECT_EQ(storage.get("m")->entries.size(), 1u);
    EXPECT_EQ(storage.get("m")->entries.at(4), "");
    EXPECT_EQ(storage.get("e")->directEntries[0], "quoted");

    // Not lookup lines at all.
    for (const char* line : {"LOOKUP:a:1:x", "filter:a__eq=1", "no colon", ""})
        EXPECT_EQ(storage.insert(line), nullptr) << line;
    EXPECT_EQ(storage.lookups.size(), 3u);
}

TEST_F(LookupTest, Keys)
{
    struct Case {
        const char* text;
        unsigned long key;
    } good[] = {{"", 0},      {"0", 0},    {"0x1F", 31},
                {"0X10", 16}, {"012", 12}, {"9223372036854775807", 9223372036854775807UL}};
    for (const Case& c : good)
        EXPECT_EQ(LookupStorage::getKey(c.text), c.key) << c.text;
    for (const char* bad : {"1F", "x5", "0x", "-1", "+1", "1 2", "0x8000000000000000"})
        EXPECT_THROW(LookupStorage::getKey(bad), yrn::http::ErrorBadRequest) << bad;
}

TEST_F(LookupTest, DefaultsAreCopiedOnWrite)
{
    LookupStorage defaults;
    defaults.insert("lookup:state:1:Down");
    defaults.insert("lookup:mask:bits:1:a");
    defaults.setDefault();
    LookupStorage copy(defaults);
    EXPECT_EQ(copy.get("state"), defaults.get("state")); // shared until written
    copy.insert("lookup:state:2:Up");
    EXPECT_NE(copy.get("state"), defaults.get("state"));
    EXPECT_EQ(copy.get("state")->get(1), "Down");
    EXPECT_EQ(copy.get("state")->get(2), "Up");
    EXPECT_EQ(defaults.get("state")->get(2), "");
    EXPECT_FALSE(defaults.get("state")->modifiable);
    EXPECT_TRUE(copy.get("state")->modifiable);

    // Merging: a shared default is not changed by concat, new names are shared.
    LookupStorage other;
    other.insert("lookup:state:3:Init");
    other.insert("lookup:fresh:1:f");
    defaults.insert(other);
    EXPECT_EQ(defaults.get("state")->get(3), "");
    EXPECT_EQ(defaults.get("fresh"), other.get("fresh"));
    copy.insert(other);
    EXPECT_EQ(copy.get("state")->get(3), "Init");
    // concat between types does nothing.
    Lookup mask(Lookup::Mask);
    mask.concat(*copy.get("state"));
    EXPECT_TRUE(mask.entries.empty());
}

TEST_F(LookupTest, ValuesAreSanitized)
{
    ASSERT_EQ(unsetenv("ZUR_LOOKUP_VALUE_SANITIZED_CHARS"), 0);
    LookupStorage storage;
    storage.insert("lookup:s:1:\"a,b\"c\"");
    EXPECT_EQ(storage.get("s")->get(1), "a_b_c");
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{"Lookup value sanitized in line "
                                        "'lookup:s:1:\"a,b\"c\"'. New value is 'a_b_c'"}));
    EXPECT_EQ(storage.sanitizeLookupValue("plain"), "plain");

    ASSERT_EQ(setenv("ZUR_LOOKUP_VALUE_SANITIZED_CHARS", " ;", 1), 0);
    LookupStorage custom;
    EXPECT_EQ(custom.sanitizeLookupValue("a b;c,d"), "a_b_c,d");
    ASSERT_EQ(setenv("ZUR_LOOKUP_VALUE_SANITIZED_CHARS", "x", 1), 0);
    EXPECT_EQ(custom.sanitizeLookupValue("a b"), "a_b"); // filled once per storage
    unsetenv("ZUR_LOOKUP_VALUE_SANITIZED_CHARS");
}

TEST_F(LookupTest, EightThreadsFillTheCharacterSetOnce)
{
    LookupStorage storage;
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&storage, &results, i]() {
            for (int n = 0; n < 200; ++n)
                results[i] = storage.sanitizeLookupValue("a,b\"c");
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "a_b_c");
    EXPECT_EQ(storage.sanitizedChars.size(), 2u);
}

TEST_F(LookupTest, PrintsLinesAndJson)
{
    LookupStorage storage;
    storage.insert("lookup:state:200:Far");
    storage.insert("lookup:state:3:Near");
    storage.insert("lookup:mask:bits:0x4:Four");
    storage.insert("lookup:mask:bits:1:One");
    Lookup empty;
    storage.lookups["empty"] = std::make_shared<Lookup>(empty);
    std::ostringstream text;
    storage.print(text);
    EXPECT_EQ(text.str(), "lookup:mask:bits:1:One\nlookup:mask:bits:4:Four\n\n\nlookup:state:3:Near\n"
                          "lookup:state:200:Far\n\n");
    // The printed lines read back into the same lookups.
    LookupStorage again;
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);)
        again.insert(line);
    EXPECT_EQ(again.get("state")->get(200), "Far");
    EXPECT_EQ(again.get("bits")->get(5), "One;Four");

    std::ostringstream json;
    storage.printJson(json);
    EXPECT_EQ(json.str(), "[{\n"
                          "  \"name\": \"bits\",\n"
                          "  \"type\": \"mask\",\n"
                          "  \"replacer\": {\n"
                          "    \"1\": \"One\",\n"
                          "    \"4\": \"Four\"\n"
                          "  }\n"
                          "}\n"
                          ",{\n"
                          "  \"name\": \"empty\",\n"
                          "  \"type\": \"exact\",\n"
                          "  \"replacer\": {\n"
                          "  }\n"
                          "}\n"
                          ",{\n"
                          "  \"name\": \"state\",\n"
                          "  \"type\": \"exact\",\n"
                          "  \"replacer\": {\n"
                          "    \"3\": \"Near\",\n"
                          "    \"200\": \"Far\"\n"
                          "  }\n"
                          "}\n"
                          "]");
}

TEST_F(LookupTest, JsonOfHostileNamesAndValuesParsesBack)
{
    LookupStorage storage;
    auto lookup = storage.getLookup("we\"ird\\name\n/x", Lookup::Exact);
    lookup->insert(1, "back\\slash \"quote\"\ttab\x01 ctl/slash");
    lookup->insert(500, std::string("bytes \xff\xfe", 8));
    std::ostringstream json;
    storage.printJson(json);
    zur::test::TempFile file("lookups.json");
    file.write(json.str().data(), json.str().size());
    const std::string script = R"(import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8", errors="surrogateescape"))
entry = data[0]
print(repr(entry["name"]))
print(repr(entry["type"]))
print(repr(entry["replacer"]["1"]))
print(repr(entry["replacer"]["500"]))
)";
    EXPECT_EQ(zur::test::RunPython(script, file.path()),
              "'we\"ird\\\\name\\n/x'\n'exact'\n'back\\\\slash \"quote\"\\ttab\\x01 ctl/slash'\n'bytes "
              "\\udcff\\udcfe'\n");
    EXPECT_NE(json.str().find("ctl/slash"), std::string::npos); // '/' stays unescaped
}

} // namespace
