// What one Fluent Bit destination does with one finished page: the route by
// source tag, the block walk (every block checked against the filled bytes
// before it is read) and the dictionary route.

#include <string.h>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_manager.h"
#include "exporters/zur_fb_event_record.h"
#include "exporters/zur_fb_records.h"
#include "exporters/zur_fluent_bit_exporter.h"

namespace zur {

namespace {

// Block offsets in this file count from the start of the page, header included, so the first block
// lies at kHeader and a page filled to exactly kHeader holds no data.
constexpr uint64_t kHeader = ZUR_DATA_PAGE_HEADER_SIZE;

// Copies a fixed-size character field of the page. The field need not end in a zero byte: when all
// `size` bytes are used, strnlen stops at the field's end instead of running into the next one.
std::string Text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// Missing field set, reported at most once per 10 s per walk variant and
// shared by every destination of the process.
common::RateLimit g_type_system_walk_report;
// Kept apart from the limit above so that reports from one walk variant do not use up the
// allowance of the other.
common::RateLimit g_schema_manager_walk_report;

} // namespace

// Must pass before WalkBlocks runs. Fewer filled bytes than the header would make the unsigned
// `filled - kHeader` wrap to a huge length, and more than page_size would let the walk read past
// the page. Exactly kHeader passes; the callers treat that empty page themselves.
bool FluentBitExporter::CheckFilled(const zur_data_page_t* page, const char* operation) const
{
    if (page->filled_bytes >= kHeader && page->filled_bytes <= page->page_size) return true;
    static common::RateLimit limit;
    if (limit.Pass(ZUR_LOG_LEVEL_ERROR))
        zur_log_error("[Fluent Bit Export] [%s] page filled bytes %lu outside %lu..%lu, page not exported",
                      operation, (unsigned long)page->filled_bytes, (unsigned long)kHeader,
                      (unsigned long)page->page_size);
    return false;
}

// Steps through the blocks and sends one record per counters block and per event. Schemas blocks
// go to `on_schemas`; `counters` is asked anew at each counters block, so its answer can reflect
// schemas met earlier in the page. False means that the walk broke off at a block it could not
// read; records sent before that point stay sent.
bool FluentBitExporter::WalkBlocks(const zur_data_page_t* page, const char* operation,
                                   const std::function<void(const zur_schema_block_t*)>& on_schemas,
                                   const std::function<CountersChoice()>& counters)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(page);
    const uint64_t filled = page->filled_bytes;
    // A block size of 0 means that the page is not divided: everything after the header counts as
    // one block.
    const uint32_t block_size =
        page->block_size ? page->block_size : static_cast<uint32_t>(page->page_size - kHeader);
    // Possible when the page has no room beyond its header; it would be a division by zero below.
    if (block_size == 0) return true;
    const uint32_t data = static_cast<uint32_t>(filled - kHeader);
    // Rounds up, so that a partly filled last block counts too: 10000 data bytes in blocks of 4096
    // give 14095, and 14095 / 4096 is 3 blocks. A sum that passes 32 bits wraps and comes out
    // below `data`, which the next line detects.
    const uint32_t rounded = data + block_size - 1;
    if (rounded < data) return true;
    uint32_t blocks_left = rounded / block_size;
    if (blocks_left == 0) return true;
    const std::string source = Text(page->source_id, sizeof(page->source_id));
    uint64_t position = kHeader;
    // Bytes taken so far from the current block by schemas, event headers and events. Several of
    // these can share one block, so the check after the switch uses this to tell when the block is
    // used up.
    uint64_t used = 0;

