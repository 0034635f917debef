// UD queue pairs over the verbs seam.

#include "transport/zur_ud.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "transport/zur_comm_verbs.h"

using zur::transport::Verbs;
using zur::transport::VerbsBuffer;
using zur::transport::VerbsCompletion;

// Moves unreliable datagrams through verbs queue pairs, each with one registered block of buffers.
// ud_create picks an active port and ud_qp_create readies a queue pair for either of two paths. A
// sender takes buffers from a free list, posts them and gets them back from completions. A
// receiver posts its whole pool, and each read lends the caller a buffer until it is posted again.
// Buffer index and work-request id are the same number, which ties a completion to its memory. A
// device has to outlive its queue pairs.
struct ud_device {
    const Verbs* verbs;
    std::vector<std::string> names;
    // Owned here and closed by ud_delete. While it is null, the search in ud_create goes on.
    zur::transport::VerbsContext* context;
    int max_cqe;
    uint8_t port_num;
    uint16_t lid;
    uint8_t gid[16];
    int gid_index;
};

// Owns the verbs objects and both allocations below; the device is borrowed.
struct ud_qp {
    ud_device* device;
    zur::transport::VerbsPd* pd;
    zur::transport::VerbsChannel* channel;
    zur::transport::VerbsCq* cq;
    zur::transport::VerbsQp* qp;
    zur::transport::VerbsAh* ah;
    uint32_t remote_qpn;
    uint32_t qkey;
    uint32_t buffer_size;
    // Atomic because ud_qp_interrupt_read sets it from another thread. It silences errors in the
    // read functions but does not end their polling loops.
    std::atomic<bool> interrupted;
    uint16_t num_buffers;
    ud_qp_buffer_t* free_head;
    uint8_t* memory;
    zur::transport::VerbsMr* mr;
    ud_qp_buffer_t* buffers;
};

namespace {

constexpr int kMrAccess = 0x0F;

// The buffer released last is handed out next. It must not be in the list already: pushing the
// head again would link it to itself.
void pushFront(ud_qp* qp, ud_qp_buffer_t* buffer)
{
    buffer->prev = nullptr;
    buffer->next = qp->free_head;
    if (qp->free_head) qp->free_head->prev = buffer;
    qp->free_head = buffer;
}

// Keeps index order when ud_qp_start_tx fills the list: buffers 0, 1 and 2 come out in that order.
void pushBack(ud_qp* qp, ud_qp_buffer_t* buffer)
{
    buffer->next = nullptr;
    buffer->prev = nullptr;
    if (!qp->free_head) {
        qp->free_head = buffer;
        return;
    }
    ud_qp_buffer_t* tail = qp->free_head;
    while (tail->next)
        tail = tail->next;
    tail->next = buffer;
    buffer->prev = tail;
}

// Covers the header area too, because on a UD queue pair the hardware writes the 40 header bytes
// in front of the payload.
VerbsBuffer receiveElement(const ud_qp* qp, const ud_qp_buffer_t* buffer)
{
    return VerbsBuffer{buffer->index, buffer->addr, qp->buffer_size, qp->device->verbs->lkey(qp->mr)};
}

int postReceive(ud_qp* qp, ud_qp_buffer_t* buffer)
{
    const VerbsBuffer element = receiveElement(qp, buffer);
    const int rc = qp->device->verbs->postRecv(qp->qp, &element, 1);
    if (rc != 0) zur_log_error("[ud] failed ibv_post_recv(), res: %d", rc);
    return rc;
}

// Also cleans up a partly built queue pair, whose unmade parts are still null. The order follows
// the dependencies: the region is deregistered before its memory is freed, the queue pair goes
// before its completion queue, that before its channel, and the protection domain last. The
// address handle is not released here, so ud_qp_stop has to come first after ud_qp_start_tx.
void freeQp(ud_qp* qp)
{
    const Verbs& verbs = *qp->device->verbs;
    if (qp->mr) verbs.deregMr(qp->mr);
    free(qp->memory);
    free(qp->buffers);
    if (qp->qp) verbs.destroyQp(qp->qp);
    if (qp->cq) verbs.destroyCq(qp->cq);
    if (qp->channel) verbs.destroyChannel(qp->channel);
    if (qp->pd) verbs.deallocPd(qp->pd);
    delete qp;
}

} // namespace

