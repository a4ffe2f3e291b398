#include "ocr-helper/work_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <sched.h>

#include "ocr-helper/budget.h"

namespace ocr_helper {

namespace {

// Beyond four threads a frame read no faster (the models of one frame are
// few) and cost more CPU in waiting.
constexpr std::size_t kDefaultThreads = 4;
constexpr long kMostThreads = 64;

}  // namespace

struct WorkPool::Batch {
  const std::function<void(std::size_t)>* task;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;  // under `mutex`
  std::mutex mutex;
  std::condition_variable finished;
};

WorkPool::WorkPool(std::size_t threads) {
  for (std::size_t i = 1; i < threads; ++i) m_workers.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_workers) t.join();
}

void WorkPool::drain(Batch& batch) {
  for (std::size_t i = batch.next++; i < batch.count; i = batch.next++) {
    (*batch.task)(i);
    std::lock_guard lock(batch.mutex);
    if (++batch.done == batch.count) batch.finished.notify_all();
  }
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  Batch batch;
  batch.task = &task;
  batch.count = count;
  if (count > 1 && !m_workers.empty()) {
    {
      std::lock_guard lock(m_mutex);
      m_batches.push_back(&batch);
    }
    if (count == 2) {
      m_wake.notify_one();
    } else {
      m_wake.notify_all();
    }
  }
  drain(batch);
  if (count > 1 && !m_workers.empty()) {
    // No worker may pick the batch up once it is gone from the stack.
    std::lock_guard lock(m_mutex);
    std::erase(m_batches, &batch);
  }
  std::unique_lock lock(batch.mutex);
  batch.finished.wait(lock, [&] { return batch.done == batch.count; });
}

void WorkPool::work() {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] {
        std::erase_if(m_batches, [](Batch* b) { return b->next.load() >= b->count; });
        return m_stopping || !m_batches.empty();
      });
      if (m_stopping) return;
      batch = m_batches.front();
      // Claimed under the pool's lock: the batch cannot leave the list (and
      // its caller's stack) before this task is counted as done.
      const std::size_t i = batch->next++;
      if (i >= batch->count) continue;
      lock.unlock();
      (*batch->task)(i);
      std::lock_guard done(batch->mutex);
      if (++batch->done == batch->count) batch->finished.notify_all();
    }
  }
}

std::size_t reading_threads_from(const char* setting, unsigned cores) {
  if (setting != nullptr) {
    if (auto n = positive_setting(setting, kMostThreads)) return static_cast<std::size_t>(*n);
  }
  return std::clamp<std::size_t>(cores, 1, kDefaultThreads);
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t reading_threads_from_environment() {
  return reading_threads_from(std::getenv("QV_OCR_THREADS"), usable_cores());
}

}  // namespace ocr_helper
