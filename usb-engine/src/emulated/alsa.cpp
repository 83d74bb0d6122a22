// The ALSA card that the kernel's sound driver (snd-usb-audio) makes of an emulated DAC:
// its sysfs entry below the audio control interface, the /proc/asound files that list
// its streams and its mixer's units, and its control device. The controls are the
// feature unit's, as the driver builds them: a volume of integer steps of the unit's
// resolution from its lowest value, with the unit's dB range as its TLV, and a playback
// switch that is on when the unit is not muted. Reading and writing them asks the
// simulated DAC, as the driver does.

#include <sound/asound.h>
#include <sound/tlv.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "device.hpp"
#include "ioctl.hpp"
#include "printed.hpp"
#include "uac2/descriptor.hpp"

namespace usb_engine::emulated {

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t cur = 0x01;
constexpr std::uint8_t range = 0x02;
constexpr std::uint8_t mute_selector = 0x01;
constexpr std::uint8_t volume_selector = 0x02;

// Gets the DAC's state and not the Card, so a request that comes while there is no card can still
// be answered, with ENODEV. The lock is held for the whole request, which keeps requests from
// running into each other.
gboolean on_control_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer dac) {
    auto& state = *static_cast<Dac::State*>(dac);
    ioctl::Call call(client);
    std::lock_guard lock(state.mutex);
    if (!state.card) {
        call.fail(ENODEV);
    } else {
        state.card->handle(call);
    }
    // TRUE tells umockdev that the request was dealt with, also when it was failed.
    return TRUE;
}

// Names the sample format by the bytes each sample takes up: 3 is packed 24-bit, and 4 falls to
// the default. DSD is tested first because its subslot alone would pass for PCM.
std::string format_name(const sim::layout::Alternate& alt, bool dsd) {
    if (dsd) return "SPECIAL";
    switch (alt.subslot) {
    case 2:
        return "S16_LE";
    case 3:
        return "S24_3LE";
    default:
        return "S32_LE";
    }
}

// Reads little-endian bytes from the last to the first. Two bytes are not sign-extended: 00 f6
// gives 62976, and callers cast to int16_t to get -2560. Four bytes of 2^31 or more come out
// negative, which write_stream_file tests for.
std::int32_t le(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return static_cast<std::int32_t>(value);
}

}  // namespace

// What the sound driver made of one control of the feature unit.
struct Element {
    // Counts from 1 once the card is built; 0 in a client's id means that it asks by name.
    unsigned numid = 0;
    std::string name;
    unsigned index = 0;
    std::uint8_t selector = 0;
    // The position in this list is also the position of the channel's value in a client's request.
    std::vector<std::uint8_t> channels;  // USB channel numbers: {0} for the master
    // Raw values in 1/256 dB, as the unit reports them.
    std::int16_t min = 0;
    std::int16_t max = 1;
    // Must stay above 0, because steps and the volume read divide by it.
    std::int16_t resolution = 1;

    bool boolean() const { return selector == mute_selector; }
    // The highest value a client can set; the lowest is 0. From -12800 to 0 with resolution 128
    // that is 100 steps. The division drops a remainder, so the top step never passes max.
    long steps() const { return boolean() ? 1 : (max - min) / resolution; }
};

namespace {

// Empty only when the transfer fails. The reply can be shorter than length, so callers that use
// its bytes check the size first.
std::optional<std::vector<std::uint8_t>> ask(Dac::State& dac, std::uint8_t request, std::uint8_t selector,
                                             std::uint8_t channel, std::uint8_t entity, std::uint16_t length) {
    std::vector<std::uint8_t> reply;
    const host::ControlSetup setup{0xa1, request, static_cast<std::uint16_t>(selector << 8 | channel),
                                   static_cast<std::uint16_t>(entity << 8 | dac.control_interface)};
    if (!dac.device->control_in(setup, length, reply, host::Timeouts{})) return std::nullopt;
    return reply;
}

bool tell(Dac::State& dac, std::uint8_t selector, std::uint8_t channel, std::uint8_t entity,
          std::span<const std::uint8_t> data) {
    const host::ControlSetup setup{0x21, cur, static_cast<std::uint16_t>(selector << 8 | channel),
                                   static_cast<std::uint16_t>(entity << 8 | dac.control_interface)};
    return dac.device->control_out(setup, data, host::Timeouts{}).has_value();
}

std::string card_name(const Dac::State& dac) { return dac.config.product_name.value_or("USB Audio"); }

}  // namespace

