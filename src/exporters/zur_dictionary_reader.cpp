// Dictionary pages into trees of value objects, per data source.

#include "exporters/zur_dictionary_reader.h"

#include <string.h>

#include <new>

#include "common/zur_log.h"

using zur::data::ContainerDataObject;
using zur::data::DataObject;

// Builds trees of data objects from replayed dictionary events and hands finished trees to a
// callback. ReadPage feeds pages tagged dict_ to the extractor, which calls back for each event;
// ProcessEvent picks the context for the source and tag and dispatches by kind. In a context open_
// is the innermost unclosed container: values are added to it, a start event moves it down and an
// end event moves it back up through parent_. Closing a container either steps to its parent or
// delivers it, depending on deliver_whole_root. A delivered root leaves the context waiting for
// the next collection event.
data_dict_reader_user_t* data_dict_reader_user_init()
{
    auto* settings = new (std::nothrow) data_dict_reader_user_t();
    if (!settings) zur_log_error("Cannot allocate data_dict_reader_user_t");
    return settings;
}

void data_dict_reader_user_destroy(data_dict_reader_user_t* settings)
{
    delete settings;
}

// Null on allocation failure. SendData fills in the root and the timestamp afterwards.
data_dict_message_t* data_dict_message_init(const char* source_id, const char* source_tag)
{
    auto* message = new (std::nothrow) data_dict_message_t();
    if (!message) {
        zur_log_error("Cannot allocate data_dict_message_t");
        return nullptr;
    }
    message->source_id = source_id;
    message->source_tag = source_tag;
    return message;
}

// Frees the tree together with the message; whoever wants to keep the tree deletes the message
// alone, as SendData does.
void data_dict_message_destroy(data_dict_message_t* message)
{
    if (!message) return;
    delete message->root;
    delete message;
}

using Decoder = DataDictionaryReader::DecoderContext;

Decoder::DecoderContext(const data_dict_reader_user_t& settings, std::string source_id,
                        std::string source_tag)
    : settings_(settings), source_id_(std::move(source_id)), source_tag_(std::move(source_tag))
{
}

Decoder::~DecoderContext()
{
    // The open container's root owns the whole unfinished tree.
    DataObject* root = open_;
    while (root && root->parent_)
        root = root->parent_;
    delete root;
}

// Null has two meanings: the kDictNoKey marker, passed over silently, and an unknown id, which is
// logged. Callers that accept nameless containers test key_id to tell them apart. The result
// points into keys_, where a later ID event may change the text.
const std::string* Decoder::IDToKey(uint32_t key_id) const
{
    if (key_id == kDictNoKey) return nullptr;
    auto it = keys_.find(key_id);
    if (it == keys_.end()) {
        zur_log_error("[zur_dictionary_reader] could not find key_id %u", key_id);
        return nullptr;
    }
    return &it->second;
}

// On true the object belongs to the tree; on false it is still the caller's to delete. With
// nothing open, a dictionary or list becomes the root and a plain value is refused.
bool Decoder::Append(DataObject* object)
{
    if (!object) {
        zur_log_error("[zur_dictionary_reader] [%s] got a null item", "Append");
        return false;
    }
    if (open_) {
        if (!open_->AddDataObject(object)) {
            zur_log_error("[zur_dictionary_reader] cannot add item to container");
            return false;
        }
        return true;
    }
    if (object->kind_ == zur::data::DATA_ITEM_DICTIONARY || object->kind_ == zur::data::DATA_ITEM_LIST) {
        open_ = static_cast<ContainerDataObject*>(object);
        return true;
    }
    zur_log_error("[zur_dictionary_reader] cannot add item - no parent container");
    return false;
}

// For values fully told by their kind: make receives the copied name and a null payload. Without a
// key it is not called, and the null object makes AddObject report the failure.
bool Decoder::AddScalar(const char* what, uint32_t key_id,
                        DataObject* (*make)(const std::string*, const void*))
{
    // Names are copies: a later redefinition of the id renames only later values.
    const std::string* key = IDToKey(key_id);
    return AddObject(what, key ? make(new std::string(*key), nullptr) : nullptr);
}

bool Decoder::OnNewCollection(const void* payload, uint32_t size)
{
    // An open container means the previous tree has not been closed. The event is refused and that
    // tree stays as it is.
    if (open_) {
        zur_log_error("[zur_dictionary_reader] 'new collection' event does not fit collected data");
        return false;
    }
    if (size != 8 || !payload) {
        zur_log_error("[zur_dictionary_reader] 'new collection' invalid size");
        return false;
    }
    memcpy(&timestamp_, payload, 8);
    started_ = true;
    return true;
}

