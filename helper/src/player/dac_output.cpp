#include "helper/player/dac_output.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "helper/player/ramp.hpp"

namespace helper::player {

namespace {

using namespace std::chrono_literals;
using helper_link::OutputError;
using usb_engine::dac::Dac;
using usb_engine::dac::Found;
using usb_engine::dac::UsbError;

constexpr auto give_back_after = 60s;
constexpr std::chrono::seconds::rep give_back_seconds = 60;
// A give-back counts as just done while its whole seconds are at most this.
constexpr std::chrono::seconds::rep just_given_back_seconds = 4;
// How long volume_db answers the target of a ramped change.
constexpr auto target_shown_for = 1s;

std::chrono::seconds::rep whole_seconds(std::chrono::nanoseconds elapsed) {
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

OutputError converted(const UsbError& error) {
    using Kind = UsbError::Kind;
    switch (error.kind) {
    case Kind::NoDac:
        return OutputError(OutputError::Kind::NoDac);
    case Kind::Unplugged:
        return OutputError(OutputError::Kind::Unplugged);
    case Kind::NoRights:
    case Kind::InUse:
    case Kind::VolumeNotKept:
    case Kind::RateRefused:
    case Kind::Late:
    case Kind::Io:
    case Kind::BadDescriptor:
    case Kind::NoSoundCard:
    case Kind::NoStreamList:
    case Kind::BadStreamList:
    case Kind::NoRate:
        break;
    }
    return OutputError::with_message(text(error));
}

const Found* listed(const std::vector<Found>& found, const uac2::caps::DeviceId& id, std::uint32_t location) {
    auto it = std::ranges::find_if(found, [&](const Found& f) { return f.id == id && f.location == location; });
    return it == found.end() ? nullptr : &*it;
}

// The saved volume is only lowered to, never raised to; a pending volume is set as asked.
// `dac` is an idle or a taken DAC.
template <class AnyDac>
usb_engine::dac::Result<void> apply_volume_wishes(const AnyDac& dac, std::optional<float> saved,
                                                  std::optional<float> pending) {
    if (saved) {
        if (auto current = dac.volume_db(); current && *current > *saved) {
            if (auto set = dac.set_volume_db(*saved); !set) return set;
        }
    }
    if (pending) return dac.set_volume_db(*pending);
    return {};
}

std::string stopped_line(std::uint64_t frames, std::uint64_t gaps, std::uint64_t underruns,
                         std::uint64_t bad_packets, std::optional<std::uint64_t> lowest_queue) {
    std::string line = "Stopped after " + std::to_string(frames) + " frames: " + std::to_string(gaps) + " gaps, " +
                       std::to_string(underruns) + " underruns, " + std::to_string(bad_packets) + " bad packets, ";
    // A stream that ended before its queue was ever full has no lowest level to tell.
    line += lowest_queue ? "lowest queue " + std::to_string(*lowest_queue) + " of 64 ms" : "lowest queue not measured";
    return line;
}

}  // namespace

DacOutput::DacOutput(usb_engine::host::Host& host, Log log, usb_engine::stream::Priority priority)
    : host_(host), log_(std::move(log)), priority_(priority) {}

DacOutput::~DacOutput() {
    stop();
    give_back();
}

DacOutput::Time DacOutput::now() const { return host_.clock().now(); }

bool DacOutput::just_given_back(Time now) const {
    return given_back_at_ && whole_seconds(now - *given_back_at_) <= just_given_back_seconds;
}

// ---- streams ----

void DacOutput::halt() {
    if (!stream_) return;
    // Stopped first, so that the counters are the stream's last.
    auto ring = stream_->stop();
    const auto& shared = stream_->shared();
    const std::uint64_t frames = shared.frames.load();
    const std::uint64_t gaps = shared.gaps.load();
    const std::uint64_t underruns = shared.underruns.load();
    const std::uint64_t bad_packets = shared.bad_packets.load();
    const auto lowest_queue = shared.lowest_queue();
    const auto error = stream_->error();
    stream_.reset();

    log_(stopped_line(frames, gaps, underruns, bad_packets, lowest_queue));
    if (error) log_("The stream ended by itself: " + text(*error));
    totals_.frames += frames;
    totals_.gaps += gaps;
    totals_.underruns += underruns;
    totals_.bad_packets += bad_packets;
    kept_ring_ = std::move(ring);
    stopped_at_ = now();
    if (error && error->kind == UsbError::Kind::Unplugged) let_go_of_unplugged();
}

void DacOutput::stop() {
    halt();
    kept_ring_.reset();
    held_setting_.reset();
}

void DacOutput::pause() { halt(); }

std::expected<void, OutputError> DacOutput::resume() {
    // A stream still in place is either playing, so there is nothing to resume, or ended by
    // itself, which is what keeps it from playing.
    if (stream_) {
        if (auto error = stream_->error()) return std::unexpected(converted(*error));
        return {};
    }
    auto ring = std::exchange(kept_ring_, std::nullopt);
    if (!ring || !held_setting_) return std::unexpected(OutputError(OutputError::Kind::NoDac));
    return start_steps(*held_setting_, std::move(*ring));
}

std::expected<void, OutputError> DacOutput::start_with(const uac2::caps::Choice& choice, audio_ring::Consumer ring) {
    held_setting_ = choice;
    totals_ = {};
    kept_ring_.reset();
    return start_steps(choice, std::move(ring));
}

std::expected<void, OutputError> DacOutput::start_steps(const uac2::caps::Choice& choice, audio_ring::Consumer ring) {
    if (!held_) {
        if (!known_) return std::unexpected(OutputError(OutputError::Kind::NoDac));
        log_("Taking " + known_->found.name + " from the system.");
        auto taken = Dac::take(host_, known_->found.location);
        if (!taken) return std::unexpected(converted(taken.error()));
        const auto saved = std::exchange(saved_volume_, std::nullopt);
        const auto pending = std::exchange(pending_volume_, std::nullopt);
        // On failure the taken DAC goes back as it is dropped here.
        if (auto kept = apply_volume_wishes(*taken, saved, pending); !kept) {
            return std::unexpected(converted(kept.error()));
        }
        held_ = std::make_shared<Dac>(std::move(*taken));
        stopped_at_ = now();
    }
    // A failed start keeps the DAC, which goes back 60 s later like after a stop.
    auto stream = held_->start(choice, std::move(ring), priority_);
    if (!stream) return std::unexpected(converted(stream.error()));
    stream_.emplace(std::move(*stream));
    if (mute_wish_) {
        if (auto muted = held_->set_mute(true); !muted) {
            stream_.reset();
            return std::unexpected(converted(muted.error()));
        }
    }
    stopped_at_.reset();
    log_("Playing " + std::to_string(choice.rate) + " Hz on setting " + std::to_string(choice.setting.alternate) +
         ".");
    return {};
}

std::expected<std::uint64_t, OutputError> DacOutput::frames_played() {
    if (!stream_) return totals_.frames;
    if (auto error = stream_->error()) return std::unexpected(converted(*error));
    return totals_.frames + stream_->shared().frames.load();
}

helper_link::message::Report DacOutput::report() {
    helper_link::message::Report report{
        .held = held_ != nullptr,
        .streaming = stream_ && !stream_->error(),
        .seconds = std::nullopt,
        .gaps = totals_.gaps,
        .underruns = totals_.underruns,
        .bad_packets = totals_.bad_packets,
        .lowest_queue_ms = 0,
    };
    if (held_ && stopped_at_) {
        const auto elapsed = whole_seconds(now() - *stopped_at_);
        report.seconds = static_cast<std::uint32_t>(elapsed >= give_back_seconds ? 0 : give_back_seconds - elapsed);
    }
    if (stream_) {
        const auto& shared = stream_->shared();
        report.gaps += shared.gaps.load();
        report.underruns += shared.underruns.load();
        report.bad_packets += shared.bad_packets.load();
        report.lowest_queue_ms = shared.lowest_queue().value_or(0);
    }
    return report;
}

// ---- the DAC: known, held, given back ----

void DacOutput::give_back() {
    cancel_ramp();
    if (!held_) return;
    saved_volume_ = held_->volume_db();
    // A stream still running keeps it captured until its thread ends.
    held_.reset();
    log_("Returned the DAC to the system.");
    stopped_at_.reset();
    given_back_at_ = now();
}

void DacOutput::let_go_of_unplugged() {
    cancel_ramp();
    held_.reset();
    known_.reset();
    stopped_at_.reset();
}

std::optional<uac2::caps::Capabilities> DacOutput::capabilities() {
    const Time t = now();
    if (stopped_at_ && t - *stopped_at_ >= give_back_after) give_back();

    auto listing = usb_engine::dac::list(host_);
    if (held_) {
        // A listing that failed says nothing about the DAC; only one without it means that
        // it was unplugged.
        if (!listing || std::ranges::any_of(*listing, [&](const Found& f) { return f.id == held_->capabilities().id(); })) {
            return held_->capabilities();
        }
        log_("The DAC was unplugged.");
        let_go_of_unplugged();
        return std::nullopt;
    }
    const std::vector<Found> found = listing ? std::move(*listing) : std::vector<Found>{};

    if (just_given_back(t)) {
        // The DAC is on its way back to the system: look at it again once it is there.
        if (!known_) return std::nullopt;
        if (const Found* entry = listed(found, known_->found.id, known_->found.location)) {
            if (auto idle = Dac::inspect(host_, entry->location)) known_.emplace(Known{*entry, std::move(*idle)});
        }
    } else {
        saved_volume_.reset();
        pending_volume_.reset();
        if (found.empty()) {
            known_.reset();
            return std::nullopt;
        }
        if (!known_ || !listed(found, known_->found.id, known_->found.location)) {
            known_ = inspect_first(found.front());
            if (!known_) return std::nullopt;
        }
    }

    const auto& capabilities = known_->idle.capabilities();
    if (announced_ != capabilities.id()) {
        log_(known_->found.name + ": set your player's maximum to " + capabilities.limits() + ".");
        announced_ = capabilities.id();
    }
    (void)apply_volume_wishes(known_->idle, saved_volume_, pending_volume_);
    return capabilities;
}

std::optional<DacOutput::Known> DacOutput::inspect_first(const Found& found) {
    auto idle = Dac::inspect(host_, found.location);
    if (!idle) {
        const auto refusal = found.name + " can't be used: " + text(idle.error()) + ".";
        if (refused_ != refusal) log_(refusal);
        refused_ = refusal;
        return std::nullopt;
    }
    refused_.reset();
    return Known{found, std::move(*idle)};
}

std::optional<helper_link::message::DacInfo> DacOutput::info() {
    auto capabilities = this->capabilities();
    if (!capabilities || !known_) return std::nullopt;
    return helper_link::message::DacInfo{
        .vendor_id = capabilities->id().vendor,
        .product_id = capabilities->id().product,
        .release = capabilities->id().release,
        .name = known_->found.name,
        .descriptor = known_->found.descriptor,
        .rates = capabilities->clock_rates(),
    };
}

// ---- volume and mute ----

std::optional<helper_link::message::VolumeRange> DacOutput::volume_range() {
    std::optional<uac2::replies::VolumeRange> range;
    if (held_) {
        range = held_->volume_range();
    } else if (known_) {
        range = known_->idle.volume_range();
    }
    if (!range) return std::nullopt;
    return helper_link::message::VolumeRange{range->lowest_db, range->highest_db};
}

std::optional<float> DacOutput::volume_db() {
    if (last_set_ && now() - last_set_->at < target_shown_for) return last_set_->db;
    if (held_) return held_->volume_db();
    if (known_) return known_->idle.volume_db();
    return std::nullopt;
}

void DacOutput::set_volume_db(float db) {
    if (std::isfinite(db) && !held_ && just_given_back(now())) {
        // Also for the DAC as it will be taken next, whatever it comes back with.
        saved_volume_.reset();
        pending_volume_ = db;
    }
    const auto range = volume_range();
    if (!std::isfinite(db) || !range) return;
    db = std::clamp(db, range->lowest_db, range->highest_db);
    cancel_ramp();

    // A rise while streaming is a ramp from the current volume; a DAC whose volume can't be
    // read gets the change at once, like any change while nothing plays.
    const auto current = held_ && stream_ ? held_->volume_db() : std::nullopt;
    if (current) {
        last_set_ = LastSet{db, now()};
        start_ramp(*current, db);
    } else if (held_) {
        last_set_.reset();
        (void)held_->set_volume_db(db);
    } else {
        saved_volume_.reset();
        if (known_) (void)known_->idle.set_volume_db(db);
    }
}

void DacOutput::set_mute(bool muted) {
    mute_wish_ = muted;
    if (held_) (void)held_->set_mute(muted);
}

void DacOutput::cancel_ramp() {
    ++generation_;
    if (ramp_.joinable()) ramp_.join();
}

void DacOutput::start_ramp(float from, float to) {
    std::shared_ptr<const Dac> dac = held_;
    try {
        ramp_ = std::thread([dac, &generation = generation_, mine = generation_.load(), from, to,
                             &clock = host_.clock()] {
            ::pthread_setname_np(::pthread_self(), "volume-ramp");
            ramp(*dac, generation, mine, from, to, clock);
        });
    } catch (const std::system_error&) {
        // No thread for the ramp: the volume goes to its target in one step.
        (void)dac->set_volume_db(to);
    }
}

}  // namespace helper::player
