/*
 * Runs indexed jobs on a pool of threads that take work from one shared list, sorted by falling
 * cost, under one mutex. That mutex also guards the progress counters, the next index and the
 * first failure. Jobs add bytes through the done callback. Each report or finished job wakes the
 * calling thread, which passes the counters to report.
 */
#include "largest_first.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>

namespace setupkit {

std::string ProgressLine(const WorkProgress &p, const char *what)
{
    // With a total of 0 (no jobs, or every cost 0) the percentage shows 100 rather than dividing
    // by zero; sizes are shifted right by 20, so 3,000,000 bytes shows as 2 MiB.
    return "compressing: " + std::to_string(p.total ? p.bytesDone * 100 / p.total : 100) + "% (" +
           std::to_string(p.bytesDone >> 20) + " of " + std::to_string(p.total >> 20) + " MiB, " +
           std::to_string(p.finished) + " of " + std::to_string(p.count) + " " + what + ")";
}

size_t WorkerCount(int64_t threads)
{
    // hardware_concurrency may return 0, so the max keeps at least one worker.
    return threads > 0 ? (size_t)threads : std::max(1u, std::thread::hardware_concurrency());
}

void RunLargestFirst(const std::vector<uint64_t> &costs, int64_t threads,
                     const std::function<void(size_t, const std::function<void(uint64_t)> &)> &job,
                     const std::function<void(const WorkProgress &)> &report)
{
    size_t workers = WorkerCount(threads);
    std::vector<size_t> order(costs.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps equal costs in index order: costs {5, 9, 5} run as 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
    WorkProgress progress{0, std::accumulate(costs.begin(), costs.end(), uint64_t{0}), 0, costs.size()};
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;
    std::exception_ptr failure;
    auto done = [&](uint64_t n) {
        std::lock_guard<std::mutex> hold(lock);
        progress.bytesDone += n;
        changed.notify_one();
    };
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> hold(lock);
                // After a failure no thread takes another job; jobs already running still finish.
                if (next == order.size() || failure)
                    return;
                i = order[next++];
            }
            try {
                // The job runs outside the lock so that jobs overlap; done takes the lock itself.
                job(i, done);
                std::lock_guard<std::mutex> hold(lock);
                progress.finished++;
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                failure = std::current_exception();
            }
            changed.notify_one();
        }
    };
    std::vector<std::thread> pool;
    // No more threads than jobs, but one even with no jobs; it finds the list empty and returns.
    for (size_t t = 0; t < std::min(workers, std::max<size_t>(1, costs.size())); t++)
        pool.emplace_back(work);
    {
        std::unique_lock<std::mutex> hold(lock);
        while (progress.finished < costs.size() && !failure) {
            changed.wait(hold);
            // report runs with the lock held, so a worker calling done waits until it returns.
            report(progress);
        }
    }
    // Every thread is joined before rethrowing, since all of them use this function's locals by
    // reference.
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace setupkit
