// Configuration reception and the managed state of a process run by its
// launcher: the environment configuration file's MD5, the state entries
// published through the key-value store and check_status's report.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/zur_md5.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

void PrometheusExporter::getEnvConfigFileMd5(std::string& text, std::string& md5) const
{
    // Only this exact name: the launcher sets it in the process environment.
    const char* path = std::getenv("ZUR_API_FABSWEEP_CONFIG_FILE");
    text.clear();
    md5.clear();
    if (!path || !*path)
        throw yrn::http::ErrorNotFound(
            "Environment variable ZUR_API_FABSWEEP_CONFIG_FILE is not set or empty");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw yrn::http::ErrorNotFound(
            std::string("Unable to open file specified in ZUR_API_FABSWEEP_CONFIG_FILE: ") + path);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
        throw yrn::http::ErrorNotFound(
            std::string("Unable to open file specified in ZUR_API_FABSWEEP_CONFIG_FILE: ") + path);
    unsigned char digest[16];
    zur_MD5(text.data(), text.size(), digest);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    md5.assign(hex, 32);
}

char* PrometheusExporter::prepareCheckStatusRequest()
{
    return nullptr;
}
