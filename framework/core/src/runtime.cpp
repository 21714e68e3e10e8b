#include <framework/runtime.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <framework/diagnostic_text.h>

namespace fw {

struct Runtime::Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t waiting = 0;  // workers blocked on `wake`
  bool stopping = false;

  // NOLINTNEXTLINE(performance-unnecessary-value-param): the worker's own share outlives the runtime
  static void work(std::shared_ptr<Pool> pool) {
    std::unique_lock lock(pool->mutex);
    for (;;) {
      while (pool->queue.empty() && !pool->stopping) {
        ++pool->waiting;
        pool->wake.wait(lock);
        --pool->waiting;
      }
      if (pool->queue.empty()) return;  // stopping and drained
      auto task = std::move(pool->queue.front());
      pool->queue.pop_front();
      lock.unlock();
      try {
        task();
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "background task failed: %s\n", one_line(failure.what()).c_str());
      } catch (...) {
        std::fprintf(stderr, "background task failed\n");
      }
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
    }
  }
};

Runtime::Runtime() : pool_(std::make_shared<Pool>()) {}

Runtime::~Runtime() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
  }
  pool_->wake.notify_all();
}

void Runtime::spawn(std::function<void()> task) {
  if (!task) return;
  std::unique_lock lock(pool_->mutex);
  pool_->queue.push_back(std::move(task));
  // Every queued task needs a worker of its own that is not busy: waiting workers
  // already woken still count until they take the lock, so this never overcounts.
  const bool needs_worker = pool_->queue.size() > pool_->waiting;
  lock.unlock();
  if (needs_worker) {
    try {
      std::thread(Pool::work, pool_).detach();
    } catch (const std::system_error& failure) {
      // The task stays queued for the next worker that becomes free.
      std::fprintf(stderr, "unable to start a runtime worker: %s\n", one_line(failure.what()).c_str());
    }
  }
  pool_->wake.notify_one();
}

}  // namespace fw
