/*
 * Connects a record of C callbacks to a C++ object that a test can steer and inspect. The
 * constructor fills the record with static functions and stores the object in its data field,
 * where Self finds it again on a callback. A test calls Install first, Construct then returns that
 * object's record, and the callbacks count their calls and answer with the results the test has
 * set. Counters and results are atomic, while the script and the seen options share one mutex, so
 * the test may use them while another thread runs the callbacks.
 */
#pragma once

// An event-provider record driven by a script of progress results, for the
// runner tests. Its initialize adds one schema with a 100-byte type; each
// progress writes the step's byte count (filled with the call number) when
// it fits. The event constructor hands out the provider set by Install.

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "data/zur_provider.h"
#include "data/zur_schema.h"

namespace zur::test {

// A default step reports success and writes nothing, because zero bytes skips the copy in
// Progress.
struct ScriptStep {
    int result = ZUR_PROGRESS_SUCCESS;
    uint64_t bytes = 0;
};

class ScriptedProvider {
public:
    explicit ScriptedProvider(std::string name = "scripted") : name_(std::move(name))
    {
        std::memset(&record_, 0, sizeof(record_));
        record_.version = 0x00030201;
        // The record points into name_ and, through data, at the object itself, so the object must
        // stay in place and outlive the use of its record.
        record_.name = name_.c_str();
        record_.description = "scripted provider";
        record_.initialize = &Initialize;
        record_.start = &Start;
        record_.progress = &Progress;
        record_.stop = &Stop;
        record_.finalize = &Finalize;
        record_.data = this;
    }

    zur_event_provider_t* record() { return &record_; }

    // Which provider the next constructor call returns (null: none).
    static void Install(ScriptedProvider* provider) { Next() = provider; }
    static zur_event_provider_t* Construct(const zur_custom_options* options)
    {
        // Loaded once, so the null check and the later uses concern the same provider even if
        // Install runs in between.
        ScriptedProvider* provider = Next().load();
        if (!provider) return nullptr;
        ++provider->constructions;
        std::lock_guard<std::mutex> lock(provider->mutex_);
        // Options of an earlier construction are dropped, so the map shows just the latest one. A
        // key with a null value is kept with an empty string.
        provider->options_seen.clear();
        zur_dict_enum(
            options,
            [](const char* key, const char* value, void* self) {
                static_cast<ScriptedProvider*>(self)->options_seen[key] = value ? value : "";
                return true;
            },
            provider);
        return provider->record();
    }

    // The call count is not reset here: after three progress calls, a new script of five steps
    // goes on with its fourth.
    void SetScript(std::vector<ScriptStep> steps, ScriptStep otherwise = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(steps);
        otherwise_ = otherwise;
    }
    std::map<std::string, std::string> OptionsSeen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return options_seen;
    }

    std::atomic<int> constructions{0}, initializes{0}, starts{0}, stops{0}, finalizes{0}, progresses{0};
    std::atomic<bool> initialize_result{true};
    std::atomic<bool> start_result{true};
    std::atomic<uint64_t> last_capacity{0};

private:
    static std::atomic<ScriptedProvider*>& Next()
    {
        // A static inside an inline member function is one object for the whole program, so a test
        // and the runner code share the slot.
        static std::atomic<ScriptedProvider*> next{nullptr};
        return next;
    }
    static ScriptedProvider* Self(zur_event_provider_t* record)
    {
        return static_cast<ScriptedProvider*>(record->data);
    }

    static bool Initialize(zur_event_provider_t* record, zur_type_system_t* ts, struct ev_loop*,
                           zur_push_data_cb_t)
    {
        ScriptedProvider* self = Self(record);
        // Counted before the result is looked at, so a refused initialize is counted too.
        ++self->initializes;
        if (!self->initialize_result) return false;
        // A type system that already has a schema is left alone, so a repeated initialize on it
        // adds no second one.
        if (ts->num_schemas == 0) {
            zur_schema_t* schema = zur_type_system_add_schema(ts, self->name_.c_str(), 1, nullptr);
            const zur_type_field_info_t field = {"bytes", "payload", "uint8_t", 0, 100};
            if (!schema || zur_schema_add_type(schema, "record", &field, 1, nullptr) != 0) return false;
        }
        return true;
    }
    static bool Start(zur_event_provider_t* record)
    {
        ++Self(record)->starts;
        return Self(record)->start_result;
    }
    static bool Stop(zur_event_provider_t* record)
    {
        ++Self(record)->stops;
        return true;
    }
    // Frees nothing: the object belongs to the test, which can still read the counters afterwards.
    static void Finalize(zur_event_provider_t* record) { ++Self(record)->finalizes; }
    static int Progress(zur_event_provider_t* record, uint16_t, zur_data_serializer_t* serializer,
                        zur_type_system_t*)
    {
        ScriptedProvider* self = Self(record);
        // Calls count from 1, so call 1 takes script_[0]. With a script of two steps, call 3 takes
        // otherwise_.
        const int call = ++self->progresses;
        ScriptStep step;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            step = static_cast<size_t>(call) <= self->script_.size() ? self->script_[call - 1]
                                                                     : self->otherwise_;
        }
        self->last_capacity = serializer->capacity;
        // A step of exactly the capacity still fits. A larger one leaves the buffer and the used
        // count untouched, yet its result is returned all the same.
        if (step.bytes && serializer->buffer && step.bytes <= serializer->capacity) {
            // The fill is the low byte of the call number, so call 257 writes ones again.
            std::memset(serializer->buffer, call & 0xff, step.bytes);
            serializer->used = step.bytes;
        }
        return step.result;
    }

    std::string name_;
    zur_event_provider_t record_;
    std::mutex mutex_;
    std::vector<ScriptStep> script_;
    ScriptStep otherwise_;
    std::map<std::string, std::string> options_seen;
};

} // namespace zur::test
