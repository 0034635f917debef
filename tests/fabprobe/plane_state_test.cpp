// The plane state rules, called by their plain names in the staged library
// as outside callers find them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fabprobe/fabprobe_test_support.h"

namespace {

using ByteRule = int (*)(const uint8_t*, int);
using WordRule = int (*)(const uint32_t*, int);
using WidthRule = int (*)(const uint8_t*, int, int);

// Loads the libraries once for the whole suite and looks the rules up by name at run time, so a
// rule that is no longer exported fails a test instead of the link.
class PlaneStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Opened first and with RTLD_GLOBAL, so that its symbols can serve the library opened
        // next. RTLD_NOW makes an unresolved function fail here, with the reason from dlerror, and
        // not in the middle of a test.
        lookups_ = dlopen(fabprobe_test::kLookups.c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(lookups_, nullptr) << dlerror();
        library_ = dlopen(fabprobe_test::kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }
    template <typename F> static F Find(const char* name)
    {
        // The name must be exactly the exported one, and nothing checks the signature behind the
        // cast, so F has to match the rule. A missing symbol is reported without ending the test,
        // which is why callers assert on the result.
        void* symbol = dlsym(library_, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F>(symbol);
    }
    static inline void* lookups_ = nullptr;
    static inline void* library_ = nullptr;
};

// One call of a byte rule. values holds at most four entries, the size of the buffer they are
// copied into, and its length is the count passed to the rule.
struct ByteCase {
    const char* function;
    std::vector<uint8_t> values;
    int expected_low_byte;
};

TEST_F(PlaneStateTest, ByteRulesFollowTheirPrecedence)
{
    // Order among the values decides, not their size: for the pd rule 255 beats 8, 8 beats 7, and
    // an unlisted 9 leaves 7. A result need not be one of the inputs: 6, 9 and 2 give 8 in the
    // eth_an rule, and two different opcodes give 1. An empty list shows the value a rule starts
    // from.
    const ByteCase cases[] = {
        {"aggregate_pd_fsm_state", {7, 7, 7, 7}, 7},
        {"aggregate_pd_fsm_state", {7, 255, 8, 3}, 255},
        {"aggregate_pd_fsm_state", {7, 8, 3}, 8},
        {"aggregate_pd_fsm_state", {7, 9}, 7},
        {"aggregate_pd_fsm_state", {}, 7},
        {"aggregate_phy_mngr_fsm_state", {3, 3}, 3},
        {"aggregate_phy_mngr_fsm_state", {3, 7, 12}, 7},
        {"aggregate_phy_mngr_fsm_state", {4, 5}, 255},
        {"aggregate_phy_mngr_fsm_state", {}, 3},
        {"aggregate_eth_an_fsm_state", {6, 9, 2}, 8},
        {"aggregate_eth_an_fsm_state", {6, 6}, 6},
        {"aggregate_eth_an_fsm_state", {6, 2}, 2},
        {"aggregate_ib_phy_fsm_state", {7, 7}, 7},
        {"aggregate_ib_phy_fsm_state", {7, 4}, 4},
        {"aggregate_phy_hst_fsm_state", {186, 9}, 9},
        {"aggregate_phy_hst_fsm_state", {186, 2}, 186},
        {"aggregate_phy_hst_fsm_state", {255, 255}, 255},
        {"aggregate_phy_hst_fsm_state", {}, 6},
        {"aggregate_core_to_phy_state", {5, 5}, 5},
        {"aggregate_core_to_phy_state", {5, 1}, 1},
        {"aggregate_core_to_phy_state", {}, 5},
        {"aggregate_psi_fsm_state", {5, 3, 1}, 3},
        {"aggregate_psi_fsm_state", {5, 1}, 1},
        {"aggregate_psi_fsm_state", {5}, 5},
        {"aggregate_local_reason_opcode", {4, 4, 4}, 4},
        {"aggregate_local_reason_opcode", {4, 5}, 1},
        {"aggregate_local_reason_opcode", {9}, 9},
    };
    for (const ByteCase& c : cases) {
        const ByteRule rule = Find<ByteRule>(c.function);
        ASSERT_NE(rule, nullptr);
        // Always four bytes, so that a count of zero still comes with a valid pointer. The zeros
        // after the values lie beyond the count and must not affect the result.
        std::vector<uint8_t> buffer(4, 0);
        std::copy(c.values.begin(), c.values.end(), buffer.begin());
        const int result = rule(buffer.data(), static_cast<int>(c.values.size()));
        // Some rules return a negative int, so only the low byte is compared: -1 matches 255 and
        // -70 matches 186.
        EXPECT_EQ(result & 0xFF, c.expected_low_byte) << c.function << " count " << c.values.size();
    }
    // Rules that start from all bits set hand back a negative int.
    const uint8_t unknown[4] = {4, 5, 0, 0};
    EXPECT_EQ(Find<ByteRule>("aggregate_phy_mngr_fsm_state")(unknown, 2), -1);
    const uint8_t halted[4] = {186, 2, 0, 0};
    // 186 as a signed byte is 186 - 256 = -70, and the full int keeps that sign.
    EXPECT_EQ(Find<ByteRule>("aggregate_phy_hst_fsm_state")(halted, 2), -70);
}

struct WordCase {
    const char* function;
    std::vector<uint32_t> values;
    int expected;
};

TEST_F(PlaneStateTest, WordRulesFollowTheirPrecedence)
{
    // In the link_enabled rule the high halves are added and the low halves must agree: 1 + 1 over
    // 0x0010 gives 0x00020010, and unequal low halves give 0. The sum wraps at 16 bits, so 0xFFFF
    // + 2 leaves 1. For the link-up time a single 0 makes the result 0.
    const WordCase cases[] = {
        {"aggregate_time_to_link_up", {100, 0, 300}, 0},
        {"aggregate_time_to_link_up", {100, 300}, 300},
        {"aggregate_phy_manager_link_enabled", {0x00010010, 0x00010010}, 0x00020010},
        {"aggregate_phy_manager_link_enabled", {0x00010010, 0x00010020}, 0},
        {"aggregate_phy_manager_link_enabled", {0xFFFF0010, 0x00020010}, 0x00010010},
        {"aggregate_admin_status", {3, 6, 5}, 6},
        {"aggregate_admin_status", {1, 1}, 1},
        {"aggregate_admin_status", {}, 1},
        {"aggregate_oper_status", {1, 2, 4}, 4},
        {"aggregate_oper_status", {1, 3}, 1},
        {"aggregate_phy_status_admin", {1, 0}, 0},
        {"aggregate_phy_status_admin", {0, 2}, 2},
        {"aggregate_phy_status_admin", {1, 3}, 1},
    };
    for (const WordCase& c : cases) {
        const WordRule rule = Find<WordRule>(c.function);
        ASSERT_NE(rule, nullptr);
        std::vector<uint32_t> buffer(4, 0);
        std::copy(c.values.begin(), c.values.end(), buffer.begin());
        EXPECT_EQ(rule(buffer.data(), static_cast<int>(c.values.size())), c.expected) << c.function;
    }
}

TEST_F(PlaneStateTest, LinkWidthNeedsTheLaneCountOfItsCode)
{
    const WidthRule rule = Find<WidthRule>("aggregate_ib_link_width_oper");
    ASSERT_NE(rule, nullptr);
    // The non-zero entries are the lanes that count, whatever their value or place. Code 3 needs
    // two of them and code 15 needs four; a count that does not fit the code gives 0, not the
    // number found.
    const uint8_t two[4] = {1, 1, 0, 0};
    const uint8_t four[4] = {1, 2, 3, 4};
    const uint8_t one[4] = {0, 0, 9, 0};
    EXPECT_EQ(rule(two, 4, 3), 2);
    EXPECT_EQ(rule(two, 4, 15), 0);
    EXPECT_EQ(rule(four, 4, 15), 4);
    EXPECT_EQ(rule(four, 4, 0x10F), 4); // only the low byte is the code
    EXPECT_EQ(rule(one, 4, 1), 1);
    EXPECT_EQ(rule(one, 4, 2), 0);
    // With a count of 0 no entry is looked at, so the two set lanes do not help and the width is
    // 0.
    EXPECT_EQ(rule(two, 0, 3), 0);
}

} // namespace
