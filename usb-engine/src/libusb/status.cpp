/*
 * Translates libusb's two kinds of outcome, the results of calls and the statuses of transfers,
 * into a host status plus a numeric code. The code keeps libusb's own number, so outcomes that
 * share a host status can still be told apart.
 */
#include "status.hpp"

namespace usb_engine::libusb {

using host::Status;

host::Error failure(int result) {
    // Widened before the sign is turned, so that with a 64-bit long even the smallest int can be
    // negated. LIBUSB_ERROR_NO_DEVICE, -4, becomes `no_device` with code 4.
    const auto code = static_cast<std::uint32_t>(-static_cast<long>(result));
    switch (static_cast<libusb_error>(result)) {
    case LIBUSB_SUCCESS:
        return {Status::io, code};  // not a failure: a caller's mistake
    case LIBUSB_ERROR_IO:
        return {Status::io, code};
    case LIBUSB_ERROR_INVALID_PARAM:
        return {Status::invalid_argument, code};
    case LIBUSB_ERROR_ACCESS:
        return {Status::not_permitted, code};
    case LIBUSB_ERROR_NO_DEVICE:
        return {Status::no_device, code};
    case LIBUSB_ERROR_NOT_FOUND:
        return {Status::not_found, code};
    case LIBUSB_ERROR_BUSY:
        return {Status::busy, code};
    case LIBUSB_ERROR_TIMEOUT:
        return {Status::timeout, code};
    case LIBUSB_ERROR_OVERFLOW:
        return {Status::overflow, code};
    case LIBUSB_ERROR_PIPE:
        return {Status::stalled, code};
    case LIBUSB_ERROR_INTERRUPTED:
        return {Status::interrupted, code};
    case LIBUSB_ERROR_NO_MEM:
        return {Status::no_memory, code};
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return {Status::unsupported, code};
    case LIBUSB_ERROR_OTHER:
        return {Status::io, code};
    }
    // Results that libusb's enum doesn't name end up here.
    return {Status::io, code};
}

// Used for whole transfers and for single packets alike.
Status status_of(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return Status::success;
    case LIBUSB_TRANSFER_ERROR:
        return Status::io;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return Status::timeout;
    case LIBUSB_TRANSFER_CANCELLED:
        return Status::aborted;
    case LIBUSB_TRANSFER_STALL:
        return Status::stalled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return Status::no_device;
    case LIBUSB_TRANSFER_OVERFLOW:
        return Status::overflow;
    }
    return Status::io;
}

host::Error transfer_failure(libusb_transfer_status status) {
    // The offset keeps these codes clear of those from `failure`, whose named errors stay below
    // 0x100: a cancelled transfer, status 3, gives 0x103.
    return {status_of(status), 0x100 + static_cast<std::uint32_t>(status)};
}

}  // namespace usb_engine::libusb