// Probes the DAC first, then adds the card to the testbed, then writes its proc files. The files
// list what the probe put in elements and unit, so they must come last.
Card::Card(Dac::State& dac_, int number_) : dac(dac_), number(number_) {
    auto& bed = dac.bed;
    syspath = printed("%s/sound/card%d", dac.interface_path(dac.control_interface).c_str(), number);
    controlpath = printed("%s/controlC%d", syspath.c_str(), number);
    const auto node = printed("/dev/snd/controlC%d", number);

    // The driver's probe: which controls of the feature unit answer.
    if (const auto feature_unit = dac.layout.feature_unit) {
        Element volume;
        volume.name = "PCM Playback Volume";
        volume.selector = volume_selector;
        // As in requests::probe, the master channel wins and the left and right channels are asked
        // only without it.
        if (ask(dac, cur, volume_selector, 0, *feature_unit, 2)) {
            volume.channels = {0};
        } else {
            for (std::uint8_t channel : {1, 2}) {
                if (ask(dac, cur, volume_selector, channel, *feature_unit, 2)) volume.channels.push_back(channel);
            }
        }
        if (!volume.channels.empty()) {
            const auto limits = ask(dac, range, volume_selector, volume.channels.front(), *feature_unit, 8);
            // Bytes 0 and 1 are the count of subranges and are skipped; the first subrange follows
            // at 2, 4 and 6. Without a full reply the defaults stand, which makes a volume with a
            // single step.
            if (limits && limits->size() >= 8) {
                volume.min = static_cast<std::int16_t>(le(std::span(*limits).subspan(2, 2)));
                volume.max = static_cast<std::int16_t>(le(std::span(*limits).subspan(4, 2)));
                // A resolution of 0 or below would break the division in steps, so it becomes 1.
                volume.resolution = std::max<std::int16_t>(1, static_cast<std::int16_t>(le(std::span(*limits).subspan(6, 2))));
            }
            // A volume that can't move gets no control.
            if (volume.max > volume.min) elements.push_back(volume);
        }
        if (ask(dac, cur, mute_selector, 0, *feature_unit, 1)) {
            Element mute;
            mute.name = "PCM Playback Switch";
            mute.selector = mute_selector;
            mute.channels = {0};
            elements.push_back(mute);
        }
        unit = *feature_unit;
    }
    // Numbers are given after the probe, so they have no gaps: the switch is 2 after a volume, and
    // 1 without one.
    for (std::size_t i = 0; i < elements.size(); ++i) elements[i].numid = static_cast<unsigned>(i + 1);

    control = umockdev_ioctl_base_new();
    // Connected before the node is attached below, so no request can arrive without a handler. It
    // keeps a pointer to dac, which must outlive the attachment.
    g_signal_connect(control, "handle-ioctl", G_CALLBACK(on_control_ioctl), &dac);
    (void)umockdev_testbed_attach_ioctl(bed.testbed, node.c_str(), control, nullptr);
    // substr(4) cuts the leading /sys, which umockdev's P: lines leave out. The escaped backslash
    // leaves a literal \n in the record, and umockdev turns it into the line end of the attribute.
    const auto card_record = printed("P: %s\nE: SUBSYSTEM=sound\nA: number=%d\\n\nA: id=DAC\\n\n", syspath.substr(4).c_str(), number);
    (void)umockdev_testbed_add_from_string(bed.testbed, card_record.c_str(), nullptr);
    // The control device lies below the card in sysfs, so the card is added first. Each card has
    // 32 minors: card 1 gets minor 32.
    const auto control_record = printed("P: %s\nN: %s\nE: SUBSYSTEM=sound\nE: DEVNAME=%s\nE: MAJOR=116\nE: MINOR=%d\n",
                                         controlpath.substr(4).c_str(), node.substr(5).c_str(), node.c_str(), number * 32);
    (void)umockdev_testbed_add_from_string(bed.testbed, control_record.c_str(), nullptr);
    // A plain file: only its ioctls matter.
    std::filesystem::remove(bed.host_path(node));
    std::ofstream(bed.host_path(node)).flush();

    proc_dir = bed.host_path(printed("/proc/asound/card%d", number));
    // An ofstream creates no directories, so this must precede the files.
    std::filesystem::create_directories(proc_dir);
    std::ofstream(proc_dir + "/id") << "DAC\n";
    write_stream_file();
    write_mixer_file();
}

