/* The multicast member record against rdma-core's SA structure and helpers:
 * every field packed alone lands at the structure's offset, and the helpers
 * read and build the same bytes as our packs. Exits non-zero on a mismatch. */
#include <infiniband/umad_sa_mcm.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "packets/layouts/sa_mcm_member.h"

/* Checks the packed multicast member record against the structure and inline helpers of rdma-core,
   in two passes. The first sets one field at a time, packs it into a cleared buffer and compares
   the position of the first non-zero byte with the structure's offsetof. The second packs several
   fields together and compares the shared bytes with what the helpers build and read. Mismatches
   are counted here rather than ending the run, and main turns the count into the exit code. */
static int failures;

/* Reports a failed check and carries on, so one run lists every mismatch. */
static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Returns n when no byte is set. The offsets compared with it are below 64, so a field that packs
   to nothing counts as a failure. */
static size_t first_set(const uint8_t* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return i;
        }
    }
    return n;
}

typedef void (*setter)(SA_MCMMemberRecord*);
/* C has no lambdas, so each field needs a named function that main can store in its table. */
#define SETTER(name, stmt)                                                                                   \
    static void name(SA_MCMMemberRecord* r)                                                                  \
    {                                                                                                        \
        stmt;                                                                                                \
    }
/* Each value must put a set bit in the field's first byte. For 32-bit big-endian fields that takes
   0x01000000 and for 16-bit ones 0x100; plain 1 would land in the last byte and shift the offset
   found. Fields inside a single byte can use 1. Reserved uses all 23 bits because it shares its
   first byte with ProxyJoin. */
SETTER(set_mgid, r->MGID.DWord[0] = 0x01000000u)
SETTER(set_portgid, r->PortGID.DWord[0] = 0x01000000u)
SETTER(set_qkey, r->Q_key = 0x01000000u)
SETTER(set_mlid, r->MLID = 0x100)
SETTER(set_mtu_selector, r->MTUSelector = 1)
SETTER(set_mtu, r->MTU = 1)
SETTER(set_tclass, r->TClass = 1)
SETTER(set_pkey, r->P_Key = 0x100)
SETTER(set_rate_selector, r->RateSelector = 1)
SETTER(set_rate, r->Rate = 1)
SETTER(set_life_selector, r->PacketLifeTimeSelector = 1)
SETTER(set_life, r->PacketLifeTime = 1)
SETTER(set_sl, r->SL = 1)
SETTER(set_scope, r->Scope = 1)
SETTER(set_join_state, r->JoinState = 1)
SETTER(set_proxy_join, r->ProxyJoin = 1)
SETTER(set_reserved, r->Reserved = 0x7FFFFF)

static void pack_one(setter set, uint8_t* buf)
{
    SA_MCMMemberRecord r;
    memset(&r, 0, sizeof r);
    set(&r);
    /* The caller reuses one buffer, so it is cleared for each field; a leftover byte would
       otherwise be taken for the field's start. */
    memset(buf, 0, 64);
    SA_MCMMemberRecord_pack(&r, buf);
}