// Keeps the first device in list order that has an active port, lowest port first; with port 1
// down and port 2 active, port_num is 2. A null or empty name accepts any device. A device that
// cannot be opened or a port that cannot be queried is skipped, while a failed device or GID query
// ends the search with null.
ud_device_t* ud_create(const char* device_name)
{
    auto* device = new (std::nothrow) ud_device();
    if (!device) {
        zur_log_error("[ud] cannot allocate object of %zu bytes", sizeof(ud_device));
        return nullptr;
    }
    device->verbs = &zur::transport::CurrentVerbs();
    const Verbs& verbs = *device->verbs;
    int error = 0;
    if (!verbs.deviceNames(device->names, error)) {
        zur_log_error("[ud] cannot get device list");
        delete device;
        return nullptr;
    }
    zur_log_debug("[ud] %d devices found", static_cast<int>(device->names.size()));
    for (size_t i = 0; i < device->names.size() && !device->context; ++i) {
        const std::string& name = device->names[i];
        if (device_name && *device_name && name != device_name) {
            zur_log_info("[ud] found active HCA: %s but its not the one we want...", name.c_str());
            continue;
        }
        zur_log_debug("[ud] opening device#%d: %s", static_cast<int>(i), name.c_str());
        zur::transport::VerbsContext* context = verbs.open(name, error);
        if (!context) {
            zur_log_warning("[ud] unsuccessful in ibv_open_device#%d: %s", static_cast<int>(i), name.c_str());
            continue;
        }
        int max_cqe = 0;
        int ports = 0;
        const int rc = verbs.queryDevice(context, max_cqe, ports);
        if (rc != 0) {
            zur_log_error("[ud] failed ibv_query_device#%d: %s (error=%d)", static_cast<int>(i), name.c_str(),
                          rc);
            verbs.close(context);
            delete device;
            return nullptr;
        }
        for (int port = 1; port <= ports; ++port) {
            zur::transport::VerbsPortAttributes attributes;
            if (verbs.queryPort(context, port, attributes) != 0) {
                zur_log_warning("[ud] unsuccessful in ibv_query_port(), port num: %d, device [%d]=%s", port,
                                static_cast<int>(i), name.c_str());
                continue;
            }
            if (attributes.state != zur::transport::kVerbsPortActive) continue;
            device->context = context;
            device->port_num = static_cast<uint8_t>(port);
            device->lid = attributes.lid;
            device->max_cqe = max_cqe;
            break;
        }
        if (!device->context)
            verbs.close(context);
        else if (verbs.queryGid(context, device->port_num, 0, device->gid) != 0) {
            zur_log_error("[ud] failed ibv_query_gid(index 0), port num: %d, device [%d]=%s",
                          device->port_num, static_cast<int>(i), name.c_str());
            ud_delete(device);
            return nullptr;
        }
    }
    if (!device->context) {
        zur_log_warning("[ud] could not find device or active port");
        delete device;
        return nullptr;
    }
    device->gid_index = 0;
    return device;
}

void ud_delete(ud_device_t* device)
{
    if (!device) return;
    if (device->context) device->verbs->close(device->context);
    delete device;
}

uint16_t ud_get_lid(const ud_device_t* device)
{
    return device ? device->lid : 0;
}

uint8_t ud_get_port_num(const ud_device_t* device)
{
    return device ? device->port_num : 0;
}

