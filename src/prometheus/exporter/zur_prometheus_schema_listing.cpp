// The texts of the schema listing: metadata records (id, provider names,
// creation time), full schemas from memory or from files, and the listing
// of many entries. Every failure is a warning and a false result or an
// "UNKNOWN" text; only the file entry's constructor throws.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <optional>
#include <sstream>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_schema.h"

namespace {

// The quotes belong to the text, because the provider_name value is printed without added quotes.
// The creation time fallback is a bare UNKNOWN, since the record format quotes that field itself.
const char* const kUnknownQuoted = "\"UNKNOWN\"";

// Ties json_value_free to a unique_ptr, so the values getSchemaJson hands out are freed on every
// return path. A null pointer is not passed to the deleter.
struct JsonValueFree {
    void operator()(json_value_t* value) const { json_value_free(value); }
};
using JsonValuePtr = std::unique_ptr<json_value_t, JsonValueFree>;

// Looks at the path itself and does not follow a symbolic link, so a dangling link counts as
// existing. Errors while looking give false instead of an exception.
bool pathExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

// Puts a separator in front of the first byte written through it, so an
// entry that writes nothing takes no separator and the rest still streams.
class SeparatorBuffer : public std::streambuf {
public:
    // Borrows the target buffer, which must outlive this object.
    explicit SeparatorBuffer(std::streambuf* target) : target_(target) {}
    // Call before each entry. The pointer is kept, not copied, so the separator text must stay
    // alive while the entry writes; the string literals used here do.
    void arm(const char* separator)
    {
        separator_ = separator;
        wrote_ = false;
    }
    bool wrote() const { return wrote_; }

protected:
    // No put area is set up, so single characters arrive here one by one. An end-of-file argument
    // carries no character and must not trigger the separator.
    int overflow(int c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (!begin()) return traits_type::eof();
        return target_->sputc(traits_type::to_char_type(c));
    }
    // An empty write returns before begin(), so it does not count as output and brings no
    // separator with it.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (n <= 0) return 0;
        if (!begin()) return 0;
        return target_->sputn(s, n);
    }
    int sync() override { return target_->pubsync(); }

private:
    // Sends the separator once per arm() call, ahead of the first real byte. The flag is set first
    // so later writes of the same entry go straight through; a separator that could not be written
    // makes the current write fail too.
    bool begin()
    {
        if (!wrote_) {
            wrote_ = true;
            const std::streamsize n = static_cast<std::streamsize>(std::strlen(separator_));
            if (n > 0 && target_->sputn(separator_, n) != n) return false;
        }
        return true;
    }
    std::streambuf* target_;
    const char* separator_ = "";
    bool wrote_ = false;
};

// The provider names text of a record, the quoted "UNKNOWN" when the
// schema JSON or its providers cannot be had.
std::string providerNames(const PrometheusSchema& schema, const json_value_t* json)
{
    const char* id = schema.schemaId().c_str();
    if (!json) {
        zur_log_warning("Could not get providers for schema_%s: getSchemaJson() returned NULL", id);
        return kUnknownQuoted;
    }
    std::set<std::string> names;
    // getProviders has already logged the reason, so this path adds no second warning.
    if (!schema.getProviders(json, names)) return kUnknownQuoted;
    try {
        return PrometheusSchema::toJsonArrayString(names);
    } catch (const std::bad_alloc& e) {
        zur_log_warning("Could not serialize providers' names to JSON array string for schema_%s: %s", id,
                        e.what());
        return kUnknownQuoted;
    }
}

} // namespace

