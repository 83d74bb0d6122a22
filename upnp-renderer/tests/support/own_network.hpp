#pragma once

// This thread, and the threads and children it starts from now on, in a network namespace
// with nothing but loopback (multicast on); the old namespace again on drop. A player and
// the renderer meet there as on one computer, and nothing of the machine's network is seen
// or touched. Creating it needs root.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace upnp_renderer::testing {

class OwnNetwork {
public:
    static bool possible() { return ::geteuid() == 0 && std::system("ip -V >/dev/null 2>&1") == 0; }

    OwnNetwork() : old_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
        ok_ = old_ >= 0 && ::unshare(CLONE_NEWNET) == 0 &&
              std::system("ip link set lo up && ip link set lo multicast on") == 0;
    }
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;
    ~OwnNetwork() {
        if (old_ < 0) return;
        ::setns(old_, CLONE_NEWNET);
        ::close(old_);
    }

    bool ok() const { return ok_; }

private:
    int old_;
    bool ok_ = false;
};

}  // namespace upnp_renderer::testing
