#pragma once

// Decoding of dictionary pages: the event kinds of the stream, the decoder
// context interface the reader replays events into, and `CacheContext`,
// which turns each top-level element into a flat `CachedEvent` for the
// exporter's cache. A context belongs to one consumer thread. Cached
// events come from the context's pool; a sink that accepts one owns it
// and gives it back through `CachedEvent::Deleter` (from any thread)
// before the context is destroyed. Item values point into pooled buffers
// valid while the event is held.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

enum python_event_type_t : int32_t {
    PYTHON_ID = 0,
    PYTHON_STRING = 1,
    PYTHON_DOUBLE = 2,
    PYTHON_LONG = 3,
    PYTHON_DICT_START = 4,
    PYTHON_DICT_END = 5,
    PYTHON_LIST_START = 6,
    PYTHON_LIST_END = 7,
    PYTHON_BOOL_FALSE = 8,
    PYTHON_BOOL_TRUE = 9,
    PYTHON_NEW_COLLECTION = 10,
    PYTHON_NONE = 11,
};

const char* python_event_type_name(python_event_type_t kind);

constexpr uint32_t kDictNoKey = 0xFFFFFFFFu;

// Receives the replayed stream of one source; false: the event could not
// be handled and the rest of the page is abandoned.
class DecoderContextInterface {
public:
    virtual bool OnID(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnString(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnDouble(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnLong(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnBoolFalse(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnBoolTrue(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnNone(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnNewDict(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnEndDict(const void* payload, uint32_t size) = 0;
    virtual bool OnNewList(uint32_t key_id, const void* payload, uint32_t size) = 0;
    virtual bool OnEndList(const void* payload, uint32_t size) = 0;
    virtual bool OnNewCollection(const void* payload, uint32_t size) = 0;
    virtual bool wasStarted() const = 0;
    virtual ~DecoderContextInterface() = default;
};

namespace dict_reader_utils {
using KeyMap = std::unordered_map<uint32_t, std::string>;
void upsertIdToKey(KeyMap& keys, uint32_t key_id, const void* payload, uint32_t size);
std::string bufferToString(const void* payload, uint32_t size);
} // namespace dict_reader_utils

class CacheContext : public DecoderContextInterface {
public:
    // Payload copy of one decoded event; capacity is kept across reuse.
    struct EventItem {
        python_event_type_t kind = PYTHON_NONE;
        uint32_t key_id = 0;
        uint32_t size = 0;
        uint32_t capacity = 0;
        std::unique_ptr<uint8_t[]> data;
    };

    class EventPool;

    struct CachedEvent {
        struct Item {
            python_event_type_t kind = PYTHON_NONE;
            uint32_t length = 0;
            // Text bytes, a double or a signed 64-bit integer, by kind.
            const void* value = nullptr;
            std::string name;
            uint32_t key_id = 0;
            EventItem* storage = nullptr; // pooled payload behind `value`
        };
        uint64_t timestamp = 0;
        std::string index;
        std::vector<Item> items;
        EventPool* pool = nullptr;

        void log() const;
        // Gives the event and its items back to the pool.
        struct Deleter {
            void operator()(CachedEvent* event) const;
        };
    };

    class EventPool {
    public:
        static uint64_t HashEventItem(python_event_type_t kind, uint32_t key_id)
        {
            return (uint64_t(uint32_t(kind)) << 32) + key_id;
        }
        CachedEvent* NewEvent(uint64_t timestamp);
        EventItem* NewItem(python_event_type_t kind, uint32_t key_id, const void* payload, uint32_t size);
        void Release(CachedEvent* event);
        ~EventPool();

    private:
        // A holder may give a record back on another thread (a cache
        // cleared by a management request) while the decoder takes new ones.
        std::mutex mutex_;
        std::unordered_map<uint64_t, std::vector<EventItem*>> free_items_;
        std::vector<CachedEvent*> free_events_;
    };

    using EventSink = std::function<bool(CachedEvent*)>;
    using FirstCollectionCallback = std::function<void()>;

    CacheContext(const std::set<std::string>& index_keys, EventSink sink, FirstCollectionCallback on_first);
    ~CacheContext() override;

    bool OnID(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnString(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnDouble(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnLong(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnBoolFalse(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnBoolTrue(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnNone(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnNewDict(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnEndDict(const void* payload, uint32_t size) override;
    bool OnNewList(uint32_t key_id, const void* payload, uint32_t size) override;
    bool OnEndList(const void* payload, uint32_t size) override;
    bool OnNewCollection(const void* payload, uint32_t size) override;
    bool wasStarted() const override { return started_; }

private:
    enum class Root { None, Dict, List };
    void Append(python_event_type_t kind, uint32_t key_id, const void* payload, uint32_t size);
    bool Scalar(const char* operation, python_event_type_t kind, uint32_t key_id, const void* payload,
                uint32_t size, std::string index_text);
    bool End(const char* operation, python_event_type_t kind);
    bool sendData();
    void Discard();

    dict_reader_utils::KeyMap keys_;
    int depth_ = 0;
    bool started_ = false;
    CachedEvent* event_ = nullptr;
    EventSink sink_;
    FirstCollectionCallback on_first_;
    std::set<std::string> index_keys_;
    std::vector<std::string> index_values_;
    Root root_ = Root::None;
    uint64_t timestamp_ = 0;
    EventPool pool_;
};