bool Decoder::OnID(uint32_t key_id, const void* payload, uint32_t size)
{
    if (!payload || size == 0) {
        zur_log_error("[zur_dictionary_reader] no data in key ID event for ID %u", key_id);
        return false;
    }
    dict_reader_utils::upsertIdToKey(keys_, key_id, payload, size);
    return true;
}

// Needs a known key, even inside a list. A null payload yields an empty string rather than an
// error.
bool Decoder::OnString(uint32_t key_id, const void* payload, uint32_t size)
{
    const std::string* key = IDToKey(key_id);
    return AddObject("string",
                     key ? new zur::data::StringDataObject(
                               new std::string(*key),
                               new std::string(dict_reader_utils::bufferToString(payload, size)), true, true)
                         : nullptr);
}

namespace {

// An 8-byte number named by its key; a shorter payload is refused.
template <typename Value, typename Object>
DataObject* MakeNumber(const std::string* key, const void* payload, uint32_t size)
{
    if (!payload || size < 8 || !key) return nullptr;
    Value value;
    // Copied rather than cast, since the payload need not be aligned for an 8-byte value.
    memcpy(&value, payload, 8);
    return new Object(new std::string(*key), value, true);
}

} // namespace

// Takes over the object whatever happens: it ends up in the tree or is deleted. Null is how the
// makers signal failure, and deleting null does nothing.
bool Decoder::AddObject(const char* what, DataObject* object)
{
    if (!object || !Append(object)) {
        delete object;
        zur_log_error("[zur_dictionary_reader] could not add %s item", what);
        return false;
    }
    return true;
}

bool Decoder::OnDouble(uint32_t key_id, const void* payload, uint32_t size)
{
    return AddObject("double",
                     MakeNumber<double, zur::data::DoubleDataObject>(IDToKey(key_id), payload, size));
}

bool Decoder::OnLong(uint32_t key_id, const void* payload, uint32_t size)
{
    return AddObject("long", MakeNumber<int64_t, zur::data::LongDataObject>(IDToKey(key_id), payload, size));
}

bool Decoder::OnBoolFalse(uint32_t key_id, const void*, uint32_t)
{
    return AddScalar("bool", key_id, [](const std::string* name, const void*) -> DataObject* {
        return new zur::data::BoolDataObject(name, false, true);
    });
}

bool Decoder::OnBoolTrue(uint32_t key_id, const void*, uint32_t)
{
    return AddScalar("bool", key_id, [](const std::string* name, const void*) -> DataObject* {
        return new zur::data::BoolDataObject(name, true, true);
    });
}

bool Decoder::OnNone(uint32_t key_id, const void*, uint32_t)
{
    return AddScalar("None", key_id, [](const std::string* name, const void*) -> DataObject* {
        return new zur::data::NoneDataObject(name, true);
    });
}

bool Decoder::OnNewDict(uint32_t key_id, const void*, uint32_t)
{
    const std::string* key = IDToKey(key_id);
    // A dictionary may be nameless, as a root or a list element is; an id that was given but is
    // not known is an error.
    if (!key && key_id != kDictNoKey) {
        zur_log_error("[zur_dictionary_reader] could not add %s item", "dictionary");
        return false;
    }
    auto* dict = new ContainerDataObject(key ? new std::string(*key) : nullptr,
                                         zur::data::DATA_ITEM_DICTIONARY, key != nullptr);
    if (!Append(dict)) {
        delete dict;
        zur_log_error("[zur_dictionary_reader] could not add %s item", "dictionary");
        return false;
    }
    // Counted only once the dictionary is in the tree, so a refused one leaves depth_ unchanged.
    ++depth_;
    open_ = dict;
    return true;
}

bool Decoder::OnNewList(uint32_t key_id, const void*, uint32_t)
{
    // Only a root list may lack a key, so a nameless list directly inside another list is refused,
    // unlike a nameless dictionary.
    if (key_id == kDictNoKey && open_) {
        zur_log_error("[zur_dictionary_reader] got an inner list without a key");
        return false;
    }
    const std::string* key = key_id == kDictNoKey ? nullptr : IDToKey(key_id);
    if (!key && key_id != kDictNoKey) {
        zur_log_error("[zur_dictionary_reader] could not add %s item", "list");
        return false;
    }
    auto* list = new ContainerDataObject(key ? new std::string(*key) : nullptr, zur::data::DATA_ITEM_LIST,
                                         key != nullptr);
    if (!Append(list)) {
        delete list;
        zur_log_error("[zur_dictionary_reader] could not add %s item", "list");
        return false;
    }
    // depth_ is left alone here: it counts dictionaries only, which is why a dictionary in a root
    // list closes at depth 0.
    open_ = list;
    return true;
}

