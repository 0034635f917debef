/*
 * Checks JSON writing, parsing, dotted member paths, template matching and the heap-allocated
 * values handed to C callers. Writer output is held against three references: Python's json
 * module, printf and fixed texts. Random documents come from a seeded generator, so a failure
 * repeats on the next run. Parser tests feed written text back in, or run tables of bad text with
 * the exact place and reason expected. Tests that need files work in a temporary directory that
 * goes away with its owner object.
 */
#include "common/zur_json.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zur::json::Document;
using zur::json::Slashes;

// Owns one directory and deletes it with its contents at the end of the scope. An empty path means
// it could not be made. Pass it by reference, as PythonPretty does: the destructor of a copy would
// delete the directory early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zur_json_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        if (path_.empty()) return;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The stream closes on return, so a process started afterwards reads the complete file.
void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened gives an empty string, so output the script did not write shows up
// as a mismatch in the caller.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Python's json module prints each document of `inputs` with indent=4 and
// ensure_ascii=False; returns one text per input.
std::vector<std::string> PythonPretty(const TempDir& dir, const std::vector<std::string>& inputs)
{
    const std::string script = dir.path() + "/pretty.py";
    // The script decodes and encodes UTF-8 itself, so the locale has no influence. Each result
    // goes next to its input, with ".py" added to the name.
    WriteFile(script, "import json, sys\n"
                      "for name in sys.argv[1:]:\n"
                      "    with open(name, 'rb') as f:\n"
                      "        obj = json.loads(f.read().decode('utf-8'))\n"
                      "    with open(name + '.py', 'wb') as f:\n"
                      "        f.write(json.dumps(obj, indent=4, ensure_ascii=False).encode('utf-8'))\n");
    // One Python process handles all inputs. The paths reach the shell unquoted, which works
    // because the directory pattern and the numbered names hold no blanks or shell characters.
    std::string command = "/usr/bin/python3 " + script;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = dir.path() + "/doc" + std::to_string(i) + ".json";
        WriteFile(name, inputs[i]);
        command += " " + name;
    }
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code may be read only after WIFEXITED has
    // confirmed a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<std::string> outputs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        outputs.push_back(ReadFile(dir.path() + "/doc" + std::to_string(i) + ".json.py"));
    }
    return outputs;
}

// Random documents inside the range where Python prints what we print: no
// '/', no fractions, integers below 10^17.
class DocumentMaker {
public:
    explicit DocumentMaker(unsigned seed) : random_(seed) {}

    // At depth 0 the choice covers just the five scalar kinds, which ends the recursion. Above
    // that, two of eight kinds are objects and one is an array, each with zero to four entries
    // built at depth - 1.
    Document make(int depth)
    {
        const int kind = pick(depth > 0 ? 8 : 5);
        switch (kind) {
        case 0: return Document(nullptr);
        case 1: return Document(pick(2) == 1);
        case 2: return Document(integer());
        // A whole number held as a double must print like an integer: 3.0 is written as 3, which
        // Python reads and prints as 3.
        case 3: return Document(static_cast<double>(integer()));
        case 4: return Document(text());
        case 5:
        case 6: {
            Document object = Document::object();
            const int members = pick(5);
            // The index is a single digit at the end of the name, so two members of one object
            // cannot collide even when text() repeats. A collision would overwrite a member.
            for (int i = 0; i < members; ++i)
                object[text() + std::to_string(i)] = make(depth - 1);
            return object;
        }
        default: {
            Document array = Document::array();
            const int elements = pick(5);
            for (int i = 0; i < elements; ++i)
                array.push_back(make(depth - 1));
            return array;
        }
        }
    }

private:
    // Gives 0 to n - 1, both included, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    long long integer()
    {
        // The four limits spread the values over short and long numbers. Above 2^53 not every
        // integer is a double, but Python reads the text CompactText has already rounded, so both
        // sides print the same value.
        static const long long kLimits[] = {9, 1000, 1LL << 40, 99999999999999999LL};
        const long long limit = kLimits[pick(4)];
        return std::uniform_int_distribution<long long>(-limit, limit)(random_);
    }

