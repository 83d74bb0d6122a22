/*
 * Starts the worker, lane and blocking threads and stops them again. The threads that run a
 * context are detached and each holds the shared state, so `shutdown` learns of their end from
 * `running` and `pool_joined`, both kept under the state's mutex, and can return without them.
 * Work guards keep the contexts running while idle, until `shutdown` drops them.
 */
#include "runtime/runtime.hpp"

#include <thread>

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>

namespace runtime {

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::start(unsigned workers,
                                                                        unsigned blocking) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    auto& state = runtime->state_;
    state->keep.emplace(state->context.get_executor());
    state->keep_lane.emplace(state->lane.get_executor());
    const auto run = [&state](boost::asio::io_context& context, const char* name) {
        // `state` is copied and `context` refers into it: the copy keeps the reference good after
        // the Runtime has gone.
        std::thread thread([state, &context, name] {
            if (name != nullptr) ::pthread_setname_np(::pthread_self(), name);
            context.run();
            std::lock_guard lock(state->mutex);
            --state->running;
            state->ended.notify_all();
        });
        std::lock_guard lock(state->mutex);
        // Counted only once the thread exists, so a failed start adds nothing; the work guard
        // keeps the thread in its context until it is counted.
        ++state->running;
        thread.detach();
    };
    try {
        state->pool.emplace(blocking);
        for (unsigned i = 0; i < workers; ++i) run(state->context, nullptr);
        run(state->lane, "lane");
    } catch (const std::system_error& failure) {
        runtime->shutdown(std::chrono::milliseconds(0));
        return std::unexpected(failure.code());
    }
    return runtime;
}

Runtime::~Runtime() { shutdown(std::chrono::milliseconds(0)); }

void Runtime::shutdown(std::chrono::milliseconds grace) {
    // One deadline for both waits, taken at entry: a grace of 50 ms gives 300 ms in all.
    const auto given_up = std::chrono::steady_clock::now() + grace + stop_margin;
    std::unique_lock lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    state_->keep.reset();
    state_->keep_lane.reset();
    state_->pool_joined = !state_->pool;  // a start that failed before the pool
    // With the guards gone, `run` returns when its context has no work left, so this may end well
    // before the grace.
    state_->ended.wait_for(lock, grace, [this] { return state_->running == 0; });
    lock.unlock();
    state_->context.stop();
    state_->lane.stop();
    if (state_->pool) {
        state_->pool->stop();
        try {
            // Joined on a thread of its own, which keeps the state for a job that is still held up.
            std::thread([state = state_] {
                // The stopped pool starts no further job, but the join still waits for those
                // running.
                state->pool->join();
                std::lock_guard joined(state->mutex);
                state->pool_joined = true;
                state->ended.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            state_->pool->join();
            std::lock_guard joined(state_->mutex);
            state_->pool_joined = true;
        }
    }
    lock.lock();
    state_->ended.wait_until(lock, given_up, [this] { return state_->running == 0 && state_->pool_joined; });
}

}  // namespace runtime
