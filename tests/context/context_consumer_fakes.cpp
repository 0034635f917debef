#include "context/context_consumer_fakes.h"

#include <new>

#include "exporters/zur_exporter_manager.h"

struct zur_exporter_manager {
    bool started = false;
};

namespace zur::test {

ExporterManagerFake& ExporterManagerRecord()
{
    static ExporterManagerFake record;
    return record;
}

} // namespace zur::test

using zur::test::ExporterManagerRecord;

zur_exporter_manager_t* zur_exporter_manager_create(const char*, const zur_string_array_t*,
                                                    const zur_string_array_t*, const zur_custom_options*,
                                                    zur_metadata_storage_t*, bool)
{
    ExporterManagerRecord().calls.push_back("create");
    return new (std::nothrow) zur_exporter_manager();
}

bool zur_exporter_manager_start(zur_exporter_manager_t* manager)
{
    ExporterManagerRecord().calls.push_back("start");
    if (ExporterManagerRecord().refuse_start) return false;
    manager->started = true;
    return true;
}

bool zur_exporter_manager_progress(zur_exporter_manager_t*, const zur_data_page_t* page,
                                   const zur_exporter_schema_manager_t* view)
{
    ExporterManagerRecord().calls.push_back(std::string("progress ") + page->source_id +
                                            (view && view->get_type_definition ? "" : " no-view"));
    return !ExporterManagerRecord().refuse_progress;
}

void zur_exporter_manager_stop(zur_exporter_manager_t*)
{
    ExporterManagerRecord().calls.push_back("stop");
}

void zur_exporter_manager_delete(zur_exporter_manager_t* manager)
{
    ExporterManagerRecord().calls.push_back("delete");
    delete manager;
}

bool zur_exporter_manager_is_started(const zur_exporter_manager_t* manager)
{
    return manager && manager->started;
}

uint32_t zur_exporter_manager_get_loaded_count(const zur_exporter_manager_t*)
{
    return 0;
}

bool zur_exporter_manager_is_exporter_loaded(const zur_exporter_manager_t*, const char*)
{
    return false;
}
