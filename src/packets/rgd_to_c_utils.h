/* Bit-packing runtime of the generated layouts.
 *
 * Images are caller-owned byte arrays; bit offsets count from the most
 * significant bit of byte 0. Nothing here allocates, keeps state, checks a
 * length or reports a failure, so every call is reentrant on any thread. */
#ifndef ZUR_PACKETS_RGD_TO_C_UTILS_H
#define ZUR_PACKETS_RGD_TO_C_UTILS_H

#include <stdint.h>
#include <stdio.h>

#define RGD2C_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* An in-memory description of layouts, for the lookup calls. */
struct rgd2c_attr {
    const char* name;
    const char* val;
};

struct rgd2c_enum {
    int32_t val;
    const char* name;
};

struct rgd2c_field {
    const char* name;
    uint32_t offs; /* not read by any lookup */
    uint32_t size; /* not read by any lookup */
    int32_t enums_len;
    const struct rgd2c_enum* enums;
    int32_t attrs_len;
    const struct rgd2c_attr* attrs;
};

struct rgd2c_node {
    const char* name;
    uint32_t size;    /* not read by any lookup */
    int32_t is_union; /* not read by any lookup */
    int32_t attrs_len;
    const struct rgd2c_attr* attrs;
    int32_t fields_len;
    const struct rgd2c_field* fields;
};

struct rgd2c_db {
    int32_t nodes_len;
    const struct rgd2c_node* nodes;
};

RGD2C_EXPORT void rgd2c_push_bits_to_buff(uint8_t* buff, uint32_t bit_offset, uint32_t field_size,
                                          uint32_t value);
RGD2C_EXPORT uint32_t rgd2c_pop_bits_from_buff(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size);
RGD2C_EXPORT void rgd2c_push_integer_to_buff(uint8_t* buff, uint32_t bit_offset, uint32_t byte_size,
                                             uint64_t value);
RGD2C_EXPORT uint64_t rgd2c_pop_integer_from_buff(const uint8_t* buff, uint32_t bit_offset,
                                                  uint32_t byte_size);

RGD2C_EXPORT void rgd2c_push_bits_to_buff_le(uint8_t* buff, uint32_t bit_offset, uint32_t field_size,
                                             uint32_t value);
RGD2C_EXPORT uint32_t rgd2c_pop_bits_from_buff_le(const uint8_t* buff, uint32_t bit_offset,
                                                  uint32_t field_size);
RGD2C_EXPORT void rgd2c_push_integer_to_buff_le(uint8_t* buff, uint32_t bit_offset, uint32_t byte_size,
                                                uint64_t value);
RGD2C_EXPORT uint64_t rgd2c_pop_integer_from_buff_le(const uint8_t* buff, uint32_t bit_offset,
                                                     uint32_t byte_size);

RGD2C_EXPORT uint32_t rgd2c_calc_array_field_address(uint32_t start_bit_offset, uint32_t arr_elemnt_size,
                                                     int arr_idx, uint32_t parent_node_size,
                                                     int is_big_endian_arr);

RGD2C_EXPORT void rgd2c_push_to_buf(uint8_t* buff, uint32_t bit_offset, uint32_t field_size, uint64_t value);
RGD2C_EXPORT uint64_t rgd2c_pop_from_buf(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size);
RGD2C_EXPORT void rgd2c_push_to_buf_le(uint8_t* buff, uint32_t bit_offset, uint32_t field_size,
                                       uint64_t value);
RGD2C_EXPORT uint64_t rgd2c_pop_from_buf_le(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size);

RGD2C_EXPORT void rgd2c_add_indentation(FILE* fd, int indent_level);
RGD2C_EXPORT void rgd2c_print_raw(FILE* fd, const void* buff, int buff_len);

RGD2C_EXPORT const struct rgd2c_node* rgd2c_db_find_node(const struct rgd2c_db* db, const char* name);
RGD2C_EXPORT const struct rgd2c_field* rgd2c_db_find_field(const struct rgd2c_node* node, const char* name);
RGD2C_EXPORT const char* rgd2c_db_get_node_attr(const struct rgd2c_node* node, const char* attr_name);
RGD2C_EXPORT const char* rgd2c_db_get_field_attr(const struct rgd2c_field* field, const char* attr_name);
RGD2C_EXPORT const char* rgd2c_db_get_field_enum_name(const struct rgd2c_field* field, int32_t val);
RGD2C_EXPORT int32_t rgd2c_db_get_field_enum_val(const struct rgd2c_field* field, const char* name);

#ifdef __cplusplus
}
#endif

#endif
