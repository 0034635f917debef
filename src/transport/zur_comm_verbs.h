#pragma once

// The verbs calls of the peer link's local port checks and of the UD queue
// pairs, behind an interface so tests can stand in for adapters this
// machine does not have. The real one calls libibverbs. The UD calls have
// failing defaults, so a stand-in that only answers port checks stays small.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/zur_export.h"

namespace zur::transport {

// An open device; what it is depends on the implementation.
struct VerbsContext;

struct VerbsPd;
struct VerbsChannel;
struct VerbsCq;
struct VerbsQp;
struct VerbsMr;
struct VerbsAh;

struct VerbsPortAttributes {
    int state = 0; // the verbs port state number (4 is active)
    unsigned phys_state = 0;
    uint16_t lid = 0;
};

// One work completion.
struct VerbsCompletion {
    uint64_t wr_id = 0;
    int status = 0; // 0 success; 5 flushed
    uint32_t vendor_err = 0;
    uint32_t byte_len = 0;
    uint32_t src_qp = 0;
    uint16_t slid = 0;
};

// One receive or send element.
struct VerbsBuffer {
    uint64_t wr_id = 0;
    void* addr = nullptr;
    uint32_t length = 0;
    uint32_t lkey = 0;
};

// The address a UD send goes to.
struct VerbsAddress {
    uint16_t dlid = 0;
    uint8_t port = 0;
    uint8_t hop_limit = 0;
    uint8_t dgid[16] = {};
};

class ZUR_EXPORT Verbs {
public:
    virtual ~Verbs() = default;
    // The names of the devices; false with `error` (errno) when the list
    // cannot be had.
    virtual bool deviceNames(std::vector<std::string>& names, int& error) const = 0;
    // Null with `error` (errno) when the device cannot be opened.
    virtual VerbsContext* open(const std::string& name, int& error) const = 0;
    virtual void close(VerbsContext* context) const = 0;
    // 0, or the verbs result.
    virtual int queryPort(VerbsContext* context, int port, VerbsPortAttributes& attributes) const = 0;
    virtual std::string portStateText(int state) const = 0;

    // UD queue pairs. Results are 0 or an error number unless said.
    virtual int queryDevice(VerbsContext* context, int& max_cqe, int& port_count) const;
    virtual int queryGid(VerbsContext* context, int port, int index, uint8_t gid[16]) const;
    virtual VerbsPd* allocPd(VerbsContext* context) const;
    virtual void deallocPd(VerbsPd* pd) const;
    virtual VerbsChannel* createChannel(VerbsContext* context) const;
    virtual void destroyChannel(VerbsChannel* channel) const;
    virtual VerbsCq* createCq(VerbsContext* context, int entries, VerbsChannel* channel) const;
    virtual void destroyCq(VerbsCq* cq) const;
    virtual VerbsQp* createUdQp(VerbsPd* pd, VerbsCq* cq, uint32_t max_send_wr, uint32_t max_recv_wr) const;
    virtual void destroyQp(VerbsQp* qp) const;
    virtual uint32_t qpNum(VerbsQp* qp) const;
    virtual int modifyQpInit(VerbsQp* qp, uint16_t pkey_index, uint8_t port, uint32_t qkey) const;
    virtual int modifyQpRtr(VerbsQp* qp) const;
    virtual int modifyQpRts(VerbsQp* qp, uint32_t sq_psn) const;
    virtual int modifyQpError(VerbsQp* qp) const;
    virtual VerbsMr* regMr(VerbsPd* pd, void* addr, size_t length, int access) const;
    virtual void deregMr(VerbsMr* mr) const;
    virtual uint32_t lkey(VerbsMr* mr) const;
    virtual VerbsAh* createAh(VerbsPd* pd, const VerbsAddress& address, int& error) const;
    virtual void destroyAh(VerbsAh* ah) const;
    virtual int postSend(VerbsQp* qp, const VerbsBuffer& buffer, VerbsAh* ah, uint32_t remote_qpn,
                         uint32_t qkey) const;
    // Posts `count` chained receives with one call.
    virtual int postRecv(VerbsQp* qp, const VerbsBuffer* buffers, int count) const;
    // Number of completions (0 to n), or negative.
    virtual int pollCq(VerbsCq* cq, int n, VerbsCompletion* out) const;
    virtual int reqNotifyCq(VerbsCq* cq) const;
    virtual int getCqEvent(VerbsChannel* channel) const;
    virtual void ackCqEvents(VerbsCq* cq, unsigned count) const;
    virtual std::string completionStatusText(int status) const;

    // libibverbs.
    static const Verbs& System();
};

// The implementation the UD queue pairs and the service-record port checks
// use from now on; null restores the system one. For tests (exported for
// the tests of the fabric library's receiver).
ZUR_EXPORT void SetVerbsForTesting(const Verbs* verbs);
const Verbs& CurrentVerbs();

constexpr int kVerbsPortActive = 4;

} // namespace zur::transport
