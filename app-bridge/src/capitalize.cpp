#include <algorithm>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include "app_bridge/view.hpp"

namespace app_bridge::view {

std::string capitalize(std::string_view text) {
    if (text.empty()) return {};
    // The first character's end; a text that doesn't start with one stays as it is.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto available = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), U8_MAX_LENGTH));
    std::int32_t end = 0;
    UChar32 first = 0;
    U8_NEXT(bytes, end, available, first);
    if (first < 0) return std::string(text);

    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the same mapping whatever language the machine is set to.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), end), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    out.append(text.substr(static_cast<std::size_t>(end)));
    return out;
}

}  // namespace app_bridge::view
