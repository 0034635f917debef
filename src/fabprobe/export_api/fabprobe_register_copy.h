#pragma once

// Copies of register and page records into port sections by row name: a
// page field lands in the section row its name gives, at the row's width.
// Plans are resolved against the section tables once and then applied by
// the sweep thread with no lookup and no allocation.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace fabprobe {

// One field of a host record: its place, element width and element count.
struct PageField {
    const char* name;
    uint32_t offset;
    uint32_t width;
    uint32_t count;
};

#define ZUR_PAGE_FIELD(type, field)                                                                          \
    fabprobe::PageField                                                                                      \
    {                                                                                                        \
#field, static_cast < uint32_t>(offsetof(type, field)),                                              \
            static_cast < uint32_t>(sizeof(std::remove_all_extents_t <decltype(type::field)>)),              \
            static_cast < uint32_t>                                                                          \
                (sizeof(type::field) / sizeof(std::remove_all_extents_t <decltype(type::field)>))            \
    }

// The row name of a field's element (element -1 for a single value) in the
// slot `index` (a lane, a PLL, or 0).
using RowNamer = std::function<std::string(const std::string& field, int element, int index)>;

// Row names: "<field>" or "<field>_<element>", then the slot's suffix.
RowNamer Plain();
RowNamer Lanes(); // "_lane<index>"
RowNamer Plls();  // "_pll<index>"
// Renames fields by an exact-name table before the base namer runs.
RowNamer Renamed(std::vector<std::pair<std::string, std::string>> renames, RowNamer base);
// Prefixes every row name.
RowNamer Prefixed(std::string prefix, RowNamer base);

// The offset of a section member's pointer in collected_data_ext_t
// (UINT32_MAX when unknown).
uint32_t MemberOffsetByName(const char* name);

class CopyPlan {
public:
    // Resolves every element of fields against the rows of member; fields
    // without a row are not copied. base is added to every field offset.
    CopyPlan(const char* member, const PageField* fields, size_t count, const RowNamer& namer, int index,
             uint32_t base = 0);

    // Copies the record's fields into the section sub-record.
    void Apply(const void* record, uint8_t* sub) const;
    size_t size() const { return steps_.size(); }

private:
    struct Step {
        uint32_t src;
        uint32_t dst;
        uint8_t src_width;
        uint8_t dst_width;
    };
    std::vector<Step> steps_;
    std::array<uint32_t, 17> starts_{}; // first step of each width pair, by src * 4 + dst
};

// One plan per slot 0 .. slots - 1; slot i reads its fields at base + i * stride.
std::vector<CopyPlan> MakePlans(const char* member, const PageField* fields, size_t count,
                                const RowNamer& namer, int slots, uint32_t stride = 0, uint32_t base = 0);

template <size_t N>
std::vector<CopyPlan> MakePlans(const char* member, const PageField (&fields)[N], const RowNamer& namer,
                                int slots, uint32_t stride = 0, uint32_t base = 0)
{
    return MakePlans(member, fields, N, namer, slots, stride, base);
}

// 64-bit rows joined from a record's "<name>_high" and "<name>_low" halves
// (row names from the namer applied to <name>).
class JoinPlan {
public:
    JoinPlan(const char* member, const PageField* fields, size_t count, const RowNamer& namer);
    template <size_t N>
    JoinPlan(const char* member, const PageField (&fields)[N], const RowNamer& namer)
        : JoinPlan(member, fields, N, namer)
    {
    }
    void Apply(const void* record, uint8_t* sub) const;
    size_t size() const { return steps_.size(); }

private:
    struct Step {
        uint32_t high;
        uint32_t low;
        uint32_t dst;
    };
    std::vector<Step> steps_;
};

// The offset of a row in a member's sub-record (UINT32_MAX when unknown).
uint32_t RowOffset(const char* member, const std::string& row);

// Bit error rate from a coefficient and a magnitude: coef x 10^-mag, 0.0
// unless both are non-zero.
inline double BerOf(uint32_t coef, uint32_t magnitude)
{
    return coef && magnitude ? coef * (1.0 / std::pow(10.0, magnitude)) : 0.0;
}

} // namespace fabprobe
