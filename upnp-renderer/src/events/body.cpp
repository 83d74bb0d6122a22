#include <upnp_renderer/events/body.hpp>

#include <upnp_renderer/soap/escape.hpp>

namespace upnp_renderer::events {

namespace {

std::string instance_event(std::string_view ns, std::string_view attribute, const Pairs& pairs) {
    std::string event = "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/";
    event += ns;
    event += "/\"><InstanceID val=\"0\">";
    for (const auto& [variable, value] : pairs) {
        event += '<';
        event += variable;
        event += attribute;
        event += " val=\"";
        event += soap::escape(value);
        event += "\"/>";
    }
    event += "</InstanceID></Event>";
    return "<e:property><LastChange>" + soap::escape(event) + "</LastChange></e:property>";
}

}  // namespace

std::string properties(description::Service service, const Pairs& pairs) {
    switch (service) {
        case description::Service::AVTransport: return instance_event("AVT", "", pairs);
        case description::Service::RenderingControl:
            return instance_event("RCS", " channel=\"Master\"", pairs);
        case description::Service::ConnectionManager: break;
    }
    std::string out;
    for (const auto& [variable, value] : pairs) {
        out += "<e:property><" + variable + '>' + soap::escape(value) + "</" + variable +
               "></e:property>";
    }
    return out;
}

std::string property_set(std::string_view properties) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    out += properties;
    out += "</e:propertyset>";
    return out;
}

std::string event_body(description::Service service, const transport::Status& status,
                       const transport::Backend& backend) {
    return property_set(properties(service, event_values(service, status, backend)));
}

std::string last_change(description::Service service, const transport::Backend& backend) {
    return event_body(service, backend.status().peek(), backend);
}

}  // namespace upnp_renderer::events
