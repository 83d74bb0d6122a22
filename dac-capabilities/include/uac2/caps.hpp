#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsd_codec/format.hpp"
#include "dsd_codec/wire.hpp"
#include "uac2/descriptor.hpp"

namespace uac2::confirmed {
class Confirmed;
}

// What one DAC can play: the setting, clock rate and wire layout for a stream
// format, or why it can't. Native DSD needs a raw DSD setting and a DSD wire known
// to work on the model (from the confirmed list, or fixed for the built-in model).
namespace uac2::caps {

// A DAC model: USB vendor id, product id and release number (bcdDevice).
struct DeviceId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t release = 0;
    friend constexpr bool operator==(const DeviceId&, const DeviceId&) = default;
};

// The built-in model, whose native DSD is known to take DsdU32Be on every release.
inline constexpr std::uint16_t built_in_vendor = 0x2D87;
inline constexpr std::uint16_t built_in_product = 0xC002;

// DSD64 to DSD1024, ascending.
inline constexpr std::uint32_t dsd_rates[] = {2822400, 5644800, 11289600, 22579200, 45158400};
// PCM formats are offered only up to this rate.
inline constexpr std::uint32_t highest_pcm_rate = 768000;

struct Choice {
    std::uint32_t rate = 0;  // USB frame rate: the PCM rate or the DSD rate / 32
    Setting setting;
    dsd_codec::pack::Wire wire;
    friend bool operator==(const Choice&, const Choice&) = default;
};

enum class Refusal {
    Rate,
    NoNativeDsd,
    Unconfirmed,
    TooManyBits,
};

// The display text, e.g. "the DAC doesn't support this rate".
std::string_view text(Refusal refusal);

// A rate in Hz as kHz in the shortest decimal: "44.1", "192", "352.8".
std::string khz(std::uint32_t rate);

class Capabilities {
public:
    // The DSD wire is DsdU32Be for the built-in model and none for any other.
    Capabilities(DeviceId id, StereoOutput output, std::vector<std::uint32_t> clock_rates);

    const DeviceId& id() const { return id_; }
    const StereoOutput& output() const { return output_; }
    const std::vector<std::uint32_t>& clock_rates() const { return clock_rates_; }
    // DsdU32Be, DsdU32Le or none while native DSD is not confirmed for this model.
    const std::optional<dsd_codec::pack::Wire>& dsd_wire() const { return dsd_wire_; }

    bool is_built_in() const;

    // A copy whose DSD wire is the one the list records for exactly this model
    // (release included); the built-in model keeps DsdU32Be.
    Capabilities with(const confirmed::Confirmed& list) const;

    std::expected<Choice, Refusal> choose(dsd_codec::Format format) const;

    // Every format `choose` accepts: DSD rates ascending, then PCM 16, 24 and 32 bit
    // over the clock rates up to 768000 Hz in clock-rate order.
    std::vector<dsd_codec::Format> formats() const;

    // The highest accepted rates, e.g. "DSD256 and PCM 384 kHz"; empty when nothing
    // is accepted.
    std::string limits() const;

    // The highest of DSD256, DSD128 and DSD64 the hardware takes if the DSD wire
    // were DsdU32Be, confirmed or not: the native-DSD check plays its tone there.
    std::optional<dsd_codec::Format> check_format() const;

    // The Choice a Start request for (interface, alternate setting, frame rate)
    // means, tried with the own DSD wire or else DsdU32Be.
    std::optional<Choice> find(std::uint8_t interface, std::uint8_t alternate,
                               std::uint32_t rate) const;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;

private:
    std::expected<Choice, Refusal> choose_with(dsd_codec::Format format,
                                               const std::optional<dsd_codec::pack::Wire>& dsd_wire) const;

    DeviceId id_;
    StereoOutput output_;
    std::vector<std::uint32_t> clock_rates_;
    std::optional<dsd_codec::pack::Wire> dsd_wire_;
};

}  // namespace uac2::caps