// Takes the card down in reverse: requests are cut off first, then the control device goes before
// the card it lies below.
Card::~Card() {
    auto& bed = dac.bed;
    (void)umockdev_testbed_detach_ioctl(bed.testbed, printed("/dev/snd/controlC%d", number).c_str(), nullptr);
    umockdev_testbed_remove_device(bed.testbed, controlpath.c_str());
    umockdev_testbed_remove_device(bed.testbed, syspath.c_str());
    std::error_code ignored;
    // The error_code overload reports a failure there, where throwing would end the program from a
    // destructor.
    std::filesystem::remove_all(proc_dir, ignored);
    // Drops the reference that umockdev_ioctl_base_new gave the constructor.
    g_object_unref(control);
}

// Works out one list of rates from the clock and repeats it for each setting. A descriptor that
// doesn't parse still gets a file, with the layout's first clock and no setting marked as DSD.
void Card::write_stream_file() {
    // The driver lists each setting with the rates it found in the clock's RANGE reply;
    // a subrange of resolution 1 (and nothing else) it lists as a continuous range instead.
    const auto output = uac2::parse(dac.config.descriptor);
    const std::uint8_t clock =
        output ? output->clock_source : (dac.layout.clocks.empty() ? std::uint8_t{0} : dac.layout.clocks.front());
    std::vector<std::uint32_t> rates;
    std::optional<std::pair<std::int32_t, std::int32_t>> continuous;
    if (const auto reply = ask(dac, range, 0x01, 0, clock, 770); reply && reply->size() >= 2) {
        // Trusts neither the count nor the size alone: a reply of 26 bytes that claims 5 subranges
        // holds (26 - 2) / 12 = 2.
        const std::size_t count = std::min<std::size_t>(le(std::span(*reply).first(2)), (reply->size() - 2) / 12);
        for (std::size_t i = 0; i < count && rates.size() < 1024 && !continuous; ++i) {
            const auto at = std::span(*reply).subspan(2 + 12 * i, 12);
            const auto min = le(at.first(4));
            const auto max = le(at.subspan(4, 4));
            const auto step = le(at.subspan(8, 4));
            // A negative number here is one of 2^31 or more on the wire; such a subrange and a
            // reversed one are left out.
            if (min < 0 || max < 0 || step < 0 || max < min) continue;
            // Ends the search, and the rates collected before it are not listed, because
            // continuous is looked at first below.
            if (step == 1) {
                continuous.emplace(min, max);
                break;
            }
            // From 44100 to 176400 in steps of 44100 this lists 44100, 88200, 132300 and 176400.
            // The counter has 64 bits because max can be 2^31 - 1, and one more step would
            // overflow 32 bits.
            for (std::int64_t rate = min; rate <= max && rates.size() < 1024; rate += step) {
                rates.push_back(static_cast<std::uint32_t>(rate));
                // A step of 0 stands for the single rate min; without the break the loop would
                // repeat it up to the limit.
                if (step == 0) break;
            }
        }
    }
    std::string rate_list;
    if (continuous) {
        rate_list = printed("%d - %d (continuous)", continuous->first, continuous->second);
    } else {
        for (const auto rate : rates) rate_list += (rate_list.empty() ? "" : ", ") + std::to_string(rate);
    }

    std::ofstream out(proc_dir + "/stream0");
    out << card_name(dac) << " at usb-0000:00:14.0-" << dac.name << ", high speed : USB Audio\n\nPlayback:\n"
        << "  Status: Stop\n";
    for (const auto& alt : dac.layout.alternates) {
        // Only audio streaming settings that have an endpoint are listed. The idle setting of an
        // interface has none, and front() below needs one.
        if (alt.interface_class != 1 || alt.subclass != 2 || alt.endpoints.empty()) continue;
        // The layout doesn't say what is DSD here, so the parsed setting with the same interface
        // and alternate number is looked up.
        const bool dsd = output && std::ranges::any_of(output->settings, [&](const uac2::Setting& s) {
                             return s.interface == alt.interface && s.alternate == alt.alternate && s.dsd;
                         });
        const auto& data = alt.endpoints.front();
        // Bit 7 of the endpoint address is the direction and the low four bits are the number:
        // 0x01 prints as "0x01 (1 OUT)".
        out << "  Interface " << int{alt.interface} << "\n    Altset " << int{alt.alternate} << "\n    Format: "
            << format_name(alt, dsd) << "\n    Channels: " << int{alt.channels} << "\n"
            << printed("    Endpoint: 0x%02x (%d %s) (ASYNC)\n", data.address, data.address & 0x0f,
                       (data.address & 0x80) != 0 ? "IN" : "OUT")
            << "    Rates: " << rate_list << "\n    Data packet interval: 125 us\n    Bits: "
            << int{alt.subslot} * 8 << "\n";
    }
}

