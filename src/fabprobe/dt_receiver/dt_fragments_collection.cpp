/*
 * Rebuilds records from fragments that may arrive in any order after the first one. The mapper
 * finds the collection for a fragment's GUID, port and hash; the collection checks it, stores the
 * payload and, when nothing is missing, fills a record header, inflates if needed and hands the
 * buffer over. Small records go straight into their final buffer, large ones are staged so that
 * memory follows what has arrived. The mapper's mutex_ covers both the receive path and the
 * clean-up thread, which asks for missing schema fragments and drops idle collections. A false
 * return from a collection makes the mapper discard it.
 */
#include "fabprobe/dt_receiver/dt_fragments_collection.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_thread_name.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema.h"

namespace dt {
namespace {

// Equals 2^32 - 1. Capping both announced sizes here keeps the later 64-bit sums and products,
// such as kMaxInflation times message_size, far from wrapping.
constexpr uint64_t kMaxReassemblySize = 4294967295u;
// Records up to this size (header included) are placed straight into one
// pool buffer; larger ones are staged as their bytes arrive.
constexpr uint64_t kLargestPoolBuffer = 65536;
// A staged record takes its whole area once this share of it has arrived.
constexpr uint64_t kPlaceShare = 8;
// No zlib stream inflates to more than 1032 times its own length.
constexpr uint64_t kMaxInflation = 1032;
// Room kept at the front of each record and stage buffer, so a staged area can become the record
// without moving its payload.
constexpr uint64_t kRecordHeader = sizeof(zur_dt_message_context_t);
constexpr const char* kSeparator = "[defragment] ========================================================";

zur::common::RateLimit too_many_senders_log;

zur_ip_info_t SenderIp(const zur_dt_first_fragment_header_t& header)
{
    zur_ip_info_t ip{};
    memcpy(ip.address, header.sender_address, sizeof(ip.address));
    ip.is_ipv6 = header.sender_is_ipv6;
    return ip;
}

bool UseReceiveTime()
{
    // Read once, when the first record is converted, and kept for the life of the process; later
    // changes to the variable have no effect.
    static const bool use = zur_getenv_bool("ZUR_DT_USE_RECEIVE_TIME_FOR_TIMESTAMP", false);
    return use;
}

} // namespace

// Tests the 16 address bytes and the 4 bytes of the family flag together. All zero means the
// sender gave no address, and the callers then skip their ACK or NACK.
bool SenderReachable(const zur_dt_first_fragment_header_t& header)
{
    unsigned char bytes[20];
    memcpy(bytes, header.sender_address, 16);
    memcpy(bytes + 16, &header.sender_is_ipv6, 4);
    for (unsigned char b : bytes)
        if (b != 0) return true;
    return false;
}

bool SenderAddressText(const zur_dt_first_fragment_header_t& header, std::string& text)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    const bool v6 = header.sender_is_ipv6 != 0;
    if (!inet_ntop(v6 ? AF_INET6 : AF_INET, header.sender_address, buffer, sizeof(buffer))) return false;
    text = buffer;
    return true;
}

// ---- collection ----

Defragmenter::FragmentsCollection::FragmentsCollection(FragmentsCollectionMapper* owner) : mapper_(owner) {}

// Returns what an unfinished record still holds, so the pools must outlive the collection. buffer_
// and stage_ do not name the same buffer: assemble clears stage_ when it hands the area on.
Defragmenter::FragmentsCollection::~FragmentsCollection()
{
    if (buffer_) mapper_->pools().releaseBuffer(buffer_);
    if (stage_) mapper_->pools().releaseBuffer(stage_);
}

// Brings a finished collection back to the state of a new one so the mapper can reuse it for
// another hash. A field left out would carry over: a stale bitmap_ or in_order_ would drop or
// misplace the next record's fragments. The delivered record is not released here, because
// completionCheck has already cleared buffer_.
void Defragmenter::FragmentsCollection::reset()
{
    if (buffer_) mapper_->pools().releaseBuffer(buffer_);
    if (stage_) mapper_->pools().releaseBuffer(stage_);
    buffer_ = nullptr;
    stage_ = nullptr;
    stage_capacity_ = 0;
    arrived_bytes_ = 0;
    staged_ = false;
    placed_ = false;
    in_order_ = true;
    pieces_.clear();
    message_area_ = nullptr;
    uncompressed_area_ = nullptr;
    first_reception_time_ = 0;
    buffer_size_ = 0;
    received_ = 0;
    first_received_ = false;
    duplicate_ = false;
    bitmap_.clear();
    header_ = {};
    last_activity_ = 0;
    nack_count_ = 0;
}

// The sender's port counts only when a version 1 first fragment asked for an ACK and named a port
// other than 0. With ack_requested 1 and ack_port 5000 answers go to 5000, otherwise to the
// default from ZUR_DT_UDP_ACK_PORT.
uint16_t Defragmenter::FragmentsCollection::getEffectiveAckPort() const
{
    if (first_received_ && header_.version == 1 && header_.ack_requested != 0 && header_.ack_port != 0)
        return header_.ack_port;
    return mapper_->defaultAckPort();
}

// Lists, in ascending order, the data fragments whose bit is still false. Before the first
// fragment the expected count is unknown, so the answer is none.
size_t Defragmenter::FragmentsCollection::getMissingIndices(std::vector<uint16_t>& indices) const
{
    indices.clear();
    if (!first_received_) return 0;
    for (size_t i = 0; i < bitmap_.size(); ++i)
        if (!bitmap_[i]) indices.push_back(static_cast<uint16_t>(i));
    return indices.size();
}

