#pragma once

// A message's fields read in order, and the rule for the texts it carries.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/byte_order.hpp"

namespace helper_link::message::wire {

// Reads little-endian fields in order; once a field runs past the end every later read
// gives 0, and the message is good only when nothing failed and nothing is left over.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    template <typename T>
    T get() {
        if (!take(sizeof(T))) return 0;
        const T value = util::load_le<T>(bytes_.data());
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

// The text with every ill-formed sequence replaced by U+FFFD, then cut to at most
// `limit` bytes without splitting a character.
std::string clean_text(std::string_view text, std::size_t limit);

}  // namespace helper_link::message::wire