// Expects depth_ to be lowered already, so 0 means that the outermost dictionary has closed. For a
// root list of two dictionaries, each is sent as it closes; with deliver_whole_root both have a
// parent, stay in the list and go out with it in OnEndList.
bool Decoder::ShouldSendDict(const ContainerDataObject* closed) const
{
    if (depth_ > 0) return false;
    if (!settings_.deliver_whole_root) return true;
    return closed->parent_ == nullptr;
}

// Delivers a closed container and moves open_ to its parent. The parent is read first because
// closed may be freed before the end. The callback's result becomes the result of the event.
bool Decoder::SendData(ContainerDataObject* closed)
{
    ContainerDataObject* parent = closed->parent_;
    if (parent) {
        // The element leaves its list before it is delivered on its own.
        parent->children_.remove(closed);
        closed->parent_ = nullptr;
    }
    // Stays true when no callback is set.
    bool result = true;
    data_dict_message_t* message =
        settings_.callback ? data_dict_message_init(source_id_.c_str(), source_tag_.c_str()) : nullptr;
    if (message) {
        message->root = closed;
        message->timestamp = timestamp_;
        result = settings_.callback(settings_.user, message);
        // With release_after_delivery the receiver may use the tree only during the callback.
        // Otherwise just the message is deleted here and the tree is left to the receiver.
        if (settings_.release_after_delivery)
            data_dict_message_destroy(message);
        else
            delete message;
    } else if (settings_.release_after_delivery) {
        delete closed;
    }
    // After a list element the list is open again and the timestamp stays for the next element.
    // After a root the collection is over, and ProcessEvent skips events until the next
    // PYTHON_NEW_COLLECTION.
    open_ = parent;
    if (!parent) {
        started_ = false;
        timestamp_ = 0;
    }
    return result;
}

bool Decoder::OnEndDict(const void*, uint32_t)
{
    // The end must match the innermost open container, so a list left open inside a dictionary is
    // caught here.
    if (!open_ || open_->kind_ != zur::data::DATA_ITEM_DICTIONARY) {
        zur_log_error("[zur_dictionary_reader] 'dict end' event does not fit collected data");
        return false;
    }
    --depth_;
    ContainerDataObject* closed = open_;
    if (ShouldSendDict(closed)) return SendData(closed);
    // An undelivered dictionary always has a parent: either an outer dictionary is still open or
    // ShouldSendDict found one. It stays there as a child.
    open_ = closed->parent_;
    return true;
}

bool Decoder::OnEndList(const void*, uint32_t)
{
    if (!open_ || open_->kind_ != zur::data::DATA_ITEM_LIST) {
        zur_log_error("[zur_dictionary_reader] 'list end' event does not fit collected data");
        return false;
    }
    ContainerDataObject* closed = open_;
    // Nested lists stay in their parent in both modes; only a root list can be delivered as a
    // whole.
    if (!closed->parent_ && settings_.deliver_whole_root) return SendData(closed);
    // Must precede the delete, which would leave open_ pointing at freed memory. started_ stays
    // set on this path, and the next collection is accepted because open_ is null.
    open_ = closed->parent_;
    if (!closed->parent_) delete closed; // a root list whose elements went out one by one
    return true;
}

// Null settings leave the defaults of settings_ in place. A kind other than DECODER_DATA_OBJECTS
// is logged and no extractor is created.
DataDictionaryReader::DataDictionaryReader(const data_dict_reader_user_t* settings, const uint8_t app_id[16],
                                           DecoderType_e kind)
{
    if (settings) settings_ = *settings;
    if (kind != DECODER_DATA_OBJECTS) {
        zur_log_error("[zur_dictionary_reader] Unable to find decoder class for type %d",
                      static_cast<int>(kind));
        return;
    }
    CreateExtractor(app_id);
}

// All events go to this one context whatever their source, so sources read through the same reader
// share its keys and nesting state. settings_ has no effect here.
DataDictionaryReader::DataDictionaryReader(const uint8_t app_id[16], DecoderContextInterface* context)
    : explicit_(context)
{
    CreateExtractor(app_id);
}

