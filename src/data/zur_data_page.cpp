#include "data/zur_data_page.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

constexpr size_t kHeaderSize = ZUR_DATA_PAGE_HEADER_SIZE;
constexpr size_t kBlobHeaderSize = sizeof(zur_zur_blob_data_block_t);
// Mode and group of created objects (zur_set_shared_mem_access).
std::atomic<uint32_t> g_shared_memory_mode{0666};
std::atomic<int64_t> g_shared_memory_group{-1};

// Opens the named object, or creates it when it does not exist yet. The
// creation is exclusive, so exactly one process is the creator, and the
// mode is set with fchmod rather than by clearing the process umask, which
// other threads share.
int OpenOrCreate(const char* name, bool* created)
{
    *created = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = shm_open(name, O_RDWR, 0);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            *created = true;
            const int64_t group = g_shared_memory_group.load();
            if (group >= 0 && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0)
                zur_log_warning("[%s] cannot set group of shared memory %s: %s", "zur_allocate_shared_mem",
                                name, strerror(errno));
            if (fchmod(fd, static_cast<mode_t>(g_shared_memory_mode.load())) != 0)
                zur_log_warning("[%s] cannot set mode of shared memory %s: %s", "zur_allocate_shared_mem",
                                name, strerror(errno));
            return fd;
        }
        if (errno != EEXIST) return -1;
        // Another process created it between our two calls: open it.
    }
    return -1;
}

// The shared pages this process mapped, with what their header said at
// mapping time. Another process can rewrite a shared header (kind, size,
// name) at any moment, so releasing a page never trusts it. `created`: the
// object was made here, so this process unlinks it (a second page of the
// same process that merely opened the object must not).
class SharedMappings {
public:
    struct Mapping {
        size_t size = 0;
        std::string name;
        bool created = false;
        pid_t creator = 0; // a forked child must not unlink its parent's object
    };
    void add(const void* page, Mapping mapping)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pages_[page] = std::move(mapping);
    }
    bool take(const void* page, Mapping* out)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pages_.find(page);
        if (it == pages_.end()) return false;
        *out = std::move(it->second);
        pages_.erase(it);
        return true;
    }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, Mapping> pages_;
};

SharedMappings& Shared()
{
    static SharedMappings* mappings = new SharedMappings(); // outlives static destructors
    return *mappings;
}

void UnmapLogged(void* ptr, size_t size)
{
    zur_log_info("| --> munmap (page=%p, size=%zu) ", ptr, size);
    if (munmap(ptr, size) != 0)
        zur_log_error("| --> cannot unmap (%p, %zu)", ptr, size);
    else
        zur_log_info("| ----> ok");
}

} // namespace

namespace {

int MapShared(const char* name, uint64_t size, void** out_ptr, pid_t* creator_pid, bool open_only)
{
    if (out_ptr) *out_ptr = nullptr;
    if (!name || !out_ptr) return -1;
    bool created = false;
    const int fd = open_only ? shm_open(name, O_RDWR, 0) : OpenOrCreate(name, &created);
    if (fd < 0 && open_only) {
        zur_log_error("[%s] cannot open shared memory %s: %s", "zur_open_shared_mem", name, strerror(errno));
        return -1;
    }
    if (fd < 0) {
        zur_log_error("[%s] cannot create shared memory %s", "zur_allocate_shared_mem", name);
        return -1;
    }
    if (created) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            zur_log_error("[%s] Cannot ftruncate shared page %s.  Cleaning up this page",
                          "zur_allocate_shared_mem", name);
            close(fd);
            shm_unlink(name);
            return -1;
        }
        zur_log_debug("shared memory was created: %s", name);
        if (creator_pid) *creator_pid = getpid();
    } else {
        // Touching a mapping past the end of a smaller object raises SIGBUS;
        // refuse it, and never resize an object another process owns.
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) < size) {
            zur_log_error("[%s] shared memory %s holds %ld bytes, fewer than the %lu requested",
                          "zur_allocate_shared_mem", name, static_cast<long>(st.st_size),
                          static_cast<unsigned long>(size));
            close(fd);
            return -1;
        }
        zur_log_info("shared memory was opened: %s", name);
        if (creator_pid) *creator_pid = -1;
    }
    void* ptr = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (ptr == MAP_FAILED) {
        zur_log_error("FAILED to allocate shared_page: %s of size: %lu ", name,
                      static_cast<unsigned long>(size));
        if (created) shm_unlink(name);
        return -1;
    }
    zur_log_info("Allocating shared_page: %s of size: %lu ptr=%p", name, static_cast<unsigned long>(size),
                 ptr);
    *out_ptr = ptr;
    return 0;
}

} // namespace

