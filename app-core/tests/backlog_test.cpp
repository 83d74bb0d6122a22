#include "app_core/backlog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace app_core {
namespace {

// Through a ring smaller than the backlog, with more appended between writes and again once
// it ran empty: every byte reaches the reader once and in order, however the front is
// dropped meanwhile and the room kept.
TEST(Backlog, GivesTheRingEveryByteOnceInOrderAcrossPartialWrites) {
    auto [producer, consumer] = audio_ring::in_process(16).value();
    Backlog backlog;
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> heard;
    const auto append = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const auto byte = static_cast<std::uint8_t>(sent.size() * 7 + 3);
            sent.push_back(byte);
            *backlog.back().grow(1) = byte;
        }
    };
    const auto drain = [&](std::size_t room) {
        std::vector<std::uint8_t> out(room);
        out.resize(consumer.read(out.data(), out.size(), 0));
        heard.insert(heard.end(), out.begin(), out.end());
    };
    append(40);
    EXPECT_EQ(backlog.write_to(producer), 16u);
    EXPECT_EQ(backlog.size(), 24u);
    drain(5);
    EXPECT_EQ(backlog.write_to(producer), 5u);  // only the room the reader made
    append(3);
    for (int pass = 0; pass < 10 && !backlog.empty(); ++pass) {
        drain(16);
        backlog.write_to(producer);
    }
    drain(16);
    EXPECT_TRUE(backlog.empty());
    append(12);
    EXPECT_EQ(backlog.size(), 12u);
    EXPECT_EQ(backlog.write_to(producer), 12u);
    drain(16);
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(heard, sent);
}

}  // namespace
}  // namespace app_core
