#pragma once
// A bounded multi-producer, multi-consumer channel with receive time-outs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace common {

enum class SendResult { Sent, Full, Closed };
enum class RecvResult { Received, Timeout, Closed };

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

  // Offers a value without waiting. Any thread.
  SendResult try_send(T value) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return SendResult::Closed;
      if (m_queue.size() >= m_capacity) return SendResult::Full;
      m_queue.push_back(std::move(value));
    }
    m_not_empty.notify_one();
    return SendResult::Sent;
  }

  // Waits for room; false when the channel is closed. Any thread.
  bool send(T value) {
    {
      std::unique_lock lock(m_mutex);
      m_not_full.wait(lock, [&] { return m_closed || m_queue.size() < m_capacity; });
      if (m_closed) return false;
      m_queue.push_back(std::move(value));
    }
    m_not_empty.notify_one();
    return true;
  }

  // Waits for a value; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(m_mutex);
    m_not_empty.wait(lock, [&] { return m_closed || !m_queue.empty(); });
    return pop(lock);
  }

  // Waits at most `timeout` for a value.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, RecvResult* result = nullptr) {
    std::unique_lock lock(m_mutex);
    const bool ready = m_not_empty.wait_for(lock, timeout, [&] { return m_closed || !m_queue.empty(); });
    if (!ready) {
      if (result) *result = RecvResult::Timeout;
      return std::nullopt;
    }
    auto value = pop(lock);
    if (result) *result = value ? RecvResult::Received : RecvResult::Closed;
    return value;
  }

  // Takes a value if one is waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(m_mutex);
    if (m_queue.empty()) return std::nullopt;
    return pop(lock);
  }

  // Refuses further sends; receivers drain what is queued, then get nothing.
  void close() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_not_empty.notify_all();
    m_not_full.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
  }
  std::size_t capacity() const { return m_capacity; }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (m_queue.empty()) return std::nullopt;
    T value = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    m_not_full.notify_one();
    return value;
  }

  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_not_empty;
  std::condition_variable m_not_full;
  std::deque<T> m_queue;
  bool m_closed = false;
};

}  // namespace common
