// Dictionary streams into flat cached events, with pooled items so that a
// steady stream allocates nothing once the pool is warm.

#include "exporters/zur_cache_context.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "common/zur_log.h"

// Copies replayed dictionary events into the item list of one open event and counts nesting depth
// to learn when a top-level element has closed; the event then goes to the sink. A collection
// event sets the timestamp shared by the elements that follow it. A root list leaves no item of
// its own, so the dictionaries and lists in it go out as separate events. Names learned from ID
// events outlive a collection; they label later items and select the values that form the event's
// index. Events and payload buffers come from a mutex-guarded pool and return to it on refusal,
// discard or release by the holder.
const char* python_event_type_name(python_event_type_t kind)
{
    // Entries stand at the numbers of the enum, so entry 3 is PYTHON_LONG; a new kind needs its
    // name at its own position.
    static const char* const names[] = {
        "PYTHON_ID",         "PYTHON_STRING",    "PYTHON_DOUBLE",         "PYTHON_LONG",
        "PYTHON_DICT_START", "PYTHON_DICT_END",  "PYTHON_LIST_START",     "PYTHON_LIST_END",
        "PYTHON_BOOL_FALSE", "PYTHON_BOOL_TRUE", "PYTHON_NEW_COLLECTION", "PYTHON_NONE",
    };
    // The unsigned cast lets one upper bound check cover both ends: -1 becomes 4294967295 and
    // yields PYTHON_UNKNOWN.
    const auto index = static_cast<uint32_t>(kind);
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "PYTHON_UNKNOWN";
}

namespace dict_reader_utils {

std::string bufferToString(const void* payload, uint32_t size)
{
    return payload ? std::string(static_cast<const char*>(payload), size) : std::string();
}

// An id may be redefined. The stored text is replaced only when length or bytes differ, so a
// repeated definition costs a lookup and a compare.
void upsertIdToKey(KeyMap& keys, uint32_t key_id, const void* payload, uint32_t size)
{
    auto it = keys.find(key_id);
    if (it == keys.end()) {
        auto& text = keys[key_id] = bufferToString(payload, size);
        zur_log_debug("[%s] insert key_id %u : %s", "upsertIdToKey", key_id, text.c_str());
        return;
    }
    if (it->second.size() == size && memcmp(it->second.data(), payload, size) == 0) return;
    // The payload is bounded by its size, not by a terminating zero, hence the precision.
    zur_log_debug("[%s] update key_id %u : %s -> %.*s", "upsertIdToKey", key_id, it->second.c_str(),
                  static_cast<int>(size), static_cast<const char*>(payload));
    it->second.assign(static_cast<const char*>(payload), size);
}

} // namespace dict_reader_utils

void CacheContext::CachedEvent::log() const
{
    zur_log_debug("ts:%lu index:%s\nItems:", (unsigned long)timestamp, index.c_str());
    for (const auto& item : items)
        zur_log_debug("%s key_id:%u name:%s data_size:%u data:%p", python_event_type_name(item.kind),
                      item.key_id, item.name.c_str(), item.length, item.value);
}

// Lets a smart pointer return the event instead of freeing it; the memory stays with the pool
// until the pool is destroyed.
void CacheContext::CachedEvent::Deleter::operator()(CachedEvent* event) const
{
    if (event && event->pool) event->pool->Release(event);
}

CacheContext::CachedEvent* CacheContext::EventPool::NewEvent(uint64_t timestamp)
{
    std::lock_guard<std::mutex> lock(mutex_);
    CachedEvent* event;
    if (!free_events_.empty()) {
        event = free_events_.back();
        free_events_.pop_back();
        // A recycled event keeps its vector's capacity and its pool pointer, which is set once, at
        // creation.
        event->index.clear();
        event->items.clear();
    } else {
        event = new CachedEvent();
        event->pool = this;
    }
    event->timestamp = timestamp;
    return event;
}

// Takes the first free item of this kind and key whose buffer is large enough, else the last one
// with a new buffer, else a new item. With free capacities 8 and 16, a 12-byte payload gets the
// second as it is; a 20-byte payload also takes the second but replaces its buffer with one of 20.
CacheContext::EventItem* CacheContext::EventPool::NewItem(python_event_type_t kind, uint32_t key_id,
                                                          const void* payload, uint32_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    EventItem* item = nullptr;
    auto& list = free_items_[HashEventItem(kind, key_id)];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->capacity >= size) {
            item = *it;
            list.erase(it);
            break;
        }
    }
    if (!item && !list.empty()) {
        item = list.back();
        list.pop_back();
    }
    if (!item) {
        item = new EventItem();
        item->kind = kind;
        item->key_id = key_id;
    }
    // An empty payload still gets a one-byte buffer, so the item's value is not null, while its
    // capacity stays 0.
    if (item->capacity < size || !item->data) {
        item->data.reset(new uint8_t[size ? size : 1]);
        item->capacity = size;
    }
    if (size) memcpy(item->data.get(), payload, size);
    item->size = size;
    return item;
}

