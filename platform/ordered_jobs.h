// Jobs that worker threads run ahead while one thread takes their results in
// order, as a writer does: jobs 0, 1, ... start in order, each in a slot of
// its own, and a job starts only once the job its slot held before has been
// taken and released, so that no more than `slots` results wait at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ulv {

class OrderedJobs {
  public:
    // Runs job `job` with its results in slot `slot`.
    using Run = std::function<void(std::size_t job, std::size_t slot)>;

    // With no thread to be had, each job runs when it is taken.
    OrderedJobs(std::size_t count, std::size_t slots, unsigned workers, Run run);
    // Stops the workers once the jobs they are running end.
    ~OrderedJobs();
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    // Waits for `job`, the next in order, and returns its slot; throws what
    // the job threw.
    std::size_t take(std::size_t job);
    // The slot `job` was taken from is free again.
    void release(std::size_t job);

  private:
    struct Slot {
        std::size_t job = 0;
        bool ready = false;
        std::exception_ptr error;
    };

    void work();
    void runInto(std::size_t job);

    std::size_t count_;
    Run run_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;     // the next job to start
    std::size_t released_ = 0; // jobs taken and released, all before this one
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

} // namespace ulv
