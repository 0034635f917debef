#pragma once

// A stand-in of the transfer sender's umad calls that records every MAD it
// is asked to send (address and the 256 MAD bytes). Any thread.

#include <arpa/inet.h>
#include <infiniband/umad.h>

#include <mutex>
#include <vector>

#include "transport/zur_dt_mad.h"

namespace zur::test {

using zur::transport::DtMadPort;

struct SentMad {
    int agent;
    int length;
    int timeout_ms;
    int retries;
    uint32_t qpn;
    uint32_t qkey;
    uint16_t lid;
    std::vector<uint8_t> mad; // the 256 bytes behind the umad header
};

class CaptureMad : public zur::transport::DtMad {
public:
    int init() const override { return 0; }
    int done() const override { return 0; }
    DtMadPort* openPort(const int* classes, int count) const override
    {
        classes_.assign(classes, classes + count);
        return open_fails ? nullptr : reinterpret_cast<DtMadPort*>(new int(1));
    }
    void closePort(DtMadPort* port) const override { delete reinterpret_cast<int*>(port); }
    void setMkey(DtMadPort*, uint64_t mkey) const override { mkey_ = mkey; }
    int registerClient(DtMadPort*, int mgmt_class, uint8_t rmpp) const override
    {
        registered_class_ = mgmt_class;
        rmpp_ = rmpp;
        return 5;
    }
    int send(DtMadPort*, int agent, void* umad, int length, int timeout_ms, int retries) const override
    {
        const auto* header = static_cast<const ib_user_mad_t*>(umad);
        SentMad sent{agent,
                     length,
                     timeout_ms,
                     retries,
                     ntohl(header->addr.qpn),
                     ntohl(header->addr.qkey),
                     ntohs(header->addr.lid),
                     {}};
        const auto* mad = static_cast<const uint8_t*>(umad_get_mad(const_cast<void*>(umad)));
        sent.mad.assign(mad, mad + 256);
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(sent);
        return 0;
    }
    std::vector<SentMad> sent() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    bool open_fails = false;
    mutable std::vector<int> classes_;
    mutable uint64_t mkey_ = 0;
    mutable int registered_class_ = 0;
    mutable uint8_t rmpp_ = 0;

private:
    mutable std::mutex mutex_;
    mutable std::vector<SentMad> sent_;
};

} // namespace zur::test
