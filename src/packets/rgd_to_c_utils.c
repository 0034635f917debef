/*
 * Moves bit fields and whole integers between byte buffers and host values in big-endian or
 * little-endian order, and searches description tables by name or value. The generic calls first
 * turn a word-based bit offset into a buffer offset, then use the bit routines for widths up to 32
 * and the byte routines above that. The buffer must cover the whole field, since no length is
 * passed in.
 */
#include "packets/rgd_to_c_utils.h"

#include <string.h>

static uint32_t low_mask(uint32_t bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
}

/* Bit 0 is the top bit of byte 0, and the field is written from its most significant end, one
   chunk per byte. With offset 5, width 6 and value 45 (101101), the first pass puts 101 in the low
   three bits of byte 0 and the second puts 101 in the top three bits of byte 1. Bits outside the
   field are kept. */
void rgd2c_push_bits_to_buff(uint8_t* buff, uint32_t bit_offset, uint32_t field_size, uint32_t value)
{
    uint32_t byte = bit_offset / 8;
    uint32_t pos = bit_offset % 8;
    uint32_t done = 0;
    while (done < field_size) {
        uint32_t take = field_size - done < 8 - pos ? field_size - done : 8 - pos;
        uint32_t mask = low_mask(take);
        uint32_t shift = 8 - pos - take;
        /* Raised before the store, so that field_size - done is the number of value bits still
           below this chunk. */
        done += take;
        buff[byte] =
            (uint8_t)((buff[byte] & ~(mask << shift)) | (((value >> (field_size - done)) & mask) << shift));
        pos = 0;
        ++byte;
    }
}

/* Cuts the field into the same chunks as the push and shifts each to its final weight; a width of
   0 reads nothing and gives 0. */
uint32_t rgd2c_pop_bits_from_buff(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size)
{
    uint32_t byte = bit_offset / 8;
    uint32_t pos = bit_offset % 8;
    uint32_t done = 0;
    uint32_t result = 0;
    while (done < field_size) {
        uint32_t take = field_size - done < 8 - pos ? field_size - done : 8 - pos;
        uint32_t mask = low_mask(take);
        done += take;
        result |= ((uint32_t)(buff[byte] >> (8 - pos - take)) & mask) << (field_size - done);
        pos = 0;
        ++byte;
    }
    return result;
}

/* The offset is rounded down to a whole byte. byte_size may be at most 8, as a larger one would
   shift the 64-bit value by 64 or more. */
void rgd2c_push_integer_to_buff(uint8_t* buff, uint32_t bit_offset, uint32_t byte_size, uint64_t value)
{
    uint8_t* out = buff + bit_offset / 8;
    for (uint32_t i = 0; i < byte_size; ++i) {
        out[i] = (uint8_t)(value >> (8 * (byte_size - 1 - i)));
    }
}

