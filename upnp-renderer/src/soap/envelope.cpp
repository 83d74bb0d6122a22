/*
 * Builds SOAP replies as strings: response() and fault() each compose a body, and envelope() wraps
 * it. Argument values and the error description go through escape(); action and argument names are
 * inserted as they stand, so callers must pass valid XML names.
 */
#include <upnp_renderer/soap/envelope.hpp>

#include <upnp_renderer/soap/escape.hpp>

namespace upnp_renderer::soap {

namespace {

// Expects finished markup: escaping `body` here would turn its elements into plain text.
std::string envelope(std::string_view body) {
    std::string out =
        R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
        R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)";
    out += body;
    out += "</s:Body></s:Envelope>";
    return out;
}

}  // namespace

std::string response(description::Service service, std::string_view action,
                     std::span<const std::pair<std::string_view, std::string>> arguments) {
    std::string body = "<u:";
    body += action;
    body += R"(Response xmlns:u="urn:schemas-upnp-org:service:)";
    body += description::name(service);
    body += R"(:1">)";
    // Arguments keep the caller's order, and an empty value still yields its element.
    for (const auto& [name, value] : arguments) {
        body += '<';
        body += name;
        body += '>';
        body += escape(value);
        body += "</";
        body += name;
        body += '>';
    }
    body += "</u:";
    body += action;
    body += "Response>";
    return envelope(body);
}

// Only errorCode and errorDescription vary; faultcode and faultstring are the same for every
// error.
std::string fault(std::uint16_t code, std::string_view text) {
    std::string body =
        "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>)";
    body += std::to_string(code);
    body += "</errorCode><errorDescription>";
    body += escape(text);
    body += "</errorDescription></UPnPError></detail></s:Fault>";
    return envelope(body);
}

}  // namespace upnp_renderer::soap