// The extractor is given this as its callback context, so the reader has to stay at the same
// address for as long as the extractor is in use.
void DataDictionaryReader::CreateExtractor(const uint8_t app_id[16])
{
    const zur_opaque_events_extractor_recipient_t recipient{
        ProcessEventClb, nullptr, reinterpret_cast<zur_opaque_events_extractor_recipient_ctx*>(this)};
    extractor_ = zur_opaque_events_extractor_create(app_id, &recipient);
    ready_ = extractor_ != nullptr;
    if (!ready_) zur_log_error("[zur_dictionary_reader] Unable to allocate opaque events exporter");
}

DataDictionaryReader::~DataDictionaryReader()
{
    zur_opaque_events_extractor_delete(extractor_);
}

bool DataDictionaryReader::ReadPage(const zur_data_page_t* page,
                                    const zur_exporter_schema_manager_t* schema_manager)
{
    // Null and pages with other tags count as handled. The test comes before ready_, so they
    // return true even without an extractor.
    if (!page || strncmp(page->source_tag, "dict_", 5) != 0) return true;
    if (!ready_) return false;
    return zur_opaque_events_extractor_process_data_page(extractor_, page, schema_manager);
}

// Static so that it fits the extractor's callback; it turns the context back into the reader that
// CreateExtractor registered and passes on the fields ProcessEvent needs.
bool DataDictionaryReader::ProcessEventClb(zur_opaque_events_extractor_recipient_ctx* context,
                                           const char* source_id, const char* source_tag,
                                           const zur_custom_options*, const uint8_t*, uint64_t value1,
                                           uint64_t, const void* data, uint32_t size)
{
    if (!context) {
        zur_log_error("[zur_dictionary_reader] Cannot process event");
        return false;
    }
    return reinterpret_cast<DataDictionaryReader*>(context)->ProcessEvent(source_id, source_tag, value1, data,
                                                                          size);
}

bool DataDictionaryReader::ProcessEvent(const char* source_id, const char* source_tag, uint64_t value1,
                                        const void* data, uint32_t size)
{
    DecoderContextInterface* context = explicit_.get();
    if (!context) {
        // Each pair of source id and tag gets its own context at its first event, so interleaved
        // sources keep separate keys and unfinished trees. A null id or tag is filed under the
        // empty string.
        auto& slot = contexts_[source_id ? source_id : ""][source_tag ? source_tag : ""];
        if (!slot)
            slot = std::make_unique<DecoderContext>(settings_, source_id ? source_id : "",
                                                    source_tag ? source_tag : "");
        context = slot.get();
    }
    // The upper 32 bits hold the kind and the lower 32 the key id: 0x0000000300000007 is kind 3,
    // PYTHON_LONG, for key 7.
    const auto kind = static_cast<uint32_t>(value1 >> 32);
    const auto key_id = static_cast<uint32_t>(value1 & 0xffffffffu);
    // Joining a stream midway is not an error. Events ahead of a collection start, ID definitions
    // included, are dropped with true so that the page continues. A DecoderContext is back in this
    // state once it has delivered a root.
    if (!context->wasStarted()) {
        if (kind == PYTHON_NEW_COLLECTION) return context->OnNewCollection(data, size);
        zur_log_warning("[zur_dictionary_reader] ignoring an event - waiting to a 'start collection' event");
        return true;
    }
    switch (kind) {
    case PYTHON_ID: return context->OnID(key_id, data, size);
    case PYTHON_STRING: return context->OnString(key_id, data, size);
    case PYTHON_DOUBLE: return context->OnDouble(key_id, data, size);
    case PYTHON_LONG: return context->OnLong(key_id, data, size);
    case PYTHON_DICT_START: return context->OnNewDict(key_id, data, size);
    case PYTHON_DICT_END: return context->OnEndDict(data, size);
    case PYTHON_LIST_START: return context->OnNewList(key_id, data, size);
    case PYTHON_LIST_END: return context->OnEndList(data, size);
    case PYTHON_BOOL_FALSE: return context->OnBoolFalse(key_id, data, size);
    case PYTHON_BOOL_TRUE: return context->OnBoolTrue(key_id, data, size);
    case PYTHON_NEW_COLLECTION: return context->OnNewCollection(data, size);
    case PYTHON_NONE: return context->OnNone(key_id, data, size);
    default: zur_log_error("[zur_dictionary_reader] got an event of unknown type %u", kind); return false;
    }
}
