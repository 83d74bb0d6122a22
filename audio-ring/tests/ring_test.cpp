/*
 * Checks the ring from both sides: through its two ends, and through the raw region, where a test
 * reads or overwrites the published counters as a peer could. The fixture starts with a zeroed
 * region and both ends at 0, and reset() restores that state between the cases of a loop. Tests
 * that need positions beyond the first lap push bytes through with advance(), so that the ends'
 * own counters and the header agree before one of them is altered. Everything runs on one thread,
 * so these tests cover the arithmetic and the checks, not the memory ordering.
 */
#include "audio_ring/ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace audio_ring {
namespace {

constexpr std::size_t capacity = 4096;

// A ring over memory the test can see and tamper with, like the peer's process.
struct Ring : ::testing::Test {
    // Declared before `ends`, whose initialiser already attaches to it, and aligned because
    // attach() refuses anything else.
    alignas(64) std::array<std::uint8_t, header_size + capacity> region{};
    std::pair<Producer, Consumer> ends = make();
    Producer& producer = ends.first;
    Consumer& consumer = ends.second;

    std::pair<Producer, Consumer> make() {
        static_assert(header_size == 256);
        // No owner is needed: the region is a member that outlives both ends.
        auto ends = attach(region.data(), region.size(), nullptr);
        EXPECT_TRUE(ends.has_value());
        return std::move(*ends);
    }
    void reset() {
        region.fill(0);
        // Assigned in place, so the references `producer` and `consumer` stay valid. Region and
        // ends must be reset together, or the ends' own positions would no longer match the
        // header.
        ends = make();
    }
    std::uint64_t header(std::size_t offset) const {
        std::uint64_t value;
        std::memcpy(&value, region.data() + offset, 8);
        return value;
    }
    void set_header(std::size_t offset, std::uint64_t value) { std::memcpy(region.data() + offset, &value, 8); }
    std::uint8_t* data() { return region.data() + header_size; }
};

// Values wrap after 255, so long runs repeat every 256 bytes. counting(4, 7) gives 7, 8, 9, 10.
std::vector<std::uint8_t> counting(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Moves the ring's positions forward by running bytes through it.
void advance(Producer& producer, Consumer& consumer, std::size_t count) {
    // Smaller than the ring, so in an empty ring each step fits whole. Every step is read straight
    // back, which leaves the ring empty with both positions moved by `count`.
    std::vector<std::uint8_t> scratch(1000);
    while (count != 0) {
        const std::size_t step = std::min(count, scratch.size());
        ASSERT_EQ(producer.write(std::span(scratch).first(step)), step);
        ASSERT_EQ(consumer.read(scratch.data(), step, 0), step);
        count -= step;
    }
}

TEST(Attach, RefusesBadRegions) {
    alignas(64) static std::array<std::uint8_t, header_size + 8192> memory{};
    struct Case {
        const char* what;
        std::size_t offset;
        std::size_t length;
    };
    // Each case breaks one condition. 32 bytes off would be enough for a 64-bit counter but not
    // for the cache line, and a bare header would mean a capacity of 0.
    for (const Case& c : {Case{"header only", 0, 256}, Case{"too short", 0, 255}, Case{"empty", 0, 0},
                          Case{"not a power of two", 0, 256 + 3000}, Case{"32 bytes off", 32, 256 + 4096},
                          Case{"1 byte off", 1, 256 + 4096}}) {
        auto ends = attach(memory.data() + c.offset, c.length, nullptr);
        ASSERT_FALSE(ends.has_value()) << c.what;
        EXPECT_EQ(text(ends.error()), "ring memory has the wrong size or alignment");
    }
    EXPECT_FALSE(attach(nullptr, 256 + 4096, nullptr).has_value());

    auto ends = attach(memory.data(), 256 + 4096, nullptr);
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(ends->first.capacity(), 4096u);
    EXPECT_EQ(ends->second.capacity(), 4096u);
    // One byte is the smallest power of two, so it is accepted.
    EXPECT_EQ(attach(memory.data(), 256 + 1, nullptr)->first.capacity(), 1u);
}

TEST(Attach, SharesTheOwnerUntilBothEndsAreGone) {
    struct alignas(64) Memory {
        std::array<std::uint8_t, 256 + 64> bytes{};
    };
    auto owner = std::make_shared<Memory>();
    auto ends = attach(owner->bytes.data(), owner->bytes.size(), owner);
    ASSERT_TRUE(ends.has_value());
    std::weak_ptr<void> watch = owner;
    // From here on only the two ends keep the memory alive, and `watch` tells when the last one
    // lets go.
    owner.reset();
    auto producer = std::move(ends->first);
    auto consumer = std::move(ends->second);
    // Destroys the pair that was moved from, leaving `producer` and `consumer` as the only ends.
    ends = std::unexpected(RingError{});
    EXPECT_FALSE(watch.expired());
    { auto gone = std::move(producer); }
    EXPECT_FALSE(watch.expired());
    { auto gone = std::move(consumer); }
    EXPECT_TRUE(watch.expired());
}

TEST(InProcess, NeedsAPowerOfTwo) {
    for (std::size_t bad : {std::size_t{0}, std::size_t{3}, std::size_t{3000}}) {
        EXPECT_FALSE(in_process(bad).has_value()) << bad;
    }
    auto ends = in_process(1 << 16);
    ASSERT_TRUE(ends.has_value());
    auto& [producer, consumer] = *ends;
    EXPECT_EQ(producer.write(counting(100)), 100u);
    std::vector<std::uint8_t> out(100);
    EXPECT_EQ(consumer.read(out, 0), 100u);
    EXPECT_EQ(out, counting(100));
}

TEST_F(Ring, TakesNoMoreThanItsRoom) {
    // A write larger than the room is cut, not refused: 4096 of the 5000 bytes go in.
    EXPECT_EQ(producer.write(counting(5000)), capacity);
    EXPECT_EQ(producer.write(counting(10)), 0u);
    EXPECT_EQ(producer.buffered(), capacity);
    EXPECT_EQ(consumer.buffered(), capacity);

    std::vector<std::uint8_t> out(100);
    EXPECT_EQ(consumer.read(out, 0), 100u);
    EXPECT_EQ(out, counting(100));
    // Reading 100 bytes freed exactly 100, so half of the 200 offered is taken and the ring is
    // full again.
    EXPECT_EQ(producer.write(counting(200)), 100u);
    EXPECT_EQ(producer.buffered(), capacity);
}

TEST_F(Ring, PublishesItsPositionsInTheirLines) {
    producer.write(counting(10));
    std::vector<std::uint8_t> out(4);
    consumer.read(out, 0);
    EXPECT_EQ(header(0), 10u);
    EXPECT_EQ(header(64), 4u);
    EXPECT_EQ(header(128), 0u);
    producer.flush();
    // The mark takes the write position, 10, and not the read position, 4: it says where reading
    // resumes.
    EXPECT_EQ(header(128), 10u);
}

TEST_F(Ring, WrapsAtTheEndOfTheDataArea) {
    advance(producer, consumer, 4090);
    EXPECT_EQ(producer.write(counting(10, 1)), 10u);
    // Six bytes fit before the end of the data area, 1 to 6; the other four, 7 to 10, go to its
    // front.
    EXPECT_EQ(std::vector<std::uint8_t>(data() + 4090, data() + 4096), counting(6, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(data(), data() + 4), counting(4, 7));

    std::vector<std::uint8_t> out(10);
    EXPECT_EQ(consumer.read(out, 0), 10u);
    EXPECT_EQ(out, counting(10, 1));
}

TEST_F(Ring, ReadsWholeUnits) {
    struct Case {
        std::size_t available, room, unit, copied;
    };
    // A unit needn't be a power of two: 13 bytes in units of 6 give 12. If the room or the supply
    // is smaller than one unit, nothing is copied.
    for (const Case& c : {Case{13, 100, 8, 8}, Case{13, 7, 8, 0}, Case{13, 7, 0, 7}, Case{13, 100, 0, 13},
                          Case{16, 16, 8, 16}, Case{13, 100, 6, 12}, Case{5, 100, 6, 0}}) {
        reset();
        producer.write(counting(c.available));
        std::vector<std::uint8_t> out(c.room);
        EXPECT_EQ(consumer.read(out, c.unit), c.copied)
            << c.available << " available, room " << c.room << ", unit " << c.unit;
        // The bytes of an incomplete unit stay in the ring for a later read.
        EXPECT_EQ(consumer.buffered(), c.available - c.copied);
    }
}

TEST_F(Ring, FlushDropsWhatWasNotRead) {
    producer.write(counting(100));
    std::vector<std::uint8_t> out(10);
    consumer.read(out, 0);
    producer.flush();
    // Already 0 before the consumer has looked at the mark, since the producer counts its own mark
    // as consumed.
    EXPECT_EQ(producer.buffered(), 0u);
    EXPECT_EQ(consumer.buffered(), 0u);

    // Values from 200 up can't be mistaken for the flushed ones, which were 0 to 99.
    producer.write(counting(5, 200));
    EXPECT_EQ(producer.buffered(), 5u);
    out.assign(100, 0);
    EXPECT_EQ(consumer.read(out, 0), 5u);
    out.resize(5);
    EXPECT_EQ(out, counting(5, 200));
    // The mark once passed has no further effect.
    producer.write(counting(3));
    // The mark is still at 100 in the header, but the reader stands at 105 and must not go back to
    // it.
    EXPECT_EQ(consumer.buffered(), 3u);
}

TEST_F(Ring, FlushOfAFullRingFreesItsRoom) {
    producer.write(counting(capacity));
    producer.flush();
    std::vector<std::uint8_t> out(capacity);
    // This read returns nothing and yet is needed: it jumps to the mark and publishes the new
    // position, without which the write below would find no room.
    EXPECT_EQ(consumer.read(out, 0), 0u);
    EXPECT_EQ(producer.write(counting(capacity)), capacity);
}

// The header's copy of an end's own counter is only what it published: a peer
// that scribbles on it moves neither end.
TEST_F(Ring, EachEndKeepsItsOwnPosition) {
    constexpr std::uint64_t own = 5000;
    advance(producer, consumer, own);
    set_header(0, 0);
    // Writes at its own position 5000, index 904, although the header says 0, and then puts the
    // right value back with 5010.
    EXPECT_EQ(producer.write(counting(10, 1)), 10u);
    EXPECT_EQ(header(0), own + 10);
    EXPECT_EQ(std::vector<std::uint8_t>(data() + own % capacity, data() + own % capacity + 10), counting(10, 1));

    set_header(64, 0);
    std::vector<std::uint8_t> out(10);
    // The same for the reader: with its published position set to 0 it still continues at 5000 and
    // republishes 5010.
    EXPECT_EQ(consumer.read(out, 0), 10u);
    EXPECT_EQ(out, counting(10, 1));
    EXPECT_EQ(header(64), own + 10);
}

// What a broken or hostile peer can write into the header; neither end may copy
// out of bounds, and both refuse to move while the counters cannot be right.
TEST_F(Ring, ProducerDistrustsTheReadPosition) {
    constexpr std::uint64_t own = 5000;  // the producer's own write position
    struct Case {
        const char* what;
        std::uint64_t read;
    };
    // With a write position of 5000 and a ring of 4096, the oldest possible read position is 904;
    // 903 and 0 are too far behind, 5001 and the wrapped value too far ahead.
    for (const Case& c : {Case{"read ahead of write", own + 1}, Case{"read wrapped", ~0ull},
                          Case{"read more than a ring behind", own - capacity - 1}, Case{"read at 0", 0}}) {
        reset();
        advance(producer, consumer, own);
        set_header(64, c.read);
        EXPECT_EQ(producer.buffered(), 0u) << c.what;
        EXPECT_EQ(producer.write(counting(10)), 0u) << c.what;
        // A refused write still publishes, so the header must show the unchanged position.
        EXPECT_EQ(header(0), own) << c.what;
    }
    // A read position exactly one ring behind is a full ring, not a broken one.
    reset();
    advance(producer, consumer, own);
    set_header(64, own - capacity);
    EXPECT_EQ(producer.buffered(), capacity);
    EXPECT_EQ(producer.write(counting(10)), 0u);
    // A read position of 914 leaves 4086 bytes in the ring and so room for exactly 10.
    set_header(64, own - capacity + 10);
    EXPECT_EQ(producer.write(counting(10)), 10u);
}

TEST_F(Ring, ConsumerDistrustsTheWritePositionAndMark) {
    constexpr std::uint64_t own = 5000;  // the consumer's own read position
    // Larger than the ring, so the destination never limits a read and a count of 0 comes from the
    // checks.
    std::vector<std::uint8_t> out(2 * capacity);
    struct Case {
        const char* what;
        std::uint64_t write, skip;
    };
    // The limits are tested one step outside: a write position of 4999 or 9097 for a reader at
    // 5000. In the mark cases the write position alone would offer 10 bytes, but a mark beyond it
    // stops the read.
    for (const Case& c :
         {Case{"write behind read", own - 1, 0}, Case{"write more than a ring ahead", own + capacity + 1, 0},
          Case{"write wrapped", ~0ull, 0}, Case{"mark ahead of write", own + 10, own + 11},
          Case{"mark far ahead", own + 10, ~0ull}}) {
        reset();
        advance(producer, consumer, own);
        set_header(0, c.write);
        set_header(128, c.skip);
        EXPECT_EQ(consumer.buffered(), 0u) << c.what;
        EXPECT_EQ(consumer.read(out, 0), 0u) << c.what;
        EXPECT_EQ(header(64), own) << c.what;
    }
    // A mark more than a ring ahead of the reader is not jumped to, and the write
    // position beyond it stays too far ahead to read.
    reset();
    advance(producer, consumer, own);
    set_header(0, own + 2 * capacity);
    // 4097 bytes ahead of the reader, one more than a jump may cover. Without the jump the write
    // position is two rings ahead and fails the check.
    set_header(128, own + capacity + 1);
    EXPECT_EQ(consumer.read(out, 0), 0u);
    // A full ring from the peer is readable to the byte.
    set_header(0, own + capacity);
    set_header(128, 0);
    EXPECT_EQ(consumer.read(out, 0), capacity);
}

}  // namespace
}  // namespace audio_ring
