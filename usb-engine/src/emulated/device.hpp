#pragma once

#include <umockdev.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../sim/layout.hpp"
#include "usb_engine/emulated/testbed.hpp"
#include "usb_engine/host.hpp"

// One emulated DAC: where it sits in the test bed, who has its interfaces, its URBs and
// its ALSA card. Everything here runs under `mutex`, on umockdev's thread (ioctls),
// the completion and request threads, and the test's thread (plug, hold).
namespace usb_engine::emulated {

namespace ioctl {
class Call;
}

// A pipe that polls writable only while `ready`: kept full otherwise.
class Readiness {
public:
    explicit Readiness(const std::string& path);
    ~Readiness();
    void set(bool ready);

private:
    int fd_ = -1;
    bool ready_ = true;
};

// One URB between its submission and its reaping.
struct Urb {
    UMockdevIoctlClient* client = nullptr;  // only compared, never used
    std::uint64_t address = 0;               // the client's usbdevfs_urb
    std::uint8_t type = 0;
    std::uint8_t endpoint = 0;
    std::uint32_t buffer_length = 0;
    std::vector<std::uint8_t> data;  // OUT bytes, IN bytes, or a control request's setup and data
    std::vector<host::IsochPacket> frames;  // isochronous packets
    std::uint64_t start_frame = 0;
    bool discarded = false;
    bool finished = false;
    int status = 0;  // the URB's, as -errno
    std::uint32_t actual = 0;  // control transfers
};

struct Card;
struct Element;

// "snd-usb-audio", "usbfs", or "" for none: what GETDRIVER and sysfs tell.
const char* driver_name(Binding binding);

struct Dac::State {
    State(Testbed::State& bed, sim::DacConfig config);
    ~State();

    // --- fixed after plugging in
    Testbed::State& bed;
    const sim::DacConfig config;
    const sim::layout::Layout layout;
    std::shared_ptr<sim::Dac> sim;
    std::shared_ptr<host::Device> device;  // the simulated device, opened for good
    std::map<std::uint8_t, std::shared_ptr<host::Interface>> interfaces;
    int busnum = 0;
    int devnum = 0;
    std::string name;     // sysfs name, "1-1.2"
    std::string syspath;  // "/sys/devices/..."
    std::string devnode;  // "/dev/bus/usb/001/002"
    std::vector<std::uint8_t> audio_interfaces;
    std::uint8_t control_interface = 0;
    UMockdevIoctlBase* usbfs = nullptr;

    // --- under `mutex`
    std::mutex mutex;
    bool present = true;
    std::map<std::uint8_t, Binding> bindings;
    std::map<std::uint8_t, UMockdevIoctlClient*> claimed_by;
    std::set<std::uint8_t> refused_detach;
    std::vector<std::shared_ptr<Urb>> in_flight;
    std::map<UMockdevIoctlClient*, std::deque<std::shared_ptr<Urb>>> reapable;
    std::map<std::uint8_t, std::uint64_t> queue_end;  // endpoint: bus frame after its last URB
    std::deque<std::shared_ptr<Urb>> requests;  // control URBs for the request thread
    std::condition_variable requests_changed;
    std::unique_ptr<Readiness> readiness;
    std::unique_ptr<Card> card;
    bool stopping = false;

    std::vector<std::thread> threads;

    // usbfs (usbfs.cpp)
    void handle(ioctl::Call& call);
    void vanished(UMockdevIoctlClient* client);
    void complete_isoch(Urb* urb, host::Result<void> result);
    void run_requests();
    void serve_completions(std::uint8_t interface);

    // bindings, under `mutex`
    void bind(std::uint8_t interface, Binding binding, UMockdevIoctlClient* client = nullptr);
    void connect_sound_driver();
    void disconnect(std::uint8_t interface);
    bool is_audio(std::uint8_t interface) const;
    std::string interface_path(std::uint8_t number) const;  // its sysfs path

    void push_reapable(const std::shared_ptr<Urb>& urb);
    void unplug();
    void hold(bool held);
};

// The ALSA card of a DAC while the sound driver has its audio control interface (alsa.cpp).
struct Card {
    Card(Dac::State& dac, int number);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    Dac::State& dac;
    const int number;
    std::string syspath;
    std::string controlpath;
    UMockdevIoctlBase* control = nullptr;
    std::string proc_dir;
    std::vector<Element> elements;  // the feature unit's controls
    std::uint8_t unit = 0;          // the feature unit

    void handle(ioctl::Call& call);

private:
    void write_stream_file();
    void write_mixer_file();
};

struct Testbed::State {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    sim::Clock clock{sim::Time::real_time};
    sim::Bus bus{clock};
    std::mutex mutex;
    std::vector<std::shared_ptr<Dac::State>> dacs;
    std::map<int, int> next_devnum;  // per bus
    int next_card = 0;
    std::atomic<bool> sound_driver_loaded{true};

    std::string host_path(const std::string& path) const { return root + path; }
};

}  // namespace usb_engine::emulated
