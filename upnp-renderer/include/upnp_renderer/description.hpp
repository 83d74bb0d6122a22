#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dsd_codec/format.hpp>

namespace upnp_renderer::description {

// The renderer's three services, in the order used everywhere (device
// description, SSDP targets, tables).
enum class Service : std::uint8_t {
    AVTransport = 0,
    RenderingControl = 1,
    ConnectionManager = 2,
};

inline constexpr std::array<Service, 3> services{
    Service::AVTransport, Service::RenderingControl, Service::ConnectionManager};

inline constexpr std::string_view device_type = "urn:schemas-upnp-org:device:MediaRenderer:1";

// One row of a service's action table: the action name and its in- and
// out-argument names, each list one text with names separated by one space.
struct ActionSpec {
    std::string_view name;
    std::string_view inputs;
    std::string_view outputs;
};

// "AVTransport", "RenderingControl", "ConnectionManager".
std::string_view name(Service service);

// The service whose name is exactly `text` (byte comparison), or none.
std::optional<Service> service_named(std::string_view text);

// "urn:schemas-upnp-org:service:{name}:1".
std::string service_type(Service service);

// The service's action table, in SCPD order.
std::span<const ActionSpec> actions(Service service);

// The out-argument names of `action` in table order; none when the service has
// no action of exactly that name (case-sensitive).
std::optional<std::vector<std::string_view>> outputs(Service service, std::string_view action);

// The state variable an argument refers to in the SCPD.
std::string related_variable(std::string_view argument);

// The device description served at /device.xml, built per request.
std::string device_xml(std::string_view friendly_name, std::string_view udn);

// The service's SCPD, built once per process on first use (thread-safe).
const std::string& scpd_xml(Service service);

// The SinkProtocolInfo list for the formats the DAC can play; empty without any.
std::string sink_protocol_info(std::span<const dsd_codec::Format> formats);

}  // namespace upnp_renderer::description
