#pragma once
// A small fixed pool of threads for blocking work.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "common/channel.h"

namespace common {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  // Finishes the queued tasks, then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task; false once the pool is shutting down. Any thread. A task
  // must not throw.
  bool submit(std::function<void()> task);

 private:
  Channel<std::function<void()>> m_tasks;
  std::vector<std::thread> m_threads;
};

}  // namespace common
