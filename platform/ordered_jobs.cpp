/*
 * Runs numbered jobs on worker threads while a consumer takes their results strictly in order
 * through take() and release(). One mutex guards all state, and changed_ wakes both sides after
 * every change.
 */
#include "platform/ordered_jobs.h"

#include <algorithm>

#include "platform/threads.h"

namespace ulv {

OrderedJobs::OrderedJobs(std::size_t count, std::size_t slots, unsigned workers, Run run)
    : count_(count), run_(std::move(run)), slots_(std::max<std::size_t>(slots, 1)) {
    for (unsigned w = 0; w < workers && w < count; ++w) {
        std::thread worker = startThread([this] { work(); });
        if (!worker.joinable())
            break;
        workers_.push_back(std::move(worker));
    }
}

OrderedJobs::~OrderedJobs() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void OrderedJobs::runInto(std::size_t job) {
    std::exception_ptr error;
    try {
        // The slot is the job number modulo the slot count: with 3 slots, job 4 uses slot 1.
        run_(job, job % slots_.size());
    } catch (...) {
        error = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[job % slots_.size()];
    slot.job = job;
    slot.ready = true;
    slot.error = error;
}

void OrderedJobs::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(
            lock, [this] { return stop_ || next_ >= count_ || next_ < released_ + slots_.size(); });
        if (stop_ || next_ >= count_)
            return;
        const std::size_t job = next_++;
        lock.unlock();
        runInto(job);
        changed_.notify_all();
        lock.lock();
    }
}

std::size_t OrderedJobs::take(std::size_t job) {
    // With no workers, the caller runs the job itself, so the wait below finds it ready.
    if (workers_.empty()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            next_ = job + 1;
        }
        runInto(job);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[job % slots_.size()];
    changed_.wait(lock, [&] { return slot.ready && slot.job == job; });
    if (slot.error) {
        // No job after a failed one is wanted.
        stop_ = true;
        lock.unlock();
        changed_.notify_all();
        std::rethrow_exception(slot.error);
    }
    return job % slots_.size();
}

void OrderedJobs::release(std::size_t job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_[job % slots_.size()].ready = false;
        released_ = job + 1;
    }
    changed_.notify_all();
}

} // namespace ulv