// Builds the verbs objects in dependency order, then the buffer pool; a failure releases what
// exists so far and returns null. Nothing is posted yet and the free list is empty, so
// ud_qp_start_rx or ud_qp_start_tx comes next.
ud_qp_t* ud_qp_create(ud_device_t* device, uint16_t num_buffers, uint32_t payload_size, uint32_t qkey,
                      bool receive_side)
{
    if (!device) return nullptr;
    auto* qp = new (std::nothrow) ud_qp();
    if (!qp) {
        zur_log_error("[ud] cannot allocate qp of %zu bytes (%u buffers)", sizeof(ud_qp),
                      unsigned(num_buffers));
        return nullptr;
    }
    const Verbs& verbs = *device->verbs;
    qp->device = device;
    qp->qkey = qkey;
    qp->interrupted = false;
    qp->pd = verbs.allocPd(device->context);
    if (!qp->pd) {
        zur_log_error("[ud] failed to allocate PD");
        freeQp(qp);
        return nullptr;
    }
    qp->channel = verbs.createChannel(device->context);
    if (!qp->channel) {
        zur_log_error("[ud] failed to create completion channel");
        freeQp(qp);
        return nullptr;
    }
    // With 128 buffers and max_cqe 4096, a receiver gets 128 entries, one per buffer, and a sender
    // gets 4096, the smaller of 9000 and the device limit.
    const int entries =
        receive_side ? std::min<int>(num_buffers, device->max_cqe) : std::min(device->max_cqe, 9000);
    qp->cq = verbs.createCq(device->context, entries, qp->channel);
    if (!qp->cq) {
        zur_log_error("[ud] failed to allocate CQ");
        freeQp(qp);
        return nullptr;
    }
    const uint32_t requests = std::max<uint32_t>(num_buffers, 1000);
    qp->qp = verbs.createUdQp(qp->pd, qp->cq, requests, requests);
    if (!qp->qp) {
        zur_log_error("[ud] failed to allocate QP");
        freeQp(qp);
        return nullptr;
    }
    // Verbs needs the order INIT, RTR, RTS, and sends can be posted only in RTS.
    int rc = verbs.modifyQpInit(qp->qp, 0, device->port_num, qkey);
    if (rc != 0) {
        zur_log_error("[ud] failed to modify INIT QP, res: %d", rc);
        freeQp(qp);
        return nullptr;
    }
    rc = verbs.modifyQpRtr(qp->qp);
    if (rc != 0) {
        zur_log_error("[ud] failed to modify RTR QP - done, res: %d", rc);
        freeQp(qp);
        return nullptr;
    }
    rc = verbs.modifyQpRts(qp->qp, 0);
    if (rc != 0) {
        zur_log_error("[ud] failed to modify RTS QP, res: %d", rc);
        freeQp(qp);
        return nullptr;
    }
    // payload_size excludes the header area: 2048 payload bytes make a buffer of 2088, so buffer 3
    // starts at offset 6264.
    qp->buffer_size = payload_size + UD_GRH_SIZE;
    qp->num_buffers = num_buffers;
    const size_t total = size_t(num_buffers) * qp->buffer_size;
    // calloc may return null for size zero, which the check below would take for a lack of memory.
    qp->memory = static_cast<uint8_t*>(calloc(1, total ? total : 1));
    qp->buffers = static_cast<ud_qp_buffer_t*>(calloc(num_buffers ? num_buffers : 1, sizeof(ud_qp_buffer_t)));
    if (!qp->memory || !qp->buffers) {
        zur_log_error("[ud] failed to allocate array of size=%zu", total);
        freeQp(qp);
        return nullptr;
    }
    qp->mr = verbs.regMr(qp->pd, qp->memory, total, kMrAccess);
    if (!qp->mr) {
        zur_log_error("[ud] failed reg_mr (addr=%p length=%zu mr_access_f=0x%08x)",
                      static_cast<void*>(qp->memory), total, kMrAccess);
        freeQp(qp);
        return nullptr;
    }
    for (uint16_t i = 0; i < num_buffers; ++i) {
        qp->buffers[i].addr = qp->memory + size_t(i) * qp->buffer_size;
        qp->buffers[i].mr = qp->mr;
        qp->buffers[i].index = i;
    }
    zur_log_info("[ud] receiver information: LID: %u, Port number: %u, QPN: %u, QKey=0x%08x",
                 unsigned(device->lid), unsigned(device->port_num), verbs.qpNum(qp->qp), qkey);
    return qp;
}

void ud_qp_delete(ud_qp_t* qp)
{
    if (qp) freeQp(qp);
}

uint32_t ud_qp_get_qp_num(const ud_qp_t* qp)
{
    return qp ? qp->device->verbs->qpNum(qp->qp) : 0;
}

// Datagrams are accepted only when the sender's key matches the receiver's, and ud_qp_write sends
// this queue pair's own, so both ends need the same value.
uint32_t ud_qp_get_qkey(const ud_qp_t* qp)
{
    return qp ? qp->qkey : 0;
}

