/*
 * Finds a USB device's sysfs directory from its bus and port chain and reads single attributes
 * from it. Each call reads the file or link again, so answers follow the kernel's current state,
 * and what can't be read comes back as an empty optional.
 */
#include "sysfs.hpp"

#include <charconv>
#include <fstream>
#include <iterator>

namespace usb_engine::libusb::sysfs {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads up to the end of the stream without asking for a size. An empty file gives an empty
    // string, not none.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Device::Device(std::uint8_t bus, std::span<const std::uint8_t> ports) {
    name_ = std::to_string(bus) + "-";
    // Bus 1 with ports 1 and 2 gives "1-", then "1-1", then "1-1.2".
    for (std::size_t i = 0; i < ports.size(); ++i) name_ += (i > 0 ? "." : "") + std::to_string(ports[i]);
    path_ = std::filesystem::path("/sys/bus/usb/devices") / name_;
}

std::optional<std::vector<std::uint8_t>> Device::descriptors() const {
    const auto raw = read_file(path_ / "descriptors");
    if (!raw) return std::nullopt;
    return std::vector<std::uint8_t>(raw->begin(), raw->end());
}

std::optional<std::string> Device::product() const {
    auto text = read_file(path_ / "product");
    if (!text) return std::nullopt;
    if (!text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

std::optional<std::uint8_t> Device::configuration_value() const {
    const auto text = read_file(path_ / "bConfigurationValue");
    if (!text) return std::nullopt;
    // Empty while unconfigured.
    unsigned value = 0;
    // Parsing stops at the line end, so "1\n" gives 1; an empty file is an error and gives none.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end == text->data() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::filesystem::path Device::interface(std::uint8_t number) const {
    // Interface entries lie beside the device's own directory, such as "1-1.2:1.0". Configuration
    // 1 is assumed when none can be read.
    return path_.parent_path() /
           (name_ + ":" + std::to_string(configuration_value().value_or(1)) + "." + std::to_string(number));
}

std::optional<std::string> Device::driver(std::uint8_t number) const {
    std::error_code error;
    // The error code overload doesn't throw: an interface without a driver has no such link and
    // gives none.
    const auto target = std::filesystem::read_symlink(interface(number) / "driver", error);
    if (error) return std::nullopt;
    return target.filename().string();
}

}  // namespace usb_engine::libusb::sysfs
