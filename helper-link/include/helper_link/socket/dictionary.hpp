#pragma once

// One message of the link: a small typed dictionary (data, unsigned 64-bit, shared
// memory) encoded in one datagram; shared memory travels as a passed descriptor.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helper_link/socket/fd.hpp"

namespace helper_link::socket {

inline constexpr std::string_view message_key = "m";
inline constexpr std::string_view ring_key = "ring";
inline constexpr std::string_view size_key = "size";

// The most bytes of one datagram; the largest reply (a DAC with a 64 KiB descriptor) fits.
inline constexpr std::size_t max_datagram = 128 * 1024;

// One message. Shared memory is held as its descriptor; dropping the last copy closes it.
class Dictionary {
public:
    using Data = std::vector<std::uint8_t>;
    struct Shared {
        std::shared_ptr<const Fd> fd;
    };
    using Value = std::variant<Data, std::uint64_t, Shared>;

    void set(std::string key, Value value);
    const Data* data(std::string_view key) const;
    std::optional<std::uint64_t> u64(std::string_view key) const;
    const Shared* shared(std::string_view key) const;
    const std::map<std::string, Value, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, Value, std::less<>> entries_;
};

// Appends the dictionary's bytes to `out` and the descriptors to pass along to `fds`.
void encode(const Dictionary& dictionary, std::vector<std::uint8_t>& out, std::vector<int>& fds);
// Exactly one well-formed dictionary; shared-memory entries take their descriptors out of
// `fds` (in order of their index); descriptors left in `fds` are the caller's to drop.
std::optional<Dictionary> decode(std::span<const std::uint8_t> bytes, std::vector<Fd>& fds);

// The bytes under "m" when they are data, else none.
std::optional<std::vector<std::uint8_t>> bytes(const Dictionary& dictionary);
// The length of the "m" data; 0 when absent or not data.
std::size_t length(const Dictionary& dictionary);

}  // namespace helper_link::socket
