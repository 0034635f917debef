#pragma once

// The in-process exporter interface shared by the Prometheus exporter and
// the Fluent Bit exporter array, and the per-class enabled switch. The
// switch is one static per exporter class, true at program start, written
// during set-up and read by the feeds.

#include <string>

#include "data/zur_data_page.h"
#include "data/zur_type_system.h"

namespace zur {
class SchemaManager;
}

namespace yrn {
// The sender of a page ("" for local pages).
using ClientId = std::string;
} // namespace yrn

namespace yrn::exp {

class Exporter {
public:
    virtual std::string id() const = 0;
    virtual void append(const yrn::ClientId& client, const zur_type_system_t* typeSystem,
                        const zur_data_page_t* page) = 0;
    virtual void append_yrn(const yrn::ClientId& client, const zur_data_page_t* page,
                            zur::SchemaManager* schemaManager) = 0;
    virtual bool isEnabled() const = 0;

protected:
    std::string text_;
};

template <typename T> class ExporterSwitcher : public Exporter {
public:
    bool isEnabled() const override { return is_enabled_; }
    void setEnabled(bool enabled) { is_enabled_ = enabled; }
    virtual ~ExporterSwitcher() = default;

private:
    static inline bool is_enabled_ = true;
};

} // namespace yrn::exp
