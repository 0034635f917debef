// Management handlers whose bodies come with their own work; until then they
// answer 501 naming themselves, or decline the request.

#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

namespace {

// Builds the message from the handler's own name, so pending("printGpuInfo") throws with the text
// "printGpuInfo is not implemented". The [[noreturn]] mark lets handlers with a return type end on
// this call without a return statement; drop it and those functions would seem to run off their
// end. The name must not be null, because a std::string is made from it.
[[noreturn]] void pending(const char* name)
{
    throw yrn::http::ErrorNotImplemented(std::string(name) + " is not implemented");
}

} // namespace

// Declines by returning false rather than throwing; no argument is looked at and nothing goes into
// the stream, so the caller must handle a false result itself.
bool PrometheusExporter::processKeyValueQueueRequest(const std::vector<std::string>&, const std::string&,
                                                     const yrn::http::Parameters&, const std::string&,
                                                     std::ostream&)
{
    return false;
}

// Declines in the same way as the key-value queue handler, with the stream left untouched.
bool PrometheusExporter::processTelemetryManagerRequest(const std::vector<std::string>&, const std::string&,
                                                        const std::string&, std::ostream&)
{
    return false;
}

// Throws before any pointer exists, so a caller gets no buffer to release.
char* PrometheusExporter::getKeyValueData(const std::string&, uint64_t)
{
    pending("getKeyValueData");
}

std::map<std::string, std::string>* PrometheusExporter::getKeyValueDataByPrefix(const std::string&, uint64_t)
{
    pending("getKeyValueDataByPrefix");
}

std::string PrometheusExporter::readGpuInfoFile(const std::string&) const
{
    pending("readGpuInfoFile");
}

// The exception leaves before a byte reaches the stream, so no partial text is produced here.
void PrometheusExporter::printGpuInfo(std::ostream&) const
{
    pending("printGpuInfo");
}

void PrometheusExporter::printJsonGpuInfo(std::ostream&) const
{
    pending("printJsonGpuInfo");
}

void PrometheusExporter::printSchemaManagementRequest(const yrn::http::Parameters&, std::ostream&)
{
    pending("printSchemaManagementRequest");
}

void PrometheusExporter::processAllSchemasRequest(const std::string&, bool, bool, bool, std::ostream&)
{
    pending("processAllSchemasRequest");
}

void PrometheusExporter::processSchemaRequest(const std::string&, bool, bool, bool, std::ostream&)
{
    pending("processSchemaRequest");
}

// The caller's set keeps the entries it had, since the throw comes before any insertion.
void PrometheusExporter::getAllSchemasFromFiles(PrometheusSchemaSet&) const
{
    pending("getAllSchemasFromFiles");
}

void PrometheusExporter::processGetSchemaRequest(const std::string&, const yrn::http::Parameters&,
                                                 std::ostream&)
{
    pending("processGetSchemaRequest");
}

// No environment variable is changed by this call; it ends in the exception like the others.
void PrometheusExporter::setenvWithTimeTracking(const std::string&, const std::string&)
{
    pending("setenvWithTimeTracking");
}

void PrometheusExporter::setTimeInEnv(const std::string&)
{
    pending("setTimeInEnv");
}

void PrometheusExporter::handleSetDtDestinationRequest(const yrn::http::Parameters&, std::ostream&)
{
    pending("handleSetDtDestinationRequest");
}

void PrometheusExporter::handleSetHttpProxyRequest(const yrn::http::Parameters&, std::ostream&)
{
    pending("handleSetHttpProxyRequest");
}

void PrometheusExporter::handleSetTelemInstancesRequest(const yrn::http::Parameters&, const std::string&,
                                                        const std::string&, std::ostream&)
{
    pending("handleSetTelemInstancesRequest");
}
