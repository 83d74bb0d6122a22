#pragma once

// libusb's errors and transfer statuses in the host interface's words.

#include <libusb.h>

#include "usb_engine/host.hpp"

namespace usb_engine::libusb {

// A libusb call's negative result; its code is the number without its sign.
host::Error failure(int result);
// How a transfer or one of its packets ended; a failed transfer's code is 0x100 plus
// the status.
host::Status status_of(libusb_transfer_status status);
host::Error transfer_failure(libusb_transfer_status status);

}  // namespace usb_engine::libusb
