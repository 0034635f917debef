#pragma once

// The msgpack records of the Fluent Bit destinations: one per counters
// block ("flb_std" or "custom" layout) and one per dictionary message
// (always "flb_std": [time, map]). Each is built alone into a buffer the
// caller owns.

#include <stdint.h>

#include "exporters/zur_dictionary_reader.h"
#include "exporters/zur_msgpack_buffer.h"
#include "sets/zur_cset_file.h"

namespace zur::exporter {

// Seconds of a microsecond timestamp as the counters and events records
// write it: the fraction, then the whole seconds added.
double FlbRecordTime(uint64_t timestamp_usec);

} // namespace zur::exporter

// Packs the message's tree, destroying each child once written. False for
// a root that is not a container or a child of unknown kind.
bool data_dict_pack_and_delete(data_dict_message_t* message, zur_msgpack_sbuffer* buffer);

// One record of a counters block of `block_size` bytes (header included);
// nothing is written when the set selects no counter. Values are never
// read past the block.
void zur_counter_block_to_msgpack_filtered(zur_msgpack_sbuffer* buffer, const void* block,
                                           uint64_t block_size, const zur_counter_set_t* set,
                                           const char* source, const char* layout);