uint64_t rgd2c_pop_integer_from_buff(const uint8_t* buff, uint32_t bit_offset, uint32_t byte_size)
{
    const uint8_t* in = buff + bit_offset / 8;
    uint64_t value = 0;
    for (uint32_t i = 0; i < byte_size; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

/* The little-endian bit twins walk from the byte that holds the most
 * significant chunk towards lower addresses. */
static uint32_t le_first_byte(uint32_t bit_offset, uint32_t field_size)
{
    /* A 12-bit field at offset 0 gives byte 1, while a 16-bit one gives 2 here and steps back to
       1. Width 0 at offset 0 would wrap below zero, so both callers return before asking. */
    uint32_t byte = bit_offset / 8 + field_size / 8;
    if (field_size % 8 == 0) {
        --byte;
    }
    return byte;
}

void rgd2c_push_bits_to_buff_le(uint8_t* buff, uint32_t bit_offset, uint32_t field_size, uint32_t value)
{
    if (field_size == 0) {
        return;
    }
    uint32_t byte = le_first_byte(bit_offset, field_size);
    uint32_t pos = bit_offset % 8;
    uint32_t done = 0;
    while (done < field_size) {
        /* Odd bits go first and are the only ones shifted by pos; later chunks are whole bytes.
           Writing 0xABC in 12 bits at offset 0 puts 0xA in the high half of byte 1, then 0xBC in
           byte 0. */
        uint32_t take = done == 0 && field_size % 8 ? field_size % 8 : 8;
        uint32_t shift = done == 0 && pos + take <= 8 ? 8 - pos - take : 0;
        uint32_t mask = low_mask(take);
        done += take;
        buff[byte] =
            (uint8_t)((buff[byte] & ~(mask << shift)) | (((value >> (field_size - done)) & mask) << shift));
        /* This may wrap after byte 0, but the loop has ended by then and the index is not used
           again. */
        --byte;
    }
}

uint32_t rgd2c_pop_bits_from_buff_le(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size)
{
    if (field_size == 0) {
        return 0;
    }
    uint32_t byte = le_first_byte(bit_offset, field_size);
    uint32_t pos = bit_offset % 8;
    uint32_t done = 0;
    uint32_t result = 0;
    while (done < field_size) {
        uint32_t take = done == 0 && field_size % 8 ? field_size % 8 : 8;
        uint32_t shift = done == 0 && pos + take <= 8 ? 8 - pos - take : 0;
        done += take;
        result |= ((uint32_t)(buff[byte] >> shift) & low_mask(take)) << (field_size - done);
        --byte;
    }
    return result;
}

void rgd2c_push_integer_to_buff_le(uint8_t* buff, uint32_t bit_offset, uint32_t byte_size, uint64_t value)
{
    uint8_t* out = buff + bit_offset / 8;
    for (uint32_t i = 0; i < byte_size; ++i) {
        out[i] = (uint8_t)(value >> (8 * i));
    }
}

uint64_t rgd2c_pop_integer_from_buff_le(const uint8_t* buff, uint32_t bit_offset, uint32_t byte_size)
{
    const uint8_t* in = buff + bit_offset / 8;
    uint64_t value = 0;
    for (uint32_t i = byte_size; i > 0; --i) {
        value = (value << 8) | in[i - 1];
    }
    return value;
}

uint32_t rgd2c_calc_array_field_address(uint32_t start_bit_offset, uint32_t arr_elemnt_size, int arr_idx,
                                        uint32_t parent_node_size, int is_big_endian_arr)
{
    uint32_t idx = (uint32_t)arr_idx;
    if (arr_elemnt_size > 32) {
        return start_bit_offset + arr_elemnt_size * idx;
    }
    uint32_t offs;
    if (is_big_endian_arr) {
        offs = start_bit_offset - arr_elemnt_size * idx;
        /* Unsigned on purpose: an element before word 0 wraps, and the
         * wrapped distance moves it forward by the same words. */
        uint32_t words_back = start_bit_offset / 32 - offs / 32;
        if (words_back != 0) {
            /* With start 24, size 8 and index 4, offs wraps to 8 below zero and the unsigned
               product comes to 64, giving 56. The return line maps that to bit 32, the first byte
               of the next word. */
            offs += 64 * words_back;
        }
    } else {
        offs = start_bit_offset + arr_elemnt_size * idx;
    }
    uint32_t width = parent_node_size < 32 ? parent_node_size : 32;
    /* Flips the position inside the word from counting at its low end to counting at its high end:
       offs 8 with size 8 and width 32 gives 16. */
    return 32 * (offs / 32) + width - arr_elemnt_size - offs % 32;
}

/* The generic calls take the description's word notation for the offset. */
static uint32_t word_notation_offset(uint32_t bit_offset, uint32_t field_size)
{
    /* The extra 32 keeps the parent at least one word wide, so an 8-bit field at offset 0 goes to
       24. Fields over 32 bits keep their offset. */
    return rgd2c_calc_array_field_address(bit_offset, field_size, 0, field_size + 32, 0);
}

static void push_any(uint8_t* buff, uint32_t bit_offset, uint32_t field_size, uint64_t value,
                     int little_endian)
{
    uint32_t offs = word_notation_offset(bit_offset, field_size);
    /* Wider fields move as whole bytes, so their width must be a multiple of 8, up to 64. */
    if (field_size <= 32) {
        (little_endian ? rgd2c_push_bits_to_buff_le : rgd2c_push_bits_to_buff)(buff, offs, field_size,
                                                                               (uint32_t)value);
    } else {
        (little_endian ? rgd2c_push_integer_to_buff_le : rgd2c_push_integer_to_buff)(buff, offs,
                                                                                     field_size / 8, value);
    }
}

static uint64_t pop_any(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size, int little_endian)
{
    uint32_t offs = word_notation_offset(bit_offset, field_size);
    if (field_size <= 32) {
        return (little_endian ? rgd2c_pop_bits_from_buff_le : rgd2c_pop_bits_from_buff)(buff, offs,
                                                                                        field_size);
    }
    return (little_endian ? rgd2c_pop_integer_from_buff_le : rgd2c_pop_integer_from_buff)(buff, offs,
                                                                                          field_size / 8);
}

void rgd2c_push_to_buf(uint8_t* buff, uint32_t bit_offset, uint32_t field_size, uint64_t value)
{
    push_any(buff, bit_offset, field_size, value, 0);
}

uint64_t rgd2c_pop_from_buf(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size)
{
    return pop_any(buff, bit_offset, field_size, 0);
}

void rgd2c_push_to_buf_le(uint8_t* buff, uint32_t bit_offset, uint32_t field_size, uint64_t value)
{
    push_any(buff, bit_offset, field_size, value, 1);
}

uint64_t rgd2c_pop_from_buf_le(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size)
{
    return pop_any(buff, bit_offset, field_size, 1);
}

void rgd2c_add_indentation(FILE* fd, int indent_level)
{
    for (int i = 0; i < indent_level; ++i) {
        fputc('\t', fd);
    }
}

/* Each group of four bytes starts a new line with its byte offset; an empty buffer prints just a
   newline. */
void rgd2c_print_raw(FILE* fd, const void* buff, int buff_len)
{
    const uint8_t* bytes = (const uint8_t*)buff;
    for (int i = 0; i < buff_len; ++i) {
        if (i % 4 == 0) {
            fprintf(fd, "\n0x%08x: ", (unsigned)i);
        }
        fprintf(fd, " 0x%02x", bytes[i]);
    }
    fputc('\n', fd);
}

/* The first exact match wins, and the result points into the table of db, so it must not outlive
   that table. */
const struct rgd2c_node* rgd2c_db_find_node(const struct rgd2c_db* db, const char* name)
{
    for (int32_t i = 0; i < db->nodes_len; ++i) {
        if (strcmp(db->nodes[i].name, name) == 0) {
            return &db->nodes[i];
        }
    }
    return NULL;
}

const struct rgd2c_field* rgd2c_db_find_field(const struct rgd2c_node* node, const char* name)
{
    for (int32_t i = 0; i < node->fields_len; ++i) {
        if (strcmp(node->fields[i].name, name) == 0) {
            return &node->fields[i];
        }
    }
    return NULL;
}

static const char* find_attr(const struct rgd2c_attr* attrs, int32_t len, const char* attr_name)
{
    for (int32_t i = 0; i < len; ++i) {
        if (strcmp(attrs[i].name, attr_name) == 0) {
            return attrs[i].val;
        }
    }
    return NULL;
}

const char* rgd2c_db_get_node_attr(const struct rgd2c_node* node, const char* attr_name)
{
    return find_attr(node->attrs, node->attrs_len, attr_name);
}

const char* rgd2c_db_get_field_attr(const struct rgd2c_field* field, const char* attr_name)
{
    return find_attr(field->attrs, field->attrs_len, attr_name);
}

/* A value with no entry gives a constant text instead of the NULL that the node, field and
   attribute lookups return. */
const char* rgd2c_db_get_field_enum_name(const struct rgd2c_field* field, int32_t val)
{
    for (int32_t i = 0; i < field->enums_len; ++i) {
        if (field->enums[i].val == val) {
            return field->enums[i].name;
        }
    }
    return "Unknown Enum Value";
}

/* The -1 for an unknown name is a clear sign only where no entry has that value itself. */
int32_t rgd2c_db_get_field_enum_val(const struct rgd2c_field* field, const char* name)
{
    for (int32_t i = 0; i < field->enums_len; ++i) {
        if (strcmp(field->enums[i].name, name) == 0) {
            return field->enums[i].val;
        }
    }
    return -1;
}
