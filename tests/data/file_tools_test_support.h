/*
 * Builds small data files and counters schemas for the tests and reads results back by a second
 * route, the Python tool. FileBuilder grows a byte vector block by block and keeps the header's
 * file_size in step. The Python helpers all run a shell command through RunCommand and turn a
 * failed exit into an empty result or false. Schema files are named by the MD5 of their exact
 * text, and IdBytes turns that id into the 16 bytes a file header carries.
 */
#pragma once

// Data files for the offline file-tool tests: built in memory, or written by
// the independent Python tool (tests/data/data_file_tool.py), and read back.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/zur_data_file_header.h"
#include "data_file_test_support.h"
#include "page_test_support.h"

namespace zur::test {

// The macro must expand to a string literal, since the two parts are joined at compile time.
inline const char* kDataFileTool = ZUR_TEST_SOURCE_DIR "/tests/data/data_file_tool.py";

// Runs a shell command; its standard output, `ok` false on a non-zero exit.
inline std::string RunCommand(const std::string& command, bool* ok = nullptr)
{
    // The command goes to a shell, so callers put paths in single quotes.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (ok) *ok = false;
        return {};
    }
    std::string out;
    char buffer[4096];
    size_t n;
    // Reads until the command closes its output, before waiting for it; a command with much to
    // print would otherwise block on a full pipe.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    // The wait status is zero only for a normal exit with code 0. A signal or a failing pclose
    // also counts as not ok.
    if (ok) *ok = status == 0;
    return out;
}

// Writes a data file with the Python tool from a JSON layout (see the tool).
inline bool PythonWriteDataFile(const std::string& out, const nlohmann::json& layout)
{
    const std::string layout_path = out + ".layout.json";
    {
        // The inner scope closes the stream, so the layout is fully on disk before the tool opens
        // it.
        std::ofstream f(layout_path);
        f << layout.dump();
    }
    bool ok = false;
    RunCommand(std::string("/usr/bin/python3 ") + kDataFileTool + " write '" + out + "' '" + layout_path + "'",
               &ok);
    std::remove(layout_path.c_str());
    return ok;
}

// A failed command gives a null value. Unparsable output gives a discarded value, because
// exceptions are switched off in the parse call.
inline nlohmann::json PythonReadZurp(const std::string& path)
{
    bool ok = false;
    const std::string out =
        RunCommand(std::string("/usr/bin/python3 ") + kDataFileTool + " zurp '" + path + "'", &ok);
    if (!ok) return nlohmann::json();
    return nlohmann::json::parse(out, nullptr, false);
}

// The tool answers with an object keyed by path. A failed run, bad JSON or a missing key all give
// an empty string.
inline std::string PythonMd5(const std::string& path)
{
    bool ok = false;
    const std::string out =
        RunCommand(std::string("/usr/bin/python3 ") + kDataFileTool + " md5 '" + path + "'", &ok);
    if (!ok) return {};
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    return j.is_object() && j.contains(path) ? j[path].get<std::string>() : std::string();
}

// A file that cannot be opened reads as an empty vector, just like an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A data file in memory: a valid header, then blocks of `block_size`.
struct FileBuilder {
    std::vector<uint8_t> bytes;
    uint32_t block_size;

    explicit FileBuilder(uint32_t block_size_, const char* source_id = "host1") : block_size(block_size_)
    {
        // Must come first: header() points into this buffer and needs its full length. The zeros
        // also terminate source_id, as strncpy below leaves the last byte alone.
        bytes.assign(ZUR_DATA_FILE_HEADER_SIZE, 0);
        zur_data_file_header_t* h = header();
        std::memcpy(h->magic, "ZURF", 4);
        std::memcpy(h->magic_end, "zurf", 4);
        h->version = 1u | (7u << 8);
        h->block_size = block_size;
        std::strncpy(h->source_id, source_id, sizeof(h->source_id) - 1);
        finish();
    }
    // Fetched anew for each use, because appending a block may move the buffer and leave an older
    // pointer dangling.
    zur_data_file_header_t* header() { return reinterpret_cast<zur_data_file_header_t*>(bytes.data()); }