    std::string text()
    {
        static const char* const kPieces[] = {"a",
                                              "Zeta",
                                              " ",
                                              "\"",
                                              "\\",
                                              "\n",
                                              "\t",
                                              "\x01",
                                              "\x1f",
                                              "\x7f",
                                              "\xc3\xa9",
                                              "\xe2\x82\xac",
                                              "\xf0\x9f\x98\x80",
                                              "key",
                                              "\b",
                                              "\f",
                                              "\r",
                                              "0"};
        std::string out;
        // Zero pieces are possible, so empty strings and member names made of the index alone
        // occur too.
        const int pieces = pick(6);
        for (int i = 0; i < pieces; ++i)
            out += kPieces[pick(sizeof(kPieces) / sizeof(kPieces[0]))];
        return out;
    }

    // Each draw advances this one generator, so adding or moving a pick() call changes the
    // documents that follow for the same seed.
    std::mt19937 random_;
};

TEST(JsonWriter, PrettyTextAgreesWithPython)
{
    TempDir dir;
    // With an empty path the script and inputs would be written to the root directory.
    ASSERT_FALSE(dir.path().empty());
    std::vector<Document> documents;
    documents.push_back(Document::object());
    documents.push_back(Document::array());
    documents.push_back(Document::parse(R"({"title": "Telvane schema", "types": [{"name": "t", "size": 1,
        "fields": [{"field_name": "f", "offset": 0, "index": 0}], "empty": {}, "list": []}]})"));
    DocumentMaker maker(20261218);
    for (int i = 0; i < 60; ++i)
        documents.push_back(maker.make(4));

    std::vector<std::string> inputs;
    // Python gets the compact text, so this test also shows that the compact form is valid JSON
    // with the same content as the pretty form.
    for (const auto& document : documents)
        inputs.push_back(zur::json::CompactText(document));
    const std::vector<std::string> expected = PythonPretty(dir, inputs);
    // The loop below indexes both lists together, so a length mismatch has to stop the test here.
    ASSERT_EQ(expected.size(), documents.size());
    for (size_t i = 0; i < documents.size(); ++i) {
        EXPECT_EQ(zur::json::PrettyText(documents[i]), expected[i]) << "document " << i << ": " << inputs[i];
        EXPECT_EQ(zur::json::CanonicalText(documents[i]), expected[i]) << "document " << i;
    }
}

TEST(JsonWriter, PrettyAndCompactGoldens)
{
    const Document document = Document::parse(R"({"a": 1, "b": [true, false, null, {}, []],
        "c": {"d": "x/y", "e": [[]]}})");
    EXPECT_EQ(zur::json::PrettyText(document), R"({
    "a": 1,
    "b": [
        true,
        false,
        null,
        {},
        []
    ],
    "c": {
        "d": "x\/y",
        "e": [
            []
        ]
    }
})");
    std::string plain = zur::json::PrettyText(document);
    // The document holds a single slash, so one replacement turns the escaped text into the plain
    // one: "x\/y" becomes "x/y".
    plain.replace(plain.find("\\/"), 2, "/");
    EXPECT_EQ(zur::json::PrettyText(document, Slashes::kPlain), plain);
    EXPECT_EQ(zur::json::CompactText(document),
              R"({"a":1,"b":[true,false,null,{},[]],"c":{"d":"x\/y","e":[[]]}})");
    EXPECT_EQ(zur::json::CompactText(document, Slashes::kPlain),
              R"({"a":1,"b":[true,false,null,{},[]],"c":{"d":"x/y","e":[[]]}})");
    // Scalars alone, and no line break after the last character.
    EXPECT_EQ(zur::json::PrettyText(Document("s")), "\"s\"");
    EXPECT_EQ(zur::json::PrettyText(Document(nullptr)), "null");
    EXPECT_EQ(zur::json::PrettyText(Document::object()), "{}");
    EXPECT_EQ(zur::json::CompactText(Document::array()), "[]");
}

