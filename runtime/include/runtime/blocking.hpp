#pragma once

// Blocking work (a request that holds its thread for seconds) runs on the runtime's
// blocking pool, never on a worker; the waiting task resumes on its own executor.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace runtime {

namespace detail {

template <class R>
using BlockingResult = std::expected<R, std::string>;

template <class F, class Handler>
class BlockingJob {
public:
    using R = std::invoke_result_t<F&>;

    BlockingJob(F f, Handler handler)
        : f_(std::move(f)),
          handler_(std::move(handler)),
          work_(boost::asio::prefer(
              boost::asio::get_associated_executor(handler_, boost::asio::system_executor()),
              boost::asio::execution::outstanding_work.tracked)) {}
    BlockingJob(BlockingJob&& other) noexcept
        : f_(std::move(other.f_)),
          handler_(std::move(other.handler_)),
          work_(std::move(other.work_)),
          owed_(std::exchange(other.owed_, false)) {}
    BlockingJob& operator=(BlockingJob&&) = delete;

    // A job that never ran (its pool stopped first) still answers its waiter.
    ~BlockingJob() {
        if (owed_) finish(std::unexpected(std::string("the blocking pool has stopped")));
    }

    void operator()() {
        if (!owed_) return;
        finish(run());
    }

private:
    BlockingResult<R> run() {
        try {
            if constexpr (std::is_void_v<R>) {
                f_();
                return {};
            } else {
                return f_();
            }
        } catch (const std::exception& failure) {
            return std::unexpected(std::string(failure.what()));
        } catch (...) {
            return std::unexpected(std::string("the blocking task failed"));
        }
    }

    void finish(BlockingResult<R> result) {
        owed_ = false;
        auto work = std::move(work_);
        boost::asio::post(work, [handler = std::move(handler_), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
    }

    F f_;
    Handler handler_;
    std::decay_t<decltype(boost::asio::prefer(
        std::declval<boost::asio::associated_executor_t<Handler, boost::asio::system_executor>>(),
        boost::asio::execution::outstanding_work.tracked))>
        work_;
    bool owed_ = true;
};

}  // namespace detail

// Runs `f` on `pool` (an executor of the blocking pool) and completes with its result.
// Completion signature void(std::expected<R, std::string>): the error is the text of an
// exception that `f` threw, or says that the pool stopped before `f` could run.
template <class Pool, class F, class Token = boost::asio::use_awaitable_t<>>
auto run_blocking(const Pool& pool, F f, Token&& token = {}) {
    using R = std::invoke_result_t<F&>;
    return boost::asio::async_initiate<Token, void(detail::BlockingResult<R>)>(
        [pool](auto handler, F f) {
            boost::asio::post(pool, detail::BlockingJob<F, decltype(handler)>(std::move(f),
                                                                              std::move(handler)));
        },
        token, std::move(f));
}

}  // namespace runtime
