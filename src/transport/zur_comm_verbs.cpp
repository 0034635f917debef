#include "transport/zur_comm_verbs.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>
#include <infiniband/verbs.h>

namespace zur::transport {

// This and the structs below each wrap one library pointer. SystemVerbs allocates a wrapper only
// after the library call succeeded, and the matching release method frees both, so a wrapper never
// holds null.
struct VerbsContext {
    ibv_context* context;
};
struct VerbsPd {
    ibv_pd* pd;
};
struct VerbsChannel {
    ibv_comp_channel* channel;
};
struct VerbsCq {
    ibv_cq* cq;
};
struct VerbsQp {
    ibv_qp* qp;
};
struct VerbsMr {
    ibv_mr* mr;
};
struct VerbsAh {
    ibv_ah* ah;
};

namespace {

class SystemVerbs final : public Verbs {
public:
    // Appends to the names and does not clear them first. A machine without devices gives true and
    // adds nothing; false means the list itself could not be had.
    bool deviceNames(std::vector<std::string>& names, int& error) const override
    {
        errno = 0;
        int count = 0;
        ibv_device** list = ibv_get_device_list(&count);
        if (!list) {
            error = errno;
            return false;
        }
        for (int i = 0; i < count; ++i)
            names.emplace_back(ibv_get_device_name(list[i]));
        // The names were copied into strings above, because the library's own text belongs to the
        // devices in this list.
        ibv_free_device_list(list);
        return true;
    }
    VerbsContext* open(const std::string& name, int& error) const override
    {
        int count = 0;
        ibv_device** list = ibv_get_device_list(&count);
        if (!list) {
            error = errno;
            return nullptr;
        }
        VerbsContext* result = nullptr;
        // Stops at the first device that opens; a device of the right name that fails to open
        // leaves its errno in the error output.
        for (int i = 0; i < count && !result; ++i) {
            if (name != ibv_get_device_name(list[i])) continue;
            errno = 0;
            ibv_context* context = ibv_open_device(list[i]);
            if (context) {
                result = new VerbsContext{context};
            } else {
                error = errno;
            }
        }
        // A device has to be opened before its list is freed; the opened context stays usable
        // afterwards.
        ibv_free_device_list(list);
        return result;
    }
    // Like the other release methods here it ignores null, so cleanup code can pass handles that
    // were never created.
    void close(VerbsContext* context) const override
    {
        if (!context) return;
        ibv_close_device(context->context);
        delete context;
    }
    // The attributes are written only on success; on failure the caller's values stay as they
    // were.
    int queryPort(VerbsContext* context, int port, VerbsPortAttributes& attributes) const override
    {
        ibv_port_attr attr{};
        const int rc = ibv_query_port(context->context, static_cast<uint8_t>(port), &attr);
        if (rc != 0) return rc;
        attributes.state = attr.state;
        attributes.phys_state = attr.phys_state;
        attributes.lid = attr.lid;
        return 0;
    }
    std::string portStateText(int state) const override
    {
        return ibv_port_state_str(static_cast<ibv_port_state>(state));
    }