    for (;;) {
        // Nothing written after the filled bytes is data.
        if (position + 4 > filled) return true;
        const uint8_t* block = base + position;
        switch (zur_data_block_get_type(block)) {
        case ZUR_SCHEMAS_BLOCK: {
            uint16_t size = 0;
            // The size field lies in bytes 4 and 5 of the block. If the first 8 bytes are not all
            // filled, the size stays 0 and the minimum in the next check rejects the block.
            if (position + 8 <= filled) memcpy(&size, block + 4, sizeof(size));
            // The lower bound also keeps the walk moving: a size of 0 would leave the position
            // unchanged and the same block would be read again.
            if (size < ZUR_SCHEMA_BLOCK_SIZE || position + size > filled) {
                static common::RateLimit limit;
                if (limit.Pass(ZUR_LOG_LEVEL_ERROR))
                    zur_log_error(
                        "[Fluent Bit Export] [%s] schemas block of %u bytes at offset %lu does not fit "
                        "the page",
                        operation, unsigned(size), (unsigned long)position);
                return false;
            }
            // The pointer leads into the page itself, so it is good only as long as the page is.
            on_schemas(reinterpret_cast<const zur_schema_block_t*>(block));
            position += size;
            used += size;
            break;
        }
        case ZUR_COUNTERS_BLOCK: {
            const CountersChoice choice = counters();
            if (choice.set) {
                // The values follow 16 bytes of block head, the last 8 of which are the timestamp
                // the packer reads. With 80 bytes of values, 96 bytes must lie within the filled
                // part.
                const uint64_t length = 16 + choice.values_size;
                if (position + length > filled) {
                    static common::RateLimit limit;
                    if (limit.Pass(ZUR_LOG_LEVEL_ERROR))
                        zur_log_error(
                            "[Fluent Bit Export] [%s] counters block at offset %lu passes the page's "
                            "filled bytes",
                            operation, (unsigned long)position);
                    return false;
                }
                // Emptying the buffer here matters because the packer returns without touching it
                // on input it refuses; the previous record would then be sent again.
                record_.size = 0;
                zur_counter_block_to_msgpack_filtered(&record_, block, length, choice.set, source.c_str(),
                                                      msgpack_data_layout_.c_str());
                // An empty buffer means that the filter selected no counter or that packing
                // failed; neither is sent.
                if (record_.size) Send(record_.data, record_.size);
            }
            // A counters block takes up a whole block whatever the length of its values, and is
            // stepped over in the same way when no counter set was chosen.
            position += block_size;
            --blocks_left;
            break;
        }
        case ZUR_EVENTS_BLOCK: {
            if (!field_set_) {
                // The limit is picked by the operation's name, so the text compared here must stay
                // equal to the one exportZurDataPage passes in.
                common::RateLimit& report = strcmp(operation, "exportZurDataPage") == 0
                                                ? g_type_system_walk_report
                                                : g_schema_manager_walk_report;
                if (report.Pass(ZUR_LOG_LEVEL_ERROR))
                    zur_log_error("[Fluent Bit Export] [%s] field_set_ is not set. Skipping data page.",
                                  operation);
                return false;
            }
            static common::RateLimit limit;
            // The whole header has to be filled before num_events and the type can be read from
            // it.
            if (position + sizeof(zur_event_header_t) > filled) {
                if (limit.Pass(ZUR_LOG_LEVEL_ERROR))
                    zur_log_error(
                        "[Fluent Bit Export] [%s] events at offset %lu pass the page's filled bytes",
                        operation, (unsigned long)position);
                return false;
            }
            const auto* header = reinterpret_cast<const zur_event_header_t*>(block);
            position += sizeof(zur_event_header_t);
            used += sizeof(zur_event_header_t);
            const unsigned count = header->num_events;
            // A header announcing no events needs no type lookup, so an unknown type does no harm
            // there; the walk goes on right behind the header.
            const uint64_t size = count ? field_set_->GetTypeSize(header) : 0;
            // Without the event size the start of the next block cannot be worked out, so the rest
            // of the page is given up.
            if (count && size == 0) {
                static common::RateLimit unknown;
                if (unknown.Pass(ZUR_LOG_LEVEL_ERROR))
                    zur_log_error(
                        "[Fluent Bit Export] [%s] events of an unknown type at offset %lu; page walk "
                        "ended",
                        operation, (unsigned long)(position - sizeof(zur_event_header_t)));
                return false;
            }
            for (unsigned i = 0; i < count; ++i) {
                // Checked per event rather than once for the group: with 5 announced events of
                // which 3 are filled, those 3 are sent before the walk ends.
                if (position + size > filled) {
                    if (limit.Pass(ZUR_LOG_LEVEL_ERROR))
                        zur_log_error("[Fluent Bit Export] [%s] events at offset %lu pass the page's filled "
                                      "bytes",
                                      operation, (unsigned long)position);
                    return false;
                }
                record_.size = 0;
                field_set_msgpack_ctx::pack(&record_, field_set_.get(), base + position, size, header,
                                            source.c_str(), msgpack_data_layout_.c_str());
                if (record_.size) Send(record_.data, record_.size);
                position += size;
                used += size;
            }
            break;
        }
        case ZUR_UNKNOWN_BLOCK: --blocks_left; break;
        default: // blob, packed page, context: the rest is not for this export
            return true;
        }
        // A block with at most 4 bytes left counts as finished. With blocks of 4096, 4092 used
        // bytes end it and 4088 do not. The subtraction is signed because events may run beyond
        // the block size: 4100 used bytes give -4, which an unsigned difference would turn into a
        // huge remainder.
        if (static_cast<int64_t>(block_size) - static_cast<int64_t>(used) <= 4) {
            // The switch may already have brought the count to 0; a further decrement would wrap
            // it and the loop would not stop at the check below.
            if (blocks_left) --blocks_left;
            used = 0;
        }
        if (blocks_left == 0) return true;
    }
}