int zur_allocate_shared_mem(const char* name, uint64_t size, void** out_ptr, pid_t* creator_pid)
{
    return MapShared(name, size, out_ptr, creator_pid, false);
}

void zur_set_shared_mem_access(uint32_t mode, int64_t group)
{
    g_shared_memory_mode.store(mode & 07777);
    g_shared_memory_group.store(group);
}

int zur_open_shared_mem(const char* name, uint64_t size, void** out_ptr)
{
    return MapShared(name, size, out_ptr, nullptr, true);
}

namespace {

int AllocateSharedPage(zur_page_allocation_t* allocation, uint64_t size, void** out_ptr, pid_t* creator_pid,
                       bool open_only)
{
    if (!allocation) return -1;
    char buffer[120];
    const int n = snprintf(buffer, sizeof(buffer), "%.*s_%d", ZUR_PAGE_ALLOCATION_NAME_SIZE, allocation->name,
                           allocation->index);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buffer)) {
        zur_log_error("[%s] snprintf failed write '%s_%d' to buf size %ld", "zur_allocate_shared_page",
                      allocation->name, allocation->index, 119L);
        return -1;
    }
    memset(allocation->name, 0, sizeof(allocation->name));
    memcpy(allocation->name, buffer, strnlen(buffer, sizeof(allocation->name) - 1));
    zur_log_debug("Creating shared-mem named %s", allocation->name);
    return MapShared(allocation->name, size, out_ptr, creator_pid, open_only);
}

} // namespace

int zur_allocate_shared_page(zur_page_allocation_t* allocation, uint64_t size, void** out_ptr,
                             pid_t* creator_pid)
{
    return AllocateSharedPage(allocation, size, out_ptr, creator_pid, false);
}

int zur_unmap_shared_mem(void* ptr, size_t size, const char* name)
{
    zur_log_info("| unmapping shared memory: %s %p %zu", name ? name : "", ptr, size);
    UnmapLogged(ptr, size);
    return 0;
}

int zur_free_shared_mem(void* ptr, size_t size, const char* name)
{
    zur_log_info("| unlinking shared memory: %s %p %zu", name ? name : "", ptr, size);
    if (!name || shm_unlink(name) != 0)
        zur_log_info("| --> shm_unlink(%s) unsuccessful", name ? name : "");
    else
        zur_log_info("| --> shm_unlink(%s) ok", name);
    UnmapLogged(ptr, size);
    return 0;
}

zur_data_page_t* zur_create_data_page(uint32_t block_size, uint64_t page_size,
                                      const zur_page_allocation_t* allocation)
{
    if (page_size < kHeaderSize + block_size) {
        zur_log_error(
            "[data_page] Failed to allocate data page of size %zu which is less then header size %zu + "
            "block size %u",
            static_cast<size_t>(page_size), kHeaderSize, block_size);
        return nullptr;
    }
    if (!allocation) {
        zur_log_error("[data_page] Data page allocation failed: %s", strerror(EINVAL));
        return nullptr;
    }
    zur_page_allocation_t record = *allocation;
    zur_data_page_t* page = nullptr;
    if (record.kind == ZUR_PAGE_ALLOCATION_HEAP) {
        page = static_cast<zur_data_page_t*>(page_size <= SIZE_MAX ? calloc(1, page_size) : nullptr);
        if (!page) {
            zur_log_error("[data_page] Data page allocation failed: %s", strerror(errno ? errno : ENOMEM));
            return nullptr;
        }
        zur_log_debug("Allocating regular_page: size: %lu ptr=%p", static_cast<unsigned long>(page_size),
                      static_cast<void*>(page));
    } else if (record.kind == ZUR_PAGE_ALLOCATION_SHARED || record.kind == ZUR_PAGE_ALLOCATION_SHARED_OPEN) {
        pid_t creator = -1;
        void* ptr = nullptr;
        const bool open_only = record.kind == ZUR_PAGE_ALLOCATION_SHARED_OPEN;
        record.kind = ZUR_PAGE_ALLOCATION_SHARED;
        if (AllocateSharedPage(&record, page_size, &ptr, open_only ? nullptr : &creator, open_only) != 0 ||
            !ptr) {
            zur_log_error("[data_page] Data page allocation failed: %s", strerror(errno ? errno : EIO));
            return nullptr;
        }
        page = static_cast<zur_data_page_t*>(ptr);
        if (creator > 0) {
            memset(page, 0, kHeaderSize);
            page->creator_pid = creator;
        }
        Shared().add(page, {static_cast<size_t>(page_size),
                            std::string(record.name, strnlen(record.name, sizeof(record.name))), creator > 0,
                            creator});
    } else {
        zur_log_error("[data_page] Data page allocation failed: %s", strerror(EINVAL));
        return nullptr;
    }
    page->version = zur_version();
    page->page_size = page_size;
    page->allocation = record;
    page->block_size = block_size ? block_size : static_cast<uint32_t>(page_size - kHeaderSize);
    page->filled_bytes = kHeaderSize;
    page->last_timestamp = 0;
    return page;
}