TEST(JsonWriter, StringEscapes)
{
    struct Case {
        // A std::string and not a pointer, because one case starts with a zero byte that would end
        // a C string at once.
        std::string text;
        std::string escaped; // with '/' escaped
        std::string plain;   // with '/' as is
    };
    const std::vector<Case> cases = {
        {"a/b", R"("a\/b")", R"("a/b")"},
        {"\"\\", R"("\"\\")", R"("\"\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1a\x1f", 4), R"("\u0000\u0001\u001a\u001f")",
         R"("\u0000\u0001\u001a\u001f")"},
        {"\x7f", "\"\x7f\"", "\"\x7f\""},
        // Bytes that are not UTF-8 are passed through.
        {"\xff\xfe\xc3(\x80", "\"\xff\xfe\xc3(\x80\"", "\"\xff\xfe\xc3(\x80\""},
        {"\xe2\x82\xac", "\"\xe2\x82\xac\"", "\"\xe2\x82\xac\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zur::json::CompactText(Document(c.text)), c.escaped);
        EXPECT_EQ(zur::json::CompactText(Document(c.text), Slashes::kPlain), c.plain);
        // AppendString is checked on its own: without a slash argument it escapes '/', as
        // CompactText does by default.
        std::string appended;
        zur::json::AppendString(appended, c.text);
        EXPECT_EQ(appended, c.escaped);
    }
    // Member names are escaped the same way.
    Document object;
    // The default-constructed document turns into an object on this first write by name.
    object["k/\x01"] = 1;
    EXPECT_EQ(zur::json::CompactText(object), R"({"k\/\u0001":1})");
}

TEST(JsonWriter, NumbersAreDoublesInPercent17g)
{
    struct Case {
        Document value;
        const char* text;
    };
    // With 17 significant digits a double survives being written and read back. The %g form
    // changes to an exponent from 10^17 on, so 10^16 is spelled out while 99999999999999999, whose
    // nearest double is 10^17, becomes 1e+17. In the same way 2^64 - 1 is written as 2^64.
    const std::vector<Case> cases = {
        {Document(4), "4"},
        {Document(0.5), "0.5"},
        {Document(0.1), "0.10000000000000001"},
        {Document(-0.0), "-0"},
        {Document(1e-7), "9.9999999999999995e-08"},
        {Document(9007199254740992ULL), "9007199254740992"},
        // 2^53 + 1 is no double: it is written as 2^53.
        {Document(9007199254740993ULL), "9007199254740992"},
        {Document(std::numeric_limits<uint64_t>::max()), "1.8446744073709552e+19"},
        {Document(std::numeric_limits<int64_t>::min()), "-9.2233720368547758e+18"},
        {Document(100000000000000000LL), "1e+17"},
        {Document(99999999999999999LL), "1e+17"},
        {Document(10000000000000000LL), "10000000000000000"},
        {Document(1.7976931348623157e308), "1.7976931348623157e+308"},
        {Document(5e-324), "4.9406564584124654e-324"},
        // JSON has no text for these.
        {Document(std::nan("")), "null"},
        {Document(std::numeric_limits<double>::infinity()), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zur::json::CompactText(c.value), c.text) << c.text;

    // The same digits as printf, for a spread of values.
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        // Random bit patterns cover the whole exponent range, tiny and huge values alike; a
        // uniform draw between two bounds would mostly give values near the larger one.
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        // Patterns for NaN and infinity are skipped, because printf has words for them and JSON
        // does not.
        if (!std::isfinite(value)) continue;
        // The longest %1.17g result is 24 characters, as in -1.7976931348623157e+308, so 64 bytes
        // leave room.
        char expected[64];
        std::snprintf(expected, sizeof(expected), "%1.17g", value);
        std::string text;
        zur::json::AppendNumber(text, value);
        ASSERT_EQ(text, expected);
    }
}

TEST(JsonWriter, NumberWriterHook)
{
    Document document = {{"count", 18446744073709551615ULL}, {"ratio", 0.25}};
    zur::json::WriteOptions options;
    options.pretty = false;
    // The hook takes over the text of each number. It keeps all 20 digits of the count, which the
    // default form would shorten to 1.8446744073709552e+19.
    options.number_writer = [](std::string& out, const Document& number) {
        if (number.is_number_unsigned())
            out += std::to_string(number.get<uint64_t>());
        else {
            // 32 bytes are enough for the 0.25 used here; %f of a very large double needs over 300
            // characters and would be cut.
            char buffer[32];
            std::snprintf(buffer, sizeof(buffer), "%f", number.get<double>());
            out += buffer;
        }
    };
    EXPECT_EQ(zur::json::Serialize(document, options), R"({"count":18446744073709551615,"ratio":0.250000})");
}

