/*
 * Collects option lines in a map and prints them below the header, with mutex_ held for each
 * access so that a page is printed from one consistent state.
 */
#include "http/http_server_help.h"

#include <iomanip>
#include <utility>

namespace yrn::http {

HTTPServerHelp::HTTPServerHelp(std::string title, std::string header)
    : title_(std::move(title)), header_(std::move(header))
{
}

void HTTPServerHelp::addOption(const std::string& option, const std::string& description)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_[option] = description;
}

void HTTPServerHelp::removeOption(const std::string& option)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_.erase(option);
}

// The caller must hold mutex_: printHelp() already does, and locking a std::mutex twice would
// deadlock. Without options the result is 0.
std::size_t HTTPServerHelp::max_width_locked() const
{
    std::size_t width = 0;
    for (const auto& [option, description] : options_)
        width = std::max(width, option.size());
    return width;
}

std::size_t HTTPServerHelp::maxOptionWidth() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return max_width_locked();
}

void HTTPServerHelp::printHelp(std::ostream& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // std::left stays set on a stream, unlike setw, so the caller's flags are saved here and
    // restored at the end.
    const std::ios_base::fmtflags flags = out.flags();
    out << header_ << "\n\nOptions:\n";
    const auto width = static_cast<int>(max_width_locked() + 4);
    for (const auto& [option, description] : options_) {
        out << std::left << std::setw(width) << "  " << option << std::setw(50) << "\t" << description
            << "\n";
    }
    out.flags(flags);
}

} // namespace yrn::http
