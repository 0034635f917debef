#pragma once

// Schema files: one schema's canonical JSON text in "schema_<id>.json",
// where <id> is the MD5 of the file's bytes, so a reader holding an id finds
// the schema behind a block.
//
// Two write paths:
// - the plain path (onSchema, SaveSchema) overwrites the file in place and
//   reports failures in the log, once until the next success;
// - the checked path (saveSchemaChecked, writeOneFile) replaces the file
//   atomically and durably and tells whether every file was written.
//
// A writer holds no open files between calls and takes no lock: one thread
// at a time per writer. Concurrent checked writes of the same schema, from
// any number of writers or processes, leave a complete file at every moment.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/zur_file_replace.h"
#include "common/zur_json_document.h"
#include "common/zur_json_writer.h"

namespace zur {

// The schema id text of a serialized schema: the MD5 of its bytes as 32
// lower-case hex digits.
std::string md5(const std::string& text);

// Replaces every "{{key}}" whose key is in `values` by its value; unknown
// placeholders and a "{{" without a later "}}" stay as they are. Values are
// not scanned again.
std::string string_template(const std::string& text, const std::map<std::string, std::string>& values);

class SchemaWriter {
public:
    SchemaWriter() = default;

    // The folder of schema files: the schema path when set, otherwise the
    // folder "schema" under the data root; relative ones count from the
    // current working directory.
    void setSchemaPath(const std::string& path) { schema_path_ = path; }
    void setDataRoot(const std::string& root) { data_root_ = root; }
    const std::string& schemaPath() const { return schema_path_; }
    const std::string& dataRoot() const { return data_root_; }

    // The path of the file of a schema id text. Touches no file.
    std::string schemaFilePath(const std::string& id) const;

    // Creates the missing folders above `file` and returns it as text.
    // Throws std::runtime_error "Inaccessible data path <folder>" when the
    // parent is not a folder afterwards (folder creation errors propagate).
    std::string ensureFilePathExists(const std::filesystem::path& file) const;

    // Plain write of one schema object. True when the file was written;
    // throws std::runtime_error only when the object has no JSON text.
    bool SaveSchema(const zur::json::Document& schema);

    // Writes every schema of a single event schema, a type system or a bare
    // counters schema through SaveSchema. True when no write failed (a
    // skipped empty counters schema is no failure). Throws
    // std::runtime_error for a document it cannot classify.
    bool onSchema(const zur::json::Document& document);
    // Parses the text first; text that is not JSON is logged and gives false.
    bool onSchema(const std::string& text);

    // Checked write of one schema object, in the given '/' form (the file is
    // named after the MD5 of the bytes written either way).
    bool writeOneFile(const zur::json::Document& schema,
                      zur::json::Slashes slashes = zur::json::Slashes::kEscaped) noexcept;

    // Classifies like onSchema, writes through writeOneFile; true only when
    // at least one file was written and none failed. Never throws or logs
    // beyond the clean-up warnings of writeOneFile.
    bool saveSchemaChecked(const zur::json::Document& document,
                           zur::json::Slashes slashes = zur::json::Slashes::kEscaped) noexcept;

    // Replaces the random source of the temporary names (tests).
    void setRandomSourceForTest(zur::common::RandomBytesSource random) { random_ = std::move(random); }

    // ZUR_ALLOW_EMPTY_COUNTER_SCHEMA, read once per process.
    static bool allowEmptyCounterSchema();

private:
    bool log_failures_ = true;
    std::string schema_path_;
    std::string data_root_ = ".";
    zur::common::RandomBytesSource random_;
};

} // namespace zur
