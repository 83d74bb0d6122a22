/*
 * Converts failures between three forms: the app's own kinds, the kinds sent over the link, and
 * words for the user. from_failure and to_failure aren't exact inverses, since only two kinds keep
 * a code of their own on the way out.
 */
#include "helper_link/output_error.hpp"

namespace helper_link {

// For Kind::Message the view points into `error` itself, so it must not outlive it; the other
// kinds return literals.
std::string_view text(const OutputError& error) noexcept {
    using Kind = OutputError::Kind;
    switch (error.kind) {
    case Kind::NoDac:
        return "no DAC is connected";
    case Kind::Unplugged:
        return "the DAC was unplugged";
    case Kind::Returned:
        return "the DAC was returned to the system";
    case Kind::Asleep:
        return "the computer went to sleep";
    case Kind::InUse:
        return "another copy of Tessaline is using the DAC";
    case Kind::NotRunning:
        return "the helper isn't running";
    case Kind::NotUnderstood:
        return "the helper didn't understand, so restart Tessaline";
    case Kind::Message:
        break;
    }
    return error.message;
}

OutputError OutputError::from_failure(const message::Failure& failure) {
    using Code = message::Failure::Kind;
    switch (failure.kind) {
    case Code::InUse:
        return {Kind::InUse, {}};
    case Code::NotUnderstood:
        return {Kind::NotUnderstood, {}};
    case Code::NoDac:
        return {Kind::NoDac, {}};
    case Code::Unplugged:
        return {Kind::Unplugged, {}};
    case Code::Asleep:
        return {Kind::Asleep, {}};
    case Code::Returned:
        return {Kind::Returned, {}};
    case Code::Stopped:
        return with_message("the helper stopped");
    case Code::Text:
        break;
    }
    // The sender's words are kept as they came.
    return with_message(failure.text);
}

message::Failure OutputError::to_failure() const {
    using Code = message::Failure::Kind;
    switch (kind) {
    case Kind::NoDac:
        return {Code::NoDac, {}};
    case Kind::Unplugged:
        return {Code::Unplugged, {}};
    case Kind::Returned:
    case Kind::Asleep:
    case Kind::InUse:
    case Kind::NotRunning:
    case Kind::NotUnderstood:
    case Kind::Message:
        break;
    }
    // Kinds without a code here travel as their words: InUse goes out as Text and from_failure
    // reads it back as Kind::Message with the same sentence.
    return {Code::Text, std::string(text(*this))};
}

}  // namespace helper_link
