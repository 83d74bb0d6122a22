#include "sysfs.hpp"

#include <charconv>
#include <fstream>
#include <iterator>

namespace usb_engine::libusb::sysfs {

namespace {

constexpr std::size_t device_descriptor_bytes = 18;

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Device::Device(std::uint8_t bus, std::span<const std::uint8_t> ports) {
    name_ = std::to_string(bus) + "-";
    for (std::size_t i = 0; i < ports.size(); ++i) name_ += (i > 0 ? "." : "") + std::to_string(ports[i]);
    path_ = std::filesystem::path("/sys/bus/usb/devices") / name_;
}

std::optional<std::vector<std::uint8_t>> Device::configuration_descriptor(std::uint8_t index) const {
    // The device descriptor, then every configuration's descriptors back to back.
    const auto raw = read_file(path_ / "descriptors");
    if (!raw || raw->size() < device_descriptor_bytes) return std::nullopt;
    std::size_t at = device_descriptor_bytes;
    for (std::uint8_t k = 0;; ++k) {
        if (raw->size() - at < 4) return std::nullopt;
        const std::size_t total = static_cast<unsigned char>((*raw)[at + 2]) |
                                  static_cast<std::size_t>(static_cast<unsigned char>((*raw)[at + 3])) << 8;
        if (total < 4 || total > raw->size() - at) return std::nullopt;
        if (k == index) return std::vector<std::uint8_t>(raw->begin() + static_cast<std::ptrdiff_t>(at),
                                                         raw->begin() + static_cast<std::ptrdiff_t>(at + total));
        at += total;
    }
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
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end == text->data() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::filesystem::path Device::interface(std::uint8_t number) const {
    return path_.parent_path() /
           (name_ + ":" + std::to_string(configuration_value().value_or(1)) + "." + std::to_string(number));
}

std::optional<std::string> Device::driver(std::uint8_t number) const {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(interface(number) / "driver", error);
    if (error) return std::nullopt;
    return target.filename().string();
}

}  // namespace usb_engine::libusb::sysfs
