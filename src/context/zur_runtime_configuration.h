#pragma once

// The runtime configuration file "<folder>/zur_configuration_<port>.json":
// the configuration that arrived while the collector ran, replayed at the
// next start. Savers read the file (or build the content from the running
// state when there is none), change one field and write the whole object
// back, pretty-printed.
//
// Savers run on the loop thread, the command worker and HTTP threads; one
// mutex per file serialises each read-modify-write, so concurrent saves of
// different fields do not lose each other.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/zur_json_document.h"

namespace zur::context {

class RuntimeConfiguration {
public:
    // Adds the running state's sections ("zur", then "providers") to an
    // empty object; may be empty (nothing added).
    using ContentFiller = std::function<void(zur::json::Document& object)>;

    // An empty folder means no runtime configuration at all.
    RuntimeConfiguration(std::string folder, int port, ContentFiller filler);

    bool HasFolder() const { return !folder_.empty(); }
    // The file name, or none without a folder.
    std::optional<std::string> FilePath() const;

    // The parsed file; none without a folder, without a file, or when it is
    // not JSON (logged).
    std::optional<zur::json::Document> Load() const;
    // Replaces the file's content; failures are logged.
    void Write(const zur::json::Document& content) const;
    // A new object with the running state's sections; none on failure.
    std::optional<zur::json::Document> BuildContent() const;

    // Field savers: the value at a dotted path, or the action history under
    // "actions".
    void SaveBoolean(const std::string& dotted, bool value);
    void SaveString(const std::string& dotted, const std::string& value);
    void SaveActions(zur::json::Document actions);
    // Rebuilds the whole content from the running state and writes it.
    void SaveAll();

private:
    void SaveField(const std::string& dotted, zur::json::Document value);

    std::string folder_;
    int port_;
    ContentFiller filler_;
    std::mutex mutex_;
};

} // namespace zur::context
