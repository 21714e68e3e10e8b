#pragma once
// The async runtime: detached tasks and blocking work off the main thread.
// Tasks block in C++, so the pool grows whenever every worker is busy: a task that
// runs for the life of the process (a socket listener) never starves the others.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace fw {

class Runtime {
 public:
  Runtime();
  ~Runtime();  // idle workers end; running tasks finish on their own
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a worker and forgets it. Safe from any thread.
  void spawn(std::function<void()> task);

  // Runs `work` on a worker; the future carries its result.
  template <class F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = job->get_future();
    spawn([job] { (*job)(); });
    return result;
  }

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;
};

}  // namespace fw
