#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include <upnp_renderer/soap/action.hpp>

namespace upnp_renderer::soap {

enum class SoapError : std::uint8_t { TooLarge, Invalid };

// "request too large", "not a valid SOAP request".
std::string_view text(SoapError error);

// Bodies above this many bytes are refused before anything else is looked at.
inline constexpr std::size_t max_body = 1048576;

// Reads a SOAP envelope into its action. Strict XML: a document type declaration,
// an undefined entity or a second root element makes the body invalid, and the
// body is read as UTF-8 whatever its declaration says.
std::expected<Action, SoapError> parse_action(std::span<const std::uint8_t> body);

}  // namespace upnp_renderer::soap
