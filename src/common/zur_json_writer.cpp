#include "common/zur_json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace zur::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

class Writer {
public:
    Writer(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

    void value(const Document& v, std::size_t depth)
    {
        switch (v.type()) {
        case Document::value_t::null: out_ += "null"; break;
        case Document::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
        case Document::value_t::string:
            AppendString(out_, v.get_ref<const std::string&>(), options_.slashes);
            break;
        case Document::value_t::number_integer:
        case Document::value_t::number_unsigned:
        case Document::value_t::number_float: number(v); break;
        case Document::value_t::object: object(v, depth); break;
        case Document::value_t::array: array(v, depth); break;
        case Document::value_t::binary:
        case Document::value_t::discarded: throw std::invalid_argument("JSON value has no text form");
        }
    }

private:
    void number(const Document& v)
    {
        if (options_.number_writer) {
            options_.number_writer(out_, v);
            return;
        }
        AppendNumber(out_, v.get<double>());
    }

    void newline(std::size_t depth)
    {
        if (!options_.pretty) return;
        out_ += '\n';
        out_.append(depth * 4, ' ');
    }

    void object(const Document& v, std::size_t depth)
    {
        const auto& members = v.get_ref<const Document::object_t&>();
        if (members.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            AppendString(out_, key, options_.slashes);
            out_ += options_.pretty ? ": " : ":";
            value(member, depth + 1);
        }
        newline(depth);
        out_ += '}';
    }

    void array(const Document& v, std::size_t depth)
    {
        const auto& elements = v.get_ref<const Document::array_t&>();
        if (elements.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : elements) {
            if (!first) out_ += ',';
            first = false;
            newline(depth + 1);
            value(element, depth + 1);
        }
        newline(depth);
        out_ += ']';
    }

    std::string& out_;
    const WriteOptions& options_;
};

} // namespace

void AppendNumber(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // to_chars with a precision behaves as printf("%.17g") in the C locale,
    // whatever locale the host process has set.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

void AppendString(std::string& out, std::string_view text, Slashes slashes)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '/':
            if (slashes == Slashes::kEscaped) out += '\\';
            out += '/';
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void Write(std::string& out, const Document& document, const WriteOptions& options)
{
    Writer(out, options).value(document, 0);
}

std::string Serialize(const Document& document, const WriteOptions& options)
{
    std::string out;
    Write(out, document, options);
    return out;
}

std::string CanonicalText(const Document& document)
{
    return Serialize(document,
                     WriteOptions{.pretty = true, .slashes = Slashes::kEscaped, .number_writer = {}});
}

std::string PrettyText(const Document& document, Slashes slashes)
{
    return Serialize(document, WriteOptions{.pretty = true, .slashes = slashes, .number_writer = {}});
}

std::string CompactText(const Document& document, Slashes slashes)
{
    return Serialize(document, WriteOptions{.pretty = false, .slashes = slashes, .number_writer = {}});
}

} // namespace zur::json
