#pragma once

// Little-endian fields in and out of a message, and the UTF-8 rules for its texts.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace helper_link::message::wire {

inline void put_u8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads fields in order; once a field runs past the end every later read gives 0,
// and the message is good only when nothing failed and nothing is left over.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <typename T>
    T get() {
        T value = 0;
        if (!take(sizeof(T))) return 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes_[i]) << (8 * i));
        bytes_ = bytes_.subspan(sizeof(T));
        return value;
    }

    std::span<const std::uint8_t> bytes(std::size_t count) {
        if (!take(count)) return {};
        auto field = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        return field;
    }

    // A flag byte: 0 or 1, anything else spoils the message.
    bool flag() {
        const auto value = get<std::uint8_t>();
        if (value > 1) ok_ = false;
        return value == 1;
    }

    void refuse() { ok_ = false; }
    bool ok() const { return ok_; }
    bool finished() const { return ok_ && bytes_.empty(); }

private:
    bool take(std::size_t count) {
        if (ok_ && bytes_.size() >= count) return true;
        ok_ = false;
        return false;
    }

    std::span<const std::uint8_t> bytes_;
    bool ok_ = true;
};

bool valid_utf8(std::span<const std::uint8_t> bytes);

// The text with every ill-formed sequence replaced by U+FFFD, then cut to at most
// `limit` bytes without splitting a character.
std::string clean_text(std::string_view text, std::size_t limit);

}  // namespace helper_link::message::wire
