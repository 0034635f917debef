/*
 * Turns lists of record fields into ready copy steps and runs them on incoming records. Building a
 * plan asks the namer for each element's row name, looks the row up in the counter tables and
 * keeps just the two offsets and widths. Apply then moves bytes without touching names. CopyPlan
 * groups its steps by width pair so that each group runs in a fixed-size loop, while JoinPlan
 * builds 64-bit values from two halves.
 */
#include "fabprobe/export_api/fabprobe_register_copy.h"

#include <algorithm>
#include <cstring>

#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

namespace fabprobe {

namespace {

// Any width other than 1, 2 or 4 counts as 8, so fields must have one of these four widths.
int Log2(uint32_t width)
{
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
}

// Must agree with Log2: the constructor sorts steps by Log2, and Apply finds the groups through
// this value.
template <typename T> constexpr int kLog = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;

// One run of steps of the same widths: fixed-size moves, no branch per step.
template <typename S, typename D, typename Step>
void Move(const Step* step, const Step* end, const uint8_t* src, uint8_t* sub)
{
    for (; step != end; ++step)
        Store<D>(sub, step->dst, static_cast<D>(Load<S>(src, step->src)));
}

std::string Element(const std::string& field, int element)
{
    return element < 0 ? field : field + "_" + std::to_string(element);
}

uint32_t RowWidth(const counter_data& row)
{
    switch (row.type) {
    case VAR_TYPE_U8: return 1;
    case VAR_TYPE_U16: return 2;
    case VAR_TYPE_U32: return 4;
    case VAR_TYPE_U64: return 8;
    default: return 0; // doubles and texts are never plain copies
    }
}

// Searches linearly and returns the first match, which is acceptable because it runs while plans
// are built. The result points into the table and is not a copy.
const counter_data* FindRow(uint32_t member, const std::string& name)
{
    for (const meta_entry_t& entry : all_counters_meta) {
        if (entry.member != member) continue;
        for (int i = 0; i < entry.count; ++i)
            if (name == entry.counters[i].name) return &entry.counters[i];
    }
    return nullptr;
}

} // namespace

RowNamer Plain()
{
    return [](const std::string& field, int element, int) { return Element(field, element); };
}

RowNamer Lanes()
{
    return [](const std::string& field, int element, int index) {
        return Element(field, element) + "_lane" + std::to_string(index);
    };
}

RowNamer Plls()
{
    return [](const std::string& field, int element, int index) {
        return Element(field, element) + "_pll" + std::to_string(index);
    };
}

// The comparison sees the bare field name, before any suffix, and the first matching pair wins.
// Renaming a to b over Plain() turns element 2 of a into b_2.
RowNamer Renamed(std::vector<std::pair<std::string, std::string>> renames, RowNamer base)
{
    return [renames = std::move(renames), base = std::move(base)](const std::string& field, int element,
                                                                  int index) {
        for (const auto& [from, to] : renames)
            if (field == from) return base(to, element, index);
        return base(field, element, index);
    };
}

// The prefix goes on after the base has finished: x_ over Lanes() turns err in slot 3 into
// x_err_lane3. Wrapped inside Renamed, it also applies to the new name.
RowNamer Prefixed(std::string prefix, RowNamer base)
{
    return [prefix = std::move(prefix), base = std::move(base)](const std::string& field, int element,
                                                                int index) {
        return prefix + base(field, element, index);
    };
}

uint32_t MemberOffsetByName(const char* name)
{
    for (uint32_t i = 0; i < FABPROBE_MEMBERS; ++i)
        if (strcmp(fabprobe_members[i].name, name) == 0) return FABPROBE_MEMBER_OFFSET(i);
    return UINT32_MAX;
}

CopyPlan::CopyPlan(const char* member, const PageField* fields, size_t count, const RowNamer& namer,
                   int index, uint32_t base)
{
    const uint32_t offset = MemberOffsetByName(member);
    for (size_t f = 0; f < count; ++f) {
        const PageField& field = fields[f];
        for (uint32_t e = 0; e < field.count; ++e) {
            // A single value passes -1 and gets no element suffix; an array of two or more gets
            // _0, _1 and so on.
            const counter_data* row =
                FindRow(offset, namer(field.name, field.count > 1 ? static_cast<int>(e) : -1, index));
            if (!row || RowWidth(*row) == 0) continue;
            // With base 100, field offset 8 and width 4, element 3 is read at 100 + 8 + 12 = 120.
            steps_.push_back({base + field.offset + e * field.width, row->offset,
                              static_cast<uint8_t>(field.width), static_cast<uint8_t>(RowWidth(*row))});
        }
    }
    // Numbers the width pairs 0 to 15: a 4-byte source into an 8-byte row gives 2 * 4 + 3 = 11.
    auto kind = [](const Step& step) { return Log2(step.src_width) * 4 + Log2(step.dst_width); };
    std::stable_sort(steps_.begin(), steps_.end(),
                     [&](const Step& a, const Step& b) { return kind(a) < kind(b); });
    starts_.fill(0);
    // Counts go one place up, so the sums below turn them into start positions. Steps of kinds 0,
    // 0 and 11 give 2 in entries 1 to 11 and 3 from entry 12, so kind 11 runs from step 2 up to 3.
    // The 17th entry ends the last kind.
    for (const Step& step : steps_)
        ++starts_[kind(step) + 1];
    for (size_t k = 1; k < starts_.size(); ++k)
        starts_[k] += starts_[k - 1];
}

void CopyPlan::Apply(const void* record, uint8_t* sub) const
{
    // Steps are sorted by their widths; each run moves at fixed sizes. A
    // narrower row keeps the low bits, a wider one is zero-extended.
    const uint8_t* src = static_cast<const uint8_t*>(record);
    const Step* steps = steps_.data();
    // The arguments serve for their types alone; their zero values are never used.
    auto run = [&](auto s, auto d) {
        using S = decltype(s);
        using D = decltype(d);
        constexpr int kind = kLog<S> * 4 + kLog<D>;
        Move<S, D>(steps + starts_[kind], steps + starts_[kind + 1], src, sub);
    };
    auto from = [&](auto s) {
        run(s, uint8_t{});
        run(s, uint16_t{});
        run(s, uint32_t{});
        run(s, uint64_t{});
    };
    from(uint8_t{});
    from(uint16_t{});
    from(uint32_t{});
    from(uint64_t{});
}

// The slot number feeds both the name and the offset: base 16 and stride 8 make slot 2 read at 32.
// A stride of 0 makes all slots read the same place under different row names.
std::vector<CopyPlan> MakePlans(const char* member, const PageField* fields, size_t count,
                                const RowNamer& namer, int slots, uint32_t stride, uint32_t base)
{
    std::vector<CopyPlan> plans;
    plans.reserve(slots);
    for (int i = 0; i < slots; ++i)
        plans.emplace_back(member, fields, count, namer, i, base + i * stride);
    return plans;
}

JoinPlan::JoinPlan(const char* member, const PageField* fields, size_t count, const RowNamer& namer)
{
    const uint32_t offset = MemberOffsetByName(member);
    static const std::string kHigh = "_high";
    for (size_t f = 0; f < count; ++f) {
        const std::string name = fields[f].name;
        // The length test also skips a field named just _high, which would leave an empty base
        // name.
        if (name.size() <= kHigh.size() || name.compare(name.size() - kHigh.size(), kHigh.size(), kHigh) != 0)
            continue;
        const std::string base = name.substr(0, name.size() - kHigh.size());
        const PageField* low = nullptr;
        for (size_t g = 0; g < count; ++g)
            if (base + "_low" == fields[g].name) low = &fields[g];
        const counter_data* row = FindRow(offset, namer(base, -1, 0));
        // A pair is dropped silently unless both halves are 4 bytes wide and the row is a 64-bit
        // integer, since Apply moves exactly these sizes.
        if (!low || !row || row->type != VAR_TYPE_U64 || fields[f].width != 4 || low->width != 4) continue;
        steps_.push_back({fields[f].offset, low->offset, row->offset});
    }
}

void JoinPlan::Apply(const void* record, uint8_t* sub) const
{
    const uint8_t* src = static_cast<const uint8_t*>(record);
    for (const Step& step : steps_) {
        uint32_t high, low;
        memcpy(&high, src + step.high, 4);
        memcpy(&low, src + step.low, 4);
        // The cast must come before the shift, as shifting a 32-bit value by 32 is undefined. High
        // 1 and low 2 give 0x100000002.
        const uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
        memcpy(sub + step.dst, &value, 8);
    }
}

uint32_t RowOffset(const char* member, const std::string& row)
{
    const counter_data* found = FindRow(MemberOffsetByName(member), row);
    return found ? found->offset : UINT32_MAX;
}

} // namespace fabprobe
