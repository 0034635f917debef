#include "common/zur_json_parser.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zur::json {
namespace {

// Objects with more members than this check names through a hash set
// instead of a scan.
constexpr std::size_t kLinearNameCheck = 16;

std::string FormatWhat(std::size_t line, std::size_t column, const std::string& reason)
{
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + reason;
}

// strtod in the C locale, for the numbers from_chars reports out of range.
double StrtodC(const std::string& text, bool* overflow)
{
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    errno = 0;
    const double value =
        c_locale ? strtod_l(text.c_str(), nullptr, c_locale) : std::strtod(text.c_str(), nullptr);
    *overflow = errno == ERANGE && std::isinf(value);
    return value;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Document parseDocument()
    {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skipBlanks();
        Document result = value(0);
        skipBlanks();
        if (pos_ != text_.size()) fail("unexpected text after the JSON value");
        return result;
    }

private:
    [[noreturn]] void fail(const std::string& reason) const { failAt(pos_, reason); }

    [[noreturn]] void failAt(std::size_t offset, const std::string& reason) const
    {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        throw ParseError(offset, line, offset - line_start + 1, reason);
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skipBlanks()
    {
        while (!atEnd()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    void expectWord(std::string_view word)
    {
        if (text_.substr(pos_, word.size()) != word) fail("invalid literal");
        pos_ += word.size();
    }

    Document value(std::size_t depth)
    {
        if (atEnd()) fail("unexpected end of text, expected a value");
        switch (peek()) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return Document(string());
        case 't': expectWord("true"); return Document(true);
        case 'f': expectWord("false"); return Document(false);
        case 'n': expectWord("null"); return Document(nullptr);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return Document(number());
            fail(std::string("unexpected character '") + printable(peek()) + "', expected a value");
        }
    }

    static std::string printable(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) return std::string(1, c);
        char buffer[8];
        std::snprintf(buffer, sizeof(buffer), "\\x%02x", byte);
        return buffer;
    }

    void checkDepth(std::size_t depth) const
    {
        if (depth > kMaxDepth) fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }

    Document object(std::size_t depth)
    {
        checkDepth(depth);
        ++pos_; // '{'
        Document result = Document::object();
        auto& members = result.get_ref<Document::object_t&>();
        std::unordered_set<std::string> names;
        skipBlanks();
        if (!atEnd() && peek() == '}') {
            ++pos_;
            return result;
        }
        while (true) {
            skipBlanks();
            if (atEnd() || peek() != '"') fail("expected a member name in double quotes");
            const std::size_t name_offset = pos_;
            std::string name = string();
            if (isDuplicate(members, names, name))
                failAt(name_offset, "duplicate member name \"" + name + "\"");
            skipBlanks();
            if (atEnd() || peek() != ':') fail("expected ':' after a member name");
            ++pos_;
            skipBlanks();
            Document member = value(depth);
            if (members.size() >= kLinearNameCheck) names.insert(name);
            // Names are known to be new: append without the map's own scan.
            members.Container::emplace_back(std::move(name), std::move(member));
            skipBlanks();
            if (atEnd()) fail("unexpected end of text in an object");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return result;
            }
            fail("expected ',' or '}' in an object");
        }
    }

    static bool isDuplicate(const Document::object_t& members, std::unordered_set<std::string>& names,
                            const std::string& name)
    {
        if (members.size() < kLinearNameCheck) {
            for (const auto& member : members) {
                if (member.first == name) return true;
            }
            return false;
        }
        if (names.empty()) {
            for (const auto& member : members)
                names.insert(member.first);
        }
        return names.count(name) != 0;
    }

    Document array(std::size_t depth)
    {
        checkDepth(depth);
        ++pos_; // '['
        Document result = Document::array();
        auto& elements = result.get_ref<Document::array_t&>();
        skipBlanks();
        if (!atEnd() && peek() == ']') {
            ++pos_;
            return result;
        }
        while (true) {
            skipBlanks();
            elements.push_back(value(depth));
            skipBlanks();
            if (atEnd()) fail("unexpected end of text in an array");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return result;
            }
            fail("expected ',' or ']' in an array");
        }
    }

    unsigned hex4()
    {
        if (text_.size() - pos_ < 4) fail("incomplete \\u escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_ + i];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("invalid \\u escape");
        }
        pos_ += 4;
        return code;
    }

    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    void escape(std::string& out)
    {
        const std::size_t start = pos_ - 1; // the backslash
        if (atEnd()) fail("unexpected end of text in a string");
        const char c = text_[pos_++];
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned code = hex4();
            if (code >= 0xdc00 && code <= 0xdfff) failAt(start, "lone UTF-16 low surrogate in \\u escape");
            if (code >= 0xd800 && code <= 0xdbff) {
                if (text_.substr(pos_, 2) != "\\u")
                    failAt(start, "UTF-16 high surrogate without its low half");
                pos_ += 2;
                const unsigned low = hex4();
                if (low < 0xdc00 || low > 0xdfff) failAt(start, "UTF-16 high surrogate without its low half");
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            }
            appendUtf8(out, code);
            break;
        }
        default: failAt(start, "invalid escape sequence");
        }
    }

    std::string string()
    {
        ++pos_; // opening quote
        std::string out;
        while (true) {
            // Copy plain runs at once; bytes are kept as they are, valid
            // UTF-8 or not.
            std::size_t run = pos_;
            while (run < text_.size()) {
                const auto byte = static_cast<unsigned char>(text_[run]);
                if (byte == '"' || byte == '\\' || byte < 0x20) break;
                ++run;
            }
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (atEnd()) fail("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c == '\\') {
                escape(out);
                continue;
            }
            failAt(pos_ - 1, "control character in a string must be escaped");
        }
    }

    double number()
    {
        const std::size_t start = pos_;
        auto digits = [this] {
            const std::size_t from = pos_;
            while (!atEnd() && peek() >= '0' && peek() <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (peek() == '-') ++pos_;
        if (atEnd()) fail("invalid number");
        if (peek() == '0') {
            ++pos_;
            if (!atEnd() && peek() >= '0' && peek() <= '9') failAt(start, "invalid number: leading zero");
        } else if (digits() == 0) {
            failAt(start, "invalid number");
        }
        if (!atEnd() && peek() == '.') {
            ++pos_;
            if (digits() == 0) failAt(start, "invalid number: no digit after '.'");
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
            if (digits() == 0) failAt(start, "invalid number: no digit in the exponent");
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc() && result.ptr == last) return value;
        // Out of range: tiny numbers become 0 or a subnormal, huge ones
        // cannot be held.
        bool overflow = false;
        value = StrtodC(std::string(first, last), &overflow);
        if (overflow) failAt(start, "number out of the range of a double");
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

ParseError::ParseError(std::size_t offset, std::size_t line, std::size_t column, const std::string& reason)
    : std::runtime_error(FormatWhat(line, column, reason)), offset_(offset), line_(line), column_(column),
      reason_(reason)
{
}

Document Parse(std::string_view text)
{
    return Parser(text).parseDocument();
}

std::optional<Document> TryParse(std::string_view text, std::string* error)
{
    try {
        return Parse(text);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

Document ParseFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot open " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + path);
    return Parse(buffer.str());
}

std::optional<Document> TryParseFile(const std::string& path, std::string* error)
{
    try {
        return ParseFile(path);
    } catch (const ParseError& e) {
        if (error) *error = path + ": " + e.what();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

} // namespace zur::json
