/*
 * Plugs simulated USB DACs into a umockdev test bed, so that a program running under its preload
 * library finds them in sysfs and on a device node, with an ALSA card where the sound driver has
 * them. `Testbed::add` builds a `Dac::State`, whose constructor opens the simulated DAC, derives
 * its paths, attaches the ioctl handler, writes the device records and starts the request and
 * completion threads. Changes of who has an interface then go through `bind`, which keeps claims,
 * driver link and card in step. A DAC's own mutex guards that state; the test bed's mutex guards
 * its list of DACs and its number counters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "device.hpp"
#include "ioctl.hpp"
#include "printed.hpp"

namespace usb_engine::emulated {

namespace {

// Both the pipe's capacity and the size of a read or write on it, so that one write fills the pipe
// and one read empties it.
constexpr std::size_t page = 4096;

// In Mbit/s, the form of the kernel's `speed` attribute. A value outside the enum reads as high
// speed.
const char* speed_text(host::Speed speed) {
    switch (speed) {
    case host::Speed::low:
        return "1.5";
    case host::Speed::full:
        return "12";
    case host::Speed::high:
        return "480";
    case host::Speed::super:
        return "5000";
    case host::Speed::super_plus:
        return "10000";
    }
    return "480";
}

// Two digits a byte, without separators: {0x12, 0x01} gives "1201", as an "H:" line of a umockdev
// record takes it.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const auto byte : bytes) text += printed("%02x", byte);
    return text;
}

// The device descriptor of a DAC with an interface association, as UAC2 devices have.
std::vector<std::uint8_t> device_descriptor(const sim::DacConfig& config) {
    const bool high = config.speed >= host::Speed::high;
    // Two-byte fields go low byte first: vendor 0x1234 becomes 34 12. The product string's index
    // is 2, the one `run_requests` answers with the name, or 0 when the DAC has no name.
    return {18,   1,    0x00, static_cast<std::uint8_t>(high ? 0x02 : 0x01), 0xef, 0x02, 0x01, 64,
            static_cast<std::uint8_t>(config.vendor), static_cast<std::uint8_t>(config.vendor >> 8),
            static_cast<std::uint8_t>(config.product), static_cast<std::uint8_t>(config.product >> 8),
            static_cast<std::uint8_t>(config.release), static_cast<std::uint8_t>(config.release >> 8),
            0,    static_cast<std::uint8_t>(config.product_name ? 2 : 0), 0, 1};
}

// TRUE tells umockdev that the ioctl is taken care of, so `handle` has to complete the call on
// whichever path it leaves.
gboolean on_usbfs_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer dac) {
    ioctl::Call call(client);
    static_cast<Dac::State*>(dac)->handle(call);
    return TRUE;
}

// The property's notification comes for a change in either direction; just the loss of the
// connection matters here.
void on_client_changed(GObject* client, GParamSpec*, gpointer dac) {
    auto* ioctl_client = UMOCKDEV_IOCTL_CLIENT(client);
    if (!umockdev_ioctl_client_get_connected(ioctl_client)) static_cast<Dac::State*>(dac)->vanished(ioctl_client);
}

// Watches each program that opens the node, so that its closing or dying reaches `vanished` and
// frees what it had claimed.
void on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer dac) {
    g_signal_connect(client, "notify::connected", G_CALLBACK(on_client_changed), dac);
}

}  // namespace

// Both program bindings share a name, because usbfs is the driver behind a claim whichever program
// made it.
const char* driver_name(Binding binding) {
    switch (binding) {
    case Binding::none:
        return "";
    case Binding::sound_driver:
        return "snd-usb-audio";
    case Binding::program:
    case Binding::other_program:
        return "usbfs";
    }
    return "";
}

Readiness::Readiness(const std::string& path) {
    ::unlink(path.c_str());
    // On a failure here or below `fd_` stays negative, and `set` and the destructor then do
    // nothing.
    if (::mkfifo(path.c_str(), 0666) != 0) return;
    // Opened for both reading and writing: the open then needs no peer, and this one descriptor
    // can fill the pipe and drain it.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    (void)::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(page));
    set(false);
}

Readiness::~Readiness() {
    if (fd_ >= 0) ::close(fd_);
}

// usbfs reports a reapable URB as "writable", and a pipe is writable while it has room. So not
// ready means filled with a page of zeros, and ready means that page read out again. The state
// changes only when a whole page moved; after a short or failed transfer the next call tries
// again.
void Readiness::set(bool ready) {
    if (fd_ < 0 || ready == ready_) return;
    char bytes[page] = {};
    const auto moved = ready ? ::read(fd_, bytes, sizeof bytes) : ::write(fd_, bytes, sizeof bytes);
    if (moved == static_cast<ssize_t>(sizeof bytes)) ready_ = ready;
}

Dac::State::State(Testbed::State& bed_, sim::DacConfig config_)
    : bed(bed_), config(std::move(config_)), layout(sim::layout::read(config.descriptor)) {
    // The simulated DAC is always ours to open: who may use it is decided here.
    auto simulated = config;
    simulated.captured = true;
    sim = bed.bus.add(std::move(simulated));
    if (auto devices = bed.bus.devices()) {
        for (auto& candidate : *devices) {
            if (candidate->location() == config.location) device = candidate;
        }
    }
    // Class requests go through this handle, from `run_requests`, whatever the interfaces'
    // bindings are.
    if (device) (void)device->open();
    if (device) {
        if (auto list = device->interfaces()) {
            for (auto& interface : *list) {
                if (auto number = interface->number()) interfaces[*number] = interface;
            }
        }
    }
    // Class 1 is audio. An interface has one entry per alternate setting, so the search keeps its
    // number from being listed twice. The control interface is audio too and lands in the same
    // list.
    for (const auto& alt : layout.alternates) {
        if (alt.interface_class == 1 && std::ranges::find(audio_interfaces, alt.interface) == audio_interfaces.end()) {
            audio_interfaces.push_back(alt.interface);
        }
    }
    control_interface = layout.control_interface.value_or(0);

    // The location holds the bus in its top byte, then up to six ports of four bits, ended by a
    // zero. With 0x01120000 the bus is 1 and the ports are 1 and 2: the name grows from "1-" to
    // "1-1" to "1-1.2", and `parents` gains "/1-1" on the way, since a device behind a hub lies in
    // the hub's directory.
    busnum = static_cast<int>(config.location >> 24);
    name = std::to_string(busnum) + "-";
    std::string parents = printed("/devices/pci0000:00/0000:00:14.0/usb%d", busnum);
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned port = (config.location >> shift) & 0xf;
        if (port == 0) break;
        if (shift != 20) {
            parents += "/" + name;
            name += ".";
        }
        name += std::to_string(port);
    }
    {
        std::lock_guard lock(bed.mutex);
        auto& next = bed.next_devnum[busnum];
        // Device number 1 on a bus is its root hub's, so the first DAC gets 2. Numbers only go up:
        // a DAC added after an unplugging gets a new node.
        devnum = next == 0 ? 2 : next;
        next = devnum + 1;
    }
    syspath = "/sys" + parents + "/" + name;
    devnode = printed("/dev/bus/usb/%03d/%03d", busnum, devnum);

    usbfs = umockdev_ioctl_base_new();
    // Connected before the node is attached, so that no early client goes unanswered.
    g_signal_connect(usbfs, "handle-ioctl", G_CALLBACK(on_usbfs_ioctl), this);
    g_signal_connect(usbfs, "client-connected", G_CALLBACK(on_client_connected), this);
    (void)umockdev_testbed_attach_ioctl(bed.testbed, devnode.c_str(), usbfs, nullptr);

    const auto config_value = layout.configuration_value;
    // sysfs's `descriptors` file is the device descriptor with the configuration descriptor right
    // behind it.
    std::vector<std::uint8_t> descriptors = device_descriptor(config);
    descriptors.insert(descriptors.end(), config.descriptor.begin(), config.descriptor.end());
    // umockdev wants the path without "/sys" and the node without "/dev/", hence the `substr`
    // calls. The doubled backslashes leave a literal \n in the record, which umockdev turns into
    // the newline that ends an attribute.
    const std::string record = printed(
        "P: %s\nN: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=%03d\nE: DEVNUM=%03d\n"
        "E: DEVNAME=%s\nE: PRODUCT=%x/%x/%x\n"
        "A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=%s\\n\nA: bConfigurationValue=%d\\n\n"
        "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\nH: descriptors=%s\n",
        syspath.substr(4).c_str(), devnode.substr(5).c_str(), busnum, devnum, devnode.c_str(), config.vendor,
        config.product, config.release, busnum, devnum, speed_text(config.speed), config_value, config.vendor,
        config.product, config.release, hex(descriptors).c_str());
    (void)umockdev_testbed_add_from_string(bed.testbed, record.c_str(), nullptr);
    // Set apart from the record, so that a backslash or newline in the name can't be taken for
    // record syntax.
    if (config.product_name) {
        auto product = *config.product_name + "\n";
        umockdev_testbed_set_attribute_binary(bed.testbed, syspath.c_str(), "product",
                                              reinterpret_cast<guint8*>(product.data()),
                                              static_cast<gint>(product.size()));
    }
    for (const auto number : layout.interfaces) {
        const auto* alt = layout.find(number, 0);
        const int interface_class = alt ? alt->interface_class : 0;
        const int subclass = alt ? alt->subclass : 0;
        const auto interface_record = printed(
            "P: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=%d/%d/32\n"
            "A: bInterfaceNumber=%02x\\n\nA: bInterfaceClass=%02x\\n\nA: bInterfaceSubClass=%02x\\n\n"
            "A: bAlternateSetting= 0\\n\n",
            interface_path(number).substr(4).c_str(), interface_class, subclass, number, interface_class, subclass);
        (void)umockdev_testbed_add_from_string(bed.testbed, interface_record.c_str(), nullptr);
    }
    // The targets of the `driver` links that `bind` makes; without these directories the links
    // would dangle.
    for (const char* driver : {"snd-usb-audio", "usbfs"}) {
        std::filesystem::create_directories(bed.host_path(std::string("/sys/bus/usb/drivers/") + driver));
    }
    readiness = std::make_unique<Readiness>(bed.host_path(devnode));
    // umockdev told of the device before its descriptors were in place; a program that
    // missed it then reads it whole now.
    umockdev_testbed_uevent(bed.testbed, syspath.c_str(), "add");

    {
        // The device is announced by now, so ioctls may already arrive on umockdev's thread.
        std::lock_guard lock(mutex);
        for (const auto number : layout.interfaces) bindings[number] = Binding::none;
        if (!config.captured) connect_sound_driver();
    }

    threads.emplace_back([this] { run_requests(); });
    for (const auto& [number, interface] : interfaces) {
        // An endpoint's two low attribute bits are 1 for isochronous. One alternate setting with
        // such an endpoint is enough to give the interface a thread of its own for completions.
        const bool isochronous = std::ranges::any_of(layout.alternates, [&](const sim::layout::Alternate& alt) {
            return alt.interface == number &&
                   std::ranges::any_of(alt.endpoints, [](const auto& ep) { return (ep.attributes & 3) == 1; });
        });
        if (isochronous) threads.emplace_back([this, number] { serve_completions(number); });
    }
}

// Shuts down in a fixed order: `stopping` is set under the mutex so that the request thread can't
// miss it between its check and its wait, the transfers end, the threads are joined, and then the
// node is detached and released.
Dac::State::~State() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        card.reset();
    }
    requests_changed.notify_all();
    sim->unplug();  // ends every transfer, so that nothing uses our buffers any more
    // The mutex must be free here, since the threads take it to see `stopping` and to finish their
    // last URBs.
    for (auto& thread : threads) thread.join();
    (void)umockdev_testbed_detach_ioctl(bed.testbed, devnode.c_str(), nullptr);
    g_object_unref(usbfs);
}

// For "1-1.2" with configuration 1, interface 0 is ".../1-1.2/1-1.2:1.0".
std::string Dac::State::interface_path(std::uint8_t number) const {
    return printed("%s/%s:%d.%d", syspath.c_str(), name.c_str(), layout.configuration_value, number);
}

bool Dac::State::is_audio(std::uint8_t interface) const {
    return std::ranges::find(audio_interfaces, interface) != audio_interfaces.end();
}

// Call it with the DAC's mutex held, and without the test bed's, which it takes itself to number a
// new card. `client` counts only for `Binding::program`; other bindings drop the claim.
void Dac::State::bind(std::uint8_t interface, Binding binding, UMockdevIoctlClient* client) {
    const auto before = bindings[interface];
    bindings[interface] = binding;
    if (binding == Binding::program) {
        claimed_by[interface] = client;
    } else {
        claimed_by.erase(interface);
    }
    // The simulated interface is open just while a program has it. A handover from one program to
    // another would leave it open, as neither condition holds.
    if (before == Binding::program && binding != Binding::program && interfaces.contains(interface)) {
        (void)interfaces[interface]->close();  // ends its transfers
    }
    if (binding == Binding::program && before != Binding::program && interfaces.contains(interface)) {
        (void)interfaces[interface]->open();
    }

    // The old link has to go first, because symlink fails on a path that exists.
    const auto link = bed.host_path(interface_path(interface) + "/driver");
    ::unlink(link.c_str());
    if (binding != Binding::none) {
        const auto target = bed.host_path(std::string("/sys/bus/usb/drivers/") + driver_name(binding));
        (void)::symlink(target.c_str(), link.c_str());
    }

    // The ALSA card lives and dies with the sound driver's hold on the control interface. An
    // unplugged DAC gets no new card. Card numbers start at 1 and aren't reused, so a card that
    // comes back after a detach has another number.
    if (interface == control_interface) {
        if (binding == Binding::sound_driver && !card && present) {
            std::lock_guard lock(bed.mutex);
            card = std::make_unique<Card>(*this, ++bed.next_card);
        } else if (binding != Binding::sound_driver) {
            card.reset();
        }
    }
}

void Dac::State::connect_sound_driver() {
    // The driver probes the control interface and takes the streaming ones with it.
    if (bindings[control_interface] == Binding::none) bind(control_interface, Binding::sound_driver);
    // Interfaces that a program has are left alone, and so is the control interface if it was
    // bound just above.
    for (const auto number : audio_interfaces) {
        if (bindings[number] == Binding::none) bind(number, Binding::sound_driver);
    }
}

void Dac::State::disconnect(std::uint8_t interface) {
    if (interface == control_interface && bindings[interface] == Binding::sound_driver) {
        // Without its control interface the card goes, and the driver lets go of the rest.
        for (const auto number : audio_interfaces) {
            // The list includes the audio control interface, so this loop also unbinds that one,
            // and `bind` then drops the card. Interfaces set to refuse stay with the driver.
            if (bindings[number] == Binding::sound_driver && !refused_detach.contains(number)) {
                bind(number, Binding::none);
            }
        }
        return;
    }
    bind(interface, Binding::none);
}

// Call it with the mutex held. `finished` keeps a later DISCARDURB from queueing the same URB
// twice.
void Dac::State::push_reapable(const std::shared_ptr<Urb>& urb) {
    urb->finished = true;
    reapable[urb->client].push_back(urb);
    readiness->set(true);
}

void Dac::State::unplug() {
    std::lock_guard lock(mutex);
    if (!present) return;
    // Cleared first: from here on `handle` refuses new work with ENODEV and `bind` makes no card,
    // while URBs can still be reaped.
    present = false;
    card.reset();
    sim->unplug();
    // Sent before the removal, while the path it names still exists.
    umockdev_testbed_uevent(bed.testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(bed.testbed, syspath.c_str());
}

void Dac::State::hold(bool held) {
    std::lock_guard lock(mutex);
    for (const auto number : audio_interfaces) {
        if (held) {
            // Taking the control interface from the sound driver frees the streaming ones with it,
            // as a detach does.
            if (bindings[number] == Binding::sound_driver && number == control_interface) disconnect(number);
            // This overrides a program's claim too; `bind` then closes the interface and its
            // transfers end.
            bind(number, Binding::other_program);
        } else if (bindings[number] == Binding::other_program) {
            // The interfaces end up free: the sound driver comes back only when a program asks for
            // it with USBDEVFS_CONNECT.
            bind(number, Binding::none);
        }
    }
}

// A library can be preloaded only when a process starts, so the program replaces itself with a
// fresh copy that has the variable set. It returns if the library is already there, which also
// ends the cycle, or if the exec fails.
void run_under_preload(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
    std::string libraries = "libumockdev-preload.so.0";
    // Libraries that were already preloaded stay, behind umockdev's.
    if (preload != nullptr && *preload != '\0') libraries += std::string(":") + preload;
    // AddressSanitizer stops a program in which another library is loaded ahead of it, unless this
    // option is off. It goes last so that it wins over an earlier setting.
    std::string sanitizer = "verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options != '\0') {
        sanitizer = std::string(options) + ":" + sanitizer;
    }
    ::setenv("LD_PRELOAD", libraries.c_str(), 1);
    ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
    ::execv("/proc/self/exe", argv);
}

std::unique_ptr<Testbed> Testbed::create() {
    auto state = std::make_unique<State>();
    state->testbed = umockdev_testbed_new();
    // Without the preload library the process would see the real /sys and /dev. Null tells the
    // caller so; `run_under_preload` is the way to get it loaded.
    if (!umockdev_in_mock_environment()) {
        g_object_unref(state->testbed);
        return nullptr;
    }
    gchar* root = umockdev_testbed_get_root_dir(state->testbed);
    state->root = root;
    g_free(root);
    return std::unique_ptr<Testbed>(new Testbed(std::move(state)));
}

Testbed::Testbed(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The DACs go first, because their destructor detaches from the test bed. A `Dac` that `add`
// returned shares its state, which refers to this one, so such handles must be given up before the
// test bed.
Testbed::~Testbed() {
    {
        std::lock_guard lock(state_->mutex);
        state_->dacs.clear();
    }
    g_object_unref(state_->testbed);
}

std::shared_ptr<Dac> Testbed::add(sim::DacConfig config) {
    // A location needs a bus and a first port, or there is no sysfs name to build: 0x01000000
    // would give "1-".
    if ((config.location >> 24) == 0 || ((config.location >> 20) & 0xf) == 0) return nullptr;
    // Built before the lock is taken: the constructor locks the same mutex for its device and card
    // numbers.
    auto state = std::make_shared<Dac::State>(*state_, std::move(config));
    {
        std::lock_guard lock(state_->mutex);
        state_->dacs.push_back(state);
    }
    return std::make_shared<Dac>(std::move(state));
}

sim::Clock& Testbed::clock() { return state_->clock; }

// Affects later USBDEVFS_CONNECT calls; interfaces that the driver already has stay with it.
void Testbed::load_sound_driver(bool loaded) { state_->sound_driver_loaded = loaded; }

sim::Dac& Dac::sim() { return *state_->sim; }

// An interface that the DAC doesn't have reads as unbound.
Binding Dac::binding(std::uint8_t interface) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->bindings.find(interface);
    return it == state_->bindings.end() ? Binding::none : it->second;
}

std::optional<int> Dac::card() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->card) return std::nullopt;
    return state_->card->number;
}

void Dac::hold(bool held) { state_->hold(held); }

void Dac::unplug() { state_->unplug(); }

// From now on USBDEVFS_DISCONNECT on this interface gets EPERM, and it stays bound when the driver
// leaves the others. `hold` still takes it.
void Dac::refuse_detach(std::uint8_t interface) {
    std::lock_guard lock(state_->mutex);
    state_->refused_detach.insert(interface);
}

// Replaces the card's whole stream list; without a card nothing happens.
void Dac::rewrite_stream_list(const std::string& text) {
    std::lock_guard lock(state_->mutex);
    if (state_->card) std::ofstream(state_->card->proc_dir + "/stream0", std::ios::trunc) << text;
}

// Only the node goes: the card object stays, and `card` still tells its number.
void Dac::remove_card_control() {
    std::lock_guard lock(state_->mutex);
    if (state_->card) std::filesystem::remove(state_->bed.host_path(printed("/dev/snd/controlC%d", state_->card->number)));
}

}  // namespace usb_engine::emulated
