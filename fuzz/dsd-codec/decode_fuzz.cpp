// Track bodies come from the network: any bytes, cut anywhere, must give audio or an
// error, the same wherever the cuts fall, and no more output than the input allows.
//
// Input: one byte choosing the container (or a content type to parse), one byte k,
// k little-endian 16-bit piece lengths, then the body.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dsd_codec/decode.hpp"
#include "util/byte_order.hpp"

namespace {

using dsd_codec::Format;
using dsd_codec::decode::Container;
using dsd_codec::decode::Decoder;
using dsd_codec::decode::Result;

struct Run {
    std::vector<std::uint8_t> out;
    Result result;
};

template <typename NextSize>
Run decode(Container container, std::span<const std::uint8_t> body, NextSize next_size) {
    Decoder decoder(container);
    Run run;
    std::size_t at = 0;
    while (run.result && at < body.size()) {
        std::size_t n = std::min(next_size(body.size() - at), body.size() - at);
        run.result = decoder.push(body.subspan(at, n), run.out);
        at += n;
    }
    if (run.result) run.result = decoder.finish(run.out);
    // The first error sticks and adds nothing.
    if (!run.result) {
        std::size_t before = run.out.size();
        if (decoder.push(body.first(std::min<std::size_t>(body.size(), 16)), run.out) != run.result ||
            decoder.finish(run.out) != run.result || run.out.size() != before)
            __builtin_trap();
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::span<const std::uint8_t> input(data, size);
    const std::uint8_t choice = input[0];
    const std::size_t cuts = input[1];
    if (input.size() < 2 + 2 * cuts) return 0;
    std::span<const std::uint8_t> lengths = input.subspan(2, 2 * cuts);
    std::span<const std::uint8_t> body = input.subspan(2 + 2 * cuts);

    Container container = Container::wav();
    switch (choice % 8) {
        case 0: container = Container::wav(); break;
        case 1: container = Container::dsf(); break;
        case 2: container = Container::dff(); break;
        case 3: container = Container::raw({44100, true, 16}); break;
        case 4: container = Container::raw({96000, true, 24}); break;
        case 5: container = Container::raw({192000, true, 32}); break;
        case 6: {
            if (body.size() < 6) return 0;
            const auto rate = util::load_le<std::uint32_t>(body.data());
            container = Container::raw({rate, (body[4] & 1) == 0, body[5]});
            body = body.subspan(6);
            break;
        }
        default: {
            std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
            auto named = Container::from_mime(text);
            if (named && named->kind == Container::Kind::Raw && !named->format.pcm) __builtin_trap();
            return 0;
        }
    }

    Run whole = decode(container, body, [](std::size_t left) { return left; });
    std::size_t next = 0;
    Run cut = decode(container, body, [&](std::size_t left) -> std::size_t {
        // Empty pieces count too, but the body must end.
        if (cuts == 0 || next >= cuts + body.size()) return left;
        std::size_t i = next++ % cuts;
        return util::load_le<std::uint16_t>(lengths.data() + 2 * i);
    });
    if (cut.out != whole.out || cut.result != whole.result) __builtin_trap();
    // 16-bit PCM doubles in size; nothing grows more.
    if (whole.out.size() > 2 * body.size()) __builtin_trap();
    return 0;
}
