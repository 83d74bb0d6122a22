/*
 * Checks how an output error is worded and how it converts to and from the failure sent over the
 * link. Each table pairs an input with its exact result, so a changed wording or mapping fails
 * here. The conversion isn't symmetric: several kinds leave as plain text and return as a message,
 * keeping their words but losing their kind.
 */
#include "helper_link/output_error.hpp"

#include <gtest/gtest.h>

namespace helper_link {
namespace {

using Kind = OutputError::Kind;
using Code = message::Failure::Kind;

TEST(OutputError, Texts) {
    const std::pair<OutputError, std::string_view> cases[] = {
        {{Kind::NoDac, {}}, "no DAC is connected"},
        {{Kind::Unplugged, {}}, "the DAC was unplugged"},
        {{Kind::Returned, {}}, "the DAC was returned to the system"},
        {{Kind::Asleep, {}}, "the computer went to sleep"},
        {{Kind::InUse, {}}, "another copy of Tessaline is using the DAC"},
        {{Kind::NotRunning, {}}, "the helper isn't running"},
        {{Kind::NotUnderstood, {}}, "the helper didn't understand, so restart Tessaline"},
        {OutputError::with_message("the helper doesn't answer"), "the helper doesn't answer"},
    };
    for (const auto& [error, shown] : cases) EXPECT_EQ(text(error), shown);
}

TEST(OutputError, FromTheHelpersFailure) {
    // Stopped has no error kind of its own and becomes a message with fixed words, while Text
    // passes its words on unchanged.
    const std::pair<message::Failure, OutputError> cases[] = {
        {{Code::InUse, {}}, {Kind::InUse, {}}},
        {{Code::NotUnderstood, {}}, {Kind::NotUnderstood, {}}},
        {{Code::NoDac, {}}, {Kind::NoDac, {}}},
        {{Code::Unplugged, {}}, {Kind::Unplugged, {}}},
        {{Code::Asleep, {}}, {Kind::Asleep, {}}},
        {{Code::Returned, {}}, {Kind::Returned, {}}},
        {{Code::Stopped, {}}, OutputError::with_message("the helper stopped")},
        {{Code::Text, "the DAC refused the sample rate"}, OutputError::with_message("the DAC refused the sample rate")},
    };
    for (const auto& [failure, error] : cases) {
        EXPECT_EQ(OutputError::from_failure(failure), error) << static_cast<int>(failure.kind);
    }
}

// Only NoDac and Unplugged have codes; the rest arrive as their own words.
TEST(OutputError, ToTheWireAndBack) {
    EXPECT_EQ(OutputError{Kind::NoDac}.to_failure(), (message::Failure{Code::NoDac, {}}));
    EXPECT_EQ(OutputError{Kind::Unplugged}.to_failure(), (message::Failure{Code::Unplugged, {}}));
    // `from_failure` understands codes for most of these kinds, but `to_failure` doesn't use them
    // and sends the words as Text.
    for (Kind kind : {Kind::Returned, Kind::Asleep, Kind::InUse, Kind::NotRunning, Kind::NotUnderstood}) {
        const OutputError error{kind, {}};
        const message::Failure failure = error.to_failure();
        EXPECT_EQ(failure, (message::Failure{Code::Text, std::string(text(error))}));
        const OutputError back = OutputError::from_failure(failure);
        // After the trip the kind is Message, so code that has to tell Asleep from InUse must do
        // so before converting.
        EXPECT_EQ(back.kind, Kind::Message);
        // What the user reads is the same on both sides.
        EXPECT_EQ(text(back), text(error));
    }
    EXPECT_EQ(OutputError::with_message("a text").to_failure(), (message::Failure{Code::Text, "a text"}));
}

}  // namespace
}  // namespace helper_link
