/*
 * Checks that instances sharing a folder agree on which is first, and that a later one can reach
 * it.
 */
#include "tray_app/desktop/single_instance.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

namespace tray_app {
namespace {

using namespace std::chrono_literals;

constexpr int deadlineMs = 30'000;

TEST(SingleInstance, ALaterStartAsksTheFirstToShowItself) {
    QTemporaryDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.isFirst());
    int shown = 0;
    first.showRequested = [&shown] { ++shown; };

    const SingleInstance later(folder.path());
    EXPECT_FALSE(later.isFirst());
    EXPECT_TRUE(later.askFirstToShow());
    // qWaitFor runs the event loop while it waits, so a request that arrives through events can
    // still be counted.
    EXPECT_TRUE(QTest::qWaitFor([&shown] { return shown == 1; }, deadlineMs));
}

TEST(SingleInstance, ThePlaceIsFreeAgainOnceTheFirstHasEnded) {
    QTemporaryDir folder;
    // An optional lets the first end while the folder lives on.
    std::optional<SingleInstance> first(folder.path());
    ASSERT_TRUE(first->isFirst());
    first.reset();
    // What an ended instance left behind doesn't stand in the way.
    const SingleInstance next(folder.path());
    EXPECT_TRUE(next.isFirst());
}

TEST(SingleInstance, AFirstThatDoesNotListenIsNotReached) {
    QTemporaryDir folder;
    // The folder "missing" is never created, so this instance is not the first, yet no other
    // exists to answer.
    const SingleInstance nobody(folder.filePath("missing"));
    EXPECT_FALSE(nobody.isFirst());
    EXPECT_FALSE(nobody.askFirstToShow(200ms));
}

}  // namespace
}  // namespace tray_app