// Takes a top-level provider_name string when there is one; otherwise it collects one name from
// each element of counter_groups. The set merges repeats, so groups from "a", "b" and "a" give two
// names. An empty counter_groups array succeeds and adds nothing, which later prints as [].
bool PrometheusSchema::getProviders(const json_value_t* schemaJson, std::set<std::string>& providers) const
{
    const char* id = schemaId_.c_str();
    try {
        if (!schemaJson || !schemaJson->document.is_object()) {
            zur_log_warning(
                "Could not get providers for schema_%s: could not retrieve JSON_Object from json_schema", id);
            return false;
        }
        const zur::json::Document& schema = schemaJson->document;
        auto name = schema.find("provider_name");
        if (name != schema.end() && name->is_string()) {
            providers.insert(name->get<std::string>());
            return true;
        }
        auto groups = schema.find("counter_groups");
        if (groups == schema.end() || !groups->is_array()) {
            zur_log_warning("Could not get providers for schema_%s: invalid schema", id);
            return false;
        }
        for (const auto& group : *groups) {
            if (!group.is_object()) {
                // One bad group fails the whole schema, so names gathered from earlier groups are
                // dropped rather than returned as a partial list. This also removes anything the
                // caller had put in the set beforehand.
                providers.clear();
                zur_log_warning(
                    "Could not get providers for schema_%s: could not retrieve object from counter_value",
                    id);
                return false;
            }
            auto provider = group.find("provider");
            // The group's own name stands in when provider is missing or is not a string; only
            // when both are unusable does the schema fail.
            if (provider == group.end() || !provider->is_string()) provider = group.find("name");
            if (provider == group.end() || !provider->is_string()) {
                providers.clear();
                zur_log_warning(
                    "Could not get providers for schema_%s: could not retrieve provider name from "
                    "counter_object",
                    id);
                return false;
            }
            providers.insert(provider->get<std::string>());
        }
        return true;
    } catch (const std::bad_alloc& e) {
        providers.clear();
        zur_log_warning("Could not get providers for schema_%s: %s", id, e.what());
        return false;
    }
}

// The converted text is a C allocation owned here, so it is freed on the success path and in the
// catch block alike. The output string is assigned only after a successful conversion.
bool PrometheusSchema::getCreationTimeString(std::string& text) const
{
    char* converted = zur_timestamp_to_string(creationTime_);
    if (!converted) {
        zur_log_warning("Could not get the creation time of schema_%s: unable to convert timestamp to string",
                        schemaId_.c_str());
        return false;
    }
    try {
        text = converted;
    } catch (const std::bad_alloc& e) {
        std::free(converted);
        zur_log_warning("Could not get the creation time of schema_%s: %s", schemaId_.c_str(), e.what());
        return false;
    }
    std::free(converted);
    return true;
}

// The providers argument must already be JSON, either an array or a quoted string, because it goes
// in as it stands; the id and time get their quotes here.
void PrometheusSchema::printSchemaMetadataFormat(const std::string& providers,
                                                 const std::string& creationTime, std::ostream& out) const
{
    out << "{\"schema_id\":\"" << schemaId_ << "\",\"provider_name\":" << providers << ",\"creation_time\":\""
        << creationTime << "\"}";
}

std::string PrometheusSchema::toJsonArrayString(const std::set<std::string>& names)
{
    // Names come from producers' schemas: escaped, so a quote in one keeps
    // the record readable.
    std::string text = "[";
    bool first = true;
    for (const std::string& name : names) {
        if (!first) text += ',';
        // AppendString adds the surrounding quotes itself, so only commas and brackets are added
        // in this function. An empty set gives [].
        zur::json::AppendString(text, name, zur::json::Slashes::kPlain);
        first = false;
    }
    text += ']';
    return text;
}

// The plain form streams the record straight out and returns true. The pretty form first writes it
// to a string, parses that and prints it again, so it can fail, and it does so before touching the
// output.
bool PrometheusSchema::serializeMetadata(bool pretty, std::ostream& out) const
{
    if (!pretty) {
        serializeMetadataImpl(out);
        return true;
    }
    std::ostringstream record;
    serializeMetadataImpl(record);
    std::optional<zur::json::Document> parsed = zur::json::TryParse(record.str());
    if (!parsed) {
        zur_log_warning(
            "Could not serialize metadata for schema_%s: unable to parse metadata string into JSON",
            schemaId_.c_str());
        return false;
    }
    std::string text;
    try {
        text = zur::json::PrettyText(*parsed);
    } catch (const std::exception&) {
        zur_log_warning("Could not serialize metadata for schema_%s: unable to convert JSON_Value to string",
                        schemaId_.c_str());
        return false;
    }
    out << text << '\n';
    return true;
}

