// Every prefix and every one-byte change of valid containers, then a seeded
// bounded mutation loop, through the fuzz entry: under AddressSanitizer an
// overread fails the run.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "batch_cases.h"

// Declared by hand with the fixed name and signature of a libFuzzer entry point; its definition
// has to be linked into this test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const char* const kSeeds[] = {"two sets and every encoding", "two records of one histogram series",
                              "every numeric type", "id 255 of 256 values",
                              "block walk past a failing container"};

// The vector owns exactly the bytes under test, so a read past its end leaves the heap block and
// AddressSanitizer can see it.
void Feed(const std::vector<uint8_t>& bytes)
{
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

TEST(MetricsBatchMutations, EveryPrefixAndEveryByteChange)
{
    for (const char* name : kSeeds) {
        const std::vector<uint8_t>& valid = zur::test::FindBatchCase(name).bytes;
        // The bound is inclusive, so the run starts with an empty input and ends with the whole
        // container. Each prefix is copied, because a shorter size over the full buffer would hide
        // an overread in the bytes that follow.
        for (size_t n = 0; n <= valid.size(); ++n)
            Feed(std::vector<uint8_t>(valid.begin(), valid.begin() + n));
        // Every position gets both extreme values and its two neighbours. The casts wrap around,
        // so 0xFF plus 1 becomes 0x00.
        for (size_t i = 0; i < valid.size(); ++i)
            for (uint8_t change :
                 {uint8_t(0x00), uint8_t(0xFF), uint8_t(valid[i] + 1), uint8_t(valid[i] - 1)}) {
                std::vector<uint8_t> bytes = valid;
                bytes[i] = change;
                Feed(bytes);
            }
    }
}

TEST(MetricsBatchMutations, SeededRandomMutations)
{
    // The fixed seed makes every run produce the same inputs, so a failing round can be repeated.
    std::mt19937 random(28);
    const char* tags[] = {"CNTX", "CNTD", "LBLN", "LBLV", "CNTI", "HIST", "CLBL", "cntdcntx"};
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = zur::test::FindBatchCase(kSeeds[round % 5]).bytes;
        const int edits = 1 + static_cast<int>(random() % 4);
        // Truncation at position 0 can empty the input. The loop then stops, because the next
        // position would be computed modulo 0.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0: bytes[at] = static_cast<uint8_t>(random()); break;
            case 1: bytes.resize(at); break;
            case 2: {
                const char* tag = tags[random() % 8];
                // Inserting a tag at a random place makes block starts appear in the middle of
                // other data and shifts all that follows, so stored sizes no longer fit.
                bytes.insert(bytes.begin() + static_cast<long>(at), tag, tag + std::strlen(tag));
                break;
            }
            default: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
            }
        }
        Feed(bytes);
    }
}

} // namespace