    // Both outputs keep their old values when the query fails.
    int queryDevice(VerbsContext* context, int& max_cqe, int& port_count) const override
    {
        ibv_device_attr attr{};
        const int rc = ibv_query_device(context->context, &attr);
        if (rc == 0) {
            max_cqe = attr.max_cqe;
            port_count = attr.phys_port_cnt;
        }
        return rc;
    }
    // The destination must have room for 16 bytes; they are copied in the raw order of the GID and
    // only on success.
    int queryGid(VerbsContext* context, int port, int index, uint8_t gid[16]) const override
    {
        ibv_gid value{};
        const int rc = ibv_query_gid(context->context, static_cast<uint8_t>(port), index, &value);
        if (rc == 0) memcpy(gid, value.raw, 16);
        return rc;
    }
    VerbsPd* allocPd(VerbsContext* context) const override
    {
        ibv_pd* pd = ibv_alloc_pd(context->context);
        return pd ? new VerbsPd{pd} : nullptr;
    }
    void deallocPd(VerbsPd* pd) const override
    {
        if (!pd) return;
        ibv_dealloc_pd(pd->pd);
        delete pd;
    }
    VerbsChannel* createChannel(VerbsContext* context) const override
    {
        ibv_comp_channel* channel = ibv_create_comp_channel(context->context);
        return channel ? new VerbsChannel{channel} : nullptr;
    }
    void destroyChannel(VerbsChannel* channel) const override
    {
        if (!channel) return;
        ibv_destroy_comp_channel(channel->channel);
        delete channel;
    }
    // With a null channel the queue raises no events and can only be polled.
    VerbsCq* createCq(VerbsContext* context, int entries, VerbsChannel* channel) const override
    {
        ibv_cq* cq =
            ibv_create_cq(context->context, entries, nullptr, channel ? channel->channel : nullptr, 0);
        return cq ? new VerbsCq{cq} : nullptr;
    }
    void destroyCq(VerbsCq* cq) const override
    {
        if (!cq) return;
        ibv_destroy_cq(cq->cq);
        delete cq;
    }
    // Sends and receives complete into the same queue, so it needs room for both: 128 sends and
    // 512 receives outstanding can leave 640 completions.
    VerbsQp* createUdQp(VerbsPd* pd, VerbsCq* cq, uint32_t max_send_wr, uint32_t max_recv_wr) const override
    {
        ibv_qp_init_attr attr{};
        attr.send_cq = cq->cq;
        attr.recv_cq = cq->cq;
        attr.qp_type = IBV_QPT_UD;
        // Only work requests that ask for it report a completion; postSend asks on each send.
        attr.sq_sig_all = 0;
        attr.cap.max_send_wr = max_send_wr;
        attr.cap.max_recv_wr = max_recv_wr;
        // One element per request is enough, since postSend and postRecv each describe a single
        // buffer.
        attr.cap.max_send_sge = 1;
        attr.cap.max_recv_sge = 1;
        attr.cap.max_inline_data = 0;
        ibv_qp* qp = ibv_create_qp(pd->pd, &attr);
        return qp ? new VerbsQp{qp} : nullptr;
    }
    void destroyQp(VerbsQp* qp) const override
    {
        if (!qp) return;
        ibv_destroy_qp(qp->qp);
        delete qp;
    }
    uint32_t qpNum(VerbsQp* qp) const override { return qp->qp->qp_num; }
    // First step after creation. The mask names the fields that the library reads, so a field
    // added to the attributes also needs its flag. Receives can be posted from this state on.
    int modifyQpInit(VerbsQp* qp, uint16_t pkey_index, uint8_t port, uint32_t qkey) const override
    {
        ibv_qp_attr attr{};
        attr.qp_state = IBV_QPS_INIT;
        attr.pkey_index = pkey_index;
        attr.port_num = port;
        attr.qkey = qkey;
        return ibv_modify_qp(qp->qp, &attr, IBV_QP_STATE | IBV_QP_PKEY_INDEX | IBV_QP_PORT | IBV_QP_QKEY);
    }
    // A UD queue pair has no fixed remote side, so the state alone is enough here; the destination
    // comes with each send.
    int modifyQpRtr(VerbsQp* qp) const override
    {
        ibv_qp_attr attr{};
        attr.qp_state = IBV_QPS_RTR;
        return ibv_modify_qp(qp->qp, &attr, IBV_QP_STATE);
    }
    // Must follow modifyQpRtr. The packet sequence number is the starting value for sends.
    int modifyQpRts(VerbsQp* qp, uint32_t sq_psn) const override
    {
        ibv_qp_attr attr{};
        attr.qp_state = IBV_QPS_RTS;
        attr.sq_psn = sq_psn;
        return ibv_modify_qp(qp->qp, &attr, IBV_QP_STATE | IBV_QP_SQ_PSN);
    }
    // Makes the outstanding requests complete with the flushed status, so their buffers can be
    // collected by polling before the queue pair is destroyed.
    int modifyQpError(VerbsQp* qp) const override
    {
        ibv_qp_attr attr{};
        attr.qp_state = IBV_QPS_ERR;
        return ibv_modify_qp(qp->qp, &attr, IBV_QP_STATE);
    }
    // The memory must stay allocated until deregMr. Buffers used for receives need local write
    // access, and the region's lkey goes into each VerbsBuffer that points into it.
    VerbsMr* regMr(VerbsPd* pd, void* addr, size_t length, int access) const override
    {
        ibv_mr* mr = ibv_reg_mr(pd->pd, addr, length, access);
        return mr ? new VerbsMr{mr} : nullptr;
    }
    void deregMr(VerbsMr* mr) const override
    {
        if (!mr) return;
        ibv_dereg_mr(mr->mr);
        delete mr;
    }
    uint32_t lkey(VerbsMr* mr) const override { return mr->mr->lkey; }
    VerbsAh* createAh(VerbsPd* pd, const VerbsAddress& address, int& error) const override
    {
        ibv_ah_attr attr{};
        // Sends carry a global route header to the given GID; the source is entry 0 of the port's
        // GID table.
        attr.is_global = 1;
        memcpy(attr.grh.dgid.raw, address.dgid, 16);
        attr.grh.flow_label = 0;
        attr.grh.sgid_index = 0;
        attr.grh.hop_limit = address.hop_limit;
        attr.grh.traffic_class = 0;
        attr.dlid = address.dlid;
        attr.sl = 0;
        attr.src_path_bits = 0;
        attr.static_rate = 0;
        attr.port_num = address.port;
        errno = 0;
        ibv_ah* ah = ibv_create_ah(pd->pd, &attr);
        if (!ah) {
            // Ensures that a null handle never comes with error 0, even if the library left errno
            // unset.
            error = errno ? errno : EINVAL;
            return nullptr;
        }
        return new VerbsAh{ah};
    }
    void destroyAh(VerbsAh* ah) const override
    {
        if (!ah) return;
        ibv_destroy_ah(ah->ah);
        delete ah;
    }
    // The request structures may live on the stack because posting reads them before it returns;
    // the data buffer must stay untouched until its completion is polled.
    int postSend(VerbsQp* qp, const VerbsBuffer& buffer, VerbsAh* ah, uint32_t remote_qpn,
                 uint32_t qkey) const override
    {
        ibv_sge sge{reinterpret_cast<uintptr_t>(buffer.addr), buffer.length, buffer.lkey};
        ibv_send_wr wr{};
        wr.wr_id = buffer.wr_id;
        wr.sg_list = &sge;
        wr.num_sge = 1;
        wr.opcode = IBV_WR_SEND;
        // Signaled gives every send a completion carrying its wr_id. Solicited also wakes a
        // receiver that asked to be notified of solicited messages only.
        wr.send_flags = IBV_SEND_SIGNALED | IBV_SEND_SOLICITED;
        wr.wr.ud.ah = ah->ah;
        wr.wr.ud.remote_qpn = remote_qpn;
        wr.wr.ud.remote_qkey = qkey;
        ibv_send_wr* bad = nullptr;
        return ibv_post_send(qp->qp, &wr, &bad);
    }
    // A UD receive places 40 bytes for the route header before the data, so buffers need that much
    // extra: a 256-byte datagram is reported with byte_len 296.
    int postRecv(VerbsQp* qp, const VerbsBuffer* buffers, int count) const override
    {
        if (count <= 0) return 0;
        // Sized once before the loop, because the chain stores pointers into both vectors and
        // growing them would leave those dangling.
        std::vector<ibv_sge> sges(count);
        std::vector<ibv_recv_wr> wrs(count);
        for (int i = 0; i < count; ++i) {
            sges[i] = {reinterpret_cast<uintptr_t>(buffers[i].addr), buffers[i].length, buffers[i].lkey};
            wrs[i].wr_id = buffers[i].wr_id;
            wrs[i].sg_list = &sges[i];
            wrs[i].num_sge = 1;
            // Links the requests in order: with 3 buffers, 0 points to 1, 1 to 2, and 2 ends the
            // chain.
            wrs[i].next = i + 1 < count ? &wrs[i + 1] : nullptr;
        }
        ibv_recv_wr* bad = nullptr;
        return ibv_post_recv(qp->qp, wrs.data(), &bad);
    }
    // The output needs room for n entries. A negative result skips the copy loop and is passed on.
    // For a completion with non-zero status only wr_id, status and vendor_err are meaningful.
    int pollCq(VerbsCq* cq, int n, VerbsCompletion* out) const override
    {
        std::vector<ibv_wc> wcs(n > 0 ? n : 1);
        const int got = ibv_poll_cq(cq->cq, n, wcs.data());
        for (int i = 0; i < got; ++i) {
            out[i].wr_id = wcs[i].wr_id;
            out[i].status = wcs[i].status;
            out[i].vendor_err = wcs[i].vendor_err;
            out[i].byte_len = wcs[i].byte_len;
            out[i].src_qp = wcs[i].src_qp;
            out[i].slid = wcs[i].slid;
        }
        return got;
    }
    // Zero asks for an event on any completion, not just solicited ones. The request covers one
    // event, so the caller arms it again and then polls once more for completions that came in
    // between.
    int reqNotifyCq(VerbsCq* cq) const override { return ibv_req_notify_cq(cq->cq, 0); }
    // The queue reported by the library is dropped, so a caller can tell the source only if the
    // channel serves one queue. The call blocks unless the channel's descriptor is non-blocking.
    int getCqEvent(VerbsChannel* channel) const override
    {
        ibv_cq* cq = nullptr;
        void* context = nullptr;
        return ibv_get_cq_event(channel->channel, &cq, &context);
    }
    // Every event received must be acknowledged before destroyCq, which otherwise waits for it.
    // Several events can be acknowledged with one count.
    void ackCqEvents(VerbsCq* cq, unsigned count) const override { ibv_ack_cq_events(cq->cq, count); }
    std::string completionStatusText(int status) const override
    {
        return ibv_wc_status_str(static_cast<ibv_wc_status>(status));
    }
};

// Not owned; null selects the system implementation.
std::atomic<const Verbs*> g_ud_override{nullptr};

} // namespace

const Verbs& Verbs::System()
{
    // Built at first use, and the language makes that initialisation thread-safe. It holds no
    // data, so one object serves the whole process.
    static const SystemVerbs verbs;
    return verbs;
}

// The failing defaults of the UD calls.
int Verbs::queryDevice(VerbsContext*, int&, int&) const
{
    return ENOSYS;
}
int Verbs::queryGid(VerbsContext*, int, int, uint8_t*) const
{
    return ENOSYS;
}
VerbsPd* Verbs::allocPd(VerbsContext*) const
{
    return nullptr;
}
// The release defaults have nothing to do, because the matching create defaults return null.
void Verbs::deallocPd(VerbsPd*) const {}
VerbsChannel* Verbs::createChannel(VerbsContext*) const
{
    return nullptr;
}
void Verbs::destroyChannel(VerbsChannel*) const {}
VerbsCq* Verbs::createCq(VerbsContext*, int, VerbsChannel*) const
{
    return nullptr;
}
void Verbs::destroyCq(VerbsCq*) const {}
VerbsQp* Verbs::createUdQp(VerbsPd*, VerbsCq*, uint32_t, uint32_t) const
{
    return nullptr;
}
void Verbs::destroyQp(VerbsQp*) const {}
uint32_t Verbs::qpNum(VerbsQp*) const
{
    return 0;
}
int Verbs::modifyQpInit(VerbsQp*, uint16_t, uint8_t, uint32_t) const
{
    return ENOSYS;
}
int Verbs::modifyQpRtr(VerbsQp*) const
{
    return ENOSYS;
}
int Verbs::modifyQpRts(VerbsQp*, uint32_t) const
{
    return ENOSYS;
}
int Verbs::modifyQpError(VerbsQp*) const
{
    return ENOSYS;
}
VerbsMr* Verbs::regMr(VerbsPd*, void*, size_t, int) const
{
    return nullptr;
}
void Verbs::deregMr(VerbsMr*) const {}
uint32_t Verbs::lkey(VerbsMr*) const
{
    return 0;
}
VerbsAh* Verbs::createAh(VerbsPd*, const VerbsAddress&, int& error) const
{
    // Set here since callers read the error whenever the handle is null.
    error = ENOSYS;
    return nullptr;
}
void Verbs::destroyAh(VerbsAh*) const {}
int Verbs::postSend(VerbsQp*, const VerbsBuffer&, VerbsAh*, uint32_t, uint32_t) const
{
    return ENOSYS;
}
int Verbs::postRecv(VerbsQp*, const VerbsBuffer*, int) const
{
    return ENOSYS;
}
int Verbs::pollCq(VerbsCq*, int, VerbsCompletion*) const
{
    // Negative, unlike the other defaults: a positive value would be read as that many completions
    // waiting in the output.
    return -ENOSYS;
}
int Verbs::reqNotifyCq(VerbsCq*) const
{
    return ENOSYS;
}
int Verbs::getCqEvent(VerbsChannel*) const
{
    return ENOSYS;
}
void Verbs::ackCqEvents(VerbsCq*, unsigned) const {}
std::string Verbs::completionStatusText(int status) const
{
    return "status " + std::to_string(status);
}

// Keeps only the pointer, so the object must outlive its use as the override.
void SetVerbsForTesting(const Verbs* verbs)
{
    g_ud_override.store(verbs);
}

// Reads the override on each call; code that keeps the returned reference goes on using the old
// implementation after a change.
const Verbs& CurrentVerbs()
{
    const Verbs* verbs = g_ud_override.load();
    return verbs ? *verbs : Verbs::System();
}

} // namespace zur::transport
