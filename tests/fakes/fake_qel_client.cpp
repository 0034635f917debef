// Stand-in for the outside remote-provider client "libqel_client.so".
// It reads the 32-byte run record by byte offset (independently of the
// collector's declaration) and writes what a provider run leaves in the
// directory it is handed: a counters file (blocks of 720 bytes), an events
// file (blocks of 16 bytes), both after a 256-byte header, one block each
// per iteration, and the schema file under "schema/", beside it
// "arguments.txt" with the run's options as sorted "key=value" lines (the
// options table is read by its shared layout).
//
// On request it fails: FAKE_QEL_CLIENT_INIT_FAIL set makes init return
// null; the provider name "fail" makes a run return false (with a text the
// caller must still free). The provider "bare" writes nothing. Built without qel_client_destroy when
// FAKE_QEL_CLIENT_WITHOUT_DESTROY is defined.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

struct Client {
    unsigned runs = 0;
};

template <typename T> T Field(const void* record, size_t offset)
{
    T value;
    memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

bool WriteBlocks(const std::string& path, size_t block_size, uint32_t blocks)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string header(256, 'H');
    const std::string block(block_size, 'B');
    out << header;
    for (uint32_t i = 0; i < blocks; ++i)
        out << block;
    return static_cast<bool>(out);
}

// The options handle is one pointer to a hash table: bucket count, three
// counters, then the flag words (two bits a bucket, both clear when it is
// taken), the keys and the values.
std::set<std::string> Options(const void* options)
{
    std::set<std::string> lines;
    const void* table = options ? Field<const void*>(options, 0) : nullptr;
    if (!table) return lines;
    const uint32_t buckets = Field<uint32_t>(table, 0);
    const uint32_t* flags = Field<const uint32_t*>(table, 16);
    char* const* keys = Field<char* const*>(table, 24);
    char* const* values = Field<char* const*>(table, 32);
    for (uint32_t i = 0; i < buckets; ++i) {
        if ((flags[i >> 4] >> ((i & 0xfU) << 1)) & 3U) continue;
        lines.insert(std::string(keys[i]) + "=" + (values[i] ? values[i] : ""));
    }
    return lines;
}

char* Copy(const std::string& text)
{
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

extern "C" {

#define FAKE_QEL_EXPORT __attribute__((visibility("default")))

FAKE_QEL_EXPORT void* qel_client_init(void)
{
    if (getenv("FAKE_QEL_CLIENT_INIT_FAIL")) return nullptr;
    return new Client;
}

FAKE_QEL_EXPORT bool qel_client_run_provider(void* context, const void* record, char** schema_id)
{
    if (!context || !record || !schema_id || *schema_id) return false;
    const void* options = Field<const void*>(record, 0);
    const char* provider = Field<const char*>(record, 8);
    const char* dir = Field<const char*>(record, 16);
    const uint32_t sample_time_ms = Field<uint32_t>(record, 24);
    const uint32_t iterations = Field<uint32_t>(record, 28);
    if (!provider || !dir) return false;
    if (strcmp(provider, "fail") == 0) {
        *schema_id = Copy("unused");
        return false;
    }
    // A run that leaves nothing behind, for tests that need many.
    if (strcmp(provider, "bare") == 0) {
        *schema_id = Copy("bare");
        return *schema_id != nullptr;
    }
    Client* client = static_cast<Client*>(context);
    const std::string id = std::string(provider) + "-" + std::to_string(++client->runs);
    const std::string root(dir);
    if (mkdir((root + "/schema").c_str(), 0755) != 0) return false;
    std::ofstream schema(root + "/schema/schema_" + id + ".json", std::ios::trunc);
    schema << "{\"provider\": \"" << provider << "\", \"sample_time_ms\": " << sample_time_ms
           << ", \"iterations\": " << iterations << ", \"options\": " << (options ? "true" : "false") << "}";
    std::ofstream arguments(root + "/schema/arguments.txt", std::ios::trunc);
    for (const std::string& line : Options(options))
        arguments << line << "\n";
    if (!schema || !arguments || !WriteBlocks(root + "/port_counters.bin", 720, iterations) ||
        !WriteBlocks(root + "/events.bin", 16, iterations))
        return false;
    *schema_id = Copy(id);
    return *schema_id != nullptr;
}

#ifndef FAKE_QEL_CLIENT_WITHOUT_DESTROY
FAKE_QEL_EXPORT void qel_client_destroy(void* context)
{
    delete static_cast<Client*>(context);
}
#endif
}
