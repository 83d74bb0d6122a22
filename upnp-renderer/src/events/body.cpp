/*
 * Writes the XML bodies of event notifications from variable and value pairs. AVTransport and
 * RenderingControl pack all their pairs into one `LastChange` property, while ConnectionManager
 * gives each pair a property of its own. `event_body` writes a whole document in one go;
 * `properties` writes only the inner part, which `property_set` can wrap later.
 */
#include <upnp_renderer/events/body.hpp>

#include <upnp_renderer/soap/escape.hpp>

namespace upnp_renderer::events {

namespace {

constexpr std::string_view set_head =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
constexpr std::string_view set_tail = "</e:propertyset>";

// Where a document is written: each text as it is, escaped once or escaped twice. A
// document is written twice, once to measure it and once into a buffer of its size, so
// that a large event is one allocation and no copies.
struct Measure {
    std::size_t size = 0;
    void raw(std::string_view text) { size += text.size(); }
    void once(std::string_view text) { size += soap::escaped_size(text); }
    void twice(std::string_view text) { size += soap::escaped_twice_size(text); }
};

// Its methods must mirror those of `Measure`. A wrong measure would not spoil the text, only cost
// another allocation or some unused room.
struct Write {
    std::string& out;
    void raw(std::string_view text) { out += text; }
    void once(std::string_view text) { soap::escape_into(out, text); }
    void twice(std::string_view text) { soap::escape_twice_into(out, text); }
};

// The LastChange property: the event document, escaped as a whole, so that its values
// arrive escaped twice.
template <class To>
void instance_event(To& to, std::string_view ns, std::string_view attribute, const Pairs& pairs) {
    to.raw("<e:property><LastChange>");
    to.once("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/");
    to.once(ns);
    to.once("/\"><InstanceID val=\"0\">");
    for (const auto& [variable, value] : pairs) {
        to.once("<");
        to.once(variable);
        to.once(attribute);
        to.once(" val=\"");
        // A value of "A & B" is `A &amp; B` inside the event document and `A &amp;amp; B` in the
        // body, so it survives being parsed twice.
        to.twice(value);
        to.once("\"/>");
    }
    to.once("</InstanceID></Event>");
    to.raw("</LastChange></e:property>");
}

template <class To>
void write_properties(To& to, description::Service service, const Pairs& pairs) {
    switch (service) {
        case description::Service::AVTransport: return instance_event(to, "AVT", "", pairs);
        // A volume of 40 becomes, before escaping, `<Volume channel="Master" val="40"/>`.
        case description::Service::RenderingControl: return instance_event(to, "RCS", " channel=\"Master\"", pairs);
        case description::Service::ConnectionManager:
            for (const auto& [variable, value] : pairs) {
                to.raw("<e:property><");
                to.raw(variable);
                to.raw(">");
                // The value stands directly in its element here, with no inner document, so one
                // escaping is enough.
                to.once(value);
                to.raw("</");
                to.raw(variable);
                to.raw("></e:property>");
            }
            return;
    }
}

// Calls `document` twice, so it must write the same text both times.
template <class Document>
std::string written(Document&& document) {
    Measure measure;
    document(measure);
    std::string out;
    out.reserve(measure.size);
    Write write{out};
    document(write);
    return out;
}

}  // namespace

std::string properties(description::Service service, const Pairs& pairs) {
    return written([&](auto& to) { write_properties(to, service, pairs); });
}

// Takes markup that is already escaped, as `properties` returns it, and adds none.
std::string property_set(std::string_view properties) {
    std::string out;
    out.reserve(set_head.size() + properties.size() + set_tail.size());
    out += set_head;
    out += properties;
    out += set_tail;
    return out;
}

std::string event_body(description::Service service, const transport::Status& status,
                       const transport::Backend& backend) {
    // Read once, ahead of the two passes, so that both see the same values.
    const auto pairs = event_values(service, status, backend);
    return written([&](auto& to) {
        to.raw(set_head);
        write_properties(to, service, pairs);
        to.raw(set_tail);
    });
}

std::string last_change(description::Service service, const transport::Backend& backend) {
    return event_body(service, backend.status().peek(), backend);
}

}  // namespace upnp_renderer::events
