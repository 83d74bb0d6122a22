// SOAP round trips on loopback: GetPositionInfo posted to the renderer's accept loop
// (scripted session, a track loaded) and its answer read, over one kept-alive connection
// and over a new connection each time. Besides round trips per second, each case reports
// the server's CPU time per request (the process's CPU time less the client thread's:
// the server runs on the harness's own two threads). NewConnectionVsKeptAlive runs both
// in turn and reports new_connection_x = the server's CPU for a request on a new
// connection / that for one on a kept-alive connection (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <time.h>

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

double cpu_seconds(clockid_t clock) {
    timespec at{};
    ::clock_gettime(clock, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}

// CPU time of every thread but the calling one: the server's.
class ServerCpu {
public:
    ServerCpu() : process_(cpu_seconds(CLOCK_PROCESS_CPUTIME_ID)), own_(cpu_seconds(CLOCK_THREAD_CPUTIME_ID)) {}
    double seconds() const {
        return (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - own_);
    }

private:
    double process_;
    double own_;
};

bool answered(const std::optional<upnp_renderer::testing::Reply>& reply) { return reply && reply->status == 200; }

// `count` requests on one connection; false when one went unanswered.
bool kept_alive(int count) {
    Client client(harness().port);
    for (int i = 0; i < count; ++i) {
        client.send(request());
        if (!answered(client.read())) return false;
    }
    return true;
}

bool new_connections(int count) {
    for (int i = 0; i < count; ++i) {
        if (!answered(harness().exchange(request()))) return false;
    }
    return true;
}

constexpr int batch = 200;

void report(benchmark::State& state, double server_seconds) {
    const auto requests = static_cast<double>(state.iterations()) * batch;
    state.counters["round_trips_per_s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
    state.counters["server_cpu_us"] = server_seconds * 1e6 / requests;
}

void GetPositionInfoKeptAlive(benchmark::State& state) {
    harness();
    double server = 0;
    for (auto _ : state) {
        ServerCpu cpu;
        if (!kept_alive(batch)) {
            state.SkipWithError("no answer");
            break;
        }
        server += cpu.seconds();
    }
    report(state, server);
}

void GetPositionInfoNewConnection(benchmark::State& state) {
    harness();
    double server = 0;
    for (auto _ : state) {
        ServerCpu cpu;
        if (!new_connections(batch)) {
            state.SkipWithError("no answer");
            break;
        }
        server += cpu.seconds();
    }
    report(state, server);
}

void NewConnectionVsKeptAlive(benchmark::State& state) {
    harness();
    double kept = 0, fresh = 0;
    for (auto _ : state) {
        ServerCpu kept_cpu;
        const bool kept_ok = kept_alive(batch);
        kept += kept_cpu.seconds();
        ServerCpu fresh_cpu;
        const bool fresh_ok = new_connections(batch);
        fresh += fresh_cpu.seconds();
        if (!kept_ok || !fresh_ok) {
            state.SkipWithError("no answer");
            break;
        }
    }
    const auto requests = static_cast<double>(state.iterations()) * batch;
    state.counters["kept_alive_us"] = kept * 1e6 / requests;
    state.counters["new_connection_us"] = fresh * 1e6 / requests;
    state.counters["new_connection_x"] = kept > 0 ? fresh / kept : 0;
}

BENCHMARK(GetPositionInfoKeptAlive)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GetPositionInfoNewConnection)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NewConnectionVsKeptAlive)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
