#pragma once

// The app core's asynchronous runtime: an io_context run by a fixed number of worker threads
// for the tasks (coroutines), and a separate pool for blocking work.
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
#include <thread>
#include <vector>

namespace runtime {

class Runtime {
public:
    using Executor = boost::asio::io_context::executor_type;
    using BlockingExecutor = boost::asio::thread_pool::executor_type;

    // Starts `workers` threads for the tasks and `blocking` threads for blocking work; the
    // error is the system's when a thread cannot be started.
    static std::expected<std::unique_ptr<Runtime>, std::error_code> start(unsigned workers = 2,
                                                                          unsigned blocking = 4);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    Executor executor() { return context_.get_executor(); }
    BlockingExecutor blocking() { return pool_->get_executor(); }

    // Lets the tasks run out for at most `grace`, then stops the workers and drops what is
    // left; blocking work that is running is waited for. Later calls do nothing.
    void shutdown(std::chrono::milliseconds grace);

private:
    Runtime() = default;

    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<Executor>> keep_;
    std::optional<boost::asio::thread_pool> pool_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    bool stopped_ = false;
};

}  // namespace runtime