// False tells the mapper to discard the collection; true with record unset means more fragments
// are awaited; true with record set hands over a finished record. The caller has checked that
// length covers the header for this kind of fragment, so subtracting a header size here and below
// cannot wrap.
bool Defragmenter::FragmentsCollection::onFragment(const char* fragment, size_t length, bool first,
                                                   udp_socket_ctx_t* ack_socket,
                                                   unsigned long& reception_time,
                                                   zur_dt_message_context_t*& record)
{
    // Set for duplicates too, so any traffic for this record delays both the next NACK and the
    // stale removal.
    last_activity_ = zur_take_timestamp();
    if (first) {
        if (!first_received_) {
            if (!onFirst(fragment, length, ack_socket, reception_time)) return false;
        } else {
            zur_log_info("[defragment] [SCHEMA RETRY] Received RETRANSMITTED first fragment for hash 0x%08x",
                         header_.message_hash);
            // The stored header stays in force and the repeated one is not read, so the size
            // compared and copied is the one the area was made for.
            if (length - ZUR_DT_FIRST_HEADER_SIZE < header_.first_buffer_size) {
                zur_log_error("[defragment] first fragment of %zuB cannot hold its %luB payload (0x%lx:/%u)",
                              length, static_cast<unsigned long>(header_.first_buffer_size),
                              static_cast<unsigned long>(header_.node_guid), unsigned(header_.port_num));
                return false;
            }
            // The first payload is the first piece staged.
            unsigned char* first_area = staged_ ? stage_ + kRecordHeader : message_area_;
            if (header_.first_buffer_size)
                memcpy(first_area, fragment + ZUR_DT_FIRST_HEADER_SIZE, header_.first_buffer_size);
        }
    } else {
        duplicate_ = false;
        if (!onData(fragment, length)) return false;
        // A duplicate is taken without a completion check.
        if (duplicate_) return true;
    }
    return completionCheck(ack_socket, reception_time, record);
}

// Checks the announced sizes before taking any memory, then chooses between direct and staged
// storage. first_received_ is set only once the payload is stored; after a failure the mapper
// erases the collection and its destructor returns the buffers.
bool Defragmenter::FragmentsCollection::onFirst(const char* fragment, size_t length,
                                                udp_socket_ctx_t* ack_socket, unsigned long reception_time)
{
    first_reception_time_ = reception_time;
    memcpy(&header_, fragment, sizeof(header_));
    const uint64_t guid = header_.node_guid;
    const unsigned port = header_.port_num;
    if (header_.message_size > kMaxReassemblySize || header_.uncompressed_message_size > kMaxReassemblySize) {
        zur_log_error(
            "[defragment] reassembly size out of bounds: message_size=%lu, uncompressed_message_size=%lu, "
            "limit=%lu for 0x%lx:/%u",
            static_cast<unsigned long>(header_.message_size),
            static_cast<unsigned long>(header_.uncompressed_message_size),
            static_cast<unsigned long>(kMaxReassemblySize), static_cast<unsigned long>(guid), port);
        return false;
    }
    // The first payload is the beginning of the message, so it may fill the message but not exceed
    // it. The copy into the message area and the bounds in stage() depend on this.
    if (header_.message_size < header_.first_buffer_size) {
        zur_log_error(
            "[defragment] first-fragment buffer_size (%lu) exceeds message_size (%lu) for 0x%lx:/%u",
            static_cast<unsigned long>(header_.first_buffer_size),
            static_cast<unsigned long>(header_.message_size), static_cast<unsigned long>(guid), port);
        return false;
    }
    // The payload must lie in the datagram that carried it.
    if (length - ZUR_DT_FIRST_HEADER_SIZE < header_.first_buffer_size) {
        zur_log_error("[defragment] first fragment of %zuB cannot hold its %luB payload (0x%lx:/%u)", length,
                      static_cast<unsigned long>(header_.first_buffer_size), static_cast<unsigned long>(guid),
                      port);
        return false;
    }
    buffer_size_ = header_.message_size + header_.uncompressed_message_size + kRecordHeader;
    // A message of 1,000 bytes that inflates to 5,000 takes the direct path, one of 100,000 is
    // staged. The inflation bound is tested only past this limit, since a direct record costs at
    // most 64 KiB. With message_size 100 it allows 103,200 inflated bytes.
    if (buffer_size_ > kLargestPoolBuffer) {
        if (header_.uncompressed_message_size > kMaxInflation * header_.message_size) {
            zur_log_error("[defragment] uncompressed_message_size=%lu cannot come from message_size=%lu for "
                          "0x%lx:/%u",
                          static_cast<unsigned long>(header_.uncompressed_message_size),
                          static_cast<unsigned long>(header_.message_size), static_cast<unsigned long>(guid),
                          port);
            return false;
        }
        staged_ = true;
        if (!stage(fragment + ZUR_DT_FIRST_HEADER_SIZE, header_.first_buffer_size, 0)) return false;
    } else {
        buffer_ = mapper_->pools().getBuffer(buffer_size_);
        if (!buffer_) {
            zur_log_error("[defragment] cannot get buffer of size %zu . skipping fragments of 0x%lx:/%u",
                          static_cast<size_t>(buffer_size_), static_cast<unsigned long>(guid), port);
            return false;
        }
        memset(buffer_, 0, buffer_size_);
        // The buffer holds the header, the inflated bytes, then the message as received. For sizes
        // of 5,000 and 1,000 the message starts 5,000 bytes after the header; without compression
        // the middle area is empty and the message follows the header directly.
        uncompressed_area_ = buffer_ + kRecordHeader;
        message_area_ = uncompressed_area_ + header_.uncompressed_message_size;
        memcpy(message_area_, fragment + ZUR_DT_FIRST_HEADER_SIZE, header_.first_buffer_size);
        arrived_bytes_ = header_.first_buffer_size;
    }
    first_received_ = true;
    zur_log_debug("[defragment] Received FIRST fragment: GUID=0x%lx, port=%u, message_size=%luB, "
                  "uncompressed_size=%luB, first_buffer_size=%luB, expected_data_fragments=%u, type=%s",
                  static_cast<unsigned long>(guid), port, static_cast<unsigned long>(header_.message_size),
                  static_cast<unsigned long>(header_.uncompressed_message_size),
                  static_cast<unsigned long>(header_.first_buffer_size),
                  unsigned(header_.expected_data_fragments), header_.type == 1 ? "SCHEMA" : "DATA");
    // With no data fragments expected the bitmap stays empty, and completionCheck finishes the
    // record from the first fragment alone.
    if (header_.expected_data_fragments != 0) bitmap_.assign(header_.expected_data_fragments, false);
    if (ack_socket && SenderReachable(header_)) {
        const zur_ip_info_t ip = SenderIp(header_);
        zur_udp_send_ack_datagram(ack_socket, &ip, getEffectiveAckPort(), ZUR_DT_ANSWER_HANDSHAKE, 1);
        zur_log_debug("[defragment] sent HANDSHAKE ACK message!");
    }
    return true;
}

