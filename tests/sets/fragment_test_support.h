#pragma once

// Hand-built counter sets, test blocks and fragments for the join
// templates, index values and the fragment renderer.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prometheus/store/zur_data_block.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_data_fragment.h"

namespace zur::test {

// A block whose bytes live in a vector.
class TestBlock : public zur::prometheus::SimpleTaggedStorage {
public:
    TestBlock(const std::string& tag, std::vector<uint8_t> data)
        : zur::prometheus::SimpleTaggedStorage(zur::prometheus::Tag(tag), std::move(data))
    {
    }

    template <typename T> TestBlock& put(size_t offset, T value)
    {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return *this;
    }
};

// A 64-bit counter at an offset.
inline zur::data::Counter U64(const std::string& name, uint64_t offset, const std::string& caption = "")
{
    return zur::data::Counter(name, caption.empty() ? name : caption, "", offset, 1, ZUR_BUILTIN_UINT64,
                              ZUR_COUNTING_ABSOLUTE);
}

// A set with the given value and label counters, built as given.
inline std::shared_ptr<zur::data::CounterSet> MakeSet(const std::string& typeName,
                                                      std::vector<zur::data::Counter> values,
                                                      std::vector<zur::data::Counter> labels = {})
{
    auto set = std::make_shared<zur::data::CounterSet>();
    set->type_name_ = typeName;
    set->counters_ = std::move(values);
    set->label_counters_ = std::move(labels);
    return set;
}

inline zur::data::DataFragment MakeFragment(const std::shared_ptr<zur::data::CounterSet>& set,
                                            const std::shared_ptr<TestBlock>& block, uint64_t timestamp = 0)
{
    zur::data::DataFragment fragment;
    fragment.timestamp = timestamp;
    fragment.block = block;
    fragment.counterSet = set;
    return fragment;
}

inline std::shared_ptr<TestBlock> Block(size_t size, const std::string& tag = "")
{
    return std::make_shared<TestBlock>(tag, std::vector<uint8_t>(size, 0));
}

} // namespace zur::test
