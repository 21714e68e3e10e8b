#include <framework/plugins/single_instance/plugin.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include <framework/process.h>
#include <framework/result.h>

namespace fw::plugins::single_instance {

SingleInstancePlugin::SingleInstancePlugin(SecondLaunchCallback callback) : callback_(std::move(callback)) {}

fw::Result<> SingleInstancePlugin::initialize(const fw::AppHandle& app, const nlohmann::json*) {
  const std::string path = single_instance_socket_path(app.context().settings.identifier);
  StartupOutcome outcome =
      claim_or_forward(path, encode_second_launch_message(own_working_directory(), fw::process_arguments()));
  created_ = std::move(outcome.created);
  switch (outcome.role) {
    case StartupRole::forwarded:
      // Nothing else of this copy may run: no exit event, no window.
      fw::exit_process(0);
    case StartupRole::running_instance:
      listener_ = std::make_shared<ListeningSocket>(std::move(outcome.listener));
      app.runtime().spawn([listener = listener_, callback = callback_, app] {
        serve_connections(*listener, ReceiveLimits{}, [&](SecondLaunchMessage message) {
          if (callback) callback(app, std::move(message.args), std::move(message.cwd));
        });
      });
      break;
    case StartupRole::unguarded:
      break;
  }
  return {};
}

void SingleInstancePlugin::on_run_event(const fw::AppHandle&, const fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::Exit) return;
  // Only a file this copy created: removing another live instance's socket would
  // break every later launch that should reach it.
  if (created_) remove_socket_file(*created_);
  created_.reset();
  // Launches still queued would reach an application that is ending; the listener's
  // accept returns and its task ends.
  if (listener_) ::shutdown(listener_->fd(), SHUT_RDWR);
}

}  // namespace fw::plugins::single_instance