// The variant for pages whose schemas come as a type system. Counter set and field set are both
// prepared before the walk begins, so each counters block of the page gets the same choice.
bool FluentBitExporter::exportZurDataPage(const zur_data_page_t* page,
                                          const zur_exporter_schema_manager_t* schema_manager)
{
    // A page with an unwanted tag is skipped, which is not a failure, hence true. This comes
    // before CheckFilled, so such a page is not reported for its size either.
    if (!is_source_tag_exported(page->source_tag, source_tags_, export_counters_)) {
        zur_log_debug("page tag does not match list:");
        for (const auto& tag : source_tags_)
            zur_log_debug("\t\t\t%s", tag.c_str());
        return true;
    }
    // user_data is untyped. Reading it as a type system is right only because exportDataPage has
    // already sent holders of a schema manager to exportZurDataPage_yrn.
    const auto* types =
        schema_manager ? static_cast<const zur_type_system_t*>(schema_manager->user_data) : nullptr;
    const zur_counters_schema_t* schema = types ? types->counters_schema : nullptr;
    zur_counter_set_t* set = nullptr;
    // Without counters in the schema the set stays null, and the walk then steps over counters
    // blocks without a record.
    if (schema && zur_counters_schema_size_of_counters(schema) != 0) set = getCset(schema, counterset_file_);
    // Has to come before the walk, which asks the field set for the size of each event type.
    if (field_set_ && types) field_set_->updateWithNewSchemas(types, false);
    if (!CheckFilled(page, "exportZurDataPage")) return false;
    if (page->filled_bytes == kHeader) {
        zur_log_warning("[%s] data page is empty", "exportZurDataPage");
        return false;
    }
    return WalkBlocks(
        page, "exportZurDataPage",
        [this](const zur_schema_block_t* block) {
            if (field_set_) field_set_->SaveLastSchemaBlock(block);
        },
        [set, values = schema ? zur_counters_schema_size_of_counters(schema) : 0u]() {
            return CountersChoice{set, values};
        });
}

// The variant for pages whose schemas come from a schema manager. Here the field set is brought up
// to date during the walk, at each schemas block, and the counters schema is looked up when a
// counters block is met.
bool FluentBitExporter::exportZurDataPage_yrn(const zur_data_page_t* page, zur::SchemaManager* schema_manager)
{
    if (!is_source_tag_exported(page->source_tag, source_tags_, export_counters_)) return true;
    if (!CheckFilled(page, "exportZurDataPage_yrn")) return false;
    if (page->filled_bytes == kHeader) {
        zur_log_warning("[%s] data page is empty", "exportZurDataPage_yrn");
        return false;
    }
    return WalkBlocks(
        page, "exportZurDataPage_yrn",
        [this, schema_manager](const zur_schema_block_t* block) {
            if (!field_set_) return;
            // Saving comes first, then the update from the manager, so that events behind this
            // block in the page are read with the refreshed field set. Without a manager the block
            // is only saved.
            field_set_->SaveLastSchemaBlock(block);
            if (schema_manager) field_set_->updateWithNewSchemas_yrn(schema_manager);
        },
        [this, page, schema_manager]() {
            // An empty choice has no set, so the walk passes over the block; the same goes for a
            // schema id the manager does not know.
            if (!schema_manager) return CountersChoice{};
            const zur_counters_schema_t* schema =
                schema_manager->getCountersSchema(data::SchemaId(page->schema_id));
            if (!schema) return CountersChoice{};
            const zur_counter_set_t* set = getCset(schema, counterset_file_);
            return CountersChoice{set, zur_counters_schema_size_of_counters(schema)};
        });
}

