/*
 * Turns a USB device into the entry a listing shows, and finds a device again by its location.
 * describe fills a Found step by step and gives up at the first property that is missing or
 * doesn't fit, with display_name making the text. The location it stores is the key that find
 * compares.
 */
#include "devices.hpp"

#include <algorithm>

#include "uac2/descriptor.hpp"
#include "util/utf8.hpp"

namespace usb_engine::dac::devices {

namespace {

constexpr std::size_t name_limit = 64;  // characters

bool is_control(char32_t point) { return point < 32 || (point >= 127 && point <= 159); }

}  // namespace

std::string display_name(const std::optional<std::string>& product_name) {
    std::string name;
    bool blank = true;
    if (product_name) {
        // Counts characters, not bytes, and control characters don't use up the limit: a tab
        // followed by "DAC" gives "DAC" with kept at 3.
        std::size_t kept = 0;
        std::string_view rest = *product_name;
        while (!rest.empty() && kept < name_limit) {
            const auto c = util::utf8::first(rest);
            // Each byte that is not UTF-8 shows as a replacement character of its own.
            rest.remove_prefix(c.valid ? c.length : 1);
            if (is_control(c.code)) continue;
            util::utf8::append(name, c.code);
            blank = blank && util::utf8::is_white_space(c.code);
            ++kept;
        }
    }
    return blank ? "USB DAC" : name;
}

Result<std::shared_ptr<host::Device>> find(host::Host& host, std::uint32_t location) {
    auto devices = mapped(host.devices());
    if (!devices) return std::unexpected(devices.error());
    for (auto& device : *devices) {
        // A device whose location can't be read is passed over, so it can't fail the whole search.
        if (auto at = device->location(); at && *at == location) return device;
    }
    return std::unexpected(UsbError::of(UsbError::Kind::NoDac));
}

std::optional<Found> describe(host::Device& device) {
    auto speed = device.speed();
    if (!speed || *speed < host::Speed::high) return std::nullopt;
    Found found;
    // The parse result only decides whether the device fits; the raw descriptor is what travels on
    // in found.
    if (!device.configuration_descriptor(0, found.descriptor) || !uac2::parse(found.descriptor)) return std::nullopt;
    auto vendor = device.vendor();
    auto product = device.product();
    auto release = device.release();
    if (!vendor || !product || !release) return std::nullopt;
    found.id = {*vendor, *product, *release};
    found.name = display_name(device.product_name());
    auto location = device.location();
    if (!location) return std::nullopt;
    found.location = *location;
    return found;
}

}  // namespace usb_engine::dac::devices
