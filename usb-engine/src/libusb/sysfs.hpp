#pragma once

// What the kernel publishes of a USB device in sysfs: its raw descriptors as it read them
// at enumeration, its product string, and which driver each interface is bound to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace usb_engine::libusb::sysfs {

class Device {
public:
    // The device on that bus at that chain of ports from the root hub.
    Device(std::uint8_t bus, std::span<const std::uint8_t> ports);

    const std::filesystem::path& path() const { return path_; }

    // The "descriptors" file: the device descriptor and every configuration's
    // descriptors, as the kernel read them at enumeration.
    std::optional<std::vector<std::uint8_t>> descriptors() const;
    // The "product" string, without its line end.
    std::optional<std::string> product() const;
    std::optional<std::uint8_t> configuration_value() const;
    // The sysfs entry of an interface of the current configuration.
    std::filesystem::path interface(std::uint8_t number) const;
    // The name of the driver bound to the interface ("usbfs" for a program holding it),
    // or none.
    std::optional<std::string> driver(std::uint8_t number) const;

private:
    std::filesystem::path path_;
    std::string name_;  // "1-1.2"
};

}  // namespace usb_engine::libusb::sysfs