uint16_t ud_qp_get_lid(const ud_qp_t* qp)
{
    return qp ? qp->device->lid : 0;
}

uint8_t ud_qp_get_port_num(const ud_qp_t* qp)
{
    return qp ? qp->device->port_num : 0;
}

// Sets the one remote queue pair that later sends go to. The free list is rebuilt with every
// buffer, so no send may be outstanding at this point.
int ud_qp_start_tx(ud_qp_t* qp, uint16_t remote_lid, uint8_t port_num, uint32_t remote_qpn)
{
    zur::transport::VerbsAddress address;
    address.dlid = remote_lid;
    address.port = port_num;
    address.hop_limit = 2;
    memcpy(address.dgid, qp->device->gid, 16);
    int error = 0;
    qp->ah = qp->device->verbs->createAh(qp->pd, address, error);
    if (!qp->ah) {
        zur_log_error("[ud] failed ibv_create_ah() (err=%d)", error);
        return error ? error : EINVAL;
    }
    qp->remote_qpn = remote_qpn;
    qp->free_head = nullptr;
    for (uint16_t i = 0; i < qp->num_buffers; ++i)
        pushBack(qp, &qp->buffers[i]);
    zur_log_debug("[ud] QP started for TX (LID=%u, port=%u, QPN=%u, qkey=0x%08x)", unsigned(remote_lid),
                  unsigned(port_num), remote_qpn, qp->qkey);
    return 0;
}

ud_qp_buffer_t* ud_qp_write_get_buffer(ud_qp_t* qp)
{
    if (!qp || !qp->free_head) return nullptr;
    ud_qp_buffer_t* buffer = qp->free_head;
    qp->free_head = buffer->next;
    if (qp->free_head) qp->free_head->prev = nullptr;
    buffer->next = buffer->prev = nullptr;
    return buffer;
}

// Posts without waiting. length counts payload only and has to fit the payload_size given at
// creation. After success the buffer must stay untouched until its completion is polled; after a
// failed post none will come, so the caller returns it with ud_qp_write_release_buffer.
int ud_qp_write(ud_qp_t* qp, ud_qp_buffer_t* buffer, uint32_t length)
{
    const VerbsBuffer element{buffer->index, static_cast<uint8_t*>(buffer->addr) + UD_GRH_SIZE, length,
                              qp->device->verbs->lkey(qp->mr)};
    const int rc = qp->device->verbs->postSend(qp->qp, element, qp->ah, qp->remote_qpn, qp->qkey);
    if (rc != 0) {
        zur_log_error("[ud] failed post send, res: %d", rc);
        return rc;
    }
    zur_log_debug("[ud] buffer of %u bytes sent", length);
    return 0;
}

// For buffers that no later completion will return: never posted, refused by ud_qp_write, or sent
// by ud_qp_write_blocked.
void ud_qp_write_release_buffer(ud_qp_t* qp, ud_qp_buffer_t* buffer)
{
    if (qp && buffer) pushFront(qp, buffer);
}

// Takes the completions that are ready, without waiting, and returns their number. A failed poll
// gives -1 even when earlier rounds already released buffers.
int ud_qp_write_release_confirmed(ud_qp_t* qp)
{
    const Verbs& verbs = *qp->device->verbs;
    unsigned released = 0;
    for (;;) {
        VerbsCompletion completion;
        const int got = verbs.pollCq(qp->cq, 1, &completion);
        if (got < 0) {
            zur_log_error("[ud] failed ibv_poll_cq(), ret: %d", got);
            return -1;
        }
        if (got == 0) break;
        if (completion.status != 0)
            zur_log_warning("[ud] rwc.status %d != %d (%d, %s)", completion.status, 0,
                            int(completion.vendor_err),
                            verbs.completionStatusText(completion.status).c_str());
        // Failed sends release their buffer too, since the hardware has finished with it.
        if (completion.wr_id < qp->num_buffers) pushFront(qp, &qp->buffers[completion.wr_id]);
        ++released;
    }
    zur_log_debug("[ud] %u buffers released", released);
    return static_cast<int>(released);
}