// Data fragments carry an index, not an offset, so the position is computed from the sizes, taking
// all but the last to have the same payload length. With message_size 2,500, a first payload of
// 500 and data payloads of 900, 900 and 200, index 0 starts at 500 and index 1 at 1,400. Index 2,
// being the last, is counted back from the end: 2,500 - 200 = 2,300.
bool Defragmenter::FragmentsCollection::onData(const char* fragment, size_t length)
{
    zur_dt_data_fragment_header_t data;
    memcpy(&data, fragment, sizeof(data));
    // No size or bitmap is known yet. The false return drops the collection the mapper has just
    // made, so data that overtakes its first fragment is not kept.
    if (!first_received_) {
        zur_log_debug("[defragment] Received DATA fragment without having FIRST fragment");
        return false;
    }
    const uint64_t message_size = header_.message_size;
    const uint64_t payload = data.length;
    if (length - ZUR_DT_DATA_HEADER_SIZE < payload) {
        zur_log_error("[defragment] data fragment of %zuB cannot hold its %luB payload (0x%lx:/%u, message "
                      "index=%u)",
                      length, static_cast<unsigned long>(payload), static_cast<unsigned long>(data.node_guid),
                      unsigned(data.port_num), unsigned(data.index));
        return false;
    }
    // Refused before any multiplication, so the offsets cannot wrap.
    uint64_t start = 0;
    uint64_t end = payload;
    // For an empty bitmap size() - 1 would wrap, so it has no last index; no fragment then gets
    // past the checks below.
    const bool last = bitmap_.empty() ? false : data.index == bitmap_.size() - 1;
    if (payload <= message_size) {
        if (last) {
            start = message_size - payload;
            end = message_size;
        } else {
            start = uint64_t(data.index) * payload + header_.first_buffer_size;
            end = start + payload;
        }
    }
    if (payload > message_size || end > message_size) {
        zur_log_error("[defragment] unexpected size of while calculating data fragment of 0x%lx:/%u (total "
                      "size=%zu, expected size=%zu, message index=%u)",
                      static_cast<unsigned long>(data.node_guid), unsigned(data.port_num),
                      static_cast<size_t>(end), static_cast<size_t>(message_size), unsigned(data.index));
        return false;
    }
    // Has to come before bitmap_ is read or written at this index.
    if (data.index >= bitmap_.size()) {
        zur_log_warning("[defragment] Received fragment with invalid index %u (bitmap size: %zu)",
                        unsigned(data.index), bitmap_.size());
        return false;
    }
    if (bitmap_[data.index]) {
        zur_log_debug("[defragment] Received duplicate DATA fragment: GUID=0x%lx, port=%u, index=%u (already "
                      "received, ignoring)",
                      static_cast<unsigned long>(data.node_guid), unsigned(data.port_num),
                      unsigned(data.index));
        // Reported as success, since false would make the mapper throw away the fragments
        // collected so far.
        duplicate_ = true;
        return true;
    }
    // Keeps arrived_bytes_ at or below message_size, on which stage() relies for the bounds of its
    // appends and its memset. With 99,000 of 100,000 bytes in, a payload of 1,500 is refused.
    if (staged_) {
        // Pieces that overlap cannot all be the message's.
        if (payload > message_size - arrived_bytes_) {
            zur_log_error("[defragment] data fragment of 0x%lx:/%u brings the record past its %luB (message "
                          "index=%u)",
                          static_cast<unsigned long>(data.node_guid), unsigned(data.port_num),
                          static_cast<unsigned long>(message_size), unsigned(data.index));
            return false;
        }
        if (!stage(fragment + ZUR_DT_DATA_HEADER_SIZE, payload, start)) return false;
    } else {
        memcpy(message_area_ + start, fragment + ZUR_DT_DATA_HEADER_SIZE, payload);
        arrived_bytes_ += payload;
    }
    // Marked only after the bytes are stored. received_ counts distinct data fragments without the
    // first one, so it can be compared directly with expected_data_fragments.
    bitmap_[data.index] = true;
    ++received_;
    if (nack_count_ == 0)
        zur_log_debug("[defragment] Received DATA fragment: GUID=0x%lx, port=%u, index=%u, size=%zuB, "
                      "progress=%u/%u",
                      static_cast<unsigned long>(data.node_guid), unsigned(data.port_num),
                      unsigned(data.index), static_cast<size_t>(payload), unsigned(received_),
                      unsigned(header_.expected_data_fragments));
    else
        zur_log_info(
            "[defragment] [SCHEMA RETRY] RECEIVED retransmitted fragment #%u (NACK count: %d, progress: "
            "%u/%u)",
            unsigned(data.index), nack_count_, unsigned(received_),
            unsigned(header_.expected_data_fragments));
    return true;
}

