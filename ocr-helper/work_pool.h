#pragma once
// The helper's own threads: a fixed number, set once at start, that every
// reading shares. A reading once started a thread per job (a frame of
// twenty lines in two scripts ran forty at once, most of them waiting for
// an engine) and the models' loading threads on top.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace ocr_helper {

class WorkPool {
 public:
  // `threads` counts the caller of run(): threads - 1 workers are started
  // (at least one thread in all).
  explicit WorkPool(std::size_t threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs task(0) to task(count - 1) and returns when all have run. The
  // calling thread runs tasks too, so run() may be called from inside a
  // task (each waiter only ever waits for tasks that are running) and a
  // pool of one thread runs everything in order on the caller. A task must
  // not throw. Any thread.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

  std::size_t threads() const { return m_workers.size() + 1; }

 private:
  struct Batch;
  void work();
  // Claims and runs tasks of `batch` until none is left to claim.
  static void drain(Batch& batch);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Batch*> m_batches;  // batches with tasks left to claim
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

// The number of threads the helper reads with: `QV_OCR_THREADS` when it is
// a whole number from 1 to 64, else the cores it may use, at most 4.
std::size_t reading_threads_from(const char* setting, unsigned cores);
std::size_t reading_threads_from_environment();

// The cores this process may run on (its affinity, as `nproc` counts them),
// which a machine's whole count overstates under `taskset` or a container's
// CPU set.
unsigned usable_cores();

}  // namespace ocr_helper
