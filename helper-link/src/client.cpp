/*
 * Carries the app's requests to the helper and turns the replies into typed results. Every request
 * goes through ask_in_turn, which holds one lock for the whole exchange, connects when there is no
 * connection, sends all messages and then reads one reply per message in order. answer_of decodes
 * each reply, and small functions pick out the form the caller expects. A transport failure drops
 * the shared connection, so the next call opens a new one; a failure the helper itself reports
 * leaves it open.
 */
#include "helper_link/client.hpp"

#include <algorithm>
#include <span>
#include <vector>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include <sys/stat.h>

#include "helper_link/socket/memory.hpp"

namespace helper_link::client {

namespace {

using message::Reply;
using message::Request;

OutputError message_error(std::string_view text) { return OutputError::with_message(std::string(text)); }

OutputError not_running() { return OutputError(OutputError::Kind::NotRunning); }

// Why the helper at `path` couldn't be reached, for the app's standard error.
std::string why_unreachable(const std::string& path, socket::Domain domain, socket::Fault fault) {
    const std::string at = "tessaline: the helper at " + path;
    struct stat st{};
    // The path is looked at only after the attempt failed. When it is missing or isn't a socket,
    // that explains more than the fault does, so the fault is ignored. lstat doesn't follow a
    // symbolic link, so a link counts as no helper.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return "tessaline: no helper at " + path + ": nothing listens there";
    }
    switch (fault) {
    case socket::Fault::NoAnswer:
        return at + " doesn't answer";
    case socket::Fault::Broken:
        return at + " closed the connection before greeting this app: it refused this program or its user" +
               " (the helper's log names the reason)" +
               (domain == socket::Domain::System ? ", or it doesn't run as root" : "");
    }
    // Reached only by a fault value outside the two cases; it keeps the function from ending
    // without a result.
    return at + " can't be reached";
}

// Says once on standard error why the app gave up reaching the helper.
void say_why(Inner& inner, std::string why) {
    // Compares with the last reason told, so retries that fail alike print one line. A different
    // reason is printed again, and a successful connection clears the memory of it.
    if (why == inner.said) return;
    inner.said = std::move(why);
    std::fprintf(stderr, "%s\n", inner.said.c_str());
}

// The answer a reply gives. Nothing is mapped before the reply has proved good, so a
// failed or unreadable reply that carries a ring leaves no mapping behind: its descriptor
// closes with the dictionary.
std::expected<Answer, OutputError> answer_of(socket::Dictionary& replied) {
    const auto* data = replied.data(socket::message_key);
    std::optional<Reply> reply = data != nullptr ? Reply::decode(*data) : std::nullopt;
    if (!reply) return std::unexpected(message_error(senseless));
    // A failure the helper reports becomes the caller's error here, so callers only have to tell
    // apart the forms of success.
    if (const auto* failed = std::get_if<Reply::Failed>(&reply->form)) {
        return std::unexpected(OutputError::from_failure(failed->failure));
    }
    Answer answer{std::move(*reply), std::nullopt};
    if (auto memory = socket::take_ring(replied)) {
        // The app keeps only the producing end. When the memory or the ring can't be used the
        // answer still succeeds, just without a ring; Remote::start is the one that treats this as
        // an error.
        if (auto ends = memory->ring()) answer.ring.emplace(std::move(ends->first));
    }
    return answer;
}

// Keeps three outcomes apart: an error, a good answer saying there is no DAC (an empty optional),
// and the DAC's data. Takes the answer by value so that the data can be moved out.
std::expected<std::optional<message::DacInfo>, OutputError> dac_of(std::expected<Answer, OutputError> answer) {
    if (!answer) return std::unexpected(answer.error());
    auto* dac = std::get_if<Reply::Dac>(&answer->reply.form);
    if (dac == nullptr) return std::unexpected(message_error(something_else));
    return std::move(dac->info);
}

// Folds a failed request and a reply of another form into none, so the caller can't tell why the
// volume is unknown.
std::optional<Reply::Volume> volume_of(const std::expected<Answer, OutputError>& answer) {
    if (!answer) return std::nullopt;
    const auto* volume = std::get_if<Reply::Volume>(&answer->reply.form);
    if (volume == nullptr) return std::nullopt;
    return *volume;
}

std::expected<message::Report, OutputError> report_of(std::expected<Answer, OutputError> answer) {
    if (!answer) return std::unexpected(answer.error());
    const auto* report = std::get_if<message::Report>(&answer->reply.form);
    if (report == nullptr) return std::unexpected(message_error(something_else));
    return *report;
}

}  // namespace

