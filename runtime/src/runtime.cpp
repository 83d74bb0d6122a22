#include "runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

namespace runtime {

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::start(unsigned workers,
                                                                        unsigned blocking) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    runtime->keep_.emplace(runtime->context_.get_executor());
    try {
        runtime->pool_.emplace(blocking);
        for (unsigned i = 0; i < workers; ++i) {
            {
                std::lock_guard lock(runtime->mutex_);
                ++runtime->running_;
            }
            runtime->workers_.emplace_back([rt = runtime.get()] {
                rt->context_.run();
                std::lock_guard lock(rt->mutex_);
                --rt->running_;
                rt->idle_.notify_all();
            });
        }
    } catch (const std::system_error& failure) {
        {
            std::lock_guard lock(runtime->mutex_);
            runtime->running_ -= workers - runtime->workers_.size();
        }
        runtime->shutdown(std::chrono::milliseconds(0));
        return std::unexpected(failure.code());
    }
    return runtime;
}

Runtime::~Runtime() { shutdown(std::chrono::milliseconds(0)); }

void Runtime::shutdown(std::chrono::milliseconds grace) {
    {
        std::unique_lock lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        keep_.reset();
        idle_.wait_for(lock, grace, [this] { return running_ == 0; });
    }
    context_.stop();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    if (pool_) {
        pool_->stop();
        pool_->join();
    }
}

}  // namespace runtime
