#pragma once

// A loopback stand-in of the verbs for UD queue pairs: one device
// "fake_ud0" whose port 1 is active (LID 0x11) and one "idle0" without an
// active port. A send is delivered by QP number into the next posted
// receive of the target behind a 40-byte GRH area, with byte count, source
// QP number and LID; the sender's completion follows. Moving a QP to the
// error state flushes its posted receives. Any thread; one mutex.

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/zur_comm_verbs.h"

namespace zur::test {

class FakeUdVerbs : public zur::transport::Verbs {
public:
    static constexpr uint16_t kLid = 0x11;
    static constexpr int kFlushed = 5;

    struct Context {
        std::string name;
    };
    struct Cq {
        int entries = 0;
        std::deque<zur::transport::VerbsCompletion> completions;
    };
    struct Qp {
        uint32_t number = 0;
        Cq* cq = nullptr;
        uint32_t max_send_wr = 0;
        uint32_t max_recv_wr = 0;
        bool error = false;
        std::deque<zur::transport::VerbsBuffer> receives;
    };

    // Knobs.
    int max_cqe = 4096;
    int next_send_status = 0; // status of the next send completion
    int send_post_error = 0;  // error of every post while set
    mutable int last_cq_entries = 0;
    mutable uint32_t last_max_send_wr = 0;

