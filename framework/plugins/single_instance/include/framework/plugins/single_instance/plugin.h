#pragma once
// The single-instance plugin: during the build, a copy started while another copy of
// the same user runs hands its working directory and arguments to that copy and ends
// with status 0; the first copy listens on the runtime and passes what later copies
// send to the second-launch callback, one launch at a time, on the listener's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/app.h>
#include <framework/plugin.h>
#include <framework/plugins/single_instance/channel.h>

namespace fw::plugins::single_instance {

using SecondLaunchCallback =
    std::function<void(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin final : public fw::Plugin {
 public:
  explicit SingleInstancePlugin(SecondLaunchCallback callback);

  std::string_view name() const override { return "single-instance"; }
  // Never fails: a copy that can neither forward nor listen runs without the guard.
  [[nodiscard]] fw::Result<> initialize(const fw::AppHandle& app, const nlohmann::json* settings) override;
  // At exit, removes the socket file this copy created.
  void on_run_event(const fw::AppHandle& app, const fw::RunEvent& event) override;

 private:
  SecondLaunchCallback callback_;
  std::shared_ptr<ListeningSocket> listener_;
  std::optional<CreatedSocketFile> created_;
};

}  // namespace fw::plugins::single_instance