TEST(JsonWriter, BinaryValuesAreRefused)
{
    const Document binary = Document::binary({1, 2, 3});
    EXPECT_THROW(zur::json::CompactText(binary), std::invalid_argument);
    // The variant for C callers reports the same refusal as a null pointer, since an exception
    // must not cross into C.
    EXPECT_EQ(zur::json::SerializeToCString(binary, {}), nullptr);
}

TEST(JsonParser, RoundTripsWhatTheWriterWrote)
{
    DocumentMaker maker(99);
    for (int i = 0; i < 40; ++i) {
        Document document = maker.make(5);
        // The wrapper adds what the generator leaves out: a slash, bytes that are not UTF-8, and a
        // number whose text has an exponent.
        document = Document{{"bytes", "\xff/\xc3\x28\x00\x80"}, {"inner", document}, {"big", 1e300}};
        for (bool pretty : {true, false}) {
            for (Slashes slashes : {Slashes::kEscaped, Slashes::kPlain}) {
                // The empty third member means no number hook, so the default number text is used.
                const zur::json::WriteOptions options{pretty, slashes, {}};
                const std::string text = zur::json::Serialize(document, options);
                const Document parsed = zur::json::Parse(text);
                // Texts are compared, not documents: the parser stores numbers as doubles, while
                // the generated document also holds integers.
                EXPECT_EQ(zur::json::Serialize(parsed, options), text);
            }
        }
    }
}

TEST(JsonParser, KeepsBytesThatAreNotUtf8)
{
    TempDir dir;
    const std::string path = dir.path() + "/schema.json";
    // The text already has the canonical layout, with four blanks of indent, an escaped slash and
    // no final line break. That is why writing the parsed document must give back the same bytes.
    const std::string text = "{\n    \"description\": \"caf\xe9 \xff\\/x\",\n    \"n\": 1\n}";
    WriteFile(path, text);
    const Document document = zur::json::ParseFile(path);
    EXPECT_EQ(document["description"].get<std::string>(), "caf\xe9 \xff/x");
    EXPECT_EQ(zur::json::CanonicalText(document), text);
}