    // Reads 16 bytes from `id`, so the array must be at least that long.
    FileBuilder& schemaId(const uint8_t* id)
    {
        std::memcpy(header()->counters_schema_id, id, 16);
        return *this;
    }
    // Sets the header alone. Adding counters blocks does not touch these fields, so a test can
    // make the two disagree.
    FileBuilder& times(uint64_t first, uint64_t last)
    {
        header()->first_timestamp = first;
        header()->last_timestamp = last;
        return *this;
    }
    // A counters block: magic, padding, timestamp, then the values (u64).
    FileBuilder& counters(uint64_t timestamp, const std::vector<uint64_t>& values = {}, uint32_t size = 0)
    {
        // A given size overrides the header's block size for this one block. It must be at least
        // 16, as the timestamp fills bytes 8 to 15.
        std::vector<uint8_t> block(size ? size : block_size, 0);
        std::memcpy(block.data(), "ZURD", 4);
        std::memcpy(block.data() + 8, &timestamp, 8);
        // Values that do not fit are dropped: with 40 bytes the third ends exactly at 40, and a
        // fourth would need 48.
        for (size_t i = 0; i < values.size() && 16 + 8 * (i + 1) <= block.size(); ++i)
            std::memcpy(block.data() + 16 + 8 * i, &values[i], 8);
        return raw(block);
    }
    // Any block: the given bytes, padded to the block size with zeros.
    FileBuilder& block(char letter, uint8_t fill = 0)
    {
        std::vector<uint8_t> b(block_size, fill);
        std::memcpy(b.data(), "ZUR", 3);
        b[3] = static_cast<uint8_t>(letter);
        return raw(b);
    }
    // Takes any length, so a tail shorter than a block can be added too; file_size then includes
    // it.
    FileBuilder& raw(const std::vector<uint8_t>& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        finish();
        return *this;
    }
    void finish() { header()->file_size = bytes.size(); }
    void save(const std::string& path) const { WriteBytes(path, bytes); }
};

} // namespace zur::test

#include "common/zur_json.h"
#include "common/zur_md5.h"

namespace zur::test {

struct TestCounter {
    std::string name;
    std::string type = "UINT64";
    uint32_t length = 0;
};
struct TestGroup {
    std::string name;
    std::vector<TestCounter> counters;
};

// A counters schema document as the collector writes one.
inline zur::json::Document CountersSchemaDoc(const std::vector<TestGroup>& groups)
{
    zur::json::Document doc = zur::json::Document::object();
    doc["title"] = "Telvane performance counters collector";
    doc["version"] = "1.5.0";
    zur::json::Document list = zur::json::Document::array();
    // Runs on across groups, so a group's first counter follows the last one of the group before.
    double offset = 0;
    for (const TestGroup& g : groups) {
        zur::json::Document group = zur::json::Document::object();
        group["granularity"] = "NODE";
        group["name"] = g.name;
        group["provider"] = "p";
        group["num_counter_sets"] = 1.0;
        group["num_counters"] = static_cast<double>(g.counters.size());
        zur::json::Document counters = zur::json::Document::array();
        for (const TestCounter& c : g.counters) {
            zur::json::Document counter = zur::json::Document::object();
            counter["name"] = c.name;
            counter["description"] = "d";
            counter["units"] = "";
            counter["data_type"] = c.type;
            counter["length"] = static_cast<double>(c.length);
            counter["offset"] = offset;
            counter["hidden"] = 0.0;
            counter["mandatory"] = 0.0;
            counter["counting_type"] = "ABSOLUTE";
            counter["string_format"] = "DEFAULT";
            counter["index"] = 0.0;
            // 128-bit types take 16 bytes whatever their length says; others take their length, or
            // 8 if it is 0. A UINT64, a STRING of 8 and a UINT128 get offsets 0, 8 and 16, and the
            // next counter would start at 32.
            offset += c.type == "UINT128" || c.type == "INT128" ? 16 : (c.length ? c.length : 8);
            counters.push_back(std::move(counter));
        }
        group["counters"] = std::move(counters);
        list.push_back(std::move(group));
    }
    doc["counter_groups"] = std::move(list);
    return doc;
}

inline std::string Md5Text(const std::string& text)
{
    // 32 hex digits and the terminating zero.
    char out[33];
    zur_HexMD5(text.data(), text.size(), out);
    return out;
}

// Writes the schema into `dir` as schema_<md5>.json in the given '/' form;
// the id text.
inline std::string WriteSchemaFile(const std::string& dir, const zur::json::Document& doc,
                                   zur::json::Slashes slashes = zur::json::Slashes::kEscaped)
{
    const std::string text = zur::json::PrettyText(doc, slashes);
    const std::string id = Md5Text(text);
    // Binary mode keeps the bytes on disk equal to the hashed text. The temporary stream closes at
    // the end of the statement, so the file is complete when the id is returned.
    std::ofstream(dir + "/schema_" + id + ".json", std::ios::binary) << text;
    return id;
}

// Only full pairs of digits are read, and missing ones stay zero: "ab01" gives 0xab, 0x01 and
// fourteen zeros. Text that is not hex makes stoi throw.
inline std::vector<uint8_t> IdBytes(const std::string& hex)
{
    std::vector<uint8_t> id(16, 0);
    for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
        id[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return id;
}

} // namespace zur::test
