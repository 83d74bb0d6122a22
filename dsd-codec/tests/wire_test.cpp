/*
 * Checks that wires compare by alternative and by their PCM numbers, and that frame_size covers
 * two channels.
 */
#include "dsd_codec/wire.hpp"

#include <gtest/gtest.h>

namespace dsd_codec::pack {
namespace {

TEST(Wire, EqualityComparesPcmNumbers) {
    EXPECT_EQ((Wire{Pcm{3, 24}}), (Wire{Pcm{3, 24}}));
    EXPECT_NE((Wire{Pcm{4, 24}}), (Wire{Pcm{4, 32}}));
    EXPECT_NE((Wire{DsdU32Be{}}), (Wire{DsdU32Le{}}));
}

// PCM frames are two subslots, so 3 bytes give 6.
TEST(Wire, FrameSizes) {
    EXPECT_EQ(frame_size(DsdU32Be{}), 8u);
    EXPECT_EQ(frame_size(DsdU32Le{}), 8u);
    EXPECT_EQ(frame_size(Pcm{2, 16}), 4u);
    EXPECT_EQ(frame_size(Pcm{3, 24}), 6u);
    EXPECT_EQ(frame_size(Pcm{4, 32}), 8u);
}

}  // namespace
}  // namespace dsd_codec::pack
