/*
 * Reduces the values that the planes of an aggregated port report for one field to a single value.
 * Most rules follow one pattern: a fixed answer for no planes, a value that wins if all planes
 * share it, values that win if any plane has them, and then the minimum. The order of these tests
 * is the precedence, so moving one changes results.
 */
#include "fabprobe/export_api/fabprobe_plane_state.h"

#include <initializer_list>

namespace {

template <typename T> bool All(const T* v, int n, T x)
{
    for (int i = 0; i < n; ++i)
        if (v[i] != x) return false;
    return true;
}

template <typename T> bool Any(const T* v, int n, T x)
{
    for (int i = 0; i < n; ++i)
        if (v[i] == x) return true;
    return false;
}

// Reads v[0] before the loop, so callers rule out an empty array first.
template <typename T> T Min(const T* v, int n)
{
    T m = v[0];
    for (int i = 1; i < n; ++i)
        if (v[i] < m) m = v[i];
    return m;
}

template <typename T> T Max(const T* v, int n)
{
    T m = v[0];
    for (int i = 1; i < n; ++i)
        if (v[i] > m) m = v[i];
    return m;
}

// Rules that start from all bits set hand 255 back as -1 (and 186 as -70).
int SignedByte(uint8_t value)
{
    return static_cast<int8_t>(value);
}

} // namespace

// 7 wins just when all planes agree, while a single 255 or 8 overrides the rest: {7, 3, 5} gives 3
// and {8, 2} gives 8.
int aggregate_pd_fsm_state(const uint8_t* v, int n)
{
    if (n <= 0) return 7;
    if (All<uint8_t>(v, n, 7)) return 7;
    if (Any<uint8_t>(v, n, 255)) return 255;
    if (Any<uint8_t>(v, n, 8)) return 8;
    return Min(v, n);
}

// Takes the lowest of the listed states and ignores others: {3, 9, 7} gives 7. If no plane has a
// listed state, best stays 255 and comes back as -1.
int aggregate_phy_mngr_fsm_state(const uint8_t* v, int n)
{
    if (n <= 0) return 3;
    if (All<uint8_t>(v, n, 3)) return 3;
    uint8_t best = 255;
    for (int i = 0; i < n; ++i) {
        switch (v[i]) {
        case 0:
        case 1:
        case 2:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 12:
        case 13:
            if (v[i] < best) best = v[i];
            break;
        default: break;
        }
    }
    return SignedByte(best);
}

int aggregate_eth_an_fsm_state(const uint8_t* v, int n)
{
    if (n <= 0) return 6;
    if (All<uint8_t>(v, n, 6)) return 6;
    if (Any<uint8_t>(v, n, 9)) return 8;
    return Min(v, n);
}

int aggregate_ib_phy_fsm_state(const uint8_t* v, int n)
{
    if (n <= 0) return 7;
    if (All<uint8_t>(v, n, 7)) return 7;
    return Min(v, n);
}

int aggregate_phy_hst_fsm_state(const uint8_t* v, int n)
{
    if (n <= 0) return 6;
    if (All<uint8_t>(v, n, 6)) return 6;
    if (Any<uint8_t>(v, n, 9)) return 9;
    if (Any<uint8_t>(v, n, 186)) return SignedByte(186);
    return SignedByte(Min(v, n));
}

int aggregate_core_to_phy_state(const uint8_t* v, int n)
{
    if (n <= 0) return 5;
    if (All<uint8_t>(v, n, 5)) return 5;
    return Min(v, n);
}

int aggregate_psi_fsm_state(const uint8_t* v, int n)
{
    if (n <= 0) return v[0];
    if (Any<uint8_t>(v, n, 3)) return 3;
    if (n == 1) return v[0];
    return Min(v, n);
}

// Planes that disagree give 1, not one of their own codes.
int aggregate_local_reason_opcode(const uint8_t* v, int n)
{
    if (n <= 1) return v[0];
    return All<uint8_t>(v, n, v[0]) ? v[0] : 1;
}

// One plane at 0 makes the result 0; otherwise the slowest plane counts, so {120, 340} gives 340.
int aggregate_time_to_link_up(const uint32_t* v, int n)
{
    if (n <= 0) return static_cast<int>(v[0]);
    if (Any<uint32_t>(v, n, 0)) return 0;
    return static_cast<int>(Max(v, n));
}

// The low halves must match on all planes, or the result is 0. The high halves are added and cut
// to 16 bits: 0x00010005 and 0x00020005 give 0x00030005.
int aggregate_phy_manager_link_enabled(const uint32_t* v, int n)
{
    const uint32_t low = v[0] & 0xFFFFu;
    if (n <= 0) return static_cast<int>(low);
    uint32_t high = 0;
    for (int i = 0; i < n; ++i) {
        if ((v[i] & 0xFFFFu) != low) return 0;
        high += v[i] >> 16;
    }
    return static_cast<int>(((high & 0xFFFFu) << 16) | low);
}

int aggregate_admin_status(const uint32_t* v, int n)
{
    if (n <= 0) return 1;
    // Listed by precedence, not by size: {1, 3, 6} gives 6.
    for (uint32_t x : {4u, 2u, 6u, 5u, 3u})
        if (Any(v, n, x)) return static_cast<int>(x);
    return 1;
}

int aggregate_oper_status(const uint32_t* v, int n)
{
    if (n <= 0) return 1;
    for (uint32_t x : {4u, 2u})
        if (Any(v, n, x)) return static_cast<int>(x);
    return 1;
}

int aggregate_phy_status_admin(const uint32_t* v, int n)
{
    if (n <= 0) return 1;
    for (uint32_t x : {2u, 0u})
        if (Any(v, n, x)) return static_cast<int>(x);
    return 1;
}

// Codes 1, 3 and 15 expect exactly 1, 2 and 4 nonzero planes. With code 3, two nonzero planes give
// 2 but three give 0.
int aggregate_ib_link_width_oper(const uint8_t* v, int n, int width_code)
{
    if (n <= 0) return 0;
    int nonzero = 0;
    for (int i = 0; i < n; ++i)
        if (v[i] != 0) ++nonzero;
    switch (width_code & 0xFF) {
    case 1: return nonzero == 1 ? 1 : 0;
    case 3: return nonzero == 2 ? 2 : 0;
    case 15: return nonzero == 4 ? 4 : 0;
    default: return 0;
    }
}
