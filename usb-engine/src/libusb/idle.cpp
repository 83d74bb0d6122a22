/*
 * Answers audio class requests from the ALSA card in the byte layout a DAC would use. A request is
 * split into entity, selector and channel, then matched against the few controls the card can
 * serve. Reads build a little-endian reply and cut it to the length asked for, while writes go to
 * the card. What can't be served ends as a stall, except that unusable stream lists have a status
 * of their own.
 */
#include "idle.hpp"

#include <algorithm>
#include <tuple>

#include "status.hpp"
#include "uac2/replies.hpp"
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

// A value of 0x0201 with an index of 0x0a00 gives entity 10, selector 2 (volume) and channel 1.
Addressed addressed(const host::ControlSetup& setup) {
    return {static_cast<std::uint8_t>(setup.index >> 8), static_cast<std::uint8_t>(setup.value >> 8),
            static_cast<std::uint8_t>(setup.value & 0xff)};
}

std::unexpected<host::Error> stall() { return std::unexpected(failure(LIBUSB_ERROR_PIPE)); }

host::Status status_of(published::StreamsError error) {
    switch (error) {
    case published::StreamsError::NoPlayback:
        return host::Status::no_stream_list;
    case published::StreamsError::Garbled:
        return host::Status::bad_stream_list;
    }
    // Reached if the error holds a value outside the enum.
    return host::Status::bad_stream_list;
}

// The clock's ranges as its RANGE reply would state them. A single rate off the ladder
// can never count, so it is left out to keep the reply's room for those that may.
std::vector<published::Subrange> reply_ranges(std::vector<published::Subrange> ranges) {
    // A resolution of 0 marks a single rate; real ranges are kept wherever they lie.
    std::erase_if(ranges, [](const published::Subrange& r) {
        return r.resolution == 0 && std::ranges::find(uac2::replies::rate_ladder, r.min) == uac2::replies::rate_ladder.end();
    });
    // std::ranges::unique drops neighbours alone, so the sort must come first. A rate listed by
    // two playback settings then appears once.
    std::ranges::sort(ranges, {}, [](const published::Subrange& r) { return std::tuple(r.min, r.max, r.resolution); });
    const auto [first, last] = std::ranges::unique(ranges);
    ranges.erase(first, last);
    return ranges;
}

}  // namespace

host::Result<void> control_in(alsa::Card& card, const uac2::StereoOutput& output, const host::ControlSetup& setup,
                              std::uint16_t length, std::vector<std::uint8_t>& reply) {
    const auto [entity, selector, channel] = addressed(setup);
    // An error leaves the reply empty.
    reply.clear();
    if (entity == output.clock_source && selector == sampling_frequency && channel == 0 && setup.request == range) {
        const auto listed = card.rates();
        if (!listed) return std::unexpected(host::Error{status_of(listed.error()), 0});
        const auto ranges = reply_ranges(*listed);
        util::append_le(reply, static_cast<std::uint16_t>(ranges.size()));
        // Inside the loop this name hides the request code `range`.
        for (const auto& range : ranges) {
            util::append_le(reply, range.min);
            util::append_le(reply, range.max);
            util::append_le(reply, range.resolution);
        }
    } else if (selector == volume && setup.request == cur) {
        const auto value = card.volume(entity, channel);
        if (!value) return stall();
        util::append_le(reply, *value);
    } else if (selector == volume && setup.request == range) {
        const auto limits = card.volume_range(entity, channel);
        if (!limits) return stall();
        // One range in steps of 1/256 dB. From -60 dB (-15360) to 0 dB the reply is 01 00 00 c4 00
        // 00 01 00.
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
    // A caller may ask for 2 bytes first to learn the number of ranges, then again for the whole
    // reply.
    if (reply.size() > length) reply.resize(length);
    return {};
}

host::Result<void> control_out(alsa::Card& card, const uac2::StereoOutput&, const host::ControlSetup& setup,
                               std::span<const std::uint8_t> data) {
    const auto [entity, selector, channel] = addressed(setup);
    if (setup.request != cur) return stall();
    // The size must match exactly, as two bytes are read from the data; another size falls through
    // to the stall.
    if (selector == volume && data.size() == 2) {
        if (!card.set_volume(entity, channel, util::load_le<std::int16_t>(data.data()))) return stall();
        return {};
    }
    if (selector == mute && channel == 0 && data.size() == 1) {
        // Any value but 0 mutes.
        if (!card.set_muted(entity, data[0] != 0)) return stall();
        return {};
    }
    return stall();
}

}  // namespace usb_engine::libusb::idle