// Storage is filed under the kind and key it was created with, the list NewItem searches. That
// must happen before the items are cleared, since they hold the pointers to it.
void CacheContext::EventPool::Release(CachedEvent* event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& item : event->items)
        if (item.storage)
            free_items_[HashEventItem(item.storage->kind, item.storage->key_id)].push_back(item.storage);
    event->items.clear();
    event->index.clear();
    free_events_.push_back(event);
}

// Frees only what lies in the free lists. A record still held elsewhere is not freed here and has
// no pool to return to afterwards.
CacheContext::EventPool::~EventPool()
{
    for (auto& entry : free_items_)
        for (EventItem* item : entry.second)
            delete item;
    for (CachedEvent* event : free_events_)
        delete event;
}

CacheContext::CacheContext(const std::set<std::string>& index_keys, EventSink sink,
                           FirstCollectionCallback on_first)
    : sink_(std::move(sink)), on_first_(std::move(on_first)), index_keys_(index_keys)
{
}

CacheContext::~CacheContext()
{
    // Runs before pool_ is destroyed, so an unfinished event reaches the free list and is freed
    // with it.
    Discard();
}

// An event that is not handed on takes its index values with it.
void CacheContext::Discard()
{
    if (event_) pool_.Release(event_);
    event_ = nullptr;
    index_values_.clear();
}

// Needs an open event, which callers check for or create first. The item points at the pooled
// copy, so the payload need not outlive the call. The name stays empty until the caller fills it
// in.
void CacheContext::Append(python_event_type_t kind, uint32_t key_id, const void* payload, uint32_t size)
{
    EventItem* storage = pool_.NewItem(kind, key_id, payload, size);
    CachedEvent::Item& item = event_->items.emplace_back();
    item.kind = kind;
    item.key_id = key_id;
    item.length = storage->size;
    item.value = storage->data.get();
    item.storage = storage;
}

bool CacheContext::OnNewCollection(const void* payload, uint32_t size)
{
    if (event_) {
        zur_log_error("Error: PYTHON_NEW_COLLECTION when previous event was not sent");
        Discard();
    }
    if (size != 8 || !payload) {
        zur_log_error("[zur_dictionary_reader] 'new collection' invalid size");
        return false;
    }
    // Kept beyond this event: OnNewDict and OnNewList stamp it on the events they open later in
    // the same collection.
    memcpy(&timestamp_, payload, 8);
    event_ = pool_.NewEvent(timestamp_);
    Append(PYTHON_NEW_COLLECTION, 0, payload, 8);
    depth_ = 0;
    root_ = Root::None;
    // The callback runs for the first collection only, as started_ is not cleared again.
    if (!started_ && on_first_) on_first_();
    started_ = true;
    return true;
}

bool CacheContext::OnID(uint32_t key_id, const void* payload, uint32_t size)
{
    if (!payload || size == 0) {
        zur_log_error("[zur_dictionary_reader] no data in key ID event for ID %u", key_id);
        return false;
    }
    if (!event_) {
        zur_log_error("[zur_dictionary_reader] [%s] event_ is NULL", "OnID");
        return false;
    }
    Append(PYTHON_ID, key_id, payload, size);
    dict_reader_utils::upsertIdToKey(keys_, key_id, payload, size);
    return true;
}

// Common path of the leaf values. An id without a known name is logged but not fatal: the item
// stays unnamed, adds nothing to the index, and the page goes on.
bool CacheContext::Scalar(const char* operation, python_event_type_t kind, uint32_t key_id,
                          const void* payload, uint32_t size, std::string index_text)
{
    if (!event_) {
        zur_log_error("[zur_dictionary_reader] [%s] event_ is NULL", operation);
        return false;
    }
    Append(kind, key_id, payload, size);
    auto key = keys_.find(key_id);
    if (key == keys_.end()) {
        zur_log_error("%s: Unable to find field name for key_id %u", operation, key_id);
        return true;
    }
    event_->items.back().name = key->second;
    // Index values gather in stream order, not in the order of index_keys_, and from whatever
    // depth the key appears at.
    if (index_keys_.count(key->second)) index_values_.push_back(std::move(index_text));
    return true;
}

bool CacheContext::OnString(uint32_t key_id, const void* payload, uint32_t size)
{
    return Scalar("OnString", PYTHON_STRING, key_id, payload, size,
                  dict_reader_utils::bufferToString(payload, size));
}

