// SOAP round trips on loopback: GetPositionInfo posted to the renderer's accept
// loop (scripted session, a track loaded) and its answer read, over one kept-alive
// connection and over a new connection each time. Reported as round trips per
// second; there is no goal yet, so these numbers are the baseline to compare with.
#include <benchmark/benchmark.h>

#include "../../upnp-renderer/tests/support/harness.hpp"

namespace {

using upnp_renderer::testing::Client;
using upnp_renderer::testing::control_request;
using upnp_renderer::testing::Harness;

Harness& harness() {
    static Harness running;
    static const bool loaded = [] {
        const auto reply = running.exchange(
            control_request("AVTransport", "SetAVTransportURI",
                            "<InstanceID>0</InstanceID><CurrentURI>http://127.0.0.1:9/a.dsf</CurrentURI>"
                            "<CurrentURIMetaData>&lt;DIDL-Lite&gt;&lt;/DIDL-Lite&gt;</CurrentURIMetaData>"));
        return reply && reply->status == 200;
    }();
    (void)loaded;
    return running;
}

const std::string& request() {
    static const std::string text = control_request("AVTransport", "GetPositionInfo", "<InstanceID>0</InstanceID>");
    return text;
}

void GetPositionInfoKeptAlive(benchmark::State& state) {
    Client client(harness().port);
    for (auto _ : state) {
        client.send(request());
        const auto reply = client.read();
        if (!reply || reply->status != 200) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}

void GetPositionInfoNewConnection(benchmark::State& state) {
    for (auto _ : state) {
        const auto reply = harness().exchange(request());
        if (!reply || reply->status != 200) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}

BENCHMARK(GetPositionInfoKeptAlive)->UseRealTime();
BENCHMARK(GetPositionInfoNewConnection)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
