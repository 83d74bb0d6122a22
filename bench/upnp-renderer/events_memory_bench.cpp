// The memory that eventing takes for a large change: 32 AVTransport subscribers, then one
// SetAVTransportURI whose metadata is about 1 MiB of DIDL-Lite markup (in a CDATA section,
// so that it fits the 1 MiB control body), which every subscriber is notified of. The
// subscribers' callback server drains each body without keeping it. Reported from the
// process's own counters (/proc/self/status): idle_mb before the change, peak_mb the
// highest resident size while the notifications go out, after_mb once the subscriptions
// have ended, body_mb the size of one notification's body, and state_mb what rightly stays
// after the change: the texts of the transport's tracks (the metadata kept for
// GetMediaInfo and later events) and those of the commands the scripted session records.
// Goal: peak_mb under 100 and
// after_mb within a few MB of idle_mb + state_mb.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <upnp_renderer/events.hpp>

#include "../../upnp-renderer/tests/support/callback_server.hpp"
#include "../../upnp-renderer/tests/support/harness.hpp"

namespace {

using namespace std::chrono_literals;
using upnp_renderer::testing::Harness;

double status_mb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// Forgets the peak so far: the next VmHWM is the peak from here on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A callback server on loopback that answers every NOTIFY with 200 after reading its body,
// keeping nothing of it but its size.
class Drain {
public:
    Drain() {
        fd_ = upnp_renderer::testing::listen_on_loopback(port_);
        for (auto& thread : threads_) thread = std::thread([this] { serve(); });
    }
    ~Drain() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
        ::close(fd_);
    }

    std::string url(int n) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(n); }

    // Waits until `count` notices with a body of at least `bytes` have come.
    bool wait_for(int count, std::size_t bytes, std::chrono::seconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            if (large(bytes) >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    int large(std::size_t bytes) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(sizes_.begin(), sizes_.end(), [&](auto s) { return s >= bytes; }));
    }
    std::size_t largest() const {
        std::lock_guard lock(mutex_);
        return sizes_.empty() ? 0 : *std::max_element(sizes_.begin(), sizes_.end());
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(sizes_.size());
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (const auto size = drain(connection)) {
                {
                    std::lock_guard lock(mutex_);
                    sizes_.push_back(*size);
                }
                const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    // The body's size, once it has all been read.
    static std::optional<std::size_t> drain(int connection) {
        std::string head;
        std::array<char, 65536> chunk;
        std::size_t end;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const auto got = ::recv(connection, chunk.data(), chunk.size(), 0);
            if (got <= 0) return std::nullopt;
            head.append(chunk.data(), static_cast<std::size_t>(got));
        }
        std::size_t length = 0;
        for (std::string_view name : {"Content-Length: ", "content-length: "}) {
            if (const auto at = head.find(name); at != std::string::npos && at < end) {
                length = std::stoul(head.substr(at + name.size()));
            }
        }
        std::size_t have = head.size() - end - 4;
        while (have < length) {
            const auto got = ::recv(connection, chunk.data(), chunk.size(), 0);
            if (got <= 0) return std::nullopt;
            have += static_cast<std::size_t>(got);
        }
        return length;
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::size_t> sizes_;
    std::array<std::thread, 4> threads_;
};

// About 1 MiB of DIDL-Lite, dense with markup as a long album's metadata is.
std::string metadata() {
    std::string didl = R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/">)";
    while (didl.size() < (1 << 20) - 4096) didl += R"(<item id="t" parentID="a"><res size="1">x</res></item>)";
    return didl + "</DIDL-Lite>";
}

std::string set_uri(const std::string& didl) {
    const std::string body =
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
        R"(<u:SetAVTransportURI xmlns:u="urn:schemas-upnp-org:service:AVTransport:1"><InstanceID>0</InstanceID>)"
        "<CurrentURI>http://127.0.0.1:9/a.dsf</CurrentURI><CurrentURIMetaData><![CDATA[" +
        didl + "]]></CurrentURIMetaData></u:SetAVTransportURI></s:Body></s:Envelope>";
    return "POST /AVTransport/control HTTP/1.1\r\nHost: 127.0.0.1:49494\r\n"
           "SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr int subscribers = 32;

std::size_t track_bytes(const std::optional<upnp_renderer::transport::Track>& track) {
    return track ? track->uri.size() + track->metadata.size() : 0;
}

// The bytes of track texts that the session's status and its record of commands hold.
std::size_t state_bytes(const upnp_renderer::testing::ScriptedBackend& backend) {
    const auto status = backend.status().peek();
    std::size_t bytes = track_bytes(status.current) + track_bytes(status.next);
    for (const auto& command : backend.commands()) {
        if (const auto* load = std::get_if<upnp_renderer::transport::Load>(&command)) bytes += track_bytes(load->track);
        if (const auto* next = std::get_if<upnp_renderer::transport::Next>(&command)) bytes += track_bytes(next->track);
    }
    return bytes;
}

void LargeChangeToManySubscribers(benchmark::State& state) {
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    std::array<std::thread, 2> workers;
    for (auto& worker : workers) worker = std::thread([&] { context.run(); });
    double idle = 0, peak = 0, after = 0, body = 0, held = 0;
    {
        Harness harness;
        auto subscriptions =
            std::make_shared<upnp_renderer::events::Subscriptions>(context.get_executor(), harness.backend);
        harness.renderer->subscriptions = subscriptions;
        Drain drain;
        const std::string request = set_uri(metadata());
        for (auto _ : state) {
            std::vector<std::string> sids;
            for (int i = 0; i < subscribers; ++i) {
                const auto reply = harness.exchange("SUBSCRIBE /AVTransport/event HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"
                                                    "CALLBACK: <" + drain.url(i) + ">\r\nNT: upnp:event\r\n\r\n");
                if (!reply || reply->status != 200) {
                    state.SkipWithError("not subscribed");
                    return;
                }
                sids.push_back(*reply->get("SID"));
            }
            const int before = drain.count();
            while (drain.count() < before + subscribers) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(300ms);
            idle = status_mb("VmRSS:");
            reset_peak();

            const auto set = harness.exchange(request);
            if (!set || set->status != 200 || !drain.wait_for(subscribers, 1 << 20, 120s)) {
                state.SkipWithError("the change was not notified");
                return;
            }
            peak = status_mb("VmHWM:");
            body = static_cast<double>(drain.largest()) / (1 << 20);

            for (const auto& sid : sids) {
                (void)harness.exchange("UNSUBSCRIBE /AVTransport/event HTTP/1.1\r\nHost: 127.0.0.1:1\r\nSID: " +
                                       sid + "\r\n\r\n");
            }
            while (!subscriptions->lock().map.empty()) std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(300ms);
            after = status_mb("VmRSS:");
            held = static_cast<double>(state_bytes(*harness.backend)) / (1 << 20);
        }
    }
    work.reset();
    for (auto& worker : workers) worker.join();
    state.counters["idle_mb"] = idle;
    state.counters["peak_mb"] = peak;
    state.counters["after_mb"] = after;
    state.counters["body_mb"] = body;
    state.counters["state_mb"] = held;
}

BENCHMARK(LargeChangeToManySubscribers)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
