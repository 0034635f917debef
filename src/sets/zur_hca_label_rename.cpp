// The adapter label's key from the options "hca-label-rename",
// "hca-label-reserved-list" and "hca-labels-merge-reserved". Runs during
// collector context creation, before counters are built.

#include <set>
#include <strings.h>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "sets/zur_counter.h"
#include "sets/zur_hca_label_rename.h"

namespace zur::data {

namespace {

const char* const kDefaultName = "hca";

std::string Option(const zur_custom_options* options, const char* name)
{
    std::string value =
        zur::plugin::get_configuration_option<std::string>(options, name, std::string(), "ZUR_");
    zur::string::trim(value);
    return value;
}

std::set<std::string> UserReservedNames(const zur_custom_options* options)
{
    std::string list = Option(options, "hca-label-reserved-list");
    if (list.size() > 1 && list.front() == '[' && list.back() == ']') {
        list = list.substr(1, list.size() - 2);
        zur::string::trim(list);
    }
    std::set<std::string> names;
    for (std::string item : zur::string::split(list, ',')) {
        zur::string::trim(item);
        if (!item.empty()) names.insert(item);
    }
    return names;
}

} // namespace

void Counter::applyHcaLabelNameFromOptions(const zur_custom_options* options)
{
    if (!options) {
        hca_label_name_ = kDefaultName;
        zur_log_debug("[prometheus counter] no options provided, using default hca label name '%s'",
                      kDefaultName);
        return;
    }
    std::string name = Option(options, "hca-label-rename");
    if (name.empty()) {
        name = kDefaultName;
        zur_log_debug(
            "[prometheus counter] no new hca label name provided, using default hca label name '%s'",
            kDefaultName);
    }
    hca_label_name_ = name;

    const std::set<std::string> defaults = {"source", "source_id", "tag", "data_type", "if",
                                            "port",   "lane",      "bdf", "orvperf",   "pci"};
    std::set<std::string> checked = UserReservedNames(options);
    if (checked.empty()) {
        checked = defaults;
    } else {
        const std::string merge = Option(options, "hca-labels-merge-reserved");
        if (merge == "1" || strcasecmp(merge.c_str(), "true") == 0)
            checked.insert(defaults.begin(), defaults.end());
    }
    if (checked.count(name)) {
        zur_log_warning("[prometheus counter] label name '%s' is reserved/indexed; using '%s'", name.c_str(),
                        kDefaultName);
        hca_label_name_ = kDefaultName;
        return;
    }
    // Kept as given, but a name the text format refuses breaks every scrape.
    if (!zur::string::isValidPrometheusLabelName(name))
        zur_log_warning(
            "[prometheus counter] label name '%s' is not a valid Prometheus label name; scrapes of "
            "labels under it will fail",
            name.c_str());
}

} // namespace zur::data

void zur_apply_rename_hca_label_option(const zur_custom_options* options)
{
    zur::data::Counter::applyHcaLabelNameFromOptions(options);
}
