/*
 * Turns calls on a writer handle into DataWriter calls and reports the outcome as a plain value
 * that C code can read. Setters and page calls whose work may throw run inside Guarded, which logs
 * the exception and yields false. A result beyond success or failure comes back through a local
 * that the lambda captures by reference. With a null handle the setters and page calls return
 * false or 0 before the writer is touched.
 */
#include "data/zur_data_writer_api.h"

#include <exception>
#include <new>
#include <string>

#include "common/zur_log.h"
#include "data/zur_data_writer.h"

namespace {

// Runs body and turns an exception into a logged false; `what` completes the log message. True
// means only that body returned, so a caller whose method has its own result must check that too.
template <typename F> bool Guarded(const char* what, F&& body)
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[data_writer] %s failed: %s", what, e.what());
    } catch (...) {
        zur_log_error("[data_writer] %s failed", what);
    }
    return false;
}

std::string OptionText(const zur_custom_options* options, const char* key)
{
    // A null from the lookup becomes an empty string, because building a std::string from a null
    // pointer is undefined behaviour.
    const char* value = zur_dict_get(options, key);
    return value ? value : "";
}

} // namespace

zur_data_writer_t* zur_create_writer(const zur_client_id_t* client_id)
{
    if (!client_id) return nullptr;
    return new (std::nothrow) zur::DataWriter(*client_id);
}

void zur_destroy_writer(zur_data_writer_t* writer)
{
    delete writer;
}

bool zur_data_writer_set_file_size_limit(zur_data_writer_t* writer, uint64_t bytes)
{
    return writer && Guarded("setting the file size limit", [&] { writer->setFileSizeLimit(bytes); });
}

bool zur_data_writer_set_file_time_limit(zur_data_writer_t* writer, uint64_t usec)
{
    return writer && Guarded("setting the file time limit", [&] { writer->setFileTimeLimit(usec); });
}

bool zur_data_writer_set_data_size_limit(zur_data_writer_t* writer, uint64_t bytes)
{
    // The limit can be refused by a false return or by an exception. && runs left to right, so
    // accepted is read only after the lambda has set it.
    bool accepted = false;
    return writer &&
           Guarded("setting the data size limit", [&] { accepted = writer->setDataSizeLimit(bytes); }) &&
           accepted;
}

bool zur_data_writer_set_keep_open(zur_data_writer_t* writer, bool keep_open)
{
    if (!writer) return false;
    // A plain bool assignment cannot throw, so it needs no Guarded.
    writer->setKeepOpen(keep_open);
    return true;
}

bool zur_data_writer_set_data_root(zur_data_writer_t* writer, const char* root)
{
    // The conversion of root to std::string happens inside the lambda, so a failed allocation
    // there is caught as well.
    return writer && root && Guarded("setting the data root", [&] { writer->setDataRoot(root); });
}

bool zur_data_writer_set_data_path_template(zur_data_writer_t* writer, const char* path_template)
{
    return writer && path_template &&
           Guarded("setting the data path template", [&] { writer->setDataPathTemplate(path_template); });
}

bool zur_data_writer_set_event_path_template(zur_data_writer_t* writer, const char* path_template)
{
    return writer && path_template &&
           Guarded("setting the event path template", [&] { writer->setEventPathTemplate(path_template); });
}

bool zur_data_writer_set_node_info_enabled(zur_data_writer_t* writer, bool enabled)
{
    if (!writer) return false;
    writer->setNodeInfoEnabled(enabled);
    return true;
}

bool zur_data_writer_set_data_page_filter(zur_data_writer_t* writer, const zur_custom_options* options)
{
    if (!writer || !options) return false;
    return Guarded("setting the data page filter", [&] {
        const char* cache = zur_dict_get(options, "output-enable-type-filter-cache");
        // Only these three exact spellings turn the cache on; "TRUE" or "yes" leaves it off, as
        // does a missing key.
        const bool type_filter_cache = cache && (std::string(cache) == "1" || std::string(cache) == "true" ||
                                                 std::string(cache) == "True");
        writer->setDataPageFilter(
            OptionText(options, "output-allowed-tags"), OptionText(options, "output-excluded-tags"),
            OptionText(options, "output-allowed-scope"), OptionText(options, "output-excluded-scope"),
            OptionText(options, "output-scope-file"), OptionText(options, "output-excluded-scope-file"),
            OptionText(options, "output-allowed-types"), OptionText(options, "output-excluded-types"),
            type_filter_cache);
    });
}

bool zur_writer_on_data_page(zur_data_writer_t* writer, const zur_data_page_t* page,
                             const zur_type_system_t* type_system)
{
    // onDataPage returns nothing, so true says only that it did not throw. A page the writer
    // ignores also gives true.
    return writer && Guarded("storing a data page", [&] { writer->onDataPage(page, type_system); });
}

uint64_t zur_writer_get_current_file_timestamp(zur_data_writer_t* writer, const zur_data_page_t* page)
{
    if (!writer) return 0;
    uint64_t timestamp = 0;
    // Guarded's result is dropped on purpose: after an exception timestamp is still 0, the same
    // answer as for a null writer.
    Guarded("reading the file timestamp", [&] { timestamp = writer->getFileTimestamp(page); });
    return timestamp;
}

bool zur_data_writer_close_expired_files(zur_data_writer_t* writer, uint64_t now_usec)
{
    // The number of dropped sources is discarded; true is also the answer when no file had
    // expired.
    return writer && Guarded("closing expired data files", [&] { writer->closeExpiredFiles(now_usec); });
}

bool zur_data_writer_close_source(zur_data_writer_t* writer, const char* source_id, const char* source_tag)
{
    bool closed = false;
    return writer && source_id && source_tag &&
           Guarded("closing a source's data file",
                   [&] { closed = writer->closeSourceFile(source_id, source_tag); }) &&
           closed;
}
