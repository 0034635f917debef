#pragma once

// The help page of the HTTP API service: a header line and one line per
// option (method and path) with its description. Lines come out in no
// defined order. Any thread may use it; it locks itself.

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>

namespace yrn::http {

class HTTPServerHelp {
public:
    HTTPServerHelp(std::string title, std::string header);

    // An option given again replaces the earlier description.
    void addOption(const std::string& option, const std::string& description);
    void removeOption(const std::string& option);
    void printHelp(std::ostream& out) const;
    std::size_t maxOptionWidth() const;

private:
    std::size_t max_width_locked() const;

    std::string title_;
    std::string header_;
    std::unordered_map<std::string, std::string> options_;
    mutable std::mutex mutex_;
};

} // namespace yrn::http
