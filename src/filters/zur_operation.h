#pragma once

// Typed predicates over one field of a row: the operands are converted to
// the field's type when the operation is built (OperationFactory), and each
// call is one unaligned load and a compare. A bool field is read as its raw
// byte. The `char const*` forms test a character array of length_ bytes
// that need not hold a NUL. Immutable after construction; owned by one row
// filter; any thread may call them.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zur::data::filter {

class Operation {
public:
    // True when the value stored at `value` satisfies the operation.
    virtual bool operator()(const void* value) const = 0;
    virtual ~Operation() = default;
};

// How a field of type T is held and compared: a bool as its raw byte.
template <typename T> using RawValue = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;

template <typename T> inline RawValue<T> LoadValue(const void* value)
{
    RawValue<T> v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// MurmurHash64A (multiplier 0xc6a4a7935bd1e995, shift 47): the standard
// library's hash of floating-point values, so shards stay where they were.
inline uint64_t MurmurHash64A(const void* key, size_t length, uint64_t seed)
{
    constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    const auto* bytes = static_cast<const unsigned char*>(key);
    uint64_t h = seed ^ (length * m);
    const size_t blocks = length / 8;
    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k;
        std::memcpy(&k, bytes + 8 * i, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const unsigned char* tail = bytes + 8 * blocks;
    const size_t rest = length & 7;
    if (rest != 0) {
        uint64_t k = 0;
        for (size_t i = rest; i-- > 0;)
            k = (k << 8) | tail[i];
        h ^= k;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

template <typename T> class Equal final : public Operation {
public:
    explicit Equal(RawValue<T> operand) : operand_(operand) {}
    bool operator()(const void* value) const override { return LoadValue<T>(value) == operand_; }
    const RawValue<T> operand_;
};

template <typename T> class NotEqual final : public Operation {
public:
    explicit NotEqual(RawValue<T> operand) : operand_(operand) {}
    bool operator()(const void* value) const override { return LoadValue<T>(value) != operand_; }
    const RawValue<T> operand_;
};

template <typename T> class LessThan final : public Operation {
public:
    explicit LessThan(RawValue<T> operand) : operand_(operand) {}
    bool operator()(const void* value) const override { return LoadValue<T>(value) < operand_; }
    const RawValue<T> operand_;
};

template <typename T> class GreaterThan final : public Operation {
public:
    explicit GreaterThan(RawValue<T> operand) : operand_(operand) {}
    bool operator()(const void* value) const override { return LoadValue<T>(value) > operand_; }
    const RawValue<T> operand_;
};

template <typename T> class LessOrEqual final : public Operation {
public:
    explicit LessOrEqual(RawValue<T> operand) : operand_(operand) {}
    bool operator()(const void* value) const override { return LoadValue<T>(value) <= operand_; }
    const RawValue<T> operand_;
};

template <typename T> class GreaterOrEqual final : public Operation {
public:
    explicit GreaterOrEqual(RawValue<T> operand) : operand_(operand) {}
    bool operator()(const void* value) const override { return LoadValue<T>(value) >= operand_; }
    const RawValue<T> operand_;
};

// Every bit of the mask set; a mask of 0 never matches. For bool: both set.
template <typename T> class BitwiseAnd final : public Operation {
    static_assert(std::is_integral_v<T>);

public:
    explicit BitwiseAnd(RawValue<T> mask) : mask_(mask) {}
    bool operator()(const void* value) const override
    {
        const RawValue<T> v = LoadValue<T>(value);
        if constexpr (std::is_same_v<T, bool>)
            return mask_ != 0 && v != 0;
        else
            return mask_ != 0 && static_cast<RawValue<T>>(v & mask_) == mask_;
    }
    const RawValue<T> mask_;
};

// At least one bit of the mask set. For bool: both set.
template <typename T> class BitwiseOr final : public Operation {
    static_assert(std::is_integral_v<T>);

public:
    explicit BitwiseOr(RawValue<T> mask) : mask_(mask) {}
    bool operator()(const void* value) const override
    {
        const RawValue<T> v = LoadValue<T>(value);
        if constexpr (std::is_same_v<T, bool>)
            return mask_ != 0 && v != 0;
        else
            return (v & mask_) != 0;
    }
    const RawValue<T> mask_;
};

// Equal to one of the values, scanned in order; an empty list never matches.
template <typename T> class InTheList final : public Operation {
public:
    explicit InTheList(std::vector<RawValue<T>> operands) : operands_(std::move(operands)) {}
    bool operator()(const void* value) const override
    {
        const RawValue<T> v = LoadValue<T>(value);
        for (const RawValue<T>& operand : operands_)
            if (v == operand) return true;
        return false;
    }
    const std::vector<RawValue<T>> operands_;
};

// The byte sum of the value's 64-bit hash, modulo the number of shards,
// names the shard a value falls in. Integers hash to themselves widened
// (sign-extended when signed); floating-point values by MurmurHash64A of
// their bytes, zero (either sign) to 0.
template <typename T> class Shard final : public Operation {
public:
    Shard(uint64_t shard, uint64_t numShards) : shard_(shard), num_shards_(numShards)
    {
        if (numShards == 0) throw std::invalid_argument("number of shards may not be 0");
    }
    static uint64_t Hash(RawValue<T> v)
    {
        if constexpr (std::is_floating_point_v<T>) {
            if (v == 0) return 0;
            return MurmurHash64A(&v, sizeof v, 0xc70f6907ULL);
        } else if constexpr (std::is_signed_v<RawValue<T>>) {
            return static_cast<uint64_t>(static_cast<int64_t>(v));
        } else {
            return static_cast<uint64_t>(v);
        }
    }
    bool operator()(const void* value) const override
    {
        uint64_t h = Hash(LoadValue<T>(value));
        uint64_t sum = 0;
        for (int i = 0; i < 8; ++i, h >>= 8)
            sum += h & 0xff;
        return sum % num_shards_ == shard_;
    }
    const uint64_t shard_;
    const uint64_t num_shards_;
};

// Exists for character arrays only.
template <typename T> class Contains;

// The field and the operand compare equal as texts over at most length_
// characters (strncmp), so the field is never read past its end.
template <> class Equal<const char*> final : public Operation {
public:
    Equal(uint64_t length, std::string operand) : length_(length), operand_(std::move(operand)) {}
    bool operator()(const void* value) const override
    {
        return std::strncmp(static_cast<const char*>(value), operand_.c_str(), length_) == 0;
    }
    const uint64_t length_;
    const std::string operand_;
};

template <> class NotEqual<const char*> final : public Operation {
public:
    NotEqual(uint64_t length, std::string operand) : length_(length), operand_(std::move(operand)) {}
    bool operator()(const void* value) const override
    {
        return std::strncmp(static_cast<const char*>(value), operand_.c_str(), length_) != 0;
    }
    const uint64_t length_;
    const std::string operand_;
};

template <> class InTheList<const char*> final : public Operation {
public:
    InTheList(uint64_t length, std::vector<std::string> operands)
        : length_(length), operands_(std::move(operands))
    {
    }
    bool operator()(const void* value) const override
    {
        for (const std::string& operand : operands_)
            if (std::strncmp(static_cast<const char*>(value), operand.c_str(), length_) == 0) return true;
        return false;
    }
    const uint64_t length_;
    const std::vector<std::string> operands_;
};

// The field text ends at its first NUL or after length_ bytes; an empty
// operand is in every text. Letter case matters.
template <> class Contains<const char*> final : public Operation {
public:
    Contains(uint64_t length, std::string operand) : length_(length), operand_(std::move(operand)) {}
    bool operator()(const void* value) const override
    {
        if (operand_.empty()) return true;
        const char* text = static_cast<const char*>(value);
        const void* nul = std::memchr(text, 0, length_);
        const size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length_;
        return std::string_view(text, size).find(operand_) != std::string_view::npos;
    }
    const uint64_t length_;
    const std::string operand_;
};

} // namespace zur::data::filter
