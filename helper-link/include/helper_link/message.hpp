#pragma once

// The bytes that app and helper exchange: a 20-byte request one way, a tagged
// reply the other. Both programs share these definitions; the app encodes
// requests and decodes replies, the helper the reverse. Every number is
// little-endian, and a decoder takes exactly one well-formed message or nothing,
// since either side may be a broken or foreign program.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "uac2/caps.hpp"

namespace helper_link::message {

// The app's command to the helper: five 32-bit words, version 3, code, a, b, c.
struct Request {
    struct Dac {
        friend bool operator==(Dac, Dac) = default;
    };
    // Start streaming on the setting that the helper finds again from these.
    struct Start {
        std::uint8_t interface = 0;
        std::uint8_t alternate = 0;
        std::uint32_t rate = 0;  // USB frame rate in Hz
        friend bool operator==(Start, Start) = default;
    };
    struct Stop {
        friend bool operator==(Stop, Stop) = default;
    };
    struct Pause {
        friend bool operator==(Pause, Pause) = default;
    };
    struct Resume {
        friend bool operator==(Resume, Resume) = default;
    };
    struct FramesPlayed {
        friend bool operator==(FramesPlayed, FramesPlayed) = default;
    };
    struct Volume {
        friend bool operator==(Volume, Volume) = default;
    };
    struct SetVolumeDb {
        float db = 0;
        friend bool operator==(SetVolumeDb, SetVolumeDb) = default;
    };
    struct SetMute {
        bool muted = false;
        friend bool operator==(SetMute, SetMute) = default;
    };
    // Give the DAC back to the system now.
    struct ReturnDac {
        friend bool operator==(ReturnDac, ReturnDac) = default;
    };
    struct Report {
        friend bool operator==(Report, Report) = default;
    };

    // In wire-code order: the alternative's index + 1 is its code.
    using Kind = std::variant<Dac, Start, Stop, Pause, Resume, FramesPlayed, Volume, SetVolumeDb, SetMute,
                              ReturnDac, Report>;
    Kind kind;

    // Appends the 20 bytes.
    void encode(std::vector<std::uint8_t>& out) const;
    // None is the invalid request, which the helper answers with NotUnderstood.
    static std::optional<Request> decode(std::span<const std::uint8_t> bytes);

    // Whether the helper may rightly take long over it while it works: taking the DAC (up
    // to 5 s), and class requests to a slow DAC of up to 1000 ms each. A stream's stop or
    // pause takes a few tens of milliseconds on a DAC that works, and giving the DAC back
    // stops it and lets go of it at once.
    bool may_take_long() const;

    friend bool operator==(const Request&, const Request&) = default;
};

// The connected DAC as the helper describes it.
struct DacInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::uint16_t release = 0;            // bcdDevice
    std::string name;                     // UTF-8, at most 256 bytes on the wire
    std::vector<std::uint8_t> descriptor;  // the raw configuration descriptor
    std::vector<std::uint32_t> rates;     // clock rates in Hz

    // What the DAC can play; none when its descriptor does not parse.
    std::optional<uac2::caps::Capabilities> capabilities() const;

    friend bool operator==(const DacInfo&, const DacInfo&) = default;
};

// The helper's playback report.
struct Report {
    bool held = false;       // the helper holds a DAC
    bool streaming = false;  // a stream runs without error
    std::optional<std::uint32_t> seconds;  // before an idle DAC goes back to the system
    std::uint64_t gaps = 0;
    std::uint64_t underruns = 0;
    std::uint64_t bad_packets = 0;
    std::uint64_t lowest_queue_ms = 0;

    friend bool operator==(const Report&, const Report&) = default;
};

// Why the helper refused or failed; the enumerators carry their wire codes.
struct Failure {
    enum class Kind : std::uint8_t {
        InUse = 1,          // another connection owns the helper and its DAC
        NotUnderstood = 2,  // undecodable request, or no setting matches a Start
        NoDac = 3,
        Unplugged = 4,
        Asleep = 5,
        Text = 6,     // any other failure, as text
        Stopped = 7,  // no stream runs for this app
        Returned = 8,  // the DAC went back to the system while it streamed
    };
    Failure(Kind kind, std::string text = {}) : kind(kind), text(std::move(text)) {}

    Kind kind;
    std::string text;  // only for Text

    friend bool operator==(const Failure&, const Failure&) = default;
};

struct VolumeRange {
    float lowest_db = 0;
    float highest_db = 0;
    friend bool operator==(VolumeRange, VolumeRange) = default;
};

// The helper's answer: a tag byte, then the form's fields.
struct Reply {
    struct Done {
        friend bool operator==(Done, Done) = default;
    };
    // Tag 2 without a DAC, tag 3 with one.
    struct Dac {
        std::optional<DacInfo> info;
        friend bool operator==(const Dac&, const Dac&) = default;
    };
    struct FramesPlayed {
        std::uint64_t frames = 0;
        friend bool operator==(FramesPlayed, FramesPlayed) = default;
    };
    struct Volume {
        std::optional<float> current_db;
        std::optional<VolumeRange> range;
        friend bool operator==(const Volume&, const Volume&) = default;
    };
    struct Failed {
        Failure failure;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    using Form = std::variant<Done, Dac, FramesPlayed, Volume, message::Report, Failed>;
    Form form;

    // Appends the reply. Names and failure texts are made valid UTF-8 (a DAC may
    // report any bytes) and cut to 256 bytes at a character boundary, and no field
    // outgrows its 16-bit length, so the app can always decode what is sent.
    void encode(std::vector<std::uint8_t>& out) const;
    static std::optional<Reply> decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const Reply&, const Reply&) = default;
};

// The longest name or failure text on the wire, in bytes.
inline constexpr std::size_t max_text = 256;
// The most clock rates a decoder takes.
inline constexpr std::size_t max_rates = 1024;

}  // namespace helper_link::message
