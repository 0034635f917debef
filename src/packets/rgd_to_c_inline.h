/* Inline forms of the runtime's bit and integer moves, for generated code.
 * Offsets and widths are constants there, so each call folds into a few
 * byte operations; bytes written and read are those of the runtime calls:
 * only the bytes a field covers are touched. */
#ifndef ZUR_PACKETS_RGD_TO_C_INLINE_H
#define ZUR_PACKETS_RGD_TO_C_INLINE_H

#include <stdint.h>
#include <string.h>

static inline uint32_t rgd2c_inl_pop_bits(const uint8_t* buff, uint32_t bit_offset, uint32_t field_size)
{
    const uint8_t* p = buff + bit_offset / 8;
    uint32_t lead = bit_offset % 8;
    uint32_t n = (lead + field_size + 7) / 8;
    uint64_t acc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        acc = (acc << 8) | p[i];
    }
    return (uint32_t)((acc >> (8 * n - lead - field_size)) & ((1ull << field_size) - 1));
}

static inline void rgd2c_inl_push_bits(uint8_t* buff, uint32_t bit_offset, uint32_t field_size,
                                       uint32_t value)
{
    uint8_t* p = buff + bit_offset / 8;
    uint32_t lead = bit_offset % 8;
    uint32_t n = (lead + field_size + 7) / 8;
    uint32_t trail = 8 * n - lead - field_size;
    uint64_t mask = ((1ull << field_size) - 1) << trail;
    uint64_t bits = ((uint64_t)value << trail) & mask;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t shift = 8 * (n - 1 - i);
        uint8_t m = (uint8_t)(mask >> shift);
        p[i] = (uint8_t)((p[i] & (uint8_t)~m) | ((uint8_t)(bits >> shift) & m));
    }
}

/* Whole big-endian integers as one load or store: memcpy keeps them free of
 * alignment and aliasing assumptions. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define RGD2C_INL_BE16(v) __builtin_bswap16(v)
#define RGD2C_INL_BE32(v) __builtin_bswap32(v)
#define RGD2C_INL_BE64(v) __builtin_bswap64(v)
#else
#define RGD2C_INL_BE16(v) (v)
#define RGD2C_INL_BE32(v) (v)
#define RGD2C_INL_BE64(v) (v)
#endif

static inline uint16_t rgd2c_inl_get_be16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return RGD2C_INL_BE16(v);
}

static inline uint32_t rgd2c_inl_get_be32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return RGD2C_INL_BE32(v);
}

static inline uint64_t rgd2c_inl_get_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return RGD2C_INL_BE64(v);
}

static inline void rgd2c_inl_put_be16(uint8_t *p, uint16_t v)
{
    v = RGD2C_INL_BE16(v);
    memcpy(p, &v, sizeof v);
}

static inline void rgd2c_inl_put_be32(uint8_t *p, uint32_t v)
{
    v = RGD2C_INL_BE32(v);
    memcpy(p, &v, sizeof v);
}

static inline void rgd2c_inl_put_be64(uint8_t *p, uint64_t v)
{
    v = RGD2C_INL_BE64(v);
    memcpy(p, &v, sizeof v);
}

#endif
