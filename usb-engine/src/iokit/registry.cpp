/*
 * Looks up USB devices on the host and describes the ones the engine can play through. find()
 * picks a device by its location, while describe() gathers descriptor, ids, name and location into
 * a Found, or gives nothing if the device doesn't qualify. Names come from the device and may hold
 * broken UTF-8 or control characters, so display_name() decodes and re-encodes them one character
 * at a time.
 */
#include "registry.hpp"

#include <algorithm>

#include "uac2/descriptor.hpp"

namespace usb_engine::iokit::registry {

namespace {

constexpr std::size_t name_limit = 64;  // characters
constexpr char32_t replacement = 0xfffd;

// Decodes one UTF-8 character at `at`, moving past it; anything malformed is one
// replacement character per byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    std::size_t extra = 0;
    char32_t point = 0;
    // The smallest value that needs this many bytes. It catches overlong forms: 0xc0 0x80 decodes
    // to 0, which is below 0x80 and so refused.
    char32_t lowest = 0;
    if ((lead & 0xe0) == 0xc0) {
        extra = 1, point = lead & 0x1f, lowest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2, point = lead & 0x0f, lowest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3, point = lead & 0x07, lowest = 0x10000;
    } else {
        return replacement;
    }
    // From here on a refusal leaves `at` just past the lead byte, so the bytes after it are
    // decoded afresh. It moves over them only once the whole character has passed.
    if (text.size() - at < extra) return replacement;
    for (std::size_t k = 0; k < extra; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xc0) != 0x80) return replacement;
        // Each following byte adds six bits: 0xc3 0xa9 starts as 3 and becomes 3 << 6 | 0x29,
        // which is 0xe9.
        point = point << 6 | (next & 0x3f);
    }
    if (point < lowest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return replacement;
    at += extra;
    return point;
}

void append_utf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xc0 | point >> 6);
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xe0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | point >> 18);
        out += static_cast<char>(0x80 | (point >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (point >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    }
}

bool is_control(char32_t point) { return point < 32 || (point >= 127 && point <= 159); }

bool is_space(char32_t point) {
    return point == 0x20 || point == 0xa0 || point == 0x1680 || (point >= 0x2000 && point <= 0x200a) ||
           point == 0x2028 || point == 0x2029 || point == 0x202f || point == 0x205f || point == 0x3000;
}

}  // namespace

std::string display_name(const std::optional<std::string>& product_name) {
    std::string name;
    bool blank = true;
    if (product_name) {
        // Counts characters kept, not bytes, so the name can reach 256 bytes of UTF-8. Control
        // characters are dropped and don't count.
        std::size_t kept = 0;
        for (std::size_t at = 0; at < product_name->size() && kept < name_limit;) {
            const char32_t point = next_code_point(*product_name, at);
            if (is_control(point)) continue;
            append_utf8(name, point);
            blank = blank && is_space(point);
            ++kept;
        }
    }
    // Covers a missing or empty name as well as one of nothing but spaces and control characters.
    // Spaces around real text stay.
    return blank ? "USB DAC" : name;
}

Result<std::shared_ptr<host::Device>> find(host::Host& host, std::uint32_t location) {
    auto devices = mapped(host.devices());
    if (!devices) return std::unexpected(devices.error());
    for (auto& device : *devices) {
        // A device whose location can't be read is passed over, so it doesn't hide the one looked
        // for; only a failure to list the devices ends the search with that error.
        if (auto at = device->location(); at && *at == location) return device;
    }
    return std::unexpected(UsbError::of(UsbError::Kind::NoDac));
}

std::optional<Found> describe(host::Device& device) {
    auto speed = device.speed();
    if (!speed || *speed < host::Speed::high) return std::nullopt;
    Found found;
    // The parse decides whether this is a DAC the engine understands; its result isn't kept, just
    // the raw descriptor.
    if (!device.configuration_descriptor(0, found.descriptor) || !uac2::parse(found.descriptor)) return std::nullopt;
    auto vendor = device.vendor();
    auto product = device.product();
    auto release = device.release();
    if (!vendor || !product || !release) return std::nullopt;
    found.id = {*vendor, *product, *release};
    // Unlike the ids and the location, a name is not required: without one the device is still
    // described, under the fallback name.
    found.name = display_name(device.product_name());
    auto location = device.location();
    if (!location) return std::nullopt;
    found.location = *location;
    return found;
}

}  // namespace usb_engine::iokit::registry