// Works in two phases. Until an eighth of the message is in, pieces are appended in order of
// arrival and pieces_ remembers where each belongs; after that place() takes the full area and
// pieces go to their own offsets. A large announcement alone thus costs little memory. For
// message_size 80,000 the switch comes at 10,000 bytes: pieces of 1,000, 4,000 and 4,000 are
// appended, and a fourth of 4,000 makes 13,000 and triggers it.
bool Defragmenter::FragmentsCollection::stage(const char* bytes, uint64_t size, uint64_t start)
{
    const uint64_t arrived = arrived_bytes_ + size;
    // The current piece counts towards the share, so the one that reaches it is not appended:
    // place() moves the earlier ones and this one is copied straight to start.
    if (!placed_ && arrived >= header_.message_size / kPlaceShare && !place()) return false;
    if (placed_) {
        unsigned char* area = stage_ + kRecordHeader;
        // While the pieces run in order from the start nothing is left
        // uncovered; after the first that does not, gaps read as zero.
        if (in_order_ && start != arrived_bytes_) {
            // Bytes up to arrived_bytes_ are written and none past it, so clearing the tail once
            // is enough. With 13,000 of 80,000 bytes in and a piece starting at 17,000, bytes
            // 13,000 to 79,999 are zeroed before the copy.
            memset(area + arrived_bytes_, 0, header_.message_size - arrived_bytes_);
            in_order_ = false;
        }
        if (size) memcpy(area + start, bytes, size);
        arrived_bytes_ = arrived;
        return true;
    }
    if (!stage_ || kRecordHeader + arrived_bytes_ + size > stage_capacity_) {
        // From what arrived, growing fourfold, never past the whole message.
        const uint64_t full = kRecordHeader + header_.message_size;
        const uint64_t needed = kRecordHeader + arrived_bytes_ + size;
        // needed does not exceed full, since the callers keep arrived_bytes_ plus size within the
        // message. The first allocation is exactly needed, as the old capacity is 0; later ones
        // grow fourfold so that copying stays small next to the bytes received.
        const uint64_t capacity = std::max(needed, std::min(full, 4 * stage_capacity_));
        unsigned char* grown = mapper_->pools().getBuffer(capacity);
        if (!grown) {
            zur_log_error("[defragment] cannot get buffer of size %zu . skipping fragments of 0x%lx:/%u",
                          static_cast<size_t>(capacity), static_cast<unsigned long>(header_.node_guid),
                          unsigned(header_.port_num));
            return false;
        }
        if (stage_) {
            memcpy(grown + kRecordHeader, stage_ + kRecordHeader, arrived_bytes_);
            mapper_->pools().releaseBuffer(stage_);
        }
        stage_ = grown;
        stage_capacity_ = capacity;
    }
    if (size) memcpy(stage_ + kRecordHeader + arrived_bytes_, bytes, size);
    // Stays true only while each piece starts where the one before it ended; the stage then
    // already is the beginning of the message.
    in_order_ = in_order_ && start == arrived_bytes_;
    // The piece's offset in the message, its offset in the stage and its length, which place()
    // needs to sort it in.
    pieces_.push_back({start, arrived_bytes_, size});
    arrived_bytes_ += size;
    return true;
}

// The record's whole area, the pieces staged so far in their places. It is
// at most kPlaceShare times what arrived, so the copy here is of that share
// only.
bool Defragmenter::FragmentsCollection::place()
{
    const uint64_t message_size = header_.message_size;
    unsigned char* placed = mapper_->pools().getBuffer(kRecordHeader + message_size);
    if (!placed) {
        zur_log_error("[defragment] cannot get buffer of size %zu . skipping fragments of 0x%lx:/%u",
                      static_cast<size_t>(kRecordHeader + message_size),
                      static_cast<unsigned long>(header_.node_guid), unsigned(header_.port_num));
        return false;
    }
    unsigned char* area = placed + kRecordHeader;
    if (in_order_) {
        // One run from the start; the rest is written before it is read.
        if (arrived_bytes_) memcpy(area, stage_ + kRecordHeader, arrived_bytes_);
    } else {
        // Pieces may leave gaps that later fragments fill, so the whole area is cleared first. If
        // 1,000 bytes from offset 0 are followed by 4,000 from offset 5,000, the second piece lies
        // at 1,000 in the stage and is copied to 5,000.
        memset(area, 0, message_size);
        for (const Piece& p : pieces_)
            memcpy(area + p.start, stage_ + kRecordHeader + p.at, p.size);
    }
    // A first payload that reaches the share by itself arrives with no stage yet, hence the test.
    if (stage_) mapper_->pools().releaseBuffer(stage_);
    stage_ = placed;
    stage_capacity_ = kRecordHeader + message_size;
    pieces_.clear();
    placed_ = true;
    return true;
}

// The placed area as the record; the record buffer for a compressed record
// is taken only now, its size bounded by what arrived.
bool Defragmenter::FragmentsCollection::assemble()
{
    const uint64_t message_size = header_.message_size;
    const uint64_t uncompressed = header_.uncompressed_message_size;
    auto no_buffer = [this](uint64_t size) {
        zur_log_error("[defragment] cannot get buffer of size %zu . skipping fragments of 0x%lx:/%u",
                      static_cast<size_t>(size), static_cast<unsigned long>(header_.node_guid),
                      unsigned(header_.port_num));
        return false;
    };
    if (arrived_bytes_ != message_size || !stage_) return refuseShort();
    // All of it arrived, so the area was placed.
    message_area_ = stage_ + kRecordHeader;
    // An uncompressed record needs no copy: the stage, with its header room, becomes the record.
    // Clearing stage_ passes ownership, so the buffer is not released twice.
    if (uncompressed == 0) {
        buffer_ = stage_;
        stage_ = nullptr;
    } else {
        // message_area_ still points into stage_, so the stage must live until setBuffer has
        // inflated it; completionCheck releases it afterwards.
        buffer_ = mapper_->pools().getBuffer(kRecordHeader + uncompressed);
        if (!buffer_) return no_buffer(kRecordHeader + uncompressed);
        uncompressed_area_ = buffer_ + kRecordHeader;
    }
    // Only the header needs clearing: the payload is fully covered, either by the arrived bytes or
    // by an inflation checked to give the exact size.
    memset(buffer_, 0, kRecordHeader);
    return true;
}

// Points the record at its payload, inflating first if the sender announced an uncompressed size;
// 0 there means the message is used as it came. The payload lies in the record's own buffer in
// both cases, so releasing the record releases it too.
bool Defragmenter::FragmentsCollection::setBuffer()
{
    auto* context = reinterpret_cast<zur_dt_message_context_t*>(buffer_);
    const uint64_t message_size = header_.message_size;
    const uint64_t expected = header_.uncompressed_message_size;
    if (expected == 0) {
        context->buffer = message_area_;
        context->buffer_size = message_size;
        return true;
    }
    // uncompress takes the room available in produced and returns the bytes written there. It
    // gives Z_OK for a shorter result as well, so the size is compared afterwards: 4,800 bytes
    // where 5,000 were expected are refused, and more than 5,000 fail in the call itself.
    uLongf produced = static_cast<uLongf>(expected);
    if (uncompress(uncompressed_area_, &produced, message_area_, static_cast<uLong>(message_size)) != Z_OK) {
        zur_log_error(
            "[defragment] Failed to uncompress buffer of compressed size %luB. Expected uncompressed size: "
            "%luB",
            static_cast<unsigned long>(message_size), static_cast<unsigned long>(expected));
        return false;
    }
    if (produced != expected) {
        zur_log_error(
            "[defragment] Internal error - expected uncompressed buffer of size %luB but actual size is "
            "%zuB",
            static_cast<unsigned long>(expected), static_cast<size_t>(produced));
        return false;
    }
    context->buffer = uncompressed_area_;
    context->buffer_size = expected;
    return true;
}