void zur_destroy_data_page(zur_data_page_t* page)
{
    if (!page) return;
    SharedMappings::Mapping mapping;
    if (Shared().take(page, &mapping)) {
        zur_log_info("Freeing shared-memory page: %p", static_cast<void*>(page));
        if (mapping.created && mapping.creator == getpid())
            zur_free_shared_mem(page, mapping.size, mapping.name.c_str());
        else
            zur_unmap_shared_mem(page, mapping.size, mapping.name.c_str());
        return;
    }
    zur_log_debug("Freeing regular_page: size: %lu ptr=%p", static_cast<unsigned long>(page->page_size),
                  static_cast<void*>(page));
    free(page);
}

void zur_data_page_update_first_timestamp(zur_data_page_t* page)
{
    if (!page) return;
    page->first_timestamp = zur_take_timestamp();
    zur_log_debug("[data_page] set first_ts = %lu for page %p",
                  static_cast<unsigned long>(page->first_timestamp), static_cast<void*>(page));
}

void zur_data_page_update_last_timestamp(zur_data_page_t* page)
{
    if (!page) return;
    page->last_timestamp = zur_take_timestamp();
    zur_log_debug("[data_page] update last_ts = %lu for page %p",
                  static_cast<unsigned long>(page->last_timestamp), static_cast<void*>(page));
}

uint64_t zur_data_page_first_timestamp(const zur_data_page_t* page)
{
    if (!page) return zur_take_timestamp();
    zur_log_debug("[data_page] page %p, first_timestamp = %lu", static_cast<const void*>(page),
                  static_cast<unsigned long>(page->first_timestamp));
    if (page->first_timestamp == 0) {
        zur_log_error("[data_page] going to return local timestamp rather than (correct) remote timestamp");
        return zur_take_timestamp();
    }
    return page->first_timestamp;
}

uint64_t zur_data_page_last_timestamp(const zur_data_page_t* page)
{
    return page ? page->last_timestamp : 0;
}

bool zur_data_page_is_blob(const zur_data_page_t* page)
{
    return page && page->page_size >= kHeaderSize + kBlobHeaderSize && page->filled_bytes == kHeaderSize &&
           memcmp(page->schema_id, ZUR_BLOB_SCHEMA_ID, ZUR_SCHEMA_ID_SIZE) == 0;
}

void zur_data_page_mark_as_blob(zur_data_page_t* page)
{
    if (!page) return;
    page->filled_bytes = kHeaderSize;
    memcpy(page->schema_id, ZUR_BLOB_SCHEMA_ID, ZUR_SCHEMA_ID_SIZE);
}

void zur_zur_blob_data_block_init(void* block, uint64_t timestamp, uint64_t length)
{
    if (!block) return;
    zur_zur_blob_data_block_t header{};
    zur_magic_value_fill(header.header.magic, 'B');
    header.timestamp = timestamp;
    header.data_size = length;
    memcpy(block, &header, sizeof(header));
}

zur_data_page_t* zur_data_page_create_blob(const zur_source_t* source, const void* bytes, uint64_t length)
{
    if ((!bytes && length > 0) || length > UINT64_MAX - kHeaderSize - kBlobHeaderSize) return nullptr;
    zur_page_allocation_t record{};
    record.kind = ZUR_PAGE_ALLOCATION_HEAP;
    strncpy(record.name, "blob_data_page", sizeof(record.name) - 1);
    zur_data_page_t* page = zur_create_data_page(0, length + kHeaderSize + kBlobHeaderSize, &record);
    if (!page) return nullptr;
    if (source) {
        memcpy(page->source_id, source->id, sizeof(page->source_id));
        memcpy(page->source_tag, source->tag, sizeof(page->source_tag));
    }
    const uint64_t now = zur_take_timestamp();
    page->first_timestamp = now;
    page->last_timestamp = now;
    zur_data_page_mark_as_blob(page);
    if (page->filled_bytes >= page->page_size ||
        page->page_size - page->filled_bytes < length + kBlobHeaderSize) {
        zur_destroy_data_page(page);
        return nullptr;
    }
    uint8_t* at = reinterpret_cast<uint8_t*>(page) + page->filled_bytes;
    zur_zur_blob_data_block_init(at, page->first_timestamp, length);
    if (length) memcpy(at + kBlobHeaderSize, bytes, length);
    return page;
}

