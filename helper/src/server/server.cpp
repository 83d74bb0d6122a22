/*
 * Runs the helper's single loop, which takes events one at a time and lets one app at a time own
 * the player. Requests go through answer(), which settles ownership, then carry_out(), which calls
 * the player; a regular tick does what no event triggers, such as ending an idle helper. The
 * owner's stream field is either Running or the Failure that says why nothing runs, and it decides
 * what Resume and FramesPlayed answer. release() undoes an ownership and is shared by the ways it
 * can end.
 */
#include "helper/server/server.hpp"

#include <string>
#include <utility>

#include "helper/server/ring.hpp"
#include "helper/system/log.hpp"
#include "util/overloaded.hpp"

namespace helper::server {

using helper_link::message::Failure;
using helper_link::message::Reply;
using Message = helper_link::message::Request;

namespace {

Reply failed(Failure failure) { return Reply{Reply::Failed{std::move(failure)}}; }
Reply failed(Failure::Kind kind) { return failed(Failure(kind)); }
Reply done() { return Reply{Reply::Done{}}; }

}  // namespace

// The idle time counts from construction, so a helper that no app ever reaches ends as well.
Server::Server(player::Player& player, run::Origin origin, Time now)
    : player_(player), idle_since_(now), origin_(std::move(origin)) {}

int Server::run(EventSource& events, Clock& clock) {
    next_tick_ = clock.now() + tick_interval;
    for (;;) {
        auto event = events.next(next_tick_);
        Next next = Next::Go;
        if (event) {
            next = handle(*event, events, clock.now());
            // Events that keep arriving would keep next() from timing out, so a tick that is due
            // also runs after an event.
            if (next == Next::Go && clock.now() >= next_tick_) next = tick(clock.now());
        } else {
            switch (event.error()) {
                case runtime::WaitError::timed_out: next = tick(clock.now()); break;
                case runtime::WaitError::closed:
                case runtime::WaitError::aborted: next = Next::End; break;
            }
        }
        if (next == Next::End) break;
    }
    // Whatever ended the loop, the stream is stopped and the DAC given back before the helper
    // reports that it is done.
    release(*this, clock.now());
    system::log("Done.");
    return 0;
}

Server::Next Server::handle(Event& event, EventSource& events, Time now) {
    return std::visit(util::overloaded{
                          [&](Request& request) {
                              answer(request, events, now);
                              return Next::Go;
                          },
                          [&](Gone& gone) {
                              // The end of a connection that isn't the owner's changes nothing.
                              // That includes an old connection whose process already owns through
                              // a new one.
                              if (owner_ && owner_->peer == gone.peer) release(*this, now);
                              return Next::Go;
                          },
                          [&](Sleep& sleep) {
                              // A time limit rather than a flag: should no Wake arrive, Start is
                              // accepted again once the window has passed.
                              asleep_until_ = now + sleep_window;
                              player_.stop();
                              player_.give_back();
                              // The app stays the owner; its Resume and FramesPlayed are told
                              // Asleep until a Start succeeds or fails in the player.
                              if (owner_) owner_->stream = Failure(Failure::Kind::Asleep);
                              // Sent last, so that the DAC is already given back when the power
                              // thread hears of it.
                              sleep.acknowledge.send({});  // a power thread that stopped waiting doesn't matter
                              return Next::Go;
                          },
                          [&](Wake&) {
                              asleep_until_.reset();
                              return Next::Go;
                          },
                          [&](Quit&) { return Next::End; },
                      },
                      event);
}

Server::Next Server::tick(Time now) {
    // Lists the DACs again: notices one unplugged, gives one back a while after its stream
    // stopped, applies the volume wishes.
    player_.capabilities();
    if (!owner_) {
        if (now - idle_since_ >= idle_end) {
            // Started by hand, it would otherwise end unexplained before its app came.
            system::log("No app has used it for " + std::to_string(idle_end.count()) + " s.");
            return Next::End;
        }
    } else if (now - owner_->last_request >= owner_silence && player_.report().held) {
        // Silence costs an app its ownership just while the DAC is held; a silent owner without it
        // stays. The idle time starts anew from here.
        release(*this, now);
    }
    if (player_.report().held) {
        // The executable is looked at again once the DAC has been free for longer than the grace
        // time, or at once if it was never held, so a replacement doesn't cut off playback.
        last_held_ = now;
    } else if ((!last_held_ || now - *last_held_ > held_grace) && origin_.is_gone()) {
        system::log("Replaced or deleted.");
        return Next::End;
    }
    // Counted from now and not from the missed time, so a late tick isn't followed by a burst of
    // them.
    next_tick_ = now + tick_interval;
    return Next::Go;
}

// Settles who owns the player before anything is carried out. The first app with a readable
// request becomes the owner, and others get InUse until it is released. The ring stays null unless
// a Start succeeds, and it goes out together with the reply.
void Server::answer(Request& request, EventSource& events, Time t) {
    std::shared_ptr<helper_link::socket::Memory> ring;
    const auto decoded = Message::decode(request.bytes);
    Reply reply = [&] {
        // An unreadable request makes nobody the owner.
        if (!decoded) return failed(Failure::Kind::NotUnderstood);
        if (!owner_) {
            // A new owner begins as Stopped, so a Resume or FramesPlayed before its first Start is
            // answered with that reason.
            owner_ = Owner{request.peer, t, Failure(Failure::Kind::Stopped)};
        } else if (owner_->peer == request.peer) {
            owner_->last_request = t;
        } else if (helper_link::socket::same_process(owner_->peer, request.peer)) {
            // The owner came back on a new connection (a request on the old one timed out)
            // before the old one's end arrived: that connection ends here as its end would
            // end it, whatever it asked last is forgotten, and the new one owns.
            release(*this, t);
            owner_ = Owner{request.peer, t, Failure(Failure::Kind::Stopped)};
        } else {
            return failed(Failure::Kind::InUse);
        }
        return carry_out(*decoded, t, ring);
    }();
    events.answer(request, reply, ring);
    // The reading end and the shared memory on its way to the app keep the ring alive.
}

// Needs owner_ to be set, which answer() sees to: the stream state is read and written through it
// without a check.
Reply Server::carry_out(const Message& request, Time t, std::shared_ptr<helper_link::socket::Memory>& ring) {
    // Resume and FramesPlayed answer for a running stream only; otherwise why it isn't.
    auto when_running = [&](auto carry) -> Reply {
        if (const auto* why = std::get_if<Failure>(&owner_->stream)) return failed(*why);
        return carry();
    };
    return std::visit(
        util::overloaded{
            [&](Message::Dac) { return Reply{Reply::Dac{player_.info()}}; },
            [&](const Message::Start& s) { return start(s, t, ring); },
            [&](Message::Stop) {
                player_.stop();
                return done();
            },
            [&](Message::Pause) {
                // The stream state stays Running here, which is what lets a later Resume through
                // to the player.
                player_.pause();
                return done();
            },
            [&](Message::Resume) {
                return when_running([&] {
                    auto resumed = player_.resume();
                    return resumed ? done() : failed(resumed.error().to_failure());
                });
            },
            [&](Message::FramesPlayed) {
                return when_running([&] {
                    auto frames = player_.frames_played();
                    return frames ? Reply{Reply::FramesPlayed{*frames}} : failed(frames.error().to_failure());
                });
            },
            [&](Message::Volume) {
                auto current = player_.volume_db();
                return Reply{Reply::Volume{current, player_.volume_range()}};
            },
            [&](Message::SetVolumeDb v) {
                player_.set_volume_db(v.db);
                return done();
            },
            [&](Message::SetMute m) {
                player_.set_mute(m.muted);
                return done();
            },
            [&](Message::ReturnDac) {
                if (player_.report().streaming) {
                    player_.stop();
                    player_.give_back();
                    // Recorded so that the app's next FramesPlayed learns why its stream ended.
                    // Without a running stream the state is left alone, so a paused one can still
                    // be resumed, which takes the DAC again.
                    owner_->stream = Failure(Failure::Kind::Returned);
                } else {
                    player_.give_back();
                }
                return done();
            },
            [&](Message::Report) { return Reply{player_.report()}; },
        },
        request.kind);
}

// Checks first and acts later: the sleep window, the DAC, the asked setting and the memory can
// each refuse the request while the old stream is left in place.
Reply Server::start(const Message::Start& s, Time t, std::shared_ptr<helper_link::socket::Memory>& ring) {
    if (asleep_until_ && t < *asleep_until_) return failed(Failure::Kind::Asleep);
    const auto capabilities = player_.capabilities();
    if (!capabilities) return failed(Failure::Kind::NoDac);
    const auto choice = capabilities->find(s.interface, s.alternate, s.rate);
    if (!choice) return failed(Failure::Kind::NotUnderstood);
    auto made = make_ring(ring_size(*choice));
    if (!made) return failed(std::move(made.error()));
    // From here on the old stream is given up, even if the new one then fails to start.
    player_.stop();
    auto started = player_.start_with(*choice, std::move(made->second));
    if (!started) {
        // The old stream is gone now: a later frame count must tell why, not count on.
        auto failure = started.error().to_failure();
        owner_->stream = failure;
        return failed(std::move(failure));
    }
    owner_->stream = Running{};
    // Handed out after the player has accepted its reading end, so a failed Start sends the app no
    // memory.
    ring = std::move(made->first);
    return done();
}

// Also works without an owner, as at the end of the loop. The stream stops before the DAC is given
// back, since a running one would keep it captured, and the mute wish is cleared so that the next
// app doesn't inherit it.
void release(Server& server, Time t) {
    server.player_.stop();
    server.player_.give_back();
    server.player_.set_mute(false);
    server.owner_.reset();
    server.idle_since_ = t;
}

}  // namespace helper::server