bool Defragmenter::FragmentsCollection::refuseShort() const
{
    zur_log_error("[defragment] fragments of 0x%lx:/%u brought %luB of the %luB announced",
                  static_cast<unsigned long>(header_.node_guid), unsigned(header_.port_num),
                  static_cast<unsigned long>(arrived_bytes_),
                  static_cast<unsigned long>(header_.message_size));
    return false;
}

// Turns the collected bytes into the record, with the header fields taken from the first fragment.
// record is set only after setBuffer has succeeded, so a failed conversion leaves the buffers with
// the collection, whose destructor returns them.
bool Defragmenter::FragmentsCollection::toMessageContext(zur_dt_message_context_t*& record)
{
    if (staged_ && !buffer_ && !assemble()) return false;
    // A record short of its bytes would come out with zeros in their place.
    if (!staged_ && arrived_bytes_ < header_.message_size) return refuseShort();
    auto* context = reinterpret_cast<zur_dt_message_context_t*>(buffer_);
    context->node_guid = header_.node_guid;
    context->port_num = header_.port_num;
    zur_copy_schema_id(context->schema_id, header_.schema_id);
    // Either the sender's time stamp or the local time of completion, not that of the first
    // fragment.
    context->ts = UseReceiveTime() ? zur_take_timestamp() : header_.ts;
    context->type = zur_dt_message_type_from_u8(header_.type);
    context->user_defined1 = header_.user_defined1;
    memcpy(context->sender_address, header_.sender_address, sizeof(context->sender_address));
    context->sender_is_ipv6 = header_.sender_is_ipv6;
    context->ack_port = header_.ack_port;
    if (!setBuffer()) {
        zur_log_error("[defragment] failed to set buffer of message context struct (0x%lx:%u)",
                      static_cast<unsigned long>(header_.node_guid), unsigned(header_.port_num));
        return false;
    }
    record = context;
    return true;
}

// Does nothing until the first fragment and all expected data fragments are in. Conversion comes
// before the ACK, so a record that cannot be inflated is not acknowledged.
bool Defragmenter::FragmentsCollection::completionCheck(udp_socket_ctx_t* ack_socket,
                                                        unsigned long& reception_time,
                                                        zur_dt_message_context_t*& record)
{
    if (!first_received_ || received_ != header_.expected_data_fragments) return true;
    zur_log_debug(
        "[defragment] Defragmentation COMPLETE: GUID=0x%lx, port=%u, total_fragments=%u, final_size=%luB",
        static_cast<unsigned long>(header_.node_guid), unsigned(header_.port_num), unsigned(received_) + 1,
        static_cast<unsigned long>(header_.message_size));
    zur_dt_message_context_t* out = nullptr;
    if (!toMessageContext(out)) {
        zur_log_error("[defragment] failed converting to zur_dt_message_context_t");
        return false;
    }
    // The record now belongs to the caller; left set, the pointer would make reset() return a
    // buffer still in use.
    buffer_ = nullptr;
    // The staged bytes of a compressed record are inflated into the record.
    if (stage_) mapper_->pools().releaseBuffer(stage_);
    stage_ = nullptr;
    record = out;
    reception_time = first_reception_time_;
    if (ack_socket && SenderReachable(header_)) {
        const zur_ip_info_t ip = SenderIp(header_);
        // Type 1 is a schema. Its ACK names the record by hash, GUID, port and schema id, while
        // the answer for other records gives only a type and a status.
        if (header_.type == 1) {
            zur_log_info("%s", kSeparator);
            zur_log_info("%s", kSeparator);
            zur_log_info("[defragment] [SCHEMA RETRY] SCHEMA COMPLETE - Sending ACK to sender");
            zur_log_info("[defragment] [SCHEMA RETRY]   - Message hash: 0x%08x", header_.message_hash);
            zur_log_info("[defragment] [SCHEMA RETRY]   - Node GUID: 0x%lx",
                         static_cast<unsigned long>(header_.node_guid));
            zur_log_info("[defragment] [SCHEMA RETRY]   - Port: %u", unsigned(header_.port_num));
            zur_log_info("%s", kSeparator);
            zur_dt_schema_ack_t ack{};
            ack.type = ZUR_DT_ANSWER_SCHEMA_ACK;
            ack.status = 1;
            ack.message_hash = header_.message_hash;
            ack.source_guid = header_.node_guid;
            ack.port_num = header_.port_num;
            memcpy(ack.schema_id, header_.schema_id, sizeof(ack.schema_id));
            zur_udp_send_schema_ack_datagram(ack_socket, &ip, getEffectiveAckPort(), &ack);
        } else {
            zur_udp_send_ack_datagram(ack_socket, &ip, getEffectiveAckPort(), ZUR_DT_ANSWER_DATA_ACK, 1);
            zur_log_debug("[defragment] sent DATA ACK message!");
        }
    }
    return true;
}

// ---- mapper ----