void zur_zur_blob_data_block_print_struct_layout(void)
{
    printf("Field                       Offset    Size\n");
    printf(" %-25s  %-8lu  %-lu\n", "header.magic", 0UL, 4UL);
    printf(" %-25s  %-8lu  %-lu\n", "timestamp", 4UL, 8UL);
    printf(" %-25s  %-8lu  %-lu\n", "data_size", 12UL, 8UL);
}

void zur_zur_blob_data_block_print(FILE* stream, const zur_zur_blob_data_block_t* block)
{
    if (!stream || !block) return;
    char magic[5] = {};
    memcpy(magic, block->header.magic, 4);
    fprintf(stream, "Blob block\n");
    fprintf(stream, " %-20s = %4s\n", "magic number", magic);
    fprintf(stream, " %-20s = %lu\n", "timestamp", static_cast<unsigned long>(block->timestamp));
    fprintf(stream, " %-20s = %lu\n", "data size", static_cast<unsigned long>(block->data_size));
}

zur_data_block_type_t zur_data_block_get_type(const void* block)
{
    if (!block) return ZUR_UNKNOWN_BLOCK;
    switch (static_cast<const char*>(block)[3]) {
    case 'B': return ZUR_BLOB_BLOCK;
    case 'D': return ZUR_COUNTERS_BLOCK;
    case 'E': return ZUR_EVENTS_BLOCK;
    case 'P': return ZUR_PAGE_BLOCK;
    case 'S': return ZUR_SCHEMAS_BLOCK;
    case 'X': return ZUR_CNTX_BLOCK;
    default: return ZUR_UNKNOWN_BLOCK;
    }
}

void zur_data_block_set_type(void* block, zur_data_block_type_t type)
{
    if (!block) return;
    switch (type) {
    case ZUR_COUNTERS_BLOCK: zur_magic_value_fill(block, 'D'); break;
    case ZUR_EVENTS_BLOCK: zur_magic_value_fill(block, 'E'); break;
    case ZUR_SCHEMAS_BLOCK: zur_magic_value_fill(block, 'S'); break;
    case ZUR_BLOB_BLOCK: zur_magic_value_fill(block, 'B'); break;
    case ZUR_PAGE_BLOCK: zur_magic_value_fill(block, 'P'); break;
    case ZUR_CNTX_BLOCK: zur_magic_value_fill(block, 'X'); break;
    default: break;
    }
}

const char* zur_data_block_type_to_string(zur_data_block_type_t type)
{
    switch (type) {
    case ZUR_COUNTERS_BLOCK: return "ZUR_COUNTERS_BLOCK";
    case ZUR_EVENTS_BLOCK: return "ZUR_EVENTS_BLOCK";
    case ZUR_SCHEMAS_BLOCK: return "ZUR_SCHEMAS_BLOCK";
    case ZUR_BLOB_BLOCK: return "ZUR_BLOB_BLOCK";
    case ZUR_PAGE_BLOCK: return "ZUR_PAGE_BLOCK";
    case ZUR_CNTX_BLOCK: return "ZUR_CNTX_BLOCK";
    default: return "Unknown block";
    }
}

zur_data_page_encoding_type_t string_to_data_page_encoding(const char* text)
{
    if (text && strcmp(text, "gzip") == 0) return ZUR_DATA_PAGE_ENCODING_GZIP;
    if (text && strcmp(text, "snappy") == 0) return ZUR_DATA_PAGE_ENCODING_SNAPPY;
    return ZUR_DATA_PAGE_ENCODING_UNCOMPRESSED;
}

const char* zur_data_page_encoding_to_string(zur_data_page_encoding_type_t encoding)
{
    switch (encoding) {
    case ZUR_DATA_PAGE_ENCODING_UNCOMPRESSED: return "uncompressed";
    case ZUR_DATA_PAGE_ENCODING_GZIP: return "gzip";
    case ZUR_DATA_PAGE_ENCODING_SNAPPY: return "snappy";
    default: return "unknown";
    }
}
