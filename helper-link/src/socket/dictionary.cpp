/*
 * Keeps keyed values of three types and turns them into the bytes of one datagram and back. Shared
 * memory travels as a descriptor beside the bytes, which hold only its index, so the byte and
 * descriptor lists that encode fills belong together. encode leaves out what the format can't
 * hold, while decode refuses the whole message at the first thing it can't accept. bytes and
 * length read the one entry under message_key.
 */
#include "helper_link/socket/dictionary.hpp"

#include <type_traits>

#include "../wire.hpp"
#include "util/byte_order.hpp"

namespace helper_link::socket {

namespace {

// These numbers go over the link, so both sides must agree on them.
enum : std::uint8_t { type_data = 1, type_u64 = 2, type_shared = 3 };

}  // namespace

void Dictionary::set(std::string key, Value value) { entries_.insert_or_assign(std::move(key), std::move(value)); }

// Null both for a missing key and for a value of another type; the pointer leads into the
// dictionary, which has to outlive its use.
const Dictionary::Data* Dictionary::data(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : std::get_if<Data>(&it->second);
}

std::optional<std::uint64_t> Dictionary::u64(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (const auto* v = std::get_if<std::uint64_t>(&it->second)) return *v;
    return std::nullopt;
}

const Dictionary::Shared* Dictionary::shared(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : std::get_if<Shared>(&it->second);
}

// Layout: entry count (8-bit); per entry a key (8-bit length, 1 to 255 bytes, keys in
// strictly increasing order), a type byte and the value: data as a 32-bit length and the
// bytes, an unsigned 64-bit number, or shared memory as the index of its passed descriptor.
void encode(const Dictionary& dictionary, std::vector<std::uint8_t>& out, std::vector<int>& fds) {
    std::size_t count = 0;
    // `out` may already hold a prefix such as the token, so the place of the count is remembered
    // and filled in once the skipped entries are known.
    std::size_t count_at = out.size();
    out.push_back(0);
    // decode refuses keys out of order, so this relies on entries() giving them sorted.
    for (const auto& [key, value] : dictionary.entries()) {
        if (key.empty() || key.size() > 255 || count == 255) continue;
        if (const auto* shared = std::get_if<Dictionary::Shared>(&value)) {
            // At most four descriptors, as many as a datagram has room for in datagram.cpp.
            if (!shared->fd || !*shared->fd || fds.size() >= 4) continue;
        }
        if (const auto* data = std::get_if<Dictionary::Data>(&value)) {
            if (data->size() > max_datagram) continue;
        }
        out.push_back(static_cast<std::uint8_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Dictionary::Data>) {
                    out.push_back(type_data);
                    util::append_le(out, static_cast<std::uint32_t>(v.size()));
                    out.insert(out.end(), v.begin(), v.end());
                } else if constexpr (std::is_same_v<V, std::uint64_t>) {
                    out.push_back(type_u64);
                    util::append_le(out, v);
                } else {
                    out.push_back(type_shared);
                    // The index is the list's size before the descriptor is added, so the first
                    // one gets 0.
                    out.push_back(static_cast<std::uint8_t>(fds.size()));
                    // Only the number is copied: the dictionary must keep the descriptor open
                    // until the message is sent.
                    fds.push_back(v.fd->get());
                }
            },
            value);
        ++count;
    }
    out[count_at] = static_cast<std::uint8_t>(count);
}

std::optional<Dictionary> decode(std::span<const std::uint8_t> bytes, std::vector<Fd>& fds) {
    message::wire::Reader in(bytes);
    const auto count = in.get<std::uint8_t>();
    Dictionary dictionary;
    std::string previous;
    for (std::uint8_t i = 0; i < count && in.ok(); ++i) {
        const auto key_size = in.get<std::uint8_t>();
        const auto key_bytes = in.bytes(key_size);
        const auto type = in.get<std::uint8_t>();
        std::string key(key_bytes.begin(), key_bytes.end());
        // Strictly increasing keys also rule out duplicates, which set would otherwise silently
        // overwrite.
        if (!in.ok() || key.empty() || (i > 0 && key <= previous)) return std::nullopt;
        switch (type) {
        case type_data: {
            const auto data = in.bytes(in.get<std::uint32_t>());
            dictionary.set(key, Dictionary::Data(data.begin(), data.end()));
            break;
        }
        case type_u64:
            dictionary.set(key, in.get<std::uint64_t>());
            break;
        case type_shared: {
            const auto index = in.get<std::uint8_t>();
            // The index comes from the peer, so it is checked against the descriptors that really
            // arrived.
            if (!in.ok() || index >= fds.size() || !fds[index]) return std::nullopt;
            dictionary.set(key, Dictionary::Shared{std::make_shared<const Fd>(std::move(fds[index]))});
            break;
        }
        default:
            return std::nullopt;
        }
        previous = std::move(key);
    }
    // The loop also stops when the reader fails, so leaving it doesn't yet mean that every entry
    // was read.
    if (!in.finished()) return std::nullopt;
    return dictionary;
}

std::optional<std::vector<std::uint8_t>> bytes(const Dictionary& dictionary) {
    if (const auto* data = dictionary.data(message_key)) return *data;
    return std::nullopt;
}

// Lets a caller check the size before bytes makes a copy; 0 stands for a missing entry as well as
// an empty one.
std::size_t length(const Dictionary& dictionary) {
    const auto* data = dictionary.data(message_key);
    return data == nullptr ? 0 : data->size();
}

}  // namespace helper_link::socket