// The compact form streams entry by entry without holding the whole listing in memory. The pretty
// form builds one document first, because indentation depends on the nesting, and writes only once
// the text is complete.
bool PrometheusSchema::serializeAll(
    const std::set<std::unique_ptr<PrometheusSchema>, PrometheusSchemaCompare>& schemas, bool pretty,
    bool full, std::ostream& out)
{
    if (!pretty) {
        out << '[';
        // Wraps the same underlying buffer as out, so the brackets written through out and the
        // entries written through the wrapper land in call order.
        SeparatorBuffer buffer(out.rdbuf());
        std::ostream entries(&buffer);
        bool any = false;
        for (const auto& schema : schemas) {
            // The comma is armed only after some entry has been written. With three entries of
            // which the first writes nothing, the result is [second,third] with no leading comma.
            buffer.arm(any ? "," : "");
            if (schema->serialize(false, full, entries) && buffer.wrote()) any = true;
        }
        entries.flush();
        out << ']';
        return true;
    }
    std::string text;
    try {
        zur::json::Document array = zur::json::Document::array();
        for (const auto& schema : schemas) {
            std::optional<zur::json::Document> value;
            if (full) {
                JsonValuePtr json(schema->getSchemaJson());
                // Moves the document out of the wrapper; the emptied wrapper is still freed at the
                // end of this block.
                if (json) value = std::move(json->document);
            } else {
                std::ostringstream record;
                schema->serializeMetadataImpl(record);
                value = zur::json::TryParse(record.str());
            }
            if (!value) {
                zur_log_warning("Could not serialize schema_%s", schema->schemaId().c_str());
                // A failed entry is left out and the rest of the array goes on; only a failure of
                // the array as a whole returns false.
                continue;
            }
            array.push_back(std::move(*value));
        }
        text = zur::json::PrettyText(array);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught first to get its own
        // warning.
        zur_log_warning("Could not serialize schemas: unable to initialize JSON_Value");
        return false;
    } catch (const std::exception&) {
        zur_log_warning("Could not serialize schemas: unable to convert JSON_Value to string");
        return false;
    }
    out << text << '\n';
    return true;
}

// The full form converts the schema to JSON on each call and completes the text before writing, so
// a failure leaves the stream untouched. Unlike the metadata form, the pretty full text gets no
// line feed here.
bool PrometheusSchemaFromMemory::serialize(bool pretty, bool full, std::ostream& out) const
{
    if (!full) return serializeMetadata(pretty, out);
    JsonValuePtr json(getSchemaJson());
    if (!json) {
        zur_log_warning("Could not serialize schema_%s: unable to retrieve JSON_Value", schemaId_.c_str());
        return false;
    }
    std::string text;
    try {
        text = pretty ? zur::json::PrettyText(json->document) : zur::json::CompactText(json->document);
    } catch (const std::exception&) {
        zur_log_warning("Could not serialize schema_%s: unable to serialize JSON_Value to string",
                        schemaId_.c_str());
        return false;
    }
    out << text;
    return true;
}

// Provider names are found only in the schema JSON, so even a short record converts the whole
// schema. A failed conversion still yields a record, with UNKNOWN as its provider.
void PrometheusSchemaFromMemory::serializeMetadataImpl(std::ostream& out) const
{
    JsonValuePtr json(getSchemaJson());
    const std::string providers = providerNames(*this, json.get());
    std::string time;
    if (!getCreationTimeString(time)) time = "UNKNOWN";
    printSchemaMetadataFormat(providers, time, out);
}