bool CacheContext::OnDouble(uint32_t key_id, const void* payload, uint32_t size)
{
    // Serializers read the item as 8 bytes; a shorter payload is refused.
    if (!payload || size < 8) {
        zur_log_error("[zur_dictionary_reader] could not add %s item", "double");
        return false;
    }
    double value;
    memcpy(&value, payload, 8);
    char text[64];
    // Index text has six decimals: 1.5 becomes 1.500000.
    snprintf(text, sizeof(text), "%f", value);
    return Scalar("OnDouble", PYTHON_DOUBLE, key_id, payload, size, text);
}

bool CacheContext::OnLong(uint32_t key_id, const void* payload, uint32_t size)
{
    if (!payload || size < 8) {
        zur_log_error("[zur_dictionary_reader] could not add %s item", "long");
        return false;
    }
    int64_t value;
    memcpy(&value, payload, 8);
    return Scalar("OnLong", PYTHON_LONG, key_id, payload, size, std::to_string(value));
}

bool CacheContext::OnBoolFalse(uint32_t key_id, const void* payload, uint32_t size)
{
    return Scalar("OnBoolFalse", PYTHON_BOOL_FALSE, key_id, payload, size, "false");
}

bool CacheContext::OnBoolTrue(uint32_t key_id, const void* payload, uint32_t size)
{
    return Scalar("OnBoolTrue", PYTHON_BOOL_TRUE, key_id, payload, size, "true");
}

bool CacheContext::OnNone(uint32_t key_id, const void* payload, uint32_t size)
{
    return Scalar("OnNone", PYTHON_NONE, key_id, payload, size, "null");
}

bool CacheContext::OnNewDict(uint32_t key_id, const void* payload, uint32_t size)
{
    // After an element of a root list has been sent no event is open, so the next element starts
    // one under the same timestamp.
    if (!event_) event_ = pool_.NewEvent(timestamp_);
    Append(PYTHON_DICT_START, key_id, payload, size);
    auto key = keys_.find(key_id);
    if (key != keys_.end()) event_->items.back().name = key->second;
    if (root_ == Root::None) root_ = Root::Dict;
    ++depth_;
    return true;
}

bool CacheContext::OnNewList(uint32_t key_id, const void* payload, uint32_t size)
{
    // A list as the first container only sets root_, without an item or a depth step. Its
    // dictionaries and lists therefore start at depth 0 and are sent as each one closes.
    if (root_ == Root::None) {
        root_ = Root::List;
        return true;
    }
    if (!event_) event_ = pool_.NewEvent(timestamp_);
    Append(PYTHON_LIST_START, key_id, payload, size);
    auto key = keys_.find(key_id);
    if (key != keys_.end()) event_->items.back().name = key->second;
    ++depth_;
    return true;
}

// Closes one level. For a root dictionary holding one list, depth_ runs 1, 2, 1, 0, and the step
// from 1 to 0 sends the event. A refusal by the sink still returns true, so the rest of the page
// is read.
bool CacheContext::End(const char* operation, python_event_type_t kind)
{
    if (!event_) {
        zur_log_error("[zur_dictionary_reader] [%s] event_ is NULL", operation);
        return false;
    }
    Append(kind, 0, nullptr, 0);
    const int before = depth_--;
    if (before == 1 && started_) {
        // Without a sink, sendData leaves event_ in place and Discard returns it to the pool.
        // After a refusal the event is already back and event_ is null.
        if (!sendData()) Discard();
    }
    // Keeps a surplus end event from driving the depth below zero.
    if (before <= 1) depth_ = 0;
    return true;
}

bool CacheContext::OnEndDict(const void*, uint32_t)
{
    return End("OnEndDict", PYTHON_DICT_END);
}

bool CacheContext::OnEndList(const void*, uint32_t)
{
    // Ends the root list that OnNewList passed over, so there is no item or depth to close.
    if (root_ == Root::List && depth_ == 0) return true;
    return End("OnEndList", PYTHON_LIST_END);
}

bool CacheContext::sendData()
{
    if (!event_ || !sink_) return false;
    // The values eu and 42 give the index eu_42. They are cleared so that the next element starts
    // without them.
    if (!index_values_.empty()) {
        event_->index.clear();
        for (size_t i = 0; i < index_values_.size(); ++i) {
            if (i) event_->index += '_';
            event_->index += index_values_[i];
        }
        index_values_.clear();
    }
    CachedEvent* event = event_;
    // Cleared before the call because an accepting sink owns the event and may release it at once;
    // it must not be reached through event_ again.
    event_ = nullptr;
    const bool taken = sink_(event);
    if (!taken) pool_.Release(event);
    return taken;
}
