// The confirmed-models text comes from the app's stored settings, which anyone with the
// user's files may edit: any text parses to a list that names each model once, writes back
// to a text that parses to the same list, and answers for each of its models.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "uac2/confirmed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using uac2::confirmed::Confirmed;
    const auto list = Confirmed::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto entries = list.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t k = i + 1; k < entries.size(); ++k) {
            if (entries[i].id == entries[k].id) __builtin_trap();
        }
        if (list.order(entries[i].id) != entries[i].wire) __builtin_trap();
    }
    const auto written = list.text();
    const auto again = Confirmed::parse(written);
    if (again != list || again.text() != written) __builtin_trap();
    return 0;
}