Defragmenter::FragmentsCollectionMapper::FragmentsCollectionMapper()
    : cleanup_interval_sec_(
          static_cast<uint64_t>(ReadIntSetting("ZUR_DT_STALE_FRAGMENTS_CLEANUP_HEARTBEAT", 20))),
      stale_timeout_usec_(
          static_cast<uint64_t>(ReadIntSetting("ZUR_DT_STALE_FRAGMENTS_CLEANUP_TIMEOUT", 60)) * 1000000u),
      nack_timeout_usec_(static_cast<uint64_t>(ReadIntSetting("ZUR_DT_SCHEMA_NACK_TIMEOUT_SEC", 1)) *
                         1000000u),
      schema_retry_(zur_getenv_bool("ZUR_DT_ENABLE_SCHEMA_RETRY", false)),
      default_ack_port_(static_cast<uint16_t>(ReadIntSetting("ZUR_DT_UDP_ACK_PORT", 11111)))
{
    // Reserved up front so that putting a finished collection into spare_ does not have to
    // allocate. The timeouts above are set in seconds and kept in microseconds, 60 becoming
    // 60,000,000.
    spare_.reserve(kSpareCollections);
    if (schema_retry_) {
        nack_socket_ = zur_udp_client_socket_create(AF_INET);
        if (nack_socket_) {
            zur_log_info("%s", kSeparator);
            zur_log_info("[defragment] [SCHEMA RETRY] Schema retry mechanism ENABLED (receiver side)");
            zur_log_info("[defragment] [SCHEMA RETRY]   - Will send NACKs for incomplete schemas on timeout");
            zur_log_info("[defragment] [SCHEMA RETRY]   - Schema NACK timeout: %lusec "
                         "(ZUR_DT_SCHEMA_NACK_TIMEOUT_SEC)",
                         static_cast<unsigned long>(nack_timeout_usec_ / 1000000u));
            zur_log_info("[defragment] [SCHEMA RETRY]   - Stale DATA cleanup: %lusec "
                         "(ZUR_DT_STALE_FRAGMENTS_CLEANUP_TIMEOUT)",
                         static_cast<unsigned long>(stale_timeout_usec_ / 1000000u));
            zur_log_info("[defragment] [SCHEMA RETRY]   - Set ZUR_DT_ENABLE_SCHEMA_RETRY=0 to disable");
            zur_log_info("%s", kSeparator);
        } else {
            zur_log_warning(
                "[defragment] [SCHEMA RETRY] Failed to create NACK client socket. Schema retry disabled.");
            schema_retry_ = false;
        }
    }
    if (!schema_retry_) zur_log_info("[defragment] [SCHEMA RETRY] Schema retry mechanism DISABLED");
    // Set before the thread starts, because its loop would otherwise end at once. The thread comes
    // last since it uses the settings and the socket prepared above.
    running_ = true;
    cleanup_thread_ = std::thread(&FragmentsCollectionMapper::cleanupThreadFunc, this);
    zur_log_info("[defragment] Started fragment cleanup thread (interval: %lus, timeout: %lus)",
                 static_cast<unsigned long>(cleanup_interval_sec_),
                 static_cast<unsigned long>(stale_timeout_usec_ / 1000000u));
}

// running_ changes under wait_mutex_ so the thread cannot test it, miss the notification and then
// sleep on. The mutex is released before join, as the thread needs it to wake up; join also waits
// for a clean-up pass in progress.
void Defragmenter::FragmentsCollectionMapper::stopCleanupThread()
{
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        running_ = false;
    }
    wait_cv_.notify_all();
    if (cleanup_thread_.joinable()) cleanup_thread_.join();
}

Defragmenter::FragmentsCollectionMapper::~FragmentsCollectionMapper()
{
    // Has to come first: the thread uses nack_socket_ and collections_, which are taken down next.
    stopCleanupThread();
    if (nack_socket_) {
        zur_udp_socket_destroy(nack_socket_);
        nack_socket_ = nullptr;
    }
    if (schema_retry_) {
        zur_log_info("%s", kSeparator);
        zur_log_info("[defragment] [SCHEMA RETRY] Session statistics:");
        zur_log_info("[defragment] [SCHEMA RETRY]   - Total NACKs sent: %lu",
                     static_cast<unsigned long>(nacks_sent_));
        zur_log_info("%s", kSeparator);
    }
    zur_log_info("[defragment] Stopped fragment cleanup thread");
    // Pending records go back to the pools before the pools go.
    collections_.clear();
    buffers_by_sender_.clear();
    last_ts_by_sender_.clear();
}

