#pragma once

// The collections of one reassembly context: per (node GUID, port, message
// hash) the record being reassembled, the per-sender counts, and the
// clean-up thread that removes stale collections and NACKs schemas.
//
// Threads: the collections lock guards the collections and the per-sender
// maps; the receive thread files fragments, the clean-up thread runs passes.
// Lock order: the context's statistics lock, then the collections lock,
// then the pools' locks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "fabprobe/dt_receiver/dt_memory_pool.h"

namespace dt {

// Senders one context keeps per-sender counts for; records of further
// senders count in the totals only.
constexpr size_t kMaxSendersPerContext = 4096;
constexpr int kMaxNackAttempts = 10;

class Defragmenter::FragmentsCollection {
public:
    explicit FragmentsCollection(FragmentsCollectionMapper* owner);
    ~FragmentsCollection();

    // `length` counts the fragment's bytes from its magic on.
    bool onFragment(const char* fragment, size_t length, bool first, udp_socket_ctx_t* ack_socket,
                    unsigned long& reception_time, zur_dt_message_context_t*& record);
    bool toMessageContext(zur_dt_message_context_t*& record);
    bool setBuffer();
    size_t getMissingIndices(std::vector<uint16_t>& indices) const;
    uint16_t getEffectiveAckPort() const;

    // Back to a fresh collection, keeping the bitmap's storage for the next record.
    void reset();

    bool hasFirst() const { return first_received_; }
    const zur_dt_first_fragment_header_t& header() const { return header_; }
    uint16_t received() const { return received_; }
    bool bitSet(uint16_t index) const { return index < bitmap_.size() && bitmap_[index]; }
    uint64_t last_activity_ = 0;
    int nack_count_ = 0;

private:
    bool onFirst(const char* fragment, size_t length, udp_socket_ctx_t* ack_socket,
                 unsigned long reception_time);
    bool onData(const char* fragment, size_t length);
    bool completionCheck(udp_socket_ctx_t* ack_socket, unsigned long& reception_time,
                         zur_dt_message_context_t*& record);
    bool stage(const char* bytes, uint64_t size, uint64_t start);
    bool place();
    bool assemble();
    // Logs a record whose fragments brought fewer bytes than it announced.
    bool refuseShort() const;

    // A record larger than one pool buffer is reserved only as its bytes
    // arrive: they are staged in arrival order behind room for the record
    // header until an eighth of the record is in; then its whole area is
    // taken, the staged pieces moved into place and later ones written
    // straight there. It is inflated once the last one is in. A header's
    // sizes alone thus reserve at most about eight times what the datagrams
    // brought, and the inflated record at most what zlib can make of it.
    struct Piece {
        uint64_t start; // in the message
        uint64_t at;    // in the staged bytes
        uint64_t size;
    };

    unsigned char* buffer_ = nullptr;
    FragmentsCollectionMapper* mapper_;
    unsigned char* message_area_ = nullptr;
    unsigned char* uncompressed_area_ = nullptr;
    uint64_t first_reception_time_ = 0;
    uint64_t buffer_size_ = 0;
    uint16_t received_ = 0;
    bool first_received_ = false;
    bool duplicate_ = false;
    bool staged_ = false;
    // The bytes so far are one run from the message's start.
    bool in_order_ = true;
    bool placed_ = false;
    // The staged bytes, or once placed the record's whole area.
    unsigned char* stage_ = nullptr;
    uint64_t stage_capacity_ = 0;
    // Payload bytes taken so far, in either path.
    uint64_t arrived_bytes_ = 0;
    std::vector<Piece> pieces_;
    std::vector<bool> bitmap_;
    zur_dt_first_fragment_header_t header_{};
};

class Defragmenter::FragmentsCollectionMapper {
public:
    FragmentsCollectionMapper();
    ~FragmentsCollectionMapper();

    bool onFragment(const char* fragment, size_t length, bool first, udp_socket_ctx_t* ack_socket,
                    unsigned long& reception_time, zur_dt_message_context_t*& record);
    void cleanupStaleCollections(unsigned long timeout_usec);
    void cleanupThreadFunc();
    void sendNackForMissingFragments(FragmentsCollection* collection, unsigned int message_hash);

    // Stops and joins the clean-up thread; idempotent.
    void stopCleanupThread();
    MemoryPoolManager& pools() { return pools_; }
    uint16_t defaultAckPort() const { return default_ack_port_; }
    bool schemaRetryEnabled() const { return schema_retry_; }
    uint64_t nacksSent() const { return nacks_sent_; }
    uint64_t staleTimeoutUsec() const { return stale_timeout_usec_; }
    // "by_sender" members and log lines; under the collections lock.
    std::string bySenderJson();
    void logBySender();
    size_t pendingCollections();

private:
    using HashMap = std::unordered_map<uint32_t, std::unique_ptr<FragmentsCollection>>;
    using PortMap = std::unordered_map<uint16_t, HashMap>;

    std::unordered_map<uint64_t, PortMap> collections_;
    MemoryPoolManager pools_;
    // Finished collections with their map nodes, reused so that a record in
    // steady state allocates nothing; after pools_, so destroyed before it.
    static constexpr size_t kSpareCollections = 64;
    std::vector<HashMap::node_type> spare_;
    std::unordered_map<std::string, uint64_t> buffers_by_sender_;
    std::unordered_map<std::string, uint64_t> last_ts_by_sender_;
    std::mutex mutex_;
    std::thread cleanup_thread_;
    std::atomic<bool> running_{false};
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    uint64_t cleanup_interval_sec_;
    uint64_t stale_timeout_usec_;
    uint64_t nack_timeout_usec_;
    udp_socket_ctx_t* nack_socket_ = nullptr;
    bool schema_retry_;
    uint64_t nacks_sent_ = 0;
    uint16_t default_ack_port_;
};

// The sender address of a header as text (IPv6 when flagged, else IPv4);
// false when it cannot be written.
bool SenderAddressText(const zur_dt_first_fragment_header_t& header, std::string& text);
bool SenderReachable(const zur_dt_first_fragment_header_t& header);

} // namespace dt
