// Any bytes into both decoders: nothing may crash, and what decodes must encode
// back to the very same bytes, so that no two wire forms mean one message.
#include "helper_link/message.hpp"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<std::uint8_t> again;
    if (const auto request = helper_link::message::Request::decode(bytes)) {
        request->encode(again);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
    }
    again.clear();
    if (const auto reply = helper_link::message::Reply::decode(bytes)) {
        reply->encode(again);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
    }
    return 0;
}