// Files one fragment with mutex_ held from the lookup to the end, so the clean-up thread cannot
// erase the collection in use. On success record stays null until a fragment completes its
// message.
bool Defragmenter::FragmentsCollectionMapper::onFragment(const char* fragment, size_t length, bool first,
                                                         udp_socket_ctx_t* ack_socket,
                                                         unsigned long& reception_time,
                                                         zur_dt_message_context_t*& record)
{
    uint64_t guid = 0;
    uint16_t port = 0;
    uint32_t hash = 0;
    uint16_t index = 0;
    if (first) {
        zur_dt_first_fragment_header_t header;
        memcpy(&header, fragment, sizeof(header));
        guid = header.node_guid, port = header.port_num, hash = header.message_hash;
    } else {
        zur_dt_data_fragment_header_t header;
        memcpy(&header, fragment, sizeof(header));
        guid = header.node_guid, port = header.port_num, hash = header.message_hash, index = header.index;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates empty maps for a new GUID or port. They stay behind when records finish and are
    // removed by a later clean-up pass.
    HashMap& hashes = collections_[guid][port];
    auto it = hashes.find(hash);
    if (it == hashes.end()) {
        try {
            if (!spare_.empty()) {
                // Reuses a whole map node together with the collection it owns, saving both
                // allocations. Its key is still the hash of an earlier record and has to be
                // replaced before the insert.
                HashMap::node_type node = std::move(spare_.back());
                spare_.pop_back();
                node.key() = hash;
                it = hashes.insert(std::move(node)).position;
            } else {
                it = hashes.emplace(hash, std::make_unique<FragmentsCollection>(this)).first;
            }
        } catch (const std::exception& e) {
            zur_log_error("[defragment] failed to initialize FragmentsCollection instance: %s", e.what());
            return false;
        }
    }
    FragmentsCollection* collection = it->second.get();
    // Affects the log only: once a schema has been NACKed, arrivals are reported as duplicate or
    // wanted. The collection itself decides below.
    if (!first && collection->hasFirst() && collection->header().type == 1 && collection->nack_count_ > 0) {
        if (collection->bitSet(index))
            zur_log_info(
                "[defragment] [SCHEMA RETRY] Retransmitted fragment #%u is duplicate (already in bitmap) - "
                "will be ignored",
                unsigned(index));
        else
            zur_log_info(
                "[defragment] [SCHEMA RETRY] Retransmitted fragment #%u passed drop test - will be added "
                "(NACK count: %d)",
                unsigned(index), collection->nack_count_);
    }
    if (!collection->onFragment(fragment, length, first, ack_socket, reception_time, record)) {
        zur_log_error("[defragment] failed to add fragment (0x%lx:%u). skipping next fragments",
                      static_cast<unsigned long>(guid), unsigned(port));
        // Destroys the collection and returns its buffers. Later data fragments with this hash are
        // refused for want of a first fragment until one arrives again.
        hashes.erase(it);
        return false;
    }
    if (!record) return true;
    // Done before the reset below, which clears the header. At the limit a new address is not
    // added, but known ones go on counting. reception_time is by now the time of the first
    // fragment.
    std::string sender;
    if (SenderAddressText(collection->header(), sender)) {
        auto found = buffers_by_sender_.find(sender);
        if (found == buffers_by_sender_.end() && buffers_by_sender_.size() >= kMaxSendersPerContext) {
            if (too_many_senders_log.Pass(ZUR_LOG_LEVEL_WARNING))
                zur_log_warning("[defragment] more than %zu senders; records of %s count in the totals only",
                                kMaxSendersPerContext, sender.c_str());
        } else {
            ++buffers_by_sender_[sender];
            last_ts_by_sender_[sender] = reception_time;
        }
    }
    // Taking the node out of the map keeps it for reuse, up to kSpareCollections of them. The
    // record stays valid through the reset, as the collection has given up its buffer.
    HashMap::node_type done = hashes.extract(it);
    done.mapped()->reset();
    if (spare_.size() < kSpareCollections) spare_.push_back(std::move(done));
    return true;
}

// Wakes every 2 seconds, or at once on stop, and runs a pass when the interval has gone by; with
// the default of 20, passes start 20 to about 22 seconds apart. NACKs are sent from these passes
// only, so a schema idle for longer than the NACK timeout still waits for the next one.
void Defragmenter::FragmentsCollectionMapper::cleanupThreadFunc()
{
    zur_set_thread_name("dt_defrag_gc");
    uint64_t last_pass = zur_take_timestamp();
    std::unique_lock<std::mutex> lock(wait_mutex_);
    while (running_) {
        wait_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return !running_; });
        if (!running_) return;
        const uint64_t now = zur_take_timestamp();
        // Should now be less than last_pass, the unsigned difference would wrap to a huge value;
        // the first test prevents that.
        if (now >= last_pass && (now - last_pass) / 1000000u >= cleanup_interval_sec_) {
            // Released during the pass so that stopCleanupThread can clear running_ without
            // waiting, and so that wait_mutex_ and mutex_ are not held together. The loop
            // condition then sees a stop requested meanwhile.
            lock.unlock();
            cleanupStaleCollections(stale_timeout_usec_);
            lock.lock();
            last_pass = now;
        }
    }
}

// Goes over the pending collections with mutex_ held, NACK sends included, so receiving waits for
// the pass. Incomplete schemas get up to kMaxNackAttempts attempts and are then dropped; the rest
// are dropped when idle for longer than timeout_usec.
void Defragmenter::FragmentsCollectionMapper::cleanupStaleCollections(unsigned long timeout_usec)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Read after the lock is taken: a fragment filed while this thread waited would otherwise be
    // later than now, and the unsigned idle time would wrap.
    const uint64_t now = zur_take_timestamp();
    unsigned long removed = 0;
    unsigned long nacks = 0;
    for (auto guid_it = collections_.begin(); guid_it != collections_.end();) {
        PortMap& ports = guid_it->second;
        for (auto port_it = ports.begin(); port_it != ports.end();) {
            HashMap& hashes = port_it->second;
            for (auto it = hashes.begin(); it != hashes.end();) {
                FragmentsCollection* c = it->second.get();
                const uint64_t idle = now - c->last_activity_;
                const auto& h = c->header();
                bool remove = false;
                if (c->hasFirst() && h.type == 1 && c->received() < h.expected_data_fragments) {
                    // Still within the NACK timeout, so it is kept and not put to the stale test
                    // of the last branch.
                    if (idle <= nack_timeout_usec_) {
                    } else if (c->nack_count_ < kMaxNackAttempts) {
                        zur_log_info(
                            "[defragment] [SCHEMA RETRY] Collection timed out - sending NACK (attempt %d/%d) "
                            "for guid=0x%lx, port=%u, hash=%u (received %u/%u data fragments)",
                            c->nack_count_ + 1, kMaxNackAttempts, static_cast<unsigned long>(h.node_guid),
                            unsigned(h.port_num), h.message_hash, unsigned(c->received()),
                            unsigned(h.expected_data_fragments));
                        sendNackForMissingFragments(c, h.message_hash);
                        ++c->nack_count_;
                        ++nacks;
                        // Restarts the idle time, so the sender gets a full timeout to answer
                        // before the next attempt.
                        c->last_activity_ = now;
                    } else {
                        zur_log_warning(
                            "[defragment] [SCHEMA RETRY] Giving up on schema after %d NACK attempts for "
                            "guid=0x%lx, port=%u, hash=%u",
                            kMaxNackAttempts, static_cast<unsigned long>(h.node_guid), unsigned(h.port_num),
                            h.message_hash);
                        remove = true;
                    }
                } else if (idle > timeout_usec) {
                    zur_log_warning(
                        "[defragment] Removing STALE fragment collection for guid=0x%lx, port=%u, "
                        "hash=%u (idle for %lu us, received %u/%u data fragments)",
                        static_cast<unsigned long>(guid_it->first), unsigned(port_it->first), it->first,
                        static_cast<unsigned long>(idle), unsigned(c->received()),
                        c->hasFirst() ? unsigned(h.expected_data_fragments) : 0u);
                    remove = true;
                }
                if (remove) {
                    // The collection's destructor returns its buffers to the pools. erase gives
                    // the next position, so the iterator is advanced only in the other branch.
                    it = hashes.erase(it);
                    ++removed;
                } else {
                    ++it;
                }
            }
            // Also removes maps left empty by records that finished normally.
            port_it = hashes.empty() ? ports.erase(port_it) : std::next(port_it);
        }
        guid_it = ports.empty() ? collections_.erase(guid_it) : std::next(guid_it);
    }
    if (removed > 0)
        zur_log_info("[defragment] Cleaned up %lu stale fragment collections (%lu NACKs sent)", removed,
                     nacks);
}

