#include "app_core/check.hpp"

namespace app_core::check {

bool operator==(const Check& a, const Check& b) {
    if (a.results != b.results || a.stage[0] != b.stage[0] || a.settling != b.settling) return false;
    switch (static_cast<Stage>(a.stage[0])) {
        case Stage::Answer:
        case Stage::Accepted: return true;
        case Stage::Sounding:
        case Stage::SoundingNotLouder:
        case Stage::Ready:
        case Stage::Ended: break;
    }
    return a.stage[1] == b.stage[1];
}

void Playing::fill() {
    // One block on the stack, reused; only the waiting bytes grow. The ring's room is
    // filled in one write, not block by block: the helper reads while this writes, and in
    // a ring that was empty (the tone just began) it would find the first block alone and
    // send silence after it.
    std::array<std::uint8_t, 16384> block;
    const auto room = producer.capacity() - producer.buffered();
    while (waiting.size() < room) {
        tone.fill(block);
        packer.push(block, waiting.back());
    }
    waiting.write_to(producer);
}

std::optional<uac2::caps::Choice> Checker::choice(const uac2::caps::Capabilities& caps) const {
    uac2::confirmed::Confirmed under_test;
    under_test.add(caps.id(), wire);
    const auto dac = caps.with(under_test);
    const auto format = dac.check_format();
    if (!format) return std::nullopt;
    auto chosen = dac.choose(*format);
    if (!chosen) return std::nullopt;
    return *chosen;
}

}  // namespace app_core::check
