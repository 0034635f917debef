#pragma once

// Reader of dictionary pages (source tag "dict_..."): replays the opaque
// events of each page, per data source, into a decoder context. The
// default context rebuilds trees of dictionary value objects and hands
// each finished tree to a delivery callback as a `data_dict_message_t`.
// A reader and its contexts belong to one consumer thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "data/zur_data_object.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "exporters/zur_cache_context.h"
#include "exporters/zur_opaque_events_extractor.h"

struct dict_reader_user_ctx;

// A delivered tree; the message owns the root, ids and tags are borrowed
// from the decoder context.
struct data_dict_message_t {
    const char* source_id = nullptr;
    const char* source_tag = nullptr;
    zur::data::DataObject* root = nullptr;
    uint64_t timestamp = 0;
};

struct data_dict_reader_user_t {
    bool (*callback)(dict_reader_user_ctx* user, const data_dict_message_t* message) = nullptr;
    dict_reader_user_ctx* user = nullptr;
    bool deliver_whole_root = false;
    bool release_after_delivery = true;
};

data_dict_reader_user_t* data_dict_reader_user_init();
void data_dict_reader_user_destroy(data_dict_reader_user_t* settings);
data_dict_message_t* data_dict_message_init(const char* source_id, const char* source_tag);
void data_dict_message_destroy(data_dict_message_t* message);

class DataDictionaryReader {
public:
    using DecoderContextInterface = ::DecoderContextInterface;
    enum DecoderType_e { DECODER_DATA_OBJECTS = 0 };

    class DecoderContext : public DecoderContextInterface {
    public:
        DecoderContext(const data_dict_reader_user_t& settings, std::string source_id,
                       std::string source_tag);
        ~DecoderContext() override;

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
        const std::string* IDToKey(uint32_t key_id) const;
        bool Append(zur::data::DataObject* object);
        // Appends `object` (null: could not be made), logging the failure.
        bool AddObject(const char* what, zur::data::DataObject* object);
        bool AddScalar(const char* what, uint32_t key_id,
                       zur::data::DataObject* (*make)(const std::string*, const void*));
        bool ShouldSendDict(const zur::data::ContainerDataObject* closed) const;
        bool SendData(zur::data::ContainerDataObject* closed);

        dict_reader_utils::KeyMap keys_;
        zur::data::ContainerDataObject* open_ = nullptr;
        uint64_t timestamp_ = 0;
        int depth_ = 0;
        bool started_ = false;
        data_dict_reader_user_t settings_;
        std::string source_id_;
        std::string source_tag_;
    };

    using DecoderContextMapper =
        std::map<std::string, std::map<std::string, std::unique_ptr<DecoderContext>>>;

    DataDictionaryReader(const data_dict_reader_user_t* settings, const uint8_t app_id[16],
                         DecoderType_e kind);
    // Every event goes to `context`, which the reader owns.
    DataDictionaryReader(const uint8_t app_id[16], DecoderContextInterface* context);
    ~DataDictionaryReader();
    DataDictionaryReader(const DataDictionaryReader&) = delete;
    DataDictionaryReader& operator=(const DataDictionaryReader&) = delete;

    bool IsReady() const { return ready_; }
    bool ReadPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* schema_manager);

    static bool ProcessEventClb(zur_opaque_events_extractor_recipient_ctx* context, const char* source_id,
                                const char* source_tag, const zur_custom_options* metadata,
                                const uint8_t* app_id, uint64_t value1, uint64_t value2, const void* data,
                                uint32_t size);

private:
    void CreateExtractor(const uint8_t app_id[16]);
    bool ProcessEvent(const char* source_id, const char* source_tag, uint64_t value1, const void* data,
                      uint32_t size);

    DecoderContextMapper contexts_;
    data_dict_reader_user_t settings_;
    zur_opaque_events_extractor_t* extractor_ = nullptr;
    std::unique_ptr<DecoderContextInterface> explicit_;
    bool ready_ = false;
};
