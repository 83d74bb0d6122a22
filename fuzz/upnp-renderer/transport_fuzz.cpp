// Player-supplied argument texts through the transport rules and the XML escaping.
#include <upnp_renderer/soap/escape.hpp>
#include <upnp_renderer/transport/command.hpp>
#include <upnp_renderer/transport/time.hpp>
#include <upnp_renderer/transport/value.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace upnp_renderer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Text that doesn't read as a time is skipped. The nanos are the part below a second:
    // 999'999'999 passes, 1'000'000'000 aborts.
    if (const auto time = transport::parse_time(text); time && time->nanos >= 1'000'000'000u) {
        std::abort();
    }
    (void)transport::Track{"http://127.0.0.1/t", text}.stated_duration();

    const auto escaped = soap::escape(text);
    // A raw carriage return counts too, since an XML parser would turn it into a line feed and
    // change the value.
    if (escaped.find_first_of("<>\r") != std::string::npos) {
        std::abort();
    }
    const auto trimmed = soap::trim(text);
    if (trimmed.size() > text.size()) {
        std::abort();
    }

    transport::Status status;
    status.current = transport::Track{"http://127.0.0.1/t", ""};
    status.range = transport::VolumeRange{-127.5f, 0.0f};
    // Each action gets the whole input as its one argument. The results are dropped, so a refusal
    // passes as well as a command; Seek stands apart because it takes a fixed unit too.
    for (const auto& [name, arg] :
         {std::pair{"SetVolume", "DesiredVolume"}, {"SetVolumeDB", "DesiredVolumeDB"},
          {"SetMute", "DesiredMute"}, {"SetAVTransportURI", "CurrentURI"},
          {"SetNextAVTransportURI", "NextURI"}, {"SetPlayMode", "NewPlayMode"}}) {
        (void)transport::command({name, {{arg, text}}}, status);
    }
    (void)transport::command({"Seek", {{"Unit", "REL_TIME"}, {"Target", text}}}, status);
    return 0;
}