// Writes one block for each control the probe found, so a DAC without any gets only the two
// heading lines.
void Card::write_mixer_file() {
    std::ofstream out(proc_dir + "/usbmixer");
    out << printed("USB Mixer: usb_id=0x%04x%04x, ctrlif=%d, ctlerr=0\n", dac.config.vendor, dac.config.product,
                   dac.control_interface)
        << "Card: " << card_name(dac) << "\n";
    for (const auto& element : elements) {
        unsigned mask = 0;
        for (const auto channel : element.channels) {
            // Channel 1 is bit 0, so channels 1 and 2 give 0x3. The master has no bit and leaves
            // the mask at 0.
            if (channel > 0) mask |= 1u << (channel - 1);
        }
        // The dB figures are in hundredths: a min of -12800 gives -12800 * 100 / 256 = -5000,
        // which is -50 dB. The switch has no dB range and prints 0.
        out << "  Unit: " << int{unit} << "\n"
            << printed("    Control: name=\"%s\", index=%u\n", element.name.c_str(), element.index)
            << printed("    Info: id=%d, control=%d, cmask=0x%x, channels=%zu, type=\"%s\"\n", unit, element.selector, mask,
                       element.channels.size(), element.boolean() ? "INV_BOOLEAN" : "S16")
            << printed("    Volume: min=%d, max=%d, dBmin=%d, dBmax=%d\n", element.min, element.max,
                       element.boolean() ? 0 : element.min * 100 / 256, element.boolean() ? 0 : element.max * 100 / 256);
    }
}

