// Data set files behind the management routes: content from the request,
// create, replace, delete, print, and the two listings. Runs on the HTTP
// workers without a lock of its own; the file manager and the counter-set
// storage guard what they share.

#include <filesystem>
#include <sstream>

#include "common/zur_json_writer.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

namespace {

using FileManager = zur::data::DataSetFileManager;

std::string TypeName(zur::prometheus::DataSetType type)
{
    return FileManager::extension(type).substr(1);
}

// The body line, then one line per named parameter: name=value, or the
// name alone when the value is empty.
std::string DataSetContent(const yrn::http::Parameters& params, const std::string& body)
{
    std::string content;
    if (!body.empty()) content += body + "\n";
    for (const auto& param : params) {
        if (param.name.empty()) continue;
        content += param.value.empty() ? param.name : param.name + "=" + param.value;
        content += "\n";
    }
    if (content.empty())
        throw yrn::http::ErrorBadRequest("Missing content to be added as the data set lines");
    return content;
}

// Writes through the file manager; its failures as HTTP errors.
template <typename Write> void WriteDataSet(Write&& write)
{
    try {
        write();
    } catch (const FileManager::FileAlreadyExistException& e) {
        throw yrn::http::ErrorConflict(e.what());
    } catch (const FileManager::FileNotFoundException& e) {
        throw yrn::http::ErrorNotFound(e.what());
    } catch (const FileManager::FileWriteException& e) {
        throw yrn::http::ErrorInternalFailure(e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        throw yrn::http::ErrorInternalFailure(e.what());
    }
}

} // namespace

void PrometheusExporter::createDataSetFile(const zur::prometheus::DataSetName& name,
                                           zur::prometheus::DataSetType type,
                                           const yrn::http::Parameters& params, const std::string& body,
                                           std::ostream& out)
{
    const std::string content = DataSetContent(params, body);
    WriteDataSet([&] {
        try {
            counterSetStorage_.fileManager.createFile(name, type, content, false);
        } catch (const FileManager::FileNotFoundException& e) {
            // No folder for the type: a file that cannot be written.
            throw FileManager::FileWriteException(e.what());
        }
    });
    const std::string text = "Successfully created " + TypeName(type) + " file: " + name.str();
    zur_log_info("%s", text.c_str());
    out << text;
}

void PrometheusExporter::updateDataSetFile(const zur::prometheus::DataSetName& name,
                                           zur::prometheus::DataSetType type,
                                           const yrn::http::Parameters& params, const std::string& body,
                                           std::ostream& out)
{
    const std::string content = DataSetContent(params, body);
    WriteDataSet([&] { counterSetStorage_.fileManager.updateFile(name, type, content); });
    const std::string text = "Successfully updated " + TypeName(type) + " file: " + name.str();
    zur_log_info("%s", text.c_str());
    out << text;
}

bool PrometheusExporter::deleteDataSetFile(const zur::prometheus::DataSetName& name,
                                           zur::prometheus::DataSetType type, std::ostream&)
{
    WriteDataSet([&] { counterSetStorage_.fileManager.deleteFile(name, type); });
    return counterSetStorage_.deleteDataSet(name, type);
}

void PrometheusExporter::printDataSetFile(const zur::prometheus::DataSetName& name,
                                          zur::prometheus::DataSetType type, std::ostream& out)
{
    std::vector<std::string> lines;
    try {
        lines = counterSetStorage_.fileManager.getFileContent(name, type);
    } catch (const FileManager::FileNotFoundException& e) {
        throw yrn::http::ErrorNotFound(e.what());
    } catch (const FileManager::FileReadException& e) {
        throw yrn::http::ErrorInternalFailure(e.what());
    }
    for (size_t i = 0; i < lines.size(); ++i)
        out << (i ? "\n" : "") << lines[i];
    out << "\n";
}

std::string PrometheusExporter::serializeFileInfoToText(const std::vector<FileManager::FileInfo>& files) const
{
    std::string text;
    for (size_t i = 0; i < files.size(); ++i)
        text += (i ? "\n" : "") + files[i].path + "\t" + files[i].md5;
    return text;
}

// Paths are escaped: a folder holding a quote or a backslash would
// otherwise break the document. '/' stays plain.
std::string PrometheusExporter::serializeFileInfoToJson(const std::vector<FileManager::FileInfo>& files) const
{
    std::string text = "{";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) text += ",";
        zur::json::AppendString(text, files[i].path, zur::json::Slashes::kPlain);
        text += ": ";
        zur::json::AppendString(text, files[i].md5, zur::json::Slashes::kPlain);
    }
    return text + "}";
}

std::list<std::string> PrometheusExporter::getListOfFiles(const std::string& dir,
                                                          const std::string& extension)
{
    std::list<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        if (extension != "*" && entry.path().extension().string() != extension) continue;
        paths.push_back(entry.path().string());
    }
    return paths;
}