Client Client::connect(std::string service, Deadlines deadlines) {
    return Client(std::make_shared<Inner>(std::move(service), socket::Domain::System, deadlines));
}

Client Client::connect_user(std::string service, Deadlines deadlines) {
    return Client(std::make_shared<Inner>(std::move(service), socket::Domain::User, deadlines));
}

// Treats the request as a list of one. ask_in_turn returns exactly one answer per request, so
// front() exists.
std::expected<Answer, OutputError> Client::ask(const Request& request) const {
    return std::move(ask_in_turn(std::span(&request, 1)).front());
}

// Returns one answer per request, in the same order, whatever fails. `requests` must hold at least
// one, as the first one sets the initial deadline. Replies are matched to requests by order alone,
// which is why the lock is kept until the last one is read.
std::vector<std::expected<Answer, OutputError>> Client::ask_in_turn(std::span<const Request> requests) const {
    Inner& inner = *inner_;
    std::vector<std::expected<Answer, OutputError>> answers;
    answers.reserve(requests.size());
    // Fills the places still open with one error and keeps the answers already there. With three
    // requests and one answer, places 1 and 2 get the error.
    const auto rest_fail = [&](const OutputError& error) {
        while (answers.size() < requests.size()) answers.emplace_back(std::unexpected(error));
        return std::move(answers);
    };
    const auto wait_for = [&](const Request& request) {
        // Everything but what may rightly take long keeps the short wait, so that a helper
        // that hangs is noticed quickly.
        return request.may_take_long() && !inner.silent.load() ? inner.deadlines.long_wait : inner.deadlines.short_wait;
    };
    // The clock starts before the lock is taken, so time spent behind another caller counts
    // against this request's own wait.
    const auto asked = std::chrono::steady_clock::now();
    auto deadline = asked + wait_for(requests.front());
    std::unique_lock lock(inner.lock, deadline);
    // Another caller held the lock for the whole wait. The connection and the silent flag are left
    // alone, because that caller is still using them.
    if (!lock.owns_lock()) return rest_fail(message_error(no_answer));
    // The request this one waited for may have found the helper silent meanwhile.
    deadline = std::min(deadline, asked + wait_for(requests.front()));
    // Remembers whether the helper answered last time. While it is silent, requests that may take
    // long get the short wait too, until a reply comes.
    const auto heard = [&](bool answered) { inner.silent.store(!answered); };

    if (!inner.connection) {
        auto path = socket::socket_path(inner.service, inner.domain);
        if (!path) {
            say_why(inner, "tessaline: no folder for the helper's socket: XDG_RUNTIME_DIR isn't set");
            return rest_fail(not_running());
        }
        auto opened = socket::Connection::open(*path, inner.domain, deadline);
        if (!opened) {
            say_why(inner, why_unreachable(*path, inner.domain, opened.error()));
            // Only a timeout marks the helper silent. A broken or refused connection fails without
            // using up the wait, so it needs no shorter one.
            if (opened.error() == socket::Fault::NoAnswer) {
                heard(false);
                return rest_fail(message_error(no_answer));
            }
            return rest_fail(not_running());
        }
        // Forgets the last reason, so that the same trouble after a working connection is reported
        // anew.
        inner.said.clear();
        inner.connection.emplace(std::move(*opened));
    }

    // A transport failure: the connection may hold late replies or none at all, so the
    // next request starts afresh, and this one and those after it have no answer.
    const auto lost = [&](socket::Fault fault) {
        // Must close the connection: a late reply left on it would be read as the answer to the
        // next request.
        inner.connection.reset();
        if (fault == socket::Fault::NoAnswer) {
            heard(false);
            return rest_fail(message_error(no_answer));
        }
        return rest_fail(not_running());
    };
    // All are sent before the first reply is read, with one call, so that the helper finds
    // them together.
    std::vector<socket::Dictionary> messages(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        socket::Dictionary::Data bytes;
        requests[i].encode(bytes);
        messages[i].set(std::string(socket::message_key), std::move(bytes));
    }
    // A send may fail part way. The replies to the messages that did go out are still read, and
    // the fault is kept for the rest: with three requests and two sent, two replies are read and
    // the third request gets the error.
    std::optional<socket::Fault> unsent;
    std::size_t sent = requests.size();
    if (auto done = inner.connection->send(messages, deadline); !done) {
        sent = done.error().sent;
        unsent = done.error().fault;
    }
    for (std::size_t i = 0; i < sent; ++i) {
        // Each later reply gets its own wait from the one before, as if asked only then.
        if (i > 0) deadline = std::chrono::steady_clock::now() + wait_for(requests[i]);
        auto replied = inner.connection->receive(deadline);
        if (!replied) return lost(replied.error());
        // Noted before the reply is decoded, since even an unreadable reply shows that the helper
        // responds. It also gives the next request in the list its long wait back.
        heard(true);
        answers.push_back(answer_of(*replied));
    }
    // The loop ended without a lost reply, so only the requests that never went out are still
    // open.
    if (unsent) return lost(*unsent);
    return answers;
}