// Spins until one completion arrives and takes it for this send without comparing ids, so no other
// send may be outstanding. The buffer stays with the caller. A completion with an error status
// returns 1, a failed poll a negative value.
int ud_qp_write_blocked(ud_qp_t* qp, ud_qp_buffer_t* buffer, uint32_t length)
{
    const int rc = ud_qp_write(qp, buffer, length);
    if (rc != 0) return rc;
    const Verbs& verbs = *qp->device->verbs;
    VerbsCompletion completion;
    int got;
    do {
        got = verbs.pollCq(qp->cq, 1, &completion);
    } while (got == 0);
    if (got < 0) {
        zur_log_error("[ud] failed ibv_poll_cq(), ret: %d", got);
        return got;
    }
    if (completion.status != 0) {
        zur_log_error("[ud] rwc.status %d != %d (%d, %s)", completion.status, 0, int(completion.vendor_err),
                      verbs.completionStatusText(completion.status).c_str());
        return got;
    }
    return 0;
}

void ud_qp_stop(ud_qp_t* qp)
{
    if (!qp || !qp->ah) return;
    qp->device->verbs->destroyAh(qp->ah);
    qp->ah = nullptr;
}

int ud_qp_start_rx(ud_qp_t* qp)
{
    for (uint16_t i = 0; i < qp->num_buffers; ++i) {
        const int rc = postReceive(qp, &qp->buffers[i]);
        if (rc != 0) {
            zur_log_error("[ud] failed _ud_qp_post_rx_buffer(), res: %d, buffer #%u", rc, unsigned(i));
            return rc;
        }
    }
    qp->interrupted = false;
    zur_log_debug("[ud] QP started for RX");
    return 0;
}

ud_qp_buffer_t* ud_qp_read(ud_qp_t* qp)
{
    return ud_qp_read_ex(qp, true);
}

// With block set, spins without sleeping until a completion arrives. The returned buffer belongs
// to the caller until ud_qp_read_release posts it again, and its payload starts at byte 40.
ud_qp_buffer_t* ud_qp_read_ex(ud_qp_t* qp, bool block)
{
    const Verbs& verbs = *qp->device->verbs;
    VerbsCompletion completion;
    int got;
    do {
        got = verbs.pollCq(qp->cq, 1, &completion);
    } while (got == 0 && block);
    // Loaded after the poll, so that completions flushed by ud_qp_interrupt_read are seen with the
    // flag already set.
    const bool quiet = qp->interrupted.load();
    if (got < 0) {
        if (!quiet) zur_log_error("[ud] failed ibv_poll_cq(), res: %d", got);
        return nullptr;
    }
    if (got == 0) return nullptr;
    if (completion.status != 0) {
        if (!quiet)
            zur_log_error("[ud] failed ibv_poll_cq(): rwc.status %d != %d (%d, %s)", completion.status, 0,
                          int(completion.vendor_err), verbs.completionStatusText(completion.status).c_str());
        return nullptr;
    }
    // byte_len includes the header area: 140 means 100 payload bytes, 40 or less means none.
    if (completion.byte_len <= UD_GRH_SIZE) {
        if (!quiet)
            zur_log_error("[ud] failed ibv_poll_cq(): rwc.byte_len is too small (%u bytes",
                          completion.byte_len);
        return nullptr;
    }
    if (completion.wr_id >= qp->num_buffers) return nullptr;
    ud_qp_buffer_t* buffer = &qp->buffers[completion.wr_id];
    buffer->byte_len = completion.byte_len;
    buffer->src_qp = completion.src_qp;
    buffer->slid = completion.slid;
    return buffer;
}