// Chooses the route by source tag first and by the kind of schema holder second. The order
// matters: "fluent_aggr" and "dict_" pages leave before the tag list is consulted, which happens
// only in the two walk variants.
bool FluentBitExporter::exportDataPage(const zur_data_page_t* page,
                                       const zur_exporter_schema_manager_t* schema_manager)
{
    if (!page) return false;
    const std::string tag = Text(page->source_tag, sizeof(page->source_tag));
    if (tag == "fluent_aggr") {
        const bool ok = opaque_extractor_ && zur_opaque_events_extractor_process_data_page(
                                                 opaque_extractor_, page, schema_manager);
        if (!ok) zur_log_error("[Fluent Bit Exporter] export for zur opaque event data page failed");
        return ok;
    }
    // Tests for a prefix: rfind limited to position 0 finds "dict_ports" but not "my_dict_ports".
    if (tag.rfind("dict_", 0) == 0) {
        const bool ok = exportDictionaryDataPage(page, schema_manager);
        if (!ok) zur_log_error("[Fluent Bit Exporter] export for dictionary page failed");
        return ok;
    }
    if (schema_manager && schema_manager->user_data_is_schema_manager) {
        // The flag tested above is what tells the type behind user_data; the const_cast is needed
        // because the holder stores it as a pointer to const while the walk takes a mutable
        // manager.
        auto* manager = static_cast<zur::SchemaManager*>(const_cast<void*>(schema_manager->user_data));
        const bool ok = exportZurDataPage_yrn(page, manager);
        if (!ok) zur_log_warning("[Fluent Bit Exporter] could not export for zur data page (yrn case)");
        return ok;
    }
    const bool ok = exportZurDataPage(page, schema_manager);
    if (!ok) zur_log_warning("[Fluent Bit Exporter] could not export for zur data page");
    return ok;
}

bool FluentBitExporter::initDictReader()
{
    data_dict_reader_user_t* user = data_dict_reader_user_init();
    if (!user) {
        zur_log_error("[Fluent bit Export] error creating data_dict_reader_user_t");
        return false;
    }
    user->callback = onDataDictClb;
    // The reader gives this pointer back to onDataDictClb, which casts it to the exporter again.
    // The exporter therefore has to stay at the same address for as long as the reader may call
    // back.
    user->user = reinterpret_cast<dict_reader_user_ctx*>(this);
    user->deliver_whole_root = batch_mode_;
    static const uint8_t kEveryApplication[16] = {};
    auto reader = std::make_unique<DataDictionaryReader>(user, kEveryApplication,
                                                         DataDictionaryReader::DECODER_DATA_OBJECTS);
    // The settings record serves only to construct the reader. Destroying it ahead of the
    // readiness check covers both outcomes.
    data_dict_reader_user_destroy(user);
    if (!reader->IsReady()) {
        zur_log_error("[Fluent bit Export] Could not set DataDictionaryReader");
        return false;
    }
    // Stored only when ready. After a failure dict_reader_ remains null, so the next dictionary
    // page tries again.
    dict_reader_ = std::move(reader);
    return true;
}

// Hands the page to the reader, which delivers the decoded messages through onDataDictClb to
// exportAndDeleteDataDict. The reader is created at the first page that needs it and kept for
// later ones.
bool FluentBitExporter::exportDictionaryDataPage(const zur_data_page_t* page,
                                                 const zur_exporter_schema_manager_t* schema_manager)
{
    // Dictionaries are exported in raw output only; for other formats the page counts as handled,
    // so the caller logs no error.
    if (!raw_output_) {
        zur_log_debug("[Fluent Bit Export] [%s] No export made - unsupported output format",
                      "exportDictionaryDataPage");
        return true;
    }
    if (!dict_reader_ && !initDictReader()) {
        zur_log_error("[Fluent bit Export] Could not create dict reader");
        return false;
    }
    if (!dict_reader_->ReadPage(page, schema_manager)) {
        zur_log_error("[Fluent bit Export] Could not export dictionary");
        return false;
    }
    return true;
}

bool FluentBitExporter::onDataDictClb(dict_reader_user_ctx* user, const data_dict_message_t* message)
{
    if (!user || !message) {
        zur_log_error("[Fluent bit Export] [%s] Invalid input", "onDataDictClb");
        return false;
    }
    return reinterpret_cast<FluentBitExporter*>(user)->exportAndDeleteDataDict(message);
}

bool FluentBitExporter::exportAndDeleteDataDict(const data_dict_message_t* message)
{
    // A buffer of its own, apart from the record_ the block walk reuses; it is released at the end
    // on success and failure alike.
    zur_msgpack_sbuffer buffer;
    // The reader hands the message over for packing; its tree is emptied
    // as the record grows.
    bool ok = data_dict_pack_and_delete(const_cast<data_dict_message_t*>(message), &buffer);
    if (!ok) {
        zur_log_error("[Fluent bit Export] Cannot build msgpack buffer");
    } else if (!(ok = exportMsgpackBuffer(&buffer))) {
        zur_log_error("[Fluent bit Export] Cannot export msgpack buffer");
    }
    zur_msgpack_sbuffer_destroy(&buffer);
    return ok;
}

} // namespace zur