int main(void)
{
    /* Paired fields such as MTUSelector and MTU share an offset, so this pass proves which byte
       they use but not which bits. */
    const struct {
        setter set;
        size_t offset;
        const char* name;
    } fields[] = {
        {set_mgid, offsetof(struct umad_sa_mcmember_record, mgid), "MGID"},
        {set_portgid, offsetof(struct umad_sa_mcmember_record, portgid), "PortGID"},
        {set_qkey, offsetof(struct umad_sa_mcmember_record, qkey), "Q_key"},
        {set_mlid, offsetof(struct umad_sa_mcmember_record, mlid), "MLID"},
        {set_mtu_selector, offsetof(struct umad_sa_mcmember_record, mtu), "MTUSelector"},
        {set_mtu, offsetof(struct umad_sa_mcmember_record, mtu), "MTU"},
        {set_tclass, offsetof(struct umad_sa_mcmember_record, tclass), "TClass"},
        {set_pkey, offsetof(struct umad_sa_mcmember_record, pkey), "P_Key"},
        {set_rate_selector, offsetof(struct umad_sa_mcmember_record, rate), "RateSelector"},
        {set_rate, offsetof(struct umad_sa_mcmember_record, rate), "Rate"},
        {set_life_selector, offsetof(struct umad_sa_mcmember_record, pkt_life), "PacketLifeTimeSelector"},
        {set_life, offsetof(struct umad_sa_mcmember_record, pkt_life), "PacketLifeTime"},
        {set_sl, offsetof(struct umad_sa_mcmember_record, sl_flow_hop), "SL"},
        {set_scope, offsetof(struct umad_sa_mcmember_record, scope_state), "Scope"},
        {set_join_state, offsetof(struct umad_sa_mcmember_record, scope_state), "JoinState"},
        {set_proxy_join, offsetof(struct umad_sa_mcmember_record, proxy_join), "ProxyJoin"},
        {set_reserved, offsetof(struct umad_sa_mcmember_record, proxy_join), "Reserved"},
    };
    uint8_t buf[64];
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        pack_one(fields[i].set, buf);
        expect(first_set(buf, sizeof buf) == fields[i].offset, fields[i].name);
    }
    /* The library's structure is 4 bytes longer than the packed record, so a buffer of its size
       has room for the pack. */
    expect(SA_MCMMemberRecord_size() + 4 == sizeof(struct umad_sa_mcmember_record), "record size before pad");

    /* SL stays below 8: the header's helper shifts it as a signed int. */
    const struct {
        uint8_t sl, hop, scope, state, proxy;
        /* The first case packs to 7F FF FF FF in the combined word, the second to 31 23 45 40, and
           the third checks that zeros stay zero. */
        uint32_t flow;
    } cases[] = {{0x7, 0xFF, 0xE, 0x1, 1, 0xFFFFF}, {0x3, 0x40, 0x2, 0x8, 0, 0x12345}, {0, 0, 0, 0, 0, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SA_MCMMemberRecord r;
        memset(&r, 0, sizeof r);
        r.SL = cases[i].sl;
        r.FlowLabel = cases[i].flow;
        r.HopLimit = cases[i].hop;
        r.Scope = cases[i].scope;
        r.JoinState = cases[i].state;
        r.ProxyJoin = cases[i].proxy;
        struct umad_sa_mcmember_record rec;
        memset(&rec, 0, sizeof rec);
        /* Packing straight into the library's structure lets the helpers read our bytes as their
           own fields. */
        SA_MCMMemberRecord_pack(&r, (uint8_t*)&rec);

        __be32 want = umad_sa_mcm_set_sl_flow_hop(cases[i].sl, cases[i].flow, cases[i].hop);
        /* The helper returns a big-endian word, so the memory is compared directly without
           swapping. */
        expect(memcmp(&want, &rec.sl_flow_hop, 4) == 0, "set_sl_flow_hop builds bytes 44 to 47");
        /* Scope takes the high nibble: 0xE and 0x1 make E1. */
        expect(umad_sa_mcm_set_scope_state(cases[i].scope, cases[i].state) == rec.scope_state,
               "set_scope_state builds byte 48");
        expect(umad_sa_mcm_get_proxy_join(&rec) == cases[i].proxy, "get_proxy_join reads byte 49");

        uint8_t sl = 0, hop = 0;
        uint32_t flow = 0;
        umad_sa_mcm_get_sl_flow_hop(rec.sl_flow_hop, &sl, &flow, &hop);
        expect(sl == cases[i].sl && flow == cases[i].flow && hop == cases[i].hop, "get_sl_flow_hop");
    }
    if (failures == 0) {
        printf("multicast member record matches umad_sa_mcm.h\n");
    }
    /* The exit code is 1 however many checks failed, so a count cannot wrap round to a passing
       status. */
    return failures == 0 ? 0 : 1;
}
