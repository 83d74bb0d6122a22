#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace upnp_renderer::soap {

// The one way text gets into the renderer's XML (descriptions, SOAP answers and
// faults, event bodies): escaped for character data and attribute values alike.
// Characters XML 1.0 cannot carry (controls other than tab and line feed,
// U+FFFE, U+FFFF) are left out; a carriage return is kept as a reference so a
// reader's line-end normalisation doesn't eat it. Bytes that are not UTF-8
// become U+FFFD, so the document stays well-formed whatever the text held.
std::string escape(std::string_view text);

// The same appended to `out`, and the size it takes, so that a large document
// can be written into one buffer of the right size.
void escape_into(std::string& out, std::string_view text);
std::size_t escaped_size(std::string_view text);

// escape(escape(text)), without the text escaped once in between.
void escape_twice_into(std::string& out, std::string_view text);
std::size_t escaped_twice_size(std::string_view text);

}  // namespace upnp_renderer::soap
