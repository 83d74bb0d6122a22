#include <upnp_renderer/transport/time.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace upnp_renderer::transport {

namespace {

// An unsigned 32-bit decimal: optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

constexpr double two_to_64 = 18446744073709551616.0;

// A non-negative finite number of seconds below 2^64, rounded to the
// nanosecond with ties to even; exact, since a double is a binary fraction.
Duration from_seconds(double x) {
    int exponent = 0;
    const double mantissa = std::frexp(x, &exponent);  // x = mantissa * 2^exponent
    if (mantissa == 0) {
        return {};
    }
    // x = m / 2^k with m a 53-bit integer.
    const auto m = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    const int k = 53 - exponent;
    if (k <= 0) {
        return {m << -k, 0};  // below 2^64, so the shift loses nothing
    }
    using u128 = unsigned __int128;
    if (k >= 128) {
        return {};  // far below half a nanosecond
    }
    const u128 mask = (u128{1} << k) - 1;
    const std::uint64_t whole = k >= 64 ? 0 : m >> k;
    const u128 fraction = u128{m} & mask;
    const u128 scaled = fraction * 1'000'000'000u;
    auto nanos = static_cast<std::uint64_t>(scaled >> k);
    const u128 rest = scaled & mask;
    const u128 half = u128{1} << (k - 1);
    if (rest > half || (rest == half && (nanos & 1) != 0)) {
        ++nanos;
    }
    if (nanos == 1'000'000'000u) {
        return {whole + 1, 0};
    }
    return {whole, static_cast<std::uint32_t>(nanos)};
}

// Seconds: an optional sign, digits with an optional "." and fraction (at least
// one digit), an optional exponent; refused when negative, not finite or 2^64
// and above.
std::optional<Duration> parse_seconds(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t number_start = i;
    // Where the first significant digit stands, to tell overflow from underflow
    // without converting: the magnitude is about 10^(position + exponent).
    std::size_t digits = 0;
    long integer_digits = 0;
    long first_integer = 0;   // 1-based index of the first non-zero integer digit
    long first_fraction = 0;  // 1-based index of the first non-zero fraction digit
    bool fraction = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !fraction) {
            fraction = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        ++digits;
        if (!fraction) {
            ++integer_digits;
        }
        if (c != '0' && first_integer == 0 && first_fraction == 0) {
            if (fraction) {
                first_fraction = static_cast<long>(digits) - integer_digits;
            } else {
                first_integer = integer_digits;
            }
        }
    }
    const bool any_significant = first_integer != 0 || first_fraction != 0;
    const long significant_position =
        first_integer != 0 ? integer_digits - first_integer : -first_fraction;
    if (digits == 0) {
        return std::nullopt;
    }
    // Saturated so a long exponent can't overflow.
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        const std::size_t exponent_start = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (exponent < 100'000) {
                exponent = exponent * 10 + (text[i] - '0');
            }
        }
        if (i == exponent_start) {
            return std::nullopt;
        }
        if (exponent_negative) {
            exponent = -exponent;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    if (!any_significant) {
        return Duration{};  // zero, negative zero included
    }
    if (negative) {
        return std::nullopt;
    }
    const long magnitude = significant_position + exponent;
    if (magnitude >= 20) {
        return std::nullopt;  // at least 10^20, beyond 2^64
    }
    if (magnitude < -30) {
        return Duration{};  // rounds to no nanoseconds at all
    }
    double x = 0;
    const auto begin = text.data() + number_start;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), x);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(x) || x < 0 ||
        x >= two_to_64) {
        return std::nullopt;
    }
    return from_seconds(x);
}

}  // namespace

std::optional<Duration> parse_time(std::string_view text) {
    std::string_view fields[3];
    for (std::size_t n = 0;; ++n) {
        const auto colon = text.find(':');
        if (n == 2) {
            if (colon != std::string_view::npos) {
                return std::nullopt;
            }
            fields[n] = text;
            break;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        fields[n] = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    const auto hours = parse_u32(fields[0]);
    const auto minutes = parse_u32(fields[1]);
    if (!hours || !minutes) {
        return std::nullopt;
    }
    constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t hour_seconds = std::uint64_t{*hours} * 3600;
    const std::uint64_t minute_seconds = std::uint64_t{*minutes} * 60;
    if (hour_seconds > u32_max || minute_seconds > u32_max || hour_seconds + minute_seconds > u32_max) {
        return std::nullopt;
    }
    auto seconds = parse_seconds(fields[2]);
    if (!seconds) {
        return std::nullopt;
    }
    const std::uint64_t whole = hour_seconds + minute_seconds;
    if (seconds->seconds > std::numeric_limits<std::uint64_t>::max() - whole) {
        return std::nullopt;
    }
    seconds->seconds += whole;
    return seconds;
}

std::string format_time(std::uint64_t seconds) {
    const auto two = [](std::uint64_t n) {
        return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    };
    return std::to_string(seconds / 3600) + ':' + two(seconds / 60 % 60) + ':' + two(seconds % 60);
}

}  // namespace upnp_renderer::transport
