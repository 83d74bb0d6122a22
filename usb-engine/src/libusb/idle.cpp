#include "idle.hpp"

#include "status.hpp"
#include "util/byte_order.hpp"

namespace usb_engine::libusb::idle {

namespace {

constexpr std::uint8_t cur = 0x01;
constexpr std::uint8_t range = 0x02;
constexpr std::uint8_t sampling_frequency = 0x01;  // clock source control
constexpr std::uint8_t mute = 0x01;                // feature unit controls
constexpr std::uint8_t volume = 0x02;

struct Addressed {
    std::uint8_t entity;
    std::uint8_t selector;
    std::uint8_t channel;
};

Addressed addressed(const host::ControlSetup& setup) {
    return {static_cast<std::uint8_t>(setup.index >> 8), static_cast<std::uint8_t>(setup.value >> 8),
            static_cast<std::uint8_t>(setup.value & 0xff)};
}

std::unexpected<host::Error> stall() { return std::unexpected(failure(LIBUSB_ERROR_PIPE)); }

}  // namespace

host::Result<void> control_in(alsa::Card& card, const uac2::StereoOutput& output, const host::ControlSetup& setup,
                              std::uint16_t length, std::vector<std::uint8_t>& reply) {
    const auto [entity, selector, channel] = addressed(setup);
    reply.clear();
    if (entity == output.clock_source && selector == sampling_frequency && channel == 0 && setup.request == range) {
        // One discrete subrange per rate the driver found.
        const auto rates = card.rates();
        util::append_le(reply, static_cast<std::uint16_t>(rates.size()));
        for (const auto rate : rates) {
            util::append_le(reply, rate);
            util::append_le(reply, rate);
            util::append_le(reply, std::uint32_t{0});
        }
    } else if (selector == volume && setup.request == cur) {
        const auto value = card.volume(entity, channel);
        if (!value) return stall();
        util::append_le(reply, *value);
    } else if (selector == volume && setup.request == range) {
        const auto limits = card.volume_range(entity, channel);
        if (!limits) return stall();
        util::append_le(reply, std::uint16_t{1});
        util::append_le(reply, limits->min);
        util::append_le(reply, limits->max);
        util::append_le(reply, std::int16_t{1});
    } else if (selector == mute && channel == 0 && setup.request == cur) {
        const auto muted = card.muted(entity);
        if (!muted) return stall();
        reply.push_back(*muted ? 1 : 0);
    } else {
        return stall();
    }
    if (reply.size() > length) reply.resize(length);
    return {};
}

host::Result<void> control_out(alsa::Card& card, const uac2::StereoOutput&, const host::ControlSetup& setup,
                               std::span<const std::uint8_t> data) {
    const auto [entity, selector, channel] = addressed(setup);
    if (setup.request != cur) return stall();
    if (selector == volume && data.size() == 2) {
        if (!card.set_volume(entity, channel, util::load_le<std::int16_t>(data.data()))) return stall();
        return {};
    }
    if (selector == mute && channel == 0 && data.size() == 1) {
        if (!card.set_muted(entity, data[0] != 0)) return stall();
        return {};
    }
    return stall();
}

}  // namespace usb_engine::libusb::idle