// Runs under the mutex_ taken by the clean-up pass, which protects the collection and nacks_sent_.
// The caller counts the attempt whether or not a message could be sent.
void Defragmenter::FragmentsCollectionMapper::sendNackForMissingFragments(FragmentsCollection* collection,
                                                                          unsigned int message_hash)
{
    const auto& h = collection->header();
    if (!schema_retry_ || !nack_socket_ || !collection->hasFirst() || h.type != 1) return;
    std::vector<uint16_t> missing;
    const size_t count = collection->getMissingIndices(missing);
    if (count == 0) return;
    zur_log_info("%s", kSeparator);
    zur_log_info("[defragment] [SCHEMA RETRY] INCOMPLETE SCHEMA DETECTED - Requesting retransmission");
    zur_log_info("%s", kSeparator);
    zur_log_info("[defragment] [SCHEMA RETRY] Schema details:");
    zur_log_info("[defragment] [SCHEMA RETRY]   - Message hash: 0x%08x", message_hash);
    zur_log_info("[defragment] [SCHEMA RETRY]   - Node GUID: 0x%lx", static_cast<unsigned long>(h.node_guid));
    zur_log_info("[defragment] [SCHEMA RETRY]   - Port: %u", unsigned(h.port_num));
    zur_log_info("[defragment] [SCHEMA RETRY]   - Expected fragments: %u",
                 unsigned(h.expected_data_fragments));
    zur_log_info("[defragment] [SCHEMA RETRY]   - Received fragments: %u", unsigned(collection->received()));
    zur_log_info("[defragment] [SCHEMA RETRY]   - Missing fragments: %u", unsigned(count));
    size_t requested = count;
    // The cap keeps the copy below within missing_indices. As the list ascends, the lowest gaps
    // are asked for first; once those are filled, a later attempt can cover the rest.
    if (count > ZUR_DT_NACK_MAX_INDICES) {
        zur_log_warning("[defragment] [SCHEMA RETRY] Too many missing fragments (%u), capping to %u",
                        unsigned(count), unsigned(ZUR_DT_NACK_MAX_INDICES));
        requested = ZUR_DT_NACK_MAX_INDICES;
    }
    zur_log_info("[defragment] [SCHEMA RETRY] Missing fragment indices (REQUESTED in NACK):");
    std::string list = "[SCHEMA RETRY]   Requested fragment IDs: ";
    for (size_t i = 0; i < requested; ++i) {
        // Shortens the log text only. A list of 60 is written in full; one of 61 stops after the
        // first 51 entries, while the NACK still carries all 61.
        if (requested > 60 && i == 51) {
            list += " ... (total " + std::to_string(requested) + " fragments)";
            break;
        }
        if (i > 0) list += ", ";
        list += "#" + std::to_string(missing[i]);
    }
    zur_log_info("[defragment] %s", list.c_str());
    zur_dt_nack_t nack{};
    nack.type = ZUR_DT_ANSWER_NACK;
    nack.status = 1;
    nack.message_hash = message_hash;
    nack.source_guid = h.node_guid;
    nack.port_num = h.port_num;
    memcpy(nack.schema_id, h.schema_id, sizeof(nack.schema_id));
    nack.num_missing = static_cast<uint16_t>(requested);
    for (size_t i = 0; i < requested; ++i)
        nack.missing_indices[i] = missing[i];
    if (!SenderReachable(h)) {
        zur_log_error("[defragment] [SCHEMA RETRY] FAILED: Cannot send NACK - sender IP not available");
        zur_log_info("%s", kSeparator);
        return;
    }
    const uint16_t port = collection->getEffectiveAckPort();
    std::string address;
    if (SenderAddressText(h, address))
        zur_log_info("[defragment] [SCHEMA RETRY] Sending NACK to sender at %s:%d", address.c_str(),
                     int(port));
    zur_ip_info_t ip = SenderIp(h);
    // Counts only sends reported as successful. The destructor logs the total after the thread has
    // ended and so needs no lock.
    if (zur_udp_send_nack_datagram(nack_socket_, &ip, port, &nack)) {
        ++nacks_sent_;
        zur_log_info("[defragment] [SCHEMA RETRY] NACK sent successfully (total NACKs sent: %lu)",
                     static_cast<unsigned long>(nacks_sent_));
    } else {
        zur_log_error("[defragment] [SCHEMA RETRY] FAILED to send NACK");
    }
    zur_log_info("%s", kSeparator);
}

// Called with statistics_mutex_ held, so code running under mutex_ must not take that mutex in
// turn. The sender texts come from inet_ntop and need no JSON escaping. With no senders yet the
// result is {}.
std::string Defragmenter::FragmentsCollectionMapper::bySenderJson()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text = "{";
    bool first = true;
    for (const auto& [sender, buffers] : buffers_by_sender_) {
        auto ts = last_ts_by_sender_.find(sender);
        if (!first) text += ",";
        first = false;
        text += "\"" + sender + "\":{\"buffers\":" + std::to_string(buffers) +
                ",\"last_ts\":" + std::to_string(ts == last_ts_by_sender_.end() ? 0 : ts->second) + "}";
    }
    return text + "}";
}

void Defragmenter::FragmentsCollectionMapper::logBySender()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [sender, buffers] : buffers_by_sender_) {
        auto ts = last_ts_by_sender_.find(sender);
        zur_log_info("[defragment] \t\t%s: %lu buffers, last ts = %lu", sender.c_str(),
                     static_cast<unsigned long>(buffers),
                     static_cast<unsigned long>(ts == last_ts_by_sender_.end() ? 0 : ts->second));
    }
}

// Counts collections still waiting for fragments: finished ones leave the maps under the same
// lock, and those in spare_ are not included.
size_t Defragmenter::FragmentsCollectionMapper::pendingCollections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& g : collections_)
        for (const auto& p : g.second)
            n += p.second.size();
    return n;
}

} // namespace dt
