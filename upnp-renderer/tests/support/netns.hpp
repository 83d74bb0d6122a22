#pragma once

// Two network namespaces of a test's own, joined by a veth pair: the renderer's
// (loopback with multicast switched on, and 10.77.0.1 on its veth end) and a
// foreign one (10.77.0.2), standing for another machine. Nothing leaves them.
// Creating them needs root.

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace upnp_renderer::testing {

class Namespaces {
public:
    static constexpr const char* renderer_address = "10.77.0.1";
    static constexpr const char* foreign_address = "10.77.0.2";

    static bool can_create() { return ::geteuid() == 0 && std::system("ip netns list >/dev/null 2>&1") == 0; }

    Namespaces() {
        static std::atomic<int> counter{0};
        const auto tag = std::to_string(::getpid() % 100000) + "x" + std::to_string(counter++);
        renderer = "tsl-r" + tag;
        foreign = "tsl-f" + tag;
        const auto r_end = "tr" + tag;
        const auto f_end = "tf" + tag;
        ok = run("ip netns add " + renderer) && run("ip netns add " + foreign) &&
             run("ip -n " + renderer + " link set lo up") && run("ip -n " + renderer + " link set lo multicast on") &&
             run("ip -n " + foreign + " link set lo up") &&
             run("ip link add " + r_end + " netns " + renderer + " type veth peer name " + f_end + " netns " +
                 foreign) &&
             run("ip -n " + renderer + " addr add " + renderer_address + "/24 dev " + r_end) &&
             run("ip -n " + foreign + " addr add " + foreign_address + "/24 dev " + f_end) &&
             run("ip -n " + renderer + " link set " + r_end + " up") &&
             run("ip -n " + foreign + " link set " + f_end + " up");
    }
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;
    ~Namespaces() {
        run("ip netns del " + renderer);
        run("ip netns del " + foreign);
    }

    // A socket that lives in the named namespace, whichever thread uses it later.
    static int socket_in(const std::string& ns, int type) {
        int result = -1;
        std::thread([&] {
            const int handle = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (handle < 0) return;
            if (::setns(handle, CLONE_NEWNET) == 0) result = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            ::close(handle);
        }).join();
        return result;
    }

    std::string renderer;
    std::string foreign;
    bool ok = false;

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
};

}  // namespace upnp_renderer::testing
