#include "usb_engine/sim/recording.hpp"

#include <array>
#include <iterator>

namespace usb_engine::sim {

namespace {
constexpr std::size_t header_size = 12;

void put_le(std::uint8_t* out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_le(std::span<const std::uint8_t> in) {
    std::uint64_t value = 0;
    for (std::size_t i = in.size(); i-- > 0;) value = value << 8 | in[i];
    return value;
}
}  // namespace

Recorder::Recorder(const std::string& path)
    : file_path_(path), file_(path, std::ios::binary | std::ios::trunc) {}

void Recorder::add(std::uint64_t microframe, std::span<const std::uint8_t> bytes) {
    if (!file_path_) {
        memory_.packets.push_back(Packet{.microframe = microframe,
                                         .offset = memory_.bytes.size(),
                                         .size = static_cast<std::uint32_t>(bytes.size())});
        memory_.bytes.insert(memory_.bytes.end(), bytes.begin(), bytes.end());
        return;
    }
    std::array<std::uint8_t, header_size> header{};
    put_le(header.data(), microframe, 8);
    put_le(header.data() + 8, bytes.size(), 4);
    file_.write(reinterpret_cast<const char*>(header.data()), header.size());
    file_.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
}

Recording Recorder::recording() {
    if (!file_path_) return memory_;
    file_.flush();
    auto read = read_recording(*file_path_);
    return read ? std::move(*read) : Recording{};
}

std::expected<Recording, std::string> read_recording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("can't open " + path);
    const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    Recording recording;
    std::span<const std::uint8_t> rest(data);
    while (!rest.empty()) {
        if (rest.size() < header_size) return std::unexpected("truncated packet header");
        const auto microframe = get_le(rest.first(8));
        const auto size = get_le(rest.subspan(8, 4));
        rest = rest.subspan(header_size);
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
