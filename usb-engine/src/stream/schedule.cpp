#include "schedule.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace usb_engine::stream {

namespace {

using namespace std::chrono_literals;

// Below the kernel's threaded interrupt handlers (priority 50), which deliver the very
// completions this thread waits for.
constexpr int fifo_priority = 40;

// The kernel's sched_setattr argument, which the C library doesn't declare.
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};
constexpr std::uint32_t sched_deadline_policy = 6;  // SCHED_DEADLINE

bool deadline_scheduling() {
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = sched_deadline_policy;
    attr.sched_runtime = std::chrono::nanoseconds(1ms).count();
    attr.sched_deadline = std::chrono::nanoseconds(4ms).count();
    attr.sched_period = std::chrono::nanoseconds(8ms).count();
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

bool fifo_scheduling() {
    sched_param param{};
    param.sched_priority = fifo_priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace

Schedule::Schedule(Priority wanted) {
    if (wanted == Priority::normal) return;
    if (wanted == Priority::deadline && deadline_scheduling()) {
        got_ = Priority::deadline;
    } else if (fifo_scheduling()) {
        got_ = Priority::realtime;
    }
    // Locking on fault keeps the resident set what the helper really uses: the ring, the
    // transfer buffers and the stack pages this thread touches, not every thread's whole
    // stack and every library's every page.
    // Called past the C library, whose wrapper the address sanitizer turns into nothing;
    // locking on fault brings nothing of its reserved shadow in.
    if (got_ != Priority::normal) locked_ = ::syscall(SYS_mlockall, MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
}

Schedule::~Schedule() {
    if (locked_) (void)::syscall(SYS_munlockall);
}

}  // namespace usb_engine::stream
