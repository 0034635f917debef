#pragma once

// Readers of one metadata source: a local file polled by its modification
// time, or an http/https URL fetched on every refresh. The storage calls
// them only while holding its mutex; they have no lock of their own.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zur::data {

class MetadataReader {
public:
    virtual bool wasUpdated() = 0;
    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual std::istream& read() = 0;
    virtual const std::string& name() = 0;
    virtual bool status() const = 0;
    virtual void print(std::ostream& out) const = 0;
    virtual ~MetadataReader() = default;
};

class MetadataFileReader : public MetadataReader {
public:
    explicit MetadataFileReader(const std::string& path) : path(path) {}
    bool wasUpdated() override;
    bool open() override;
    bool close() override;
    std::istream& read() override { return stream; }
    const std::string& name() override { return path; }
    bool status() const override { return status_; }
    void print(std::ostream& out) const override { out << "file: " << path; }

    bool status_ = true;
    std::string path;
    int64_t lastWriteTime = 0;
    std::ifstream stream;
};

// What a URL fetch hands to the HTTP client.
struct MetadataHttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user;
    std::string password;
};
// Performs a GET: the body, or throws std::runtime_error.
using MetadataHttpGet = std::function<std::string(const MetadataHttpRequest&)>;
// Test seam: replaces the project's client (null restores it).
void setMetadataHttpGet(MetadataHttpGet get);

// What a metadata send hands to the HTTP client.
struct MetadataHttpPost {
    std::string url;
    std::string body;
    std::string content_type;
    std::string proxy;
    int64_t connect_timeout = 0;
    int64_t timeout = 0;
};
// Performs a POST: the response body, or throws std::runtime_error.
using MetadataHttpPostFn = std::function<std::string(const MetadataHttpPost&)>;
// Test seam: replaces the project's client (null restores it).
void setMetadataHttpPost(MetadataHttpPostFn post);
std::string metadataHttpPost(const MetadataHttpPost& request);

class MetadataUrlReader : public MetadataReader {
public:
    // `source` must parse as an http or https URI.
    explicit MetadataUrlReader(const std::string& source);
    bool wasUpdated() override;
    bool open() override { return true; }
    bool close() override { return true; }
    std::istream& read() override;
    const std::string& name() override { return source; }
    bool status() const override { return status_; }
    void print(std::ostream& out) const override { out << "url: " << url; }

    bool status_ = true;
    std::string url;
    std::string source;
    std::string token;
    std::string user;
    std::string password;
    std::stringstream buffer;
};

std::shared_ptr<MetadataReader> createMetadataReader(const std::string& source);

} // namespace zur::data
