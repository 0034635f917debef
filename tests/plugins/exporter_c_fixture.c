/* An exporter plug-in in C that lays out its API table by the documented
   slots alone (no engine header): version in slot 0, name at 8, progress
   at 40, keys inline from byte 96. It counts progress calls and answers
   them through its statistics. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct c_statistics {
    uint64_t exported_pages;
    uint64_t rest[9];
    double latency;
    double speed;
    uint64_t active_time_us;
    uint64_t idle_time_us;
    bool is_active;
};
_Static_assert(sizeof(struct c_statistics) == 120, "statistics record is 120 bytes");

struct c_table {
    uintptr_t version;
    const char* name;
    const char* description;
    void* (*create)(const void* options);
    bool (*start)(void* handle);
    bool (*progress)(void* handle, const void* page, const void* schema_manager);
    void (*stop)(void* handle);
    void (*destroy)(void* handle);
    const void* (*get_config)(void* handle);
    void (*set_metadata_storage)(void* handle, void* storage);
    int (*export_interval)(void* handle);
    bool (*get_statistics)(void* handle, struct c_statistics* out);
    const char* keys[3];
};
_Static_assert(offsetof(struct c_table, name) == 8, "name at 8");
_Static_assert(offsetof(struct c_table, progress) == 40, "progress at 40");
_Static_assert(offsetof(struct c_table, keys) == 96, "keys at 96");

static uint64_t pages;

static bool c_progress(void* handle, const void* page, const void* schema_manager)
{
    (void)handle;
    (void)page;
    (void)schema_manager;
    ++pages;
    return true;
}

static bool c_statistics(void* handle, struct c_statistics* out)
{
    (void)handle;
    out->exported_pages = pages;
    out->is_active = true;
    return true;
}

static const struct c_table table = {
    0x00030002u, /* 2.0.3 */
    "cabi",      "C layout", NULL, NULL, c_progress,   NULL,
    NULL,        NULL,       NULL, NULL, c_statistics, {"cabi-on", "cabi-also", NULL},
};

__attribute__((visibility("default"))) const void* zur_exporter_get_api(void)
{
    return &table;
}
