/*
 * Stores the packets a simulated DAC receives, either in memory or in a file, and reads them back
 * in the same form. A Recorder with a path writes each packet as a header followed by its bytes;
 * without a path it appends to a Recording. In a Recording, all bytes lie in one vector and each
 * packet refers to its part by offset and size.
 */
#include "usb_engine/sim/recording.hpp"

#include <array>
#include <iterator>

#include "util/byte_order.hpp"

namespace usb_engine::sim {

namespace {
// Eight bytes of microframe, then four of size, both little-endian. A 48-byte packet takes 60
// bytes in the file. add and read_recording both depend on this layout.
constexpr std::size_t header_size = 12;

}  // namespace

Recorder::Recorder(const std::string& path)
    : file_path_(path), file_(path, std::ios::binary | std::ios::trunc) {}

void Recorder::add(std::uint64_t microframe, std::span<const std::uint8_t> bytes) {
    if (!file_path_) {
        // The offset is the size before the bytes are appended, so this has to come before the
        // insert. Two 48-byte packets get offsets 0 and 48.
        memory_.packets.push_back(Packet{.microframe = microframe,
                                         .offset = memory_.bytes.size(),
                                         .size = static_cast<std::uint32_t>(bytes.size())});
        memory_.bytes.insert(memory_.bytes.end(), bytes.begin(), bytes.end());
        return;
    }
    std::array<std::uint8_t, header_size> header{};
    util::store_le(header.data(), microframe);
    util::store_le(header.data() + 8, static_cast<std::uint32_t>(bytes.size()));
    file_.write(reinterpret_cast<const char*>(header.data()), header.size());
    file_.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
}

void Recorder::flush() {
    if (file_path_) file_.flush();
}

Recording Recorder::recording() {
    if (!file_path_) return memory_;
    // The file is read through a second stream, which would miss whatever is still in this one's
    // buffer.
    flush();
    auto read = read_recording(*file_path_);
    // A file that can't be opened or is cut short gives an empty recording; the reason is dropped
    // here. Call read_recording directly to get it.
    return read ? std::move(*read) : Recording{};
}

std::expected<Recording, std::string> read_recording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("can't open " + path);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    Recording recording;
    std::span<const std::uint8_t> rest(data);
    // An empty file is a valid recording without packets, and a size of 0 is a valid packet.
    while (!rest.empty()) {
        if (rest.size() < header_size) return std::unexpected("truncated packet header");
        const auto microframe = util::load_le<std::uint64_t>(rest.data());
        const auto size = util::load_le<std::uint32_t>(rest.data() + 8);
        rest = rest.subspan(header_size);
        // Must come before the copy and the subspan, which don't check their bounds.
        if (size > rest.size()) return std::unexpected("truncated packet");
        recording.packets.push_back(Packet{.microframe = microframe,
                                           .offset = recording.bytes.size(),
                                           .size = static_cast<std::uint32_t>(size)});
        recording.bytes.insert(recording.bytes.end(), rest.begin(),
                               rest.begin() + static_cast<std::ptrdiff_t>(size));
        rest = rest.subspan(size);
    }
    return recording;
}

}  // namespace usb_engine::sim