// Starts with a creation time of 0, which means unknown. It stays 0 when stat or a time conversion
// fails, and the record then shows UNKNOWN; those failures do not stop construction.
PrometheusSchemaFromFile::PrometheusSchemaFromFile(std::string schemaId, std::string filePath)
    : PrometheusSchema(std::move(schemaId), 0), filePath_(std::move(filePath))
{
    // Must test the member, since the parameter has been moved from by now.
    if (!pathExists(filePath_)) {
        char text[4096];
        // snprintf cuts the message to the buffer size and still ends it with a null byte, so a
        // very long path only shortens the text.
        std::snprintf(text, sizeof text, "Schema path '%s' does not exist", filePath_.c_str());
        throw yrn::http::ErrorNotFound(text);
    }
    struct stat st;
    // stat follows links while pathExists does not, so a dangling link passes the check above and
    // ends up in this warning.
    if (::stat(filePath_.c_str(), &st) != 0) {
        // Copied at once, because the calls that follow may overwrite errno.
        const int error = errno;
        zur_log_warning("Could not get creation time of schema_%s: %s", schemaId_.c_str(),
                        std::strerror(error));
        return;
    }
    // Through local broken-down time and back, as the listing shows local
    // time.
    struct tm local;
    time_t seconds = st.st_mtime;
    if (!localtime_r(&seconds, &local)) return;
    const time_t back = std::mktime(&local);
    // Covers both mktime's -1 error result and times before 1970, which would turn into huge
    // values in the unsigned cast below.
    if (back < 0) return;
    // Seconds become microseconds: 1700000000 is stored as 1700000000000000.
    creationTime_ = static_cast<uint64_t>(back) * 1000000u;
}

// Reads and parses the file anew on each call, so the result follows the file's present content,
// while the creation time stays as it was at construction.
json_value_t* PrometheusSchemaFromFile::getSchemaJson() const
{
    if (!pathExists(filePath_)) {
        zur_log_warning("Schema path '%s' does not exist", filePath_.c_str());
        return nullptr;
    }
    std::optional<zur::json::Document> parsed = zur::json::TryParseFile(filePath_);
    if (!parsed) return nullptr;
    try {
        return zur::json::NewValue(std::move(*parsed));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void PrometheusSchemaFromFile::serializeMetadataImpl(std::ostream& out) const
{
    JsonValuePtr json(getSchemaJson());
    std::string providers = kUnknownQuoted;
    std::string time = "UNKNOWN";
    // Opened only to find out whether the file can be read; nothing is read through this handle.
    // If it cannot be opened, both fields stay UNKNOWN and the record is still printed.
    FILE* file = std::fopen(filePath_.c_str(), "r");
    if (!file) {
        zur_log_warning("Could not open file '%s' for reading for schema_%s", filePath_.c_str(),
                        schemaId_.c_str());
    } else {
        // A time of 0 skips the conversion, so the record keeps UNKNOWN instead of showing the
        // epoch as a date.
        if (creationTime_ != 0 && !getCreationTimeString(time)) time = "UNKNOWN";
        providers = providerNames(*this, json.get());
    }
    printSchemaMetadataFormat(providers, time, out);
    if (file) std::fclose(file);
}

// The full form sends the file's bytes as they are, so pretty has no effect on it; only the
// metadata form honours that flag.
bool PrometheusSchemaFromFile::serialize(bool pretty, bool full, std::ostream& out) const
{
    if (!pathExists(filePath_)) {
        zur_log_warning("Could not serialize schema_%s: schema path '%s' does not exist", schemaId_.c_str(),
                        filePath_.c_str());
        return false;
    }
    if (!full) return serializeMetadata(pretty, out);
    if (!printFile(filePath_, out)) {
        zur_log_warning("Could not serialize schema_%s", schemaId_.c_str());
        return false;
    }
    return true;
}

bool PrometheusSchemaFromFile::printFile(const std::string& path, std::ostream& out) const
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        zur_log_warning("Could not open file '%s' for reading", path.c_str());
        return false;
    }
    // Writes to the buffer directly, past the stream's formatting. Under serializeAll this is the
    // separator buffer, so an empty file writes nothing and takes no comma.
    std::streambuf* target = out.rdbuf();
    char chunk[4096];
    size_t n;
    // A file of 10000 bytes goes out as chunks of 4096, 4096 and 1808 bytes.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        target->sputn(chunk, static_cast<std::streamsize>(n));
    target->pubsync();
    std::fclose(file);
    return true;
}