    bool deviceNames(std::vector<std::string>& names, int&) const override
    {
        names = {"idle0", "fake_ud0"};
        return true;
    }
    zur::transport::VerbsContext* open(const std::string& name, int&) const override
    {
        return reinterpret_cast<zur::transport::VerbsContext*>(new Context{name});
    }
    void close(zur::transport::VerbsContext* context) const override
    {
        delete reinterpret_cast<Context*>(context);
    }
    int queryPort(zur::transport::VerbsContext* context, int port,
                  zur::transport::VerbsPortAttributes& a) const override
    {
        const bool active = reinterpret_cast<Context*>(context)->name == "fake_ud0" && port == 1;
        a.state = active ? zur::transport::kVerbsPortActive : 1;
        a.lid = active ? kLid : 0;
        return 0;
    }
    std::string portStateText(int state) const override { return state == 4 ? "PORT_ACTIVE" : "PORT_DOWN"; }
    int queryDevice(zur::transport::VerbsContext*, int& cqe, int& ports) const override
    {
        cqe = max_cqe;
        ports = 1;
        return 0;
    }
    int queryGid(zur::transport::VerbsContext*, int, int, uint8_t gid[16]) const override
    {
        for (int i = 0; i < 16; ++i)
            gid[i] = static_cast<uint8_t>(0xf0 + i);
        return 0;
    }
    zur::transport::VerbsPd* allocPd(zur::transport::VerbsContext*) const override
    {
        return reinterpret_cast<zur::transport::VerbsPd*>(new int(1));
    }
    void deallocPd(zur::transport::VerbsPd* pd) const override { delete reinterpret_cast<int*>(pd); }
    zur::transport::VerbsChannel* createChannel(zur::transport::VerbsContext*) const override
    {
        return reinterpret_cast<zur::transport::VerbsChannel*>(new int(2));
    }
    void destroyChannel(zur::transport::VerbsChannel* channel) const override
    {
        delete reinterpret_cast<int*>(channel);
    }
    zur::transport::VerbsCq* createCq(zur::transport::VerbsContext*, int entries,
                                      zur::transport::VerbsChannel*) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_cq_entries = entries;
        auto* cq = new Cq;
        cq->entries = entries;
        return reinterpret_cast<zur::transport::VerbsCq*>(cq);
    }
    void destroyCq(zur::transport::VerbsCq* cq) const override { delete reinterpret_cast<Cq*>(cq); }
    zur::transport::VerbsQp* createUdQp(zur::transport::VerbsPd*, zur::transport::VerbsCq* cq,
                                        uint32_t send_wr, uint32_t recv_wr) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last_max_send_wr = send_wr;
        auto* qp = new Qp;
        qp->number = next_qpn_++;
        qp->cq = reinterpret_cast<Cq*>(cq);
        qp->max_send_wr = send_wr;
        qp->max_recv_wr = recv_wr;
        qps_[qp->number] = qp;
        return reinterpret_cast<zur::transport::VerbsQp*>(qp);
    }
    void destroyQp(zur::transport::VerbsQp* qp) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* q = reinterpret_cast<Qp*>(qp);
        qps_.erase(q->number);
        delete q;
    }
    uint32_t qpNum(zur::transport::VerbsQp* qp) const override { return reinterpret_cast<Qp*>(qp)->number; }
    int modifyQpInit(zur::transport::VerbsQp*, uint16_t, uint8_t, uint32_t) const override { return 0; }
    int modifyQpRtr(zur::transport::VerbsQp*) const override { return 0; }
    int modifyQpRts(zur::transport::VerbsQp*, uint32_t) const override { return 0; }
    int modifyQpError(zur::transport::VerbsQp* qp) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* q = reinterpret_cast<Qp*>(qp);
        q->error = true;
        for (const auto& receive : q->receives)
            q->cq->completions.push_back({receive.wr_id, kFlushed, 0, 0, 0, 0});
        q->receives.clear();
        return 0;
    }
    zur::transport::VerbsMr* regMr(zur::transport::VerbsPd*, void*, size_t, int access) const override
    {
        last_access_ = access;
        return reinterpret_cast<zur::transport::VerbsMr*>(new int(3));
    }
    void deregMr(zur::transport::VerbsMr* mr) const override { delete reinterpret_cast<int*>(mr); }
    uint32_t lkey(zur::transport::VerbsMr*) const override { return 0x42; }
    zur::transport::VerbsAh* createAh(zur::transport::VerbsPd*, const zur::transport::VerbsAddress& address,
                                      int&) const override
    {
        return reinterpret_cast<zur::transport::VerbsAh*>(new zur::transport::VerbsAddress(address));
    }
    void destroyAh(zur::transport::VerbsAh* ah) const override
    {
        delete reinterpret_cast<zur::transport::VerbsAddress*>(ah);
    }
    int postSend(zur::transport::VerbsQp* qp, const zur::transport::VerbsBuffer& buffer,
                 zur::transport::VerbsAh*, uint32_t remote_qpn, uint32_t) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (send_post_error) return send_post_error;
        auto* from = reinterpret_cast<Qp*>(qp);
        auto target = qps_.find(remote_qpn);
        if (target != qps_.end() && !target->second->error && !target->second->receives.empty()) {
            Qp* to = target->second;
            const zur::transport::VerbsBuffer receive = to->receives.front();
            to->receives.pop_front();
            const uint32_t length = std::min(buffer.length, receive.length - 40);
            memset(receive.addr, 0, 40);
            memcpy(static_cast<uint8_t*>(receive.addr) + 40, buffer.addr, length);
            to->cq->completions.push_back({receive.wr_id, 0, 0, length + 40, from->number, kLid});
        }
        from->cq->completions.push_back({buffer.wr_id, next_send_status, 0, 0, 0, 0});
        return 0;
    }
    int postRecv(zur::transport::VerbsQp* qp, const zur::transport::VerbsBuffer* buffers,
                 int count) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* q = reinterpret_cast<Qp*>(qp);
        for (int i = 0; i < count; ++i) {
            if (q->error)
                q->cq->completions.push_back({buffers[i].wr_id, kFlushed, 0, 0, 0, 0});
            else
                q->receives.push_back(buffers[i]);
        }
        return 0;
    }
    int pollCq(zur::transport::VerbsCq* cq, int n, zur::transport::VerbsCompletion* out) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* c = reinterpret_cast<Cq*>(cq);
        int got = 0;
        while (got < n && !c->completions.empty()) {
            out[got++] = c->completions.front();
            c->completions.pop_front();
        }
        return got;
    }
    std::string completionStatusText(int status) const override
    {
        return status == kFlushed ? "Work Request Flushed Error" : "status " + std::to_string(status);
    }
    int lastAccess() const { return last_access_; }

private:
    mutable std::mutex mutex_;
    mutable std::map<uint32_t, Qp*> qps_;
    mutable uint32_t next_qpn_ = 0x100;
    mutable int last_access_ = 0;
};

} // namespace zur::test