// Answers one request on the control device, with the state's mutex held by on_control_ioctl. Each
// case that uses its argument maps the client's memory first and fails with EFAULT when it can't.
// Volume and mute are not cached: every read and write goes to the simulated DAC.
void Card::handle(ioctl::Call& call) {
    const auto find = [&](const snd_ctl_elem_id& id) -> const Element* {
        for (const auto& element : elements) {
            // A number decides alone when it is given; otherwise interface, index and name must
            // all match. The comparison is bounded because a client's name can fill its field
            // without a terminator.
            if (id.numid != 0 ? id.numid == element.numid
                              : id.iface == SNDRV_CTL_ELEM_IFACE_MIXER && id.index == element.index &&
                                    std::strncmp(reinterpret_cast<const char*>(id.name), element.name.c_str(),
                                                 sizeof id.name) == 0) {
                return &element;
            }
        }
        return nullptr;
    };
    const auto fill_id = [](snd_ctl_elem_id& id, const Element& element) {
        // Clears the whole id first, so nothing the client left in it comes back. A client that
        // asked by name learns the number this way.
        id = snd_ctl_elem_id{};
        id.numid = element.numid;
        id.iface = SNDRV_CTL_ELEM_IFACE_MIXER;
        id.index = element.index;
        std::snprintf(reinterpret_cast<char*>(id.name), sizeof id.name, "%s", element.name.c_str());
    };

    switch (call.request()) {
    case SNDRV_CTL_IOCTL_PVERSION: {
        auto version = call.pointed(sizeof(int));
        if (!version) return call.fail(EFAULT);
        *ioctl::as<int>(version) = SNDRV_CTL_VERSION;
        return call.succeed();
    }
    case SNDRV_CTL_IOCTL_CARD_INFO: {
        auto arg = call.pointed(sizeof(snd_ctl_card_info));
        if (!arg) return call.fail(EFAULT);
        auto* info = ioctl::as<snd_ctl_card_info>(arg);
        *info = snd_ctl_card_info{};
        info->card = number;
        const auto name = card_name(dac);
        // snprintf cuts each text to its field and terminates it, so a long product name can't run
        // over.
        std::snprintf(reinterpret_cast<char*>(info->id), sizeof info->id, "DAC");
        std::snprintf(reinterpret_cast<char*>(info->driver), sizeof info->driver, "USB-Audio");
        std::snprintf(reinterpret_cast<char*>(info->name), sizeof info->name, "%s", name.c_str());
        std::snprintf(reinterpret_cast<char*>(info->longname), sizeof info->longname, "%s at usb-%s, high speed",
                      name.c_str(), dac.name.c_str());
        std::snprintf(reinterpret_cast<char*>(info->mixername), sizeof info->mixername, "USB Mixer");
        return call.succeed();
    }
    case SNDRV_CTL_IOCTL_SUBSCRIBE_EVENTS:
        return call.succeed();
    case SNDRV_CTL_IOCTL_ELEM_LIST: {
        auto arg = call.pointed(sizeof(snd_ctl_elem_list));
        if (!arg) return call.fail(EFAULT);
        auto* list = ioctl::as<snd_ctl_elem_list>(arg);
        const auto count = static_cast<unsigned>(elements.size());
        // The full count is returned whatever the space, so a client can ask with space 0 first
        // and then allocate.
        list->count = count;
        // The offset is tested first because count - offset is unsigned and would wrap. With 2
        // controls, offset 1 and space 8, one id is returned.
        list->used = list->offset >= count ? 0 : std::min(list->space, count - list->offset);
        // The id array is resolved only when something goes into it, so a call that only asks for
        // the count needs no array.
        if (list->used > 0) {
            auto ids = ioctl::Call::resolve(arg.get(), offsetof(snd_ctl_elem_list, pids), list->space * sizeof(snd_ctl_elem_id));
            if (!ids) return call.fail(EFAULT);
            for (unsigned i = 0; i < list->used; ++i) {
                fill_id(ioctl::as<snd_ctl_elem_id>(ids)[i], elements[list->offset + i]);
            }
        }
        return call.succeed();
    }
    case SNDRV_CTL_IOCTL_ELEM_INFO: {
        auto arg = call.pointed(sizeof(snd_ctl_elem_info));
        if (!arg) return call.fail(EFAULT);
        auto* info = ioctl::as<snd_ctl_elem_info>(arg);
        const auto* element = find(info->id);
        if (element == nullptr) return call.fail(ENOENT);
        fill_id(info->id, *element);
        info->type = element->boolean() ? SNDRV_CTL_ELEM_TYPE_BOOLEAN : SNDRV_CTL_ELEM_TYPE_INTEGER;
        // Only the volume has a dB range to read as TLV.
        info->access = SNDRV_CTL_ELEM_ACCESS_READWRITE | (element->boolean() ? 0 : SNDRV_CTL_ELEM_ACCESS_TLV_READ);
        info->count = static_cast<unsigned>(element->channels.size());
        // Clients see steps from 0 and never the raw 1/256 dB values; ELEM_READ and ELEM_WRITE
        // convert between them.
        info->value.integer.min = 0;
        info->value.integer.max = element->steps();
        info->value.integer.step = element->boolean() ? 0 : 1;
        return call.succeed();
    }
    case SNDRV_CTL_IOCTL_ELEM_READ:
    case SNDRV_CTL_IOCTL_ELEM_WRITE: {
        auto arg = call.pointed(sizeof(snd_ctl_elem_value));
        if (!arg) return call.fail(EFAULT);
        auto* value = ioctl::as<snd_ctl_elem_value>(arg);
        const auto* element = find(value->id);
        if (element == nullptr) return call.fail(ENOENT);
        fill_id(value->id, *element);
        const bool write = call.request() == SNDRV_CTL_IOCTL_ELEM_WRITE;
        // When a channel fails, the request ends with EIO, but channels written before it keep
        // their new value.
        for (std::size_t i = 0; i < element->channels.size(); ++i) {
            const auto channel = element->channels[i];
            long& slot = value->value.integer.value[i];
            if (element->boolean()) {
                if (write) {
                    // The switch is the reverse of the unit's mute: 0 from the client means
                    // silent, so mute is sent as 1.
                    const std::uint8_t muted = slot == 0 ? 1 : 0;
                    if (!tell(dac, mute_selector, channel, unit, std::span(&muted, 1))) return call.fail(EIO);
                } else {
                    const auto reply = ask(dac, cur, mute_selector, channel, unit, 1);
                    if (!reply || reply->empty()) return call.fail(EIO);
                    slot = (*reply)[0] == 0 ? 1 : 0;
                }
                continue;
            }
            if (write) {
                // A value out of range is moved to the nearest end: 150 becomes 100 when there are
                // 100 steps.
                const long step = std::clamp(slot, 0L, element->steps());
                // With min -12800 and resolution 128, step 60 is -12800 + 7680 = -5120, or -20 dB.
                // As 16 bits that is 0xec00, sent as 00 ec.
                const auto raw = static_cast<std::uint16_t>(element->min + step * element->resolution);
                const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8)};
                if (!tell(dac, volume_selector, channel, unit, bytes)) return call.fail(EIO);
            } else {
                const auto reply = ask(dac, cur, volume_selector, channel, unit, 2);
                if (!reply || reply->size() < 2) return call.fail(EIO);
                const auto raw = static_cast<std::int16_t>(le(*reply));
                // Rounds down to a whole step: -5000 gives 7800 / 128 = 60. The DAC can hold a
                // value outside its range, so the result is clamped: -32768 gives -156 and becomes
                // 0.
                slot = std::clamp<long>((raw - element->min) / element->resolution, 0, element->steps());
            }
        }
        return call.succeed();
    }
    case SNDRV_CTL_IOCTL_TLV_READ: {
        const auto address = call.value();
        // The size of the client's buffer stands in the header, so the header is mapped alone
        // first and copied. It is released before the same address is mapped again at full length.
        auto header = call.pointed(sizeof(snd_ctl_tlv));
        if (!header) return call.fail(EFAULT);
        const auto head = *ioctl::as<snd_ctl_tlv>(header);
        header.reset();
        const Element* element = nullptr;
        for (const auto& candidate : elements) {
            // A TLV request names its control by number only. The switch is left out because it
            // has no range to give.
            if (candidate.numid == head.numid && !candidate.boolean()) element = &candidate;
        }
        if (element == nullptr) return call.fail(ENXIO);
        // The answer is four integers, 16 bytes; a smaller buffer must be refused before anything
        // is written.
        if (head.length < 4 * sizeof(unsigned int)) return call.fail(ENOMEM);
        auto whole = call.at(address, sizeof(snd_ctl_tlv) + head.length);
        if (!whole) return call.fail(EFAULT);
        auto* tlv = ioctl::as<snd_ctl_tlv>(whole);
        tlv->tlv[0] = SNDRV_CTL_TLVT_DB_MINMAX;
        // The length covers only the two values after it, not the type and the length itself.
        tlv->tlv[1] = 2 * sizeof(unsigned int);
        // Hundredths of a dB, rounded as in write_mixer_file; a negative value is stored as its
        // two's complement.
        tlv->tlv[2] = static_cast<unsigned int>(element->min * 100 / 256);
        tlv->tlv[3] = static_cast<unsigned int>(element->max * 100 / 256);
        return call.succeed();
    }
    default:
        // The usual answer for a request that a device doesn't know.
        return call.fail(ENOTTY);
    }
}

}  // namespace usb_engine::emulated
