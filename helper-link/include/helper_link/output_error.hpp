#pragma once

#include <string>
#include <string_view>

#include "helper_link/message.hpp"

namespace helper_link {

// Why an output operation failed, as the app sees it; its text is what the panel and
// the player show.
struct OutputError {
    enum class Kind {
        NoDac,
        Unplugged,
        Returned,
        Asleep,
        InUse,
        NotRunning,
        NotUnderstood,
        Message,  // the message as it is
    };
    OutputError(Kind kind, std::string message = {}) : kind(kind), message(std::move(message)) {}

    Kind kind;
    std::string message;  // only for Message

    static OutputError with_message(std::string message) { return {Kind::Message, std::move(message)}; }

    // App side: the reason the helper sent.
    static OutputError from_failure(const message::Failure& failure);
    // Helper side: what to send. Only NoDac and Unplugged have codes of their own;
    // every other kind travels as its text.
    message::Failure to_failure() const;

    friend bool operator==(const OutputError&, const OutputError&) = default;
};

std::string_view text(const OutputError& error) noexcept;

}  // namespace helper_link
