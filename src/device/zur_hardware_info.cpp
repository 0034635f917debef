#include "device/zur_hardware_info.h"

#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"

namespace zur::device {

namespace {

constexpr char kSchema[] = "{\"model_string\" : \"\", \"vendor_string\" : \"\"}";

class CpuInfoReader {
public:
    // Null when the file cannot be read or a number does not convert.
    static zur_hardware_info_t* read(const std::string& path)
    {
        FILE* file = fopen(path.c_str(), "r");
        if (!file) return nullptr;
        auto* info = static_cast<zur_hardware_info_t*>(calloc(1, sizeof(zur_hardware_info_t)));
        if (!info) {
            fclose(file);
            return nullptr;
        }
        char* line = nullptr;
        size_t capacity = 0;
        bool ok = true;
        while (ok && getline(&line, &capacity, file) >= 0)
            ok = apply(info, line);
        free(line);
        fclose(file);
        if (!ok) {
            zur_free_hardware_info(info);
            return nullptr;
        }
        return info;
    }

private:
    static bool replace_text(char*& slot, const char* value)
    {
        char* copy = strdup(value);
        if (!copy) return false;
        free(slot);
        slot = copy;
        return true;
    }

    static bool apply(zur_hardware_info_t* info, char* line)
    {
        char* colon = strchr(line, ':');
        if (!colon) return true;
        *colon = '\0';
        const char* key = trim_white_space(line);
        const char* value = trim_white_space(colon + 1);
        int64_t* number = nullptr;
        if (strcmp(key, "processor") == 0) {
            ++info->cpu_count;
        } else if (strcmp(key, "vendor_id") == 0) {
            return replace_text(info->vendor_string, value);
        } else if (strcmp(key, "model name") == 0) {
            return replace_text(info->model_string, value);
        } else if (strcmp(key, "cpu family") == 0) {
            number = &info->cpuid_family;
        } else if (strcmp(key, "model") == 0) {
            number = &info->model;
        } else if (strcmp(key, "cpu cores") == 0) {
            number = &info->cpu_cores;
        }
        if (!number) return true;
        long converted = 0;
        if (!string_to_long(value, &converted)) return false;
        *number = converted;
        return true;
    }
};

// A JSON number cut to a whole number; values beyond the range saturate.
int64_t whole_number(const json::Document& object, const char* name)
{
    const json::Document* member = json::Member(object, name);
    if (!member || !member->is_number()) return 0;
    const double value = member->get<double>();
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

json::Document to_json(const zur_hardware_info_t& info)
{
    json::Document object = json::Document::object();
    object["model"] = static_cast<double>(info.model);
    if (info.model_string) object["model_string"] = info.model_string;
    object["vendor"] = static_cast<double>(info.vendor);
    if (info.vendor_string) object["vendor_string"] = info.vendor_string;
    object["cpuid_family"] = static_cast<double>(info.cpuid_family);
    object["cpuid_model"] = static_cast<double>(info.cpuid_model);
    object["cpuid_stepping"] = static_cast<double>(info.cpuid_stepping);
    object["cpu_cores"] = static_cast<double>(info.cpu_cores);
    object["cpu_sockets"] = static_cast<double>(info.cpu_sockets);
    return object;
}

zur_hardware_info_t* from_json(const json::Document& value)
{
    const auto schema = json::TryParse(kSchema);
    if (!schema) {
        zur_log_error("Unable to parse schema to JSON value: '%s'", kSchema);
        return nullptr;
    }
    if (!value.is_object() || !json::MatchesTemplate(value, *schema)) {
        zur_log_error("JSON does not match schema '%s'", kSchema);
        return nullptr;
    }
    auto* info = static_cast<zur_hardware_info_t*>(calloc(1, sizeof(zur_hardware_info_t)));
    if (!info) return nullptr;
    info->model = whole_number(value, "model");
    info->vendor = whole_number(value, "vendor");
    info->cpuid_family = whole_number(value, "cpuid_family");
    info->cpuid_model = whole_number(value, "cpuid_model");
    info->cpuid_stepping = whole_number(value, "cpuid_stepping");
    info->cpu_cores = whole_number(value, "cpu_cores");
    info->cpu_sockets = whole_number(value, "cpu_sockets");
    info->model_string = strdup(json::Member(value, "model_string")->get_ref<const std::string&>().c_str());
    info->vendor_string = strdup(json::Member(value, "vendor_string")->get_ref<const std::string&>().c_str());
    if (!info->model_string || !info->vendor_string) {
        zur_free_hardware_info(info);
        return nullptr;
    }
    return info;
}

const char* text_or_null(const char* text)
{
    return text ? text : "(null)";
}

} // namespace

} // namespace zur::device

zur_hardware_info_t* zur_get_hardware_info(void)
{
    try {
        return zur::device::CpuInfoReader::read(zur::common::PlatformPath::of("/proc/cpuinfo"));
    } catch (...) {
        return nullptr;
    }
}

void zur_free_hardware_info(zur_hardware_info_t* info)
{
    if (!info) return;
    free(info->vendor_string);
    free(info->model_string);
    free(info);
}

int zur_print_hardware_info(const zur_hardware_info_t* info, FILE* stream)
{
    if (!info || !stream) return -1;
    using zur::device::text_or_null;
    fprintf(stream, "%-20.20s\n", "CPU info");
    fprintf(stream, "%-20.20s: %s\n", "Vendor string", text_or_null(info->vendor_string));
    fprintf(stream, "%-20.20s: %ld\n", "Vendor number", static_cast<long>(info->vendor));
    fprintf(stream, "%-20.20s: %s\n", "Model string", text_or_null(info->model_string));
    fprintf(stream, "%-20.20s: %ld\n", "Model number", static_cast<long>(info->model));
    fprintf(stream, "%-20.20s: %ld\n", "CPUID family", static_cast<long>(info->cpuid_family));
    fprintf(stream, "%-20.20s: %ld\n", "CPUID model", static_cast<long>(info->cpuid_model));
    fprintf(stream, "%-20.20s: %ld\n", "CPUID stepping", static_cast<long>(info->cpuid_stepping));
    fprintf(stream, "%-20.20s: %ld\n", "Cores per socket", static_cast<long>(info->cpu_cores));
    fprintf(stream, "%-20.20s: %ld\n", "Number of sockets", static_cast<long>(info->cpu_sockets));
    return fprintf(stream, "%-20.20s: %ld\n", "Total # of 'CPU's", static_cast<long>(info->cpu_count));
}

json_value_t* zur_jsonify_hardware_info(const zur_hardware_info_t* info)
{
    if (!info) return nullptr;
    try {
        return zur::json::NewValue(zur::device::to_json(*info));
    } catch (...) {
        return nullptr;
    }
}

zur_hardware_info_t* zur_hardware_info_from_json(const json_value_t* value)
{
    if (!value) return nullptr;
    try {
        return zur::device::from_json(value->document);
    } catch (...) {
        return nullptr;
    }
}
