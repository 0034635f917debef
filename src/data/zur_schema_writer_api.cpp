#include "data/zur_schema_writer_api.h"

#include <exception>
#include <new>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "data/zur_schema_writer.h"

zur_schema_writer_t* zur_create_schema_writer(void)
{
    zur_schema_writer_t* writer = new (std::nothrow) zur::SchemaWriter();
    if (!writer) zur_log_error("[schema writer] [%s] cannot allocate a schema writer", __func__);
    return writer;
}

bool zur_schema_writer_set_schema_path(zur_schema_writer_t* writer, const char* path)
{
    if (!writer || !path) return false;
    try {
        writer->setSchemaPath(path);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[schema writer] [%s] %s", __func__, e.what());
        return false;
    }
}

bool zur_schema_writer_set_data_root(zur_schema_writer_t* writer, const char* root)
{
    if (!writer || !root) return false;
    try {
        writer->setDataRoot(root);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[schema writer] [%s] %s", __func__, e.what());
        return false;
    }
}

bool zur_schema_writer_on_schema(zur_schema_writer_t* writer, const json_value_t* value)
{
    if (!writer || !value) {
        zur_log_error("[schema writer] [%s] missing writer or schema", __func__);
        return false;
    }
    try {
        return writer->onSchema(value->document);
    } catch (...) {
        // onSchema has logged why.
        return false;
    }
}

void zur_destroy_schema_writer(zur_schema_writer_t* writer)
{
    delete writer;
}
