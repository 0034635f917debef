#pragma once

// A subnet administrator standing in behind the umad seam: one adapter
// "fake_ib0" with an active port 1 (LID 9, SM LID 1), a ServiceRecord table
// answering GetTable, Set and Delete (TID echoed, response bit set,
// attribute offset 22), and knobs for answers that must be skipped or
// refused. Used by one thread at a time.

#include <arpa/inet.h>
#include <endian.h>
#include <infiniband/umad.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "transport/zur_sa_umad.h"

namespace zur::test {

class FakeSubnetAdmin : public zur::transport::SaUmad {
public:
    static constexpr uint64_t kPrefix = 0xfe80000000000000ull;
    static constexpr uint64_t kPortGuid = 0x0002c90300001111ull;

    // One record as the table keeps it: 176 wire bytes.
    static std::vector<uint8_t> Record(uint64_t id, const std::string& name, const std::vector<uint8_t>& data,
                                       uint64_t gid_low = kPortGuid)
    {
        std::vector<uint8_t> r(176, 0);
        const uint64_t be_id = htobe64(id), be_prefix = htobe64(kPrefix), be_low = htobe64(gid_low);
        memcpy(r.data(), &be_id, 8);
        memcpy(r.data() + 8, &be_prefix, 8);
        memcpy(r.data() + 16, &be_low, 8);
        memcpy(r.data() + 48, name.data(), std::min<size_t>(name.size(), 63));
        r[112] = static_cast<uint8_t>(data.size());
        memcpy(r.data() + 113, data.data(), std::min<size_t>(data.size(), 63));
        return r;
    }

    std::string ca = "fake_ib0";
    std::vector<std::vector<uint8_t>> table;
    // Knobs for the next answer only.
    bool wrong_tid = false;
    bool wrong_class = false;
    bool wrong_method = false;
    bool zero_attribute_offset = false;
    bool short_answer = false;
    uint16_t mad_status = 0;
    bool port_active = true;
    mutable int sends = 0;
    mutable std::vector<std::vector<uint8_t>> requests; // the 256 MAD bytes of each send

    int caNames(std::vector<std::string>& names, int) const override
    {
        names = {ca};
        return 1;
    }
    int getPort(const char* ca_name, int port, umad_port_t* out) const override
    {
        memset(out, 0, sizeof(*out));
        snprintf(out->ca_name, sizeof(out->ca_name), "%s", ca_name && *ca_name ? ca_name : ca.c_str());
        out->portnum = port ? port : 1;
        out->state = port_active ? 4 : 1;
        out->sm_lid = 1;
        out->base_lid = 9;
        out->gid_prefix = htobe64(kPrefix);
        out->port_guid = htobe64(kPortGuid);
        snprintf(out->link_layer, sizeof(out->link_layer), "InfiniBand");
        return 0;
    }
    int releasePort(umad_port_t*) const override { return 0; }
    int openPort(const char*, int) const override { return 3; }
    int closePort(int) const override { return 0; }
    int registerAgent(int, int, int, uint8_t) const override { return 7; }
    int unregisterAgent(int, int) const override { return 0; }
    int send(int, int, void* umad, int, int, int) const override
    {
        ++sends;
        const uint8_t* mad = static_cast<const uint8_t*>(umad) + umad_size();
        requests.emplace_back(mad, mad + 256);
        auto* self = const_cast<FakeSubnetAdmin*>(this);
        self->answer(mad);
        return 0;
    }
    int recv(int, void* umad, int* length, int) const override
    {
        auto* self = const_cast<FakeSubnetAdmin*>(this);
        if (self->answers_.empty()) {
            errno = ETIMEDOUT;
            return -1;
        }
        const std::vector<uint8_t>& next = self->answers_.front();
        if (static_cast<int>(next.size()) > *length) {
            *length = static_cast<int>(next.size());
            errno = ENOSPC;
            return -1;
        }
        memset(umad, 0, umad_size());
        memcpy(static_cast<uint8_t*>(umad) + umad_size(), next.data(), next.size());
        *length = static_cast<int>(next.size());
        self->answers_.pop_front();
        return 7;
    }
    int caPortGuids(const char*, std::vector<uint64_t>& guids, int) const override
    {
        guids = {0, htobe64(kPortGuid), htobe64(kPortGuid + 1)};
        return 3;
    }
    int caNodeType(const char*) const override { return 1; }

private:
    void answer(const uint8_t* request)
    {
        const int method = request[3];
        std::vector<uint8_t> reply(request, request + 56);
        std::vector<uint8_t> records;
        const uint8_t* record = request + 56;
        auto same = [&](const std::vector<uint8_t>& r) { return memcmp(r.data(), record, 24) == 0; };
        if (method == 0x12) {
            for (const auto& r : table)
                records.insert(records.end(), r.begin(), r.end());
            reply[3] = 0x92;
        } else if (method == 2) {
            std::vector<uint8_t> r(record, record + 176);
            bool replaced = false;
            for (auto& t : table)
                if (same(t)) t = r, replaced = true;
            if (!replaced) table.push_back(r);
            records = r;
            reply[3] = 0x81;
        } else if (method == 0x15) {
            for (size_t i = 0; i < table.size(); ++i)
                if (same(table[i])) table.erase(table.begin() + static_cast<long>(i--));
            records.assign(record, record + 176);
            reply[3] = 0x95;
        }
        reply[44] = 0;
        reply[45] = zero_attribute_offset ? 0 : 22;
        reply.insert(reply.end(), records.begin(), records.end());
        if (reply.size() < 256) reply.resize(256, 0);
        if (mad_status) {
            reply[4] = static_cast<uint8_t>(mad_status >> 8);
            reply[5] = static_cast<uint8_t>(mad_status);
        }
        if (short_answer) reply.resize(40);
        if (wrong_tid || wrong_class || wrong_method) {
            std::vector<uint8_t> foreign = reply;
            if (wrong_tid) foreign[15] ^= 0xff;
            if (wrong_class) foreign[1] = 4;
            if (wrong_method) foreign[3] = 0x93;
            answers_.push_back(foreign);
        }
        answers_.push_back(reply);
        wrong_tid = wrong_class = wrong_method = short_answer = zero_attribute_offset = false;
        mad_status = 0;
    }
    std::deque<std::vector<uint8_t>> answers_;
};

} // namespace zur::test
