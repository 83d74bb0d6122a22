#pragma once

#include <cstdint>
#include <expected>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Every packet the simulated DAC took off its data endpoint, in the order it received
// them, so that tests compare the wire bytes with the ones they expect.
namespace usb_engine::sim {

struct Packet {
    std::uint64_t microframe = 0;  // bus frame × 8 + microframe within it
    std::uint64_t offset = 0;      // of its bytes in `Recording::bytes`
    std::uint32_t size = 0;
};

struct Recording {
    std::vector<Packet> packets;
    std::vector<std::uint8_t> bytes;  // the packets' bytes back to back

    std::span<const std::uint8_t> packet_bytes(const Packet& packet) const {
        return std::span(bytes).subspan(packet.offset, packet.size);
    }
};

// Where a DAC's packets go: kept in memory, or written to a file as records of the
// microframe (8 bytes, little-endian), the size (4 bytes, little-endian) and the bytes.
class Recorder {
public:
    Recorder() = default;  // memory
    explicit Recorder(const std::string& path);
    bool ok() const { return !file_path_ || static_cast<bool>(file_); }

    void add(std::uint64_t microframe, std::span<const std::uint8_t> bytes);
    // Puts what was added into the file, for others to read while the DAC lives on.
    void flush();
    // The memory recording, or, for a file, what has been written to it so far.
    Recording recording();

private:
    std::optional<std::string> file_path_;
    std::ofstream file_;
    Recording memory_;
};

// Reads a recording file back.
std::expected<Recording, std::string> read_recording(const std::string& path);

}  // namespace usb_engine::sim