std::expected<std::optional<message::DacInfo>, OutputError> Client::dac() const {
    return dac_of(ask(Request{Request::Dac{}}));
}

std::expected<message::Report, OutputError> Client::report() const {
    return report_of(ask(Request{Request::Report{}}));
}

DacAndReport Client::dac_and_report() const {
    const Request asked[] = {Request{Request::Dac{}}, Request{Request::Report{}}};
    // Asked together, both answers come from one exchange under the lock, with no other caller's
    // request between them.
    auto answers = ask_in_turn(asked);
    return {dac_of(std::move(answers[0])), report_of(std::move(answers[1]))};
}

std::expected<void, OutputError> Client::return_dac() const {
    auto answer = ask(Request{Request::ReturnDac{}});
    // Any reply other than a failure counts as success; its form isn't checked.
    if (!answer) return std::unexpected(answer.error());
    return {};
}

// ---- Remote ----

std::optional<uac2::caps::Capabilities> Remote::capabilities() {
    auto dac = client_.dac();
    if (!dac || !*dac) return std::nullopt;
    return (*dac)->capabilities();
}

CapabilitiesAndVolume Remote::capabilities_and_volume() {
    const Request asked[] = {Request{Request::Dac{}}, Request{Request::Volume{}}};
    auto answers = client_.ask_in_turn(asked);
    // Without a DAC whose descriptor parses, the volume answer is dropped and both parts come back
    // empty.
    auto dac = dac_of(std::move(answers[0]));
    if (!dac || !*dac) return {};
    auto capabilities = (*dac)->capabilities();
    if (!capabilities) return {};
    return {std::move(capabilities), volume_of(answers[1])};
}

std::optional<Reply::Volume> Remote::volume() { return volume_of(client_.ask(Request{Request::Volume{}})); }

std::optional<message::VolumeRange> Remote::volume_range() {
    auto volume = this->volume();
    // None both when the volume couldn't be asked and when the helper gave no range.
    return volume ? volume->range : std::nullopt;
}

std::optional<float> Remote::volume_db() {
    auto volume = this->volume();
    return volume ? volume->current_db : std::nullopt;
}

std::expected<std::uint64_t, OutputError> Remote::frames_played() {
    auto answer = client_.ask(Request{Request::FramesPlayed{}});
    if (!answer) return std::unexpected(answer.error());
    const auto* frames = std::get_if<Reply::FramesPlayed>(&answer->reply.form);
    if (frames == nullptr) return std::unexpected(message_error(something_else));
    return frames->frames;
}

// The answer is dropped, so a caller doesn't learn here that the volume wasn't set.
void Remote::set_volume_db(float db) { (void)client_.ask(Request{Request::SetVolumeDb{db}}); }

void Remote::set_mute(bool muted) {
    // Stored before asking, so the wish survives a failed request and start can send it again.
    muted_.store(muted);
    (void)client_.ask(Request{Request::SetMute{muted}});
}

void Remote::stop() { (void)client_.ask(Request{Request::Stop{}}); }

void Remote::pause() { (void)client_.ask(Request{Request::Pause{}}); }

std::expected<void, OutputError> Remote::resume() {
    auto answer = client_.ask(Request{Request::Resume{}});
    if (!answer) return std::unexpected(answer.error());
    return {};
}

std::expected<audio_ring::Producer, OutputError> Remote::start(const uac2::caps::Choice& choice) {
    // Repeats the mute before starting, and gives up when that fails, so that playback doesn't
    // begin audibly against the user's wish. Nothing is sent when the app hasn't muted.
    if (muted_.load()) {
        auto muted = client_.ask(Request{Request::SetMute{true}});
        if (!muted) return std::unexpected(muted.error());
    }
    auto answer = client_.ask(Request{Request::Start{choice.setting.interface, choice.setting.alternate, choice.rate}});
    if (!answer) return std::unexpected(answer.error());
    // A start without a usable ring is of no use to the caller, who would have nowhere to write
    // audio, so it becomes an error.
    if (!answer->ring) return std::unexpected(message_error(something_else));
    return std::move(*answer->ring);
}

}  // namespace helper_link::client
