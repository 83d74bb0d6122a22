#pragma once

// The client side of one ioctl as umockdev hands it to us: its request, its argument,
// and the client's memory that the argument points to.

#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace usb_engine::emulated::ioctl {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// A block of the client's memory, copied here; what we change in it is written back
// when the ioctl completes.
using Data = std::unique_ptr<UMockdevIoctlData, Unref>;

class Call {
public:
    explicit Call(UMockdevIoctlClient* client) : client_(client) {}

    unsigned long request() const { return umockdev_ioctl_client_get_request(client_); }
    UMockdevIoctlClient* client() const { return client_; }
    // The argument as a number (a pointer into the client, or a value).
    std::uint64_t value() const {
        std::uint64_t value = 0;
        std::memcpy(&value, arg()->data, sizeof value);
        return value;
    }

    // The `size` bytes that the argument points to.
    Data pointed(std::size_t size) const { return resolve(arg(), 0, size); }

    // The `size` bytes at `address` in the client, for a structure whose size the
    // client's own fields tell (a URB's packets, a TLV's length): umockdev reads a
    // pointer's memory once, so the argument is read again to point there.
    Data at(std::uint64_t address, std::size_t size) const {
        umockdev_ioctl_data_reload(arg(), nullptr);
        std::memcpy(arg()->data, &address, sizeof address);
        return resolve(arg(), 0, size);
    }

    // The `size` bytes that the pointer at `offset` inside `data` points to.
    static Data resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t size) {
        return Data(umockdev_ioctl_data_resolve(data, offset, size, nullptr));
    }

    void succeed(long result = 0) { umockdev_ioctl_client_complete(client_, result, 0); }
    void fail(int error) { umockdev_ioctl_client_complete(client_, -1, error); }

private:
    UMockdevIoctlData* arg() const { return umockdev_ioctl_client_get_arg(client_); }

    UMockdevIoctlClient* client_;
};

template <class T>
T* as(const Data& data) {
    return reinterpret_cast<T*>(data->data);
}

}  // namespace usb_engine::emulated::ioctl
