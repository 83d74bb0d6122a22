#pragma once
// The app's way to the helper. One Client (copies share it) holds the connection, makes it
// at the first request and again after a time-out or a transport failure, and lets one
// request at a time through: the asking thread blocks until the reply or the deadline,
// and its wait for another request to finish counts against that same deadline. Once a
// request has timed out, every request gets only the short wait until the helper answers
// one again, so that a helper that hangs is noticed within a short wait or two. Requests
// asked together are sent back to back and their replies read in turn, each within its
// own wait from the reply before, so that the helper takes them on one wake and the
// asking thread wakes once for them when the helper is quick.
// Remote is the app's Output on top of it: each call becomes one request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_ring/ring.hpp"
#include "helper_link/message.hpp"
#include "helper_link/output.hpp"
#include "helper_link/output_error.hpp"
#include "helper_link/socket/connection.hpp"
#include "helper_link/socket/path.hpp"

namespace helper_link::client {

// How long a request waits for its reply.
struct Deadlines {
    std::chrono::milliseconds long_wait{15'000};  // taking the DAC, and class requests to a slow DAC
    std::chrono::milliseconds short_wait{2'000};  // every other request
};

// A reply, with the ring's writing end when it carried a ring.
struct Answer {
    message::Reply reply;
    std::optional<audio_ring::Producer> ring;
};

// The watcher's two questions, asked together. The report means nothing when the DAC's
// question failed.
struct DacAndReport {
    std::expected<std::optional<message::DacInfo>, OutputError> dac;
    std::expected<message::Report, OutputError> report;
};

struct Inner {
    std::string service;
    socket::Domain domain;
    Deadlines deadlines;
    std::timed_mutex lock;  // held by a request from sending to the end of its reply
    std::optional<socket::Connection> connection;
    // The last request timed out and none has been answered since.
    std::atomic<bool> silent{false};
    // Why the app last gave up reaching the helper, as it said on its standard error; said
    // again only when the reason changes or a connection came between.
    std::string said;
};

class Client {
public:
    // A client of the system domain's service; the helper there must run as root. Nothing
    // is sent and no connection made yet.
    static Client connect(std::string service, Deadlines deadlines = {});
    // The same for a service of the user's domain.
    static Client connect_user(std::string service, Deadlines deadlines = {});

    std::expected<Answer, OutputError> ask(const message::Request& request) const;
    // The answers to `requests` (at least one), asked together, in their order. A
    // transport failure or a time-out leaves that request and those after it unanswered.
    std::vector<std::expected<Answer, OutputError>> ask_in_turn(std::span<const message::Request> requests) const;
    // The connected DAC, none when the helper has none.
    std::expected<std::optional<message::DacInfo>, OutputError> dac() const;
    std::expected<message::Report, OutputError> report() const;
    DacAndReport dac_and_report() const;
    // Any reply counts as done.
    std::expected<void, OutputError> return_dac() const;

private:
    explicit Client(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

// The client's own failure texts.
inline constexpr std::string_view no_answer = "the helper doesn't answer";
inline constexpr std::string_view senseless = "the helper's answer makes no sense";
inline constexpr std::string_view something_else = "the helper answered something else";

class Remote final : public Output {
public:
    explicit Remote(Client client) : client_(std::move(client)) {}

    std::optional<uac2::caps::Capabilities> capabilities() override;
    std::optional<message::VolumeRange> volume_range() override;
    std::optional<float> volume_db() override;
    std::expected<std::uint64_t, OutputError> frames_played() override;
    void set_volume_db(float db) override;
    // Remembered, so that a later start begins muted.
    void set_mute(bool muted) override;
    void stop() override;
    void pause() override;
    std::expected<void, OutputError> resume() override;
    std::expected<audio_ring::Producer, OutputError> start(const uac2::caps::Choice& choice) override;
    CapabilitiesAndVolume capabilities_and_volume() override;

private:
    // The volume and its range from one question to the helper; none when it didn't answer.
    std::optional<message::Reply::Volume> volume();

    Client client_;
    std::atomic<bool> muted_{false};
};

}  // namespace helper_link::client
