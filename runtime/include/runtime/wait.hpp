#pragma once

#include <string_view>

namespace runtime {

// Why a wait on one of the runtime's channels or tokens ended without its event.
enum class WaitError {
    closed,     // the other side is gone and nothing more can come
    aborted,    // the asynchronous wait itself was cancelled
    timed_out,  // a blocking wait reached its deadline
};

constexpr std::string_view text(WaitError error) {
    switch (error) {
        case WaitError::closed: return "the sender is gone";
        case WaitError::aborted: return "the wait was cancelled";
        case WaitError::timed_out: return "the wait timed out";
    }
    return "the wait failed";
}

}  // namespace runtime
