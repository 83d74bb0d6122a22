/*
 * Replays a fixed script in place of a real download. A fetch first settles the head, which may
 * hang, fail, or give a content type with a body. The body then takes one step per call to next
 * and reports End once they run out. Each body walks its own copy of the steps, so a second fetch
 * starts again from the first one.
 */
#pragma once

// A player whose answers a test scripts: a response head (or a failure, or silence) and a
// body of steps.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_core/source.hpp"

namespace app_core::testing {

struct Hang {};  // never answers (until cancelled)
struct Fail {
    std::string text;
};
using Step = std::variant<std::vector<std::uint8_t>, Hang, Fail>;

struct Script {
    Script(std::optional<std::string> type = {}, std::vector<Step> steps = {})
        : content_type(std::move(type)), body(std::move(steps)) {}
    std::optional<std::string> content_type;
    std::vector<Step> body;
    bool head_hangs = false;
    std::optional<std::string> head_fails;
};

// Splits bytes into steps of `size`.
inline std::vector<Step> in_chunks(const std::vector<std::uint8_t>& bytes, std::size_t size) {
    std::vector<Step> steps;
    // Ten bytes with size 4 give steps of 4, 4 and 2; no bytes give no steps. The size must not be
    // zero, or the loop would not advance.
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        const auto end = std::min(bytes.size(), at + size);
        steps.emplace_back(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + end));
    }
    return steps;
}

// Waits on an hour-long timer, so a cancellation can still reach it; the cancelled wait then
// throws, and the code after the co_await in the caller is skipped.
inline boost::asio::awaitable<void> hang() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
}

class FakeFetcher final : public source::Fetcher {
public:
    explicit FakeFetcher(Script script) : script_(std::move(script)) {}

    boost::asio::awaitable<std::expected<source::Fetched, std::string>> fetch(std::string uri) override {
        asked.push_back(uri);
        // The hang comes before the failure, so a script that sets both stays silent.
        if (script_.head_hangs) co_await hang();
        if (script_.head_fails) co_return std::unexpected(*script_.head_fails);
        // While this body lives the use count of alive is one higher, which a test can read.
        co_return source::Fetched{script_.content_type, std::make_unique<ScriptedBody>(script_.body, alive)};
    }

    std::vector<std::string> asked;
    // Held by the body while it lives: the connection is open.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

private:
    class ScriptedBody final : public source::Body {
    public:
        ScriptedBody(std::vector<Step> steps, std::shared_ptr<int> alive)
            : steps_(std::move(steps)), alive_(std::move(alive)) {}
        boost::asio::awaitable<std::expected<Chunk, std::string>> next(std::vector<std::uint8_t>& out) override {
            if (at_ == steps_.size()) co_return Chunk::End;
            // The position moves on before any wait or failure, so a call after a Fail takes the
            // following step.
            const Step& step = steps_[at_++];
            if (std::holds_alternative<Hang>(step)) co_await hang();
            if (auto* fail = std::get_if<Fail>(&step)) co_return std::unexpected(fail->text);
            const auto& bytes = std::get<std::vector<std::uint8_t>>(step);
            // Appends; what the caller already has in out is kept.
            out.insert(out.end(), bytes.begin(), bytes.end());
            co_return Chunk::Data;
        }

    private:
        std::vector<Step> steps_;
        std::size_t at_ = 0;
        std::shared_ptr<int> alive_;
    };

    Script script_;
};

}  // namespace app_core::testing
