#pragma once

// The app core's asynchronous runtime: an io_context run by a fixed number of worker threads
// for the tasks (coroutines), a lane (an io_context of one thread of its own, with its own
// reactor) for the one task that blocks its thread briefly at every step and the tasks that
// feed it, and a separate pool for blocking work. The playback session asks the helper
// inline on each 20 ms tick: on the lane its timer wakes that thread alone, where on the
// workers every tick would also wake the idle worker to take the reactor over while the
// tick waits for the helper, and each piece it takes from a track's task there would wake
// a worker for that task.
//
// A task that races operations against each other (awaitable operators `||` and `&&`,
// parallel groups) must run on a strand (`boost::asio::make_strand(runtime.executor())`):
// Asio's cancellation of the losing operation is not safe across two worker threads.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace runtime {

class Runtime {
public:
    using Executor = boost::asio::io_context::executor_type;
    using BlockingExecutor = boost::asio::thread_pool::executor_type;

    // Starts `workers` threads for the tasks, the lane's thread and `blocking` threads for
    // blocking work; the error is the system's when a thread cannot be started.
    static std::expected<std::unique_ptr<Runtime>, std::error_code> start(unsigned workers = 2,
                                                                          unsigned blocking = 4);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    Executor executor() { return state_->context.get_executor(); }
    Executor lane() { return state_->lane.get_executor(); }
    BlockingExecutor blocking() { return state_->pool->get_executor(); }

    // Lets the tasks run out for at most `grace`, then stops the workers, the lane and the
    // blocking pool and drops what is left. A thread still held up in blocking work (a request to a
    // helper that doesn't answer) a moment later is not waited for: it ends on its own,
    // keeping the runtime's state alive until then. Later calls do nothing.
    void shutdown(std::chrono::milliseconds grace);

    // How long, past the grace, a stopped thread is given to leave what it was doing.
    static constexpr std::chrono::milliseconds stop_margin{250};

private:
    // An io_context whose services can be shut down ahead of its destruction.
    struct Context : boost::asio::io_context {
        using io_context::io_context;
        using io_context::shutdown;
    };

    // Owned together by the Runtime and its threads, so that a thread that outlives the
    // shutdown still has its contexts and pool.
    struct State {
        // Handlers left in either context hold objects of the other (the session's channel
        // on the lane, its sources' channels on the workers): both drop theirs before
        // either context's services go. The pool, joined by now, first hands its unrun
        // jobs' answers to the contexts.
        ~State() {
            pool.reset();
            lane.shutdown();
            context.shutdown();
        }
        Context context;
        Context lane{1};
        std::optional<boost::asio::executor_work_guard<Executor>> keep;
        std::optional<boost::asio::executor_work_guard<Executor>> keep_lane;
        std::optional<boost::asio::thread_pool> pool;
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;  // workers and the lane's thread not yet out of their context
        bool pool_joined = false;
        bool stopped = false;
    };

    Runtime() = default;

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace runtime
