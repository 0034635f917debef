#include "sets/zur_counter.h"

namespace zur::data {

Counter::Counter(const std::string& name, const std::string& caption, const std::string& description,
                 unsigned long offset, unsigned long length, uint32_t type, uint32_t countingType)
    : caption_(caption.empty() ? name : caption), name_(name), description_(description), offset_(offset),
      length_(length), type_(type), counting_type_(countingType)
{
}

} // namespace zur::data