// Waits for at least one completion and returns up to max_count buffers in out. max_count has to
// be positive. A pause_usec of 0 spins, otherwise it is the sleep between empty polls.
int ud_qp_read_multi(ud_qp_t* qp, ud_qp_buffer_t** out, int max_count, uint32_t pause_usec)
{
    const Verbs& verbs = *qp->device->verbs;
    std::vector<VerbsCompletion> completions(max_count > 0 ? max_count : 1);
    int got;
    for (;;) {
        got = verbs.pollCq(qp->cq, max_count, completions.data());
        if (got != 0) break;
        if (pause_usec) usleep(pause_usec);
    }
    const bool quiet = qp->interrupted.load();
    if (got < 0) {
        if (!quiet) zur_log_error("[ud] failed ibv_poll_cq(), res: %d", got);
        return got;
    }
    for (int i = 0; i < got; ++i) {
        const VerbsCompletion& completion = completions[i];
        bool bad = false;
        if (completion.status != 0) {
            if (!quiet)
                zur_log_error("[ud] failed ibv_poll_cq(): rwc #%d status %d != %d (%d, %s)", i,
                              completion.status, 0, int(completion.vendor_err),
                              verbs.completionStatusText(completion.status).c_str());
            bad = true;
        } else if (completion.byte_len <= UD_GRH_SIZE) {
            if (!quiet)
                zur_log_error("[ud] failed ibv_poll_cq(): rwc #%d byte_len is too small (%u bytes", i,
                              completion.byte_len);
            bad = true;
        }
        // One bad completion rejects the batch: if the third of four is too short, all four are
        // posted again and the result is -1, so entries already written to out must be ignored.
        // After an interrupt nothing is posted again.
        if (bad || completion.wr_id >= qp->num_buffers) {
            // The buffers of this batch go back to the receive queue.
            for (int j = 0; j < got; ++j) {
                if (completions[j].wr_id < qp->num_buffers && !quiet)
                    postReceive(qp, &qp->buffers[completions[j].wr_id]);
            }
            return -1;
        }
        ud_qp_buffer_t* buffer = &qp->buffers[completion.wr_id];
        buffer->byte_len = completion.byte_len;
        buffer->src_qp = completion.src_qp;
        buffer->slid = completion.slid;
        out[i] = buffer;
    }
    return got;
}

// After this the hardware may overwrite the buffer at any time. Buffers kept back leave fewer for
// incoming datagrams, and without a posted receive a datagram is dropped.
int ud_qp_read_release(ud_qp_t* qp, ud_qp_buffer_t* buffer)
{
    const VerbsBuffer element = receiveElement(qp, buffer);
    const int rc = qp->device->verbs->postRecv(qp->qp, &element, 1);
    if (rc != 0) zur_log_error("[ud] failed _ud_qp_post_rx_buffer(%u), res: %d", unsigned(buffer->index), rc);
    return rc;
}

int ud_qp_read_release_multi(ud_qp_t* qp, ud_qp_buffer_t** buffers, int count)
{
    std::vector<VerbsBuffer> elements;
    elements.reserve(count);
    for (int i = 0; i < count; ++i)
        elements.push_back(receiveElement(qp, buffers[i]));
    const int rc = qp->device->verbs->postRecv(qp->qp, elements.data(), count);
    if (rc != 0) {
        zur_log_error("[ud] failed ibv_post_recv(), idx: %d, res: %d", 0, rc);
        return -1;
    }
    return 0;
}

// Arms the queue for a single event. Completions that arrived before raise none, so poll again
// after arming and only then call ud_qp_await_events.
int ud_qp_notify_on_events(ud_qp_t* qp)
{
    const int rc = qp->device->verbs->reqNotifyCq(qp->cq);
    if (rc != 0) zur_log_error("[ud] failed ibv_req_notify_cq, res: %d", rc);
    return rc;
}

int ud_qp_await_events(ud_qp_t* qp)
{
    const int rc = qp->device->verbs->getCqEvent(qp->channel);
    if (rc != 0) zur_log_error("[ud] failed ibv_get_cq_event, res: %d", rc);
    return rc;
}

// Verbs needs each received event acknowledged before the completion queue is destroyed, so call
// this before ud_qp_delete.
void ud_qp_ack_events(ud_qp_t* qp, unsigned count)
{
    qp->device->verbs->ackCqEvents(qp->cq, count);
}

// Outstanding receives complete with a flush status once the queue pair is in the error state, and
// that ends a blocked read; at least one receive has to be posted for it.
void ud_qp_interrupt_read(ud_qp_t* qp)
{
    if (!qp) return;
    // Set first, or the reader could log the flushed completions as errors.
    qp->interrupted = true;
    const int rc = qp->device->verbs->modifyQpError(qp->qp);
    if (rc != 0) zur_log_warning("[ud] could not modify ERR QP, res: %d", rc);
}