TEST(JsonParser, ReadsEscapesNumbersAndBlanks)
{
    const Document document =
        zur::json::Parse("\xEF\xBB\xBF \r\n\t{\"a\" : \"\\u00e9\\u20AC\\ud83d\\ude00\\/\\u0000\","
                         " \"n\": [-0, 1E2, 2.5e-1, 1e-400, 12345678901234567890]} \n");
    // The surrogate pair d83d de00 joins to U+1F600, four bytes in UTF-8. With two bytes for e9,
    // three for 20AC, the slash and the zero byte this makes 11; the explicit length keeps the
    // final zero.
    EXPECT_EQ(document["a"].get<std::string>(), std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80/\0", 11));
    const Document& n = document["n"];
    ASSERT_EQ(n.size(), 5u);
    // Integers without a fraction are stored as doubles too, so a caller cannot tell 1 from 1.0
    // after parsing.
    for (const auto& number : n)
        EXPECT_TRUE(number.is_number_float());
    // The sign bit is tested because -0.0 == 0.0 holds and a comparison would miss a lost sign.
    EXPECT_TRUE(std::signbit(n[0].get<double>()));
    EXPECT_EQ(n[1].get<double>(), 100.0);
    EXPECT_EQ(n[2].get<double>(), 0.25);
    // A value too small for a double becomes zero and is accepted, whereas one too large, such as
    // 1e999, is an error.
    EXPECT_EQ(n[3].get<double>(), 0.0);
    EXPECT_EQ(n[4].get<double>(), 12345678901234567890.0);
    // Members keep the text's order.
    const Document ordered = zur::json::Parse(R"({"z":1,"a":2,"m":3})");
    EXPECT_EQ(zur::json::CompactText(ordered), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonParser, RefusesBadTextWithPlaceAndReason)
{
    struct Case {
        std::string text;
        size_t line;
        size_t column;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"", 1, 1, "unexpected end of text, expected a value"},
        {"{", 1, 2, "expected a member name in double quotes"},
        {"[1,]", 1, 4, "unexpected character ']', expected a value"},
        {"{\"a\":1,}", 1, 8, "expected a member name in double quotes"},
        {"{\"a\" 1}", 1, 6, "expected ':' after a member name"},
        {"[1 2]", 1, 4, "expected ',' or ']' in an array"},
        {"01", 1, 1, "invalid number: leading zero"},
        {"1.", 1, 1, "invalid number: no digit after '.'"},
        {"1e+", 1, 1, "invalid number: no digit in the exponent"},
        {"-", 1, 2, "invalid number"},
        {"+1", 1, 1, "unexpected character '+', expected a value"},
        {"tru", 1, 1, "invalid literal"},
        {"\"abc", 1, 5, "unterminated string"},
        {"\"a\x01\"", 1, 3, "control character in a string must be escaped"},
        {"\"\\x\"", 1, 2, "invalid escape sequence"},
        {"\"\\u12g4\"", 1, 4, "invalid \\u escape"},
        {"\"\\ud800\"", 1, 2, "UTF-16 high surrogate without its low half"},
        {"\"\\ud800\\u0041\"", 1, 2, "UTF-16 high surrogate without its low half"},
        {"\"\\udc00\"", 1, 2, "lone UTF-16 low surrogate in \\u escape"},
        {"{\"a\":1,\n \"a\":2}", 2, 2, "duplicate member name \"a\""},
        {"1 2", 1, 3, "unexpected text after the JSON value"},
        {"1e999", 1, 1, "number out of the range of a double"},
        {"nul\xff", 1, 1, "invalid literal"},
        {"\xff", 1, 1, "unexpected character '\\xff', expected a value"},
    };
    for (const auto& c : cases) {
        try {
            zur::json::Parse(c.text);
            // Reached only when the bad text was accepted without an exception.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const zur::json::ParseError& e) {
            EXPECT_EQ(e.reason(), c.reason) << c.text;
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_EQ(e.column(), c.column) << c.text;
            EXPECT_EQ(std::string(e.what()), "line " + std::to_string(c.line) + ", column " +
                                                 std::to_string(c.column) + ": " + c.reason);
        }
        // The variant that does not throw must refuse the same texts and fill in a message.
        std::string error;
        EXPECT_FALSE(zur::json::TryParse(c.text, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(JsonParser, DuplicateNamesInLargeObjects)
{
    // The text is left open after a comma, so each parse below adds its own last member and the
    // closing brace.
    std::string text = "{";
    for (int i = 0; i < 100; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const Document ok = zur::json::Parse(text + "\"last\":0}");
    EXPECT_EQ(ok.size(), 101u);
    EXPECT_EQ(ok["k99"].get<int>(), 99);
    // k42 lies 58 members back, so the check has to cover the whole object and not just its latest
    // names.
    EXPECT_THROW(zur::json::Parse(text + "\"k42\":0}"), zur::json::ParseError);
}

TEST(JsonParser, NestingIsBounded)
{
    const size_t limit = zur::json::kMaxDepth;
    const std::string deep_ok = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_NO_THROW(zur::json::Parse(deep_ok));
    const std::string too_deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    try {
        zur::json::Parse(too_deep);
        ADD_FAILURE() << "accepted nesting beyond the limit";
    } catch (const zur::json::ParseError& e) {
        // The offset counts from 0, so the first bracket over the limit sits at offset limit: with
        // 2048 levels allowed, the 2049th bracket is at 2048.
        EXPECT_EQ(e.offset(), limit);
    }
    // A hostile text far deeper than the limit fails cleanly, not by stack.
    EXPECT_THROW(zur::json::Parse(std::string(1000000, '[')), zur::json::ParseError);
    // The objects are not closed, so the depth error must come as soon as the limit is passed,
    // before the parser could reach the end of the text. Objects count as levels just like arrays.
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    try {
        zur::json::Parse(objects);
        ADD_FAILURE() << "accepted nesting beyond the limit";
    } catch (const zur::json::ParseError& e) {
        EXPECT_EQ(e.reason(), "nesting deeper than 2048 levels");
    }
}

TEST(JsonParser, Files)
{
    TempDir dir;
    std::string error;
    EXPECT_FALSE(zur::json::TryParseFile(dir.path() + "/missing.json", &error).has_value());
    EXPECT_NE(error.find("missing.json"), std::string::npos);
    // An unreadable file raises std::system_error and not ParseError, so callers can tell it from
    // bad JSON.
    EXPECT_THROW(zur::json::ParseFile(dir.path() + "/missing.json"), std::system_error);

    WriteFile(dir.path() + "/bad.json", "{\n  \"a\": ,\n}");
    EXPECT_FALSE(zur::json::TryParseFile(dir.path() + "/bad.json", &error).has_value());
    // The path is put before the parser's own message. In the second line two blanks, "a" with its
    // quotes, the colon and a blank fill columns 1 to 7, which puts the comma at 8.
    EXPECT_EQ(error, dir.path() + "/bad.json: line 2, column 8: unexpected character ',', expected a value");

    WriteFile(dir.path() + "/good.json", "[1, \"two\"]\n");
    const auto good = zur::json::TryParseFile(dir.path() + "/good.json", &error);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(zur::json::CompactText(*good), R"([1,"two"])");
}

TEST(JsonPath, DottedGet)
{
    const Document document =
        zur::json::Parse(R"({"zur": {"include": "a", "deep": {"x": 1}}, "zur.include": "lit",
        "s": "text", "": {"": 5}})");
    struct Case {
        const char* name;
        const char* found; // compact text of the result, or null
    };
    // Each dot separates two names, and an empty part is a name as well. So "." looks up "" twice
    // and finds 5, "" looks it up once and finds the inner object, and "zur." fails because zur
    // has no member with an empty name. The literal member "zur.include" is not considered.
    const std::vector<Case> cases = {
        {"zur.include", R"("a")"},  {"zur", R"({"include":"a","deep":{"x":1}})"},
        {"zur.deep.x", "1"},        {"zur.deep.y", nullptr},
        {"zur.include.x", nullptr}, // steps through a string
        {"s.x", nullptr},           {"missing.x", nullptr},
        {"zur.", nullptr},          {".", "5"},
        {"", R"({"":5})"},
    };
    for (const auto& c : cases) {
        const Document* value = zur::json::DotGet(document, c.name);
        if (!c.found) {
            EXPECT_EQ(value, nullptr) << c.name;
        } else {
            ASSERT_NE(value, nullptr) << c.name;
            EXPECT_EQ(zur::json::CompactText(*value), c.found) << c.name;
        }
    }
    // A plain member lookup does reach a name holding a dot.
    ASSERT_NE(zur::json::Member(document, "zur.include"), nullptr);
    EXPECT_EQ(*zur::json::Member(document, "zur.include"), "lit");
    // A root that is not an object has no members, so the lookup ends with null and no exception.
    EXPECT_EQ(zur::json::DotGet(Document("scalar"), "a"), nullptr);
}

TEST(JsonPath, DottedSet)
{
    struct Case {
        const char* start;
        const char* name;
        bool ok;
        const char* after;
    };
    // Missing objects along the path are created, and existing siblings stay. A refused call must
    // leave the document as it was, so no part of the path may be built before the obstacle is
    // found.
    const std::vector<Case> cases = {
        {"{}", "a", true, R"({"a":7})"},
        {"{}", "a.b.c", true, R"({"a":{"b":{"c":7}}})"},
        {R"({"x":0,"a":{"k":1}})", "a.b", true, R"({"x":0,"a":{"k":1,"b":7}})"},
        // Replacing keeps the member's place.
        {R"({"a":1,"b":2})", "a", true, R"({"a":7,"b":2})"},
        {R"({"a":{"b":"s"}})", "a.b", true, R"({"a":{"b":7}})"},
        // A step through a member that is not an object changes nothing.
        {R"({"a":"s"})", "a.b", false, R"({"a":"s"})"},
        {R"({"a":{"b":[1]}})", "a.b.c.d", false, R"({"a":{"b":[1]}})"},
        {"[]", "a", false, "[]"},
    };
    for (const auto& c : cases) {
        Document document = zur::json::Parse(c.start);
        Document* stored = nullptr;
        EXPECT_EQ(zur::json::DotSet(document, c.name, Document(7), &stored), c.ok) << c.name;
        EXPECT_EQ(zur::json::CompactText(document), c.after) << c.start << " " << c.name;
        if (c.ok) {
            ASSERT_NE(stored, nullptr);
            // The returned pointer refers to the element inside the document, not to the
            // Document(7) passed in.
            EXPECT_EQ(stored, zur::json::DotGet(document, c.name));
        }
    }
}

TEST(JsonPath, TemplateValidation)
{
    const Document field_template =
        zur::json::Parse("{\"field_name\" : \"\", \"description\" : \"\", \"type_size\" : 0, \"offset\" : 0, "
                         "\"type_name\" : \"\", "
                         "\"counting_mode\" : \"\", \"index\" : 0}");
    struct Case {
        const char* pattern; // null: the field template
        const char* value;
        bool matches;
    };
    // A template's members must be present with the same kind of value, while extra members are
    // allowed. All numbers count as one kind, but a boolean is not a number. A null in the
    // template accepts any value, yet the member must exist. An empty array accepts any elements;
    // an array with one element demands that each element of the value match it.
    const std::vector<Case> cases = {
        {nullptr,
         R"({"index":1,"offset":8,"type_size":4,"field_name":"f","description":"","type_name":"uint32_t",
             "counting_mode":"ABSOLUTE","extra":[1]})",
         true},
        {nullptr,
         R"({"offset":8,"type_size":4,"field_name":"f","description":"","type_name":"uint32_t",
             "counting_mode":"ABSOLUTE"})",
         false},
        {nullptr,
         R"({"index":"1","offset":8,"type_size":4,"field_name":"f","description":"","type_name":"u",
             "counting_mode":"ABSOLUTE"})",
         false},
        {R"({"n":0})", R"({"n":2.5})", true},
        {R"({"n":0})", R"({"n":18446744073709551615})", true},
        {R"({"n":0})", R"({"n":true})", false},
        {R"({"n":null})", R"({"n":{"any":"thing"}})", true},
        {R"({"n":null})", R"({"m":1})", false},
        {R"({})", R"({"x":1})", true},
        {R"({})", R"([])", false},
        {R"({"fields":[]})", R"({"fields":[1,"a",{}]})", true},
        {R"({"fields":[]})", R"({"fields":{}})", false},
        {R"({"a":[{"k":""}]})", R"({"a":[{"k":"x"},{"k":"y","z":0}]})", true},
        {R"({"a":[{"k":""}]})", R"({"a":[{"k":"x"},{"z":0}]})", false},
        {R"({"a":{"b":{"c":false}}})", R"({"a":{"b":{"c":true}}})", true},
        {R"({"a":{"b":{"c":false}}})", R"({"a":{"b":{"c":0}}})", false},
        {R"("")", R"("text")", true},
        {R"("")", R"(1)", false},
        {R"(null)", R"([1])", true},
    };
    for (const auto& c : cases) {
        const Document pattern = c.pattern ? zur::json::Parse(c.pattern) : field_template;
        // The value comes first and the template second; swapping them would turn the allowance
        // for extra members around.
        EXPECT_EQ(zur::json::MatchesTemplate(zur::json::Parse(c.value), pattern), c.matches)
            << (c.pattern ? c.pattern : "field template") << " / " << c.value;
    }
}

TEST(JsonValue, HeapValuesAndTextsForTheCInterface)
{
    // The caller owns the returned value and frees it with json_value_free; serialized texts and
    // copied strings go to json_free_serialized_string instead. Both accept null.
    json_value_t* value = zur::json::NewValue(Document{{"a", "b/c"}});
    ASSERT_NE(value, nullptr);
    value->document["n"] = 1;
    char* text = zur::json::SerializeToCString(
        value->document, {.pretty = false, .slashes = Slashes::kEscaped, .number_writer = {}});
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, R"({"a":"b\/c","n":1})");
    json_free_serialized_string(text);
    json_value_free(value);
    json_value_free(nullptr);
    json_free_serialized_string(nullptr);

    char* copy = zur::json::NewCString(std::string_view("a\0b", 3));
    ASSERT_NE(copy, nullptr);
    // Four bytes are compared with memcmp because strcmp would stop at the inner zero; the fourth
    // is the terminator added after the three copied bytes.
    EXPECT_EQ(std::memcmp(copy, "a\0b\0", 4), 0);
    json_free_serialized_string(copy);
}

} // namespace
