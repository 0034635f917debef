#pragma once

// The msgpack record of one event for a Fluent Bit destination: its fields
// as the destination's field set selects and names them, in the "flb_std"
// ([time, map]) or "custom" (one map, fields under "values") layout.
// Built on the caller's thread into a buffer the caller owns.

#include <stdint.h>

#include "data/zur_data_page.h"
#include "exporters/zur_msgpack_buffer.h"
#include "sets/zur_field_set.h"

namespace zur {

struct field_set_msgpack_ctx {
    // Appends the record of the event at `event` (`event_size` bytes, the
    // type size the field set gives); nothing when the field set does not
    // know the schema or shows no field of the type. No byte outside the
    // event is read.
    static void pack(zur_msgpack_sbuffer* buffer, FieldSet* field_set, const void* event, uint64_t event_size,
                     const zur_event_header_t* header, const char* source, const char* layout);
};

} // namespace zur
