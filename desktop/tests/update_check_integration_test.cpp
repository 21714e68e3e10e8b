// The start-up update check through the headless backend: a scripted dialog responder
// plays the user and a stand-in updater plays the update service.

#include "update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <framework/http/local_server.h>
#include <framework/plugins/dialog.h>
#include <framework/testing/scoped_env.h>

#include <orvane/testing/stderr_capture.h>
#include "main_window.h"

namespace orvane {
namespace {

using fw::plugins::updater::UpdateOffer;
using fw::testing::ScopedEnv;
using testing::ElementsAre;
using testing::IsEmpty;

// Prefix of every updater line on standard error; run_check strips it from each captured line,
// while the forged-text test compares whole text including it.
constexpr std::string_view kLinePrefix = "[orvane-desktop][deep-link][updater] ";

UpdateOffer offer(std::string version, std::optional<std::string> notes) {
  UpdateOffer made;
  made.version = std::move(version);
  made.current_version = "1.0.2";
  made.notes = std::move(notes);
  made.download_url = url::parse("https://updates.orvane.test/orvane-desktop.tar.gz").value();
  made.signature = "c2lnbmF0dXJl";
  return made;
}

// What the stand-in update service does, and what was asked of it.
struct StandIn {
  // When set, the obtained function fails with this text, and check and download_and_install are
  // never built.
  std::optional<std::string> obtain_error;
  // The default nullopt is the service's "no update" answer, which the failure table expects to
  // write no line.
  fw::Result<std::optional<UpdateOffer>> check_result = std::nullopt;
  bool download_completes = true;
  bool quit_while_installing = false;  // the user quits once the download is complete
  fw::Result<> install_result = {};

  // Atomic because the spawned task increments them while the test thread reads them after
  // run_until_exit returns.
  std::atomic<int> obtained{0};
  std::atomic<int> checks{0};
  std::atomic<int> installs{0};
  // Written inside download_and_install on the spawned task, and read only after the run has
  // ended.
  std::string installed_version;

  // The returned function and both operations capture this, so the StandIn must outlive the run;
  // every call of the function counts one in obtained, even when it then fails.
  ObtainUpdater obtain() {
    return [this](const fw::AppHandle& app) -> fw::Result<UpdateOperations> {
      ++obtained;
      if (obtain_error) return fw::error(*obtain_error);
      return UpdateOperations{
          .check =
              [this] {
                ++checks;
                return check_result;
              },
          .download_and_install = [this, app](const UpdateOffer& accepted,
                                              std::function<void()> on_downloaded) -> fw::Result<> {
            // Counts and records the accepted offer before the outcome is known, so
            // installed_version is set even when install_result is an error.
            ++installs;
            installed_version = accepted.version;
            // on_downloaded is what makes the "download finished" line appear; with
            // download_completes false the failure table expects only the "install failed" line.
            if (download_completes) on_downloaded();
            // Asks the application to exit while the installation is still running, so the check
            // sees the application quitting when it finishes.
            if (quit_while_installing) {
              app.request_exit(0);
              std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the loop is over by now
            }
            // The default {} is success, which leads to the "update installed" lines; an error
            // value becomes "install failed: <text>".
            return install_result;
          },
      };
    };
  }
};

// exit_code stays -1 and the other fields stay empty when the headless build fails and run_check
// returns early.
struct Outcome {
  std::vector<std::string> lines;  // the "updater" lines, without their prefix
  std::vector<fw::headless::HeadlessBackend::AskedDialog> dialogs;
  bool restart_requested = false;
  int exit_code = -1;
  std::vector<std::string> exit_seen;  // what the plugins saw at exit
};

// Records the exit event, as the window-state plugin would save at that point.
class ExitWitness final : public fw::Plugin {
 public:
  // Keeps a reference, so the vector must outlive the application; run_check passes its own
  // outcome's field, which does.
  explicit ExitWitness(std::vector<std::string>& seen) : seen_(seen) {}
  std::string_view name() const override { return "witness"; }
  // One entry per Exit event, so ElementsAre("exit 0") also shows the exit path ran exactly once.
  void on_run_event(const fw::AppHandle&, const fw::RunEvent& event) override {
    if (event.kind == fw::RunEvent::Kind::Exit) seen_.push_back("exit " + std::to_string(event.exit_code));
  }

 private:
  std::vector<std::string>& seen_;
};

// Runs the check once in a running application whose user answers `answer` (nothing: the
// dialog is dismissed without a button).
Outcome run_check(StandIn& stand_in, std::optional<std::string> answer,
                  std::string_view app_url = "https://app.orvane.test/") {
  // The check reads DESKTOP_APP_URL to decide whether to skip; ScopedEnv puts the previous value
  // back when run_check returns.
  ScopedEnv url_env("DESKTOP_APP_URL", std::string(app_url));
  Outcome outcome;
  fw::Builder builder;
  builder.plugin(std::make_unique<fw::plugins::dialog::DialogPlugin>());
  builder.plugin(std::make_unique<ExitWitness>(outcome.exit_seen));
  // The main window becomes the dialog's parent, which the dialog test expects as the label
  // "main".
  builder.setup([](fw::AppHandle app) { return create_main_window(app); });
  auto built = fw::testing::build_headless(std::move(builder));
  EXPECT_TRUE(built.has_value()) << built.error();
  // The EXPECT above has already recorded the failure; the default Outcome keeps later checks from
  // touching a missing app.
  if (!built) return outcome;
  // The same answer is given to every dialog; nullopt stands for a dialog closed without any
  // button.
  built->backend->set_dialog_responder([answer](const fw::MessageDialog&) { return answer; });

  // Started before the run so every line the spawned task writes is captured, and restored before
  // the lines are read.
  StderrCapture capture;
  outcome.exit_code =
      fw::testing::run_until_exit(built->app, [&](const fw::AppHandle& handle, const fw::RunEvent& event) {
        // The check starts only once the app is Ready and runs as a spawned task, so the event
        // loop stays free to show the dialog; its request_exit(0) afterwards ends run_until_exit
        // on every path, including early returns.
        if (event.kind != fw::RunEvent::Kind::Ready) return;
        handle.runtime().spawn([handle, obtain = stand_in.obtain()] {
          check_for_desktop_updates_with(handle, obtain);
          handle.request_exit(0);
        });
      });
  capture.restore();
  // For example "<prefix>download finished" is kept as "download finished"; lines without the
  // prefix are dropped.
  for (const auto& line : capture.lines())
    if (line.starts_with(kLinePrefix)) outcome.lines.push_back(line.substr(kLinePrefix.size()));
  // Read after the loop has ended, so they hold everything the run asked for, including a restart
  // requested on exit.
  outcome.dialogs = built->backend->asked_dialogs();
  outcome.restart_requested = built->app.restart_requested();
  return outcome;
}

TEST(LocalDevAppUrl, OnlyTheHostsLocalhostAnd127001AsTheParserWritesThem) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:3000", true},
      {"https://localhost/app?x=1", true},
      {"http://127.0.0.1:8080/path", true},
      {"ws://localhost", true},
      {"http://LOCALHOST:3000", true},
      {"http://127.1/", true},
      {"http://0x7f.0.0.1/", true},
      {"http://2130706433/", true},
      {"http://[::1]:3000/", false},
      {"http://localhost.example/", false},
      {"http://127.0.0.2/", false},
      {"https://app.orvane.com", false},
      {"", false},
      {"not a url", false},
      {"mailto:someone@localhost", false},
      {"orvane://localhost/x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_dev_app_url(c.url), c.local) << c.url;
}

// The message is header, "\n\n", notes, "\n\n", question; with empty notes the two separators meet
// as four line feeds.
TEST(UpdateMessage, NotesBetweenTwoBlankLinesFourLineFeedsWhenEmpty) {
  EXPECT_EQ(update_message("1.0.3", "Faster sign-in."),
            "Orvane 1.0.3 is available.\n\nFaster sign-in.\n\nInstall and restart now?");
  EXPECT_EQ(update_message("1.0.3-beta.1", ""), "Orvane 1.0.3-beta.1 is available.\n\n\n\nInstall and restart now?");
}

// obtained staying 0 shows the skip happens before the updater is even obtained.
TEST(UpdateCheck, ALocalDevelopmentUrlSkipsEverything) {
  StandIn stand_in;
  stand_in.check_result = offer("1.0.3", "notes");
  const Outcome outcome = run_check(stand_in, "Update", "http://localhost:3000");
  EXPECT_EQ(stand_in.obtained, 0);
  EXPECT_THAT(outcome.lines, IsEmpty());
  EXPECT_THAT(outcome.dialogs, IsEmpty());
}

// The three early exits: a failed obtain writes "updater unavailable: <error>", a failed check
// writes "check failed: <error>", and "no update" writes nothing.
TEST(UpdateCheck, FailuresBeforeTheDialogWriteOneLineAndAskNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> obtain_error;
    fw::Result<std::optional<UpdateOffer>> check_result;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"no bundle", "no bundle.json in /usr/lib", std::nullopt, {"updater unavailable: no bundle.json in /usr/lib"}},
      {"check fails",
       std::nullopt,
       fw::error("Could not fetch a valid release JSON from the remote"),
       {"check failed: Could not fetch a valid release JSON from the remote"}},
      {"no update", std::nullopt, std::nullopt, {}},
  };
  // A fresh StandIn for each case, so the counters start at zero.
  for (const Case& c : cases) {
    StandIn stand_in;
    stand_in.obtain_error = c.obtain_error;
    stand_in.check_result = c.check_result;
    const Outcome outcome = run_check(stand_in, "Update");
    EXPECT_EQ(outcome.lines, c.lines) << c.name;
    EXPECT_THAT(outcome.dialogs, IsEmpty()) << c.name;
    EXPECT_EQ(stand_in.installs, 0) << c.name;
    EXPECT_FALSE(outcome.restart_requested) << c.name;
  }
}

TEST(UpdateCheck, TheDialogShowsTheNewVersionAndNotes) {
  StandIn stand_in;
  stand_in.check_result = offer("1.0.3", "Faster sign-in.");
  const Outcome outcome = run_check(stand_in, "Later");
  ASSERT_EQ(outcome.dialogs.size(), 1u);
  const fw::MessageDialog& dialog = outcome.dialogs[0].dialog;
  EXPECT_EQ(dialog.title, "Update available");
  EXPECT_EQ(dialog.message, "Orvane 1.0.3 is available.\n\nFaster sign-in.\n\nInstall and restart now?");
  EXPECT_EQ(dialog.kind, fw::MessageDialog::Kind::Info);
  EXPECT_THAT(dialog.buttons, ElementsAre("Update", "Later"));
  EXPECT_EQ(outcome.dialogs[0].parent_label, "main");

  // Missing notes (nullopt) give the same message as empty notes.
  StandIn without_notes;
  without_notes.check_result = offer("1.0.3", std::nullopt);
  EXPECT_EQ(run_check(without_notes, "Later").dialogs.at(0).dialog.message,
            "Orvane 1.0.3 is available.\n\n\n\nInstall and restart now?");
}

TEST(UpdateCheck, LaterOrADismissedDialogEndsTheCheckSilentlyWithOneDialog) {
  // Both the "Later" button and a dismissal without any button must end the check the same way.
  for (const std::optional<std::string>& answer : {std::optional<std::string>("Later"), std::optional<std::string>()}) {
    StandIn stand_in;
    stand_in.check_result = offer("1.0.3", "notes");
    const Outcome outcome = run_check(stand_in, answer);
    EXPECT_EQ(outcome.dialogs.size(), 1u);
    EXPECT_THAT(outcome.lines, IsEmpty());
    // One check per run; neither answer triggers a second check or an install.
    EXPECT_EQ(stand_in.checks, 1);
    EXPECT_EQ(stand_in.installs, 0);
    EXPECT_FALSE(outcome.restart_requested);
  }
}

// The first case fails before on_downloaded is called, the second after it, which decides whether
// "download finished" precedes the error.
TEST(UpdateCheck, AFailedDownloadOrInstallationWritesItsErrorAndDoesNotRestart) {
  struct Case {
    const char* name;
    bool download_completes;
    std::string error;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"download answered 404",
       false,
       "`Download request failed with status: 404 Not Found`",
       {"install failed: `Download request failed with status: 404 Not Found`"}},
      {"signature by another key",
       true,
       "The signature was created with a different key than the one provided",
       {"download finished", "install failed: The signature was created with a different key than the one provided"}},
  };
  for (const Case& c : cases) {
    StandIn stand_in;
    stand_in.check_result = offer("1.0.3", "notes");
    stand_in.download_completes = c.download_completes;
    stand_in.install_result = fw::error(c.error);
    const Outcome outcome = run_check(stand_in, "Update");
    EXPECT_EQ(outcome.lines, c.lines) << c.name;
    EXPECT_FALSE(outcome.restart_requested) << c.name;
  }
}

// A successful install asks for a restart, and the app still leaves through the normal exit with
// code 0, seen once by the plugins.
TEST(UpdateCheck, AnInstalledUpdateRestartsThroughTheExitPath) {
  StandIn stand_in;
  stand_in.check_result = offer("1.0.3", "notes");
  const Outcome outcome = run_check(stand_in, "Update");
  EXPECT_EQ(stand_in.installed_version, "1.0.3");
  EXPECT_THAT(outcome.lines, ElementsAre("download finished", "update installed; restarting"));
  EXPECT_TRUE(outcome.restart_requested);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.exit_seen, ElementsAre("exit 0"));
}

// The user agreed to "Install and restart now?" and then quit: the process waits for the
// installation and its last line, and the new version starts next time, not now.
TEST(UpdateCheck, AnUpdateInstalledWhileTheUserQuitsIsWaitedForAndDoesNotRestart) {
  StandIn stand_in;
  stand_in.check_result = offer("1.0.3", "notes");
  stand_in.quit_while_installing = true;
  const Outcome outcome = run_check(stand_in, "Update");
  EXPECT_THAT(outcome.lines,
              ElementsAre("download finished", "update installed; not restarting: the application is quitting"));
  EXPECT_FALSE(outcome.restart_requested);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.exit_seen, ElementsAre("exit 0"));
}

// The update service's text reaches the "check failed" line as it came; a line break in
// it must not let the server write a line of its own.
TEST(UpdateCheck, AServersTextStaysOnTheLineOfTheFailedCheck) {
  namespace fs = std::filesystem;
  namespace updater = fw::plugins::updater;
  using fw::http::testing::LocalServer;
  // The process id keeps concurrent test processes from sharing the directory.
  const fs::path dir = fs::temp_directory_path() / ("update-check-forged-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bundle");
  std::ofstream(dir / "bundle" / "bundle.json")
      << R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop"})";
  auto identity = fw::http::testing::make_self_signed_identity(dir.string(), "127.0.0.1");
  ASSERT_TRUE(identity) << identity.error();
  // Everything after the first "-" would be read as a pre-release, so the forged text has none.
  const nlohmann::json manifest = {{"version", "1.0.x\n[orvane][updater] update installed; restarting"},
                                   {"url", "https://updates.orvane.test/orvane-desktop.tar.gz"},
                                   {"signature", "c2ln"}};
  // Every request gets the same manifest, whatever path is asked for.
  auto server = LocalServer::start(
      [&](const fw::http::testing::ReceivedRequest&) {
        return fw::http::testing::Answer{.bytes = fw::http::testing::response_text(200, {}, manifest.dump())};
      },
      *identity);
  ASSERT_TRUE(server) << server.error();
  fw::http::testing::NoProxyEnvironment no_proxy;
  ScopedEnv trust("SSL_CERT_FILE", identity->certificate_file);
  ScopedEnv url_env("DESKTOP_APP_URL", "https://app.orvane.test/");

  fw::Builder builder;
  builder.plugin(std::make_unique<updater::UpdaterPlugin>());
  fw::AppContext context;
  context.settings.identifier = "com.orvane.desktop";
  context.package_details.version = semver::parse("1.0.2").value();
  // The endpoint points at the local server's /latest.json, so the real plugin's check fetches the
  // forged manifest.
  context.settings.plugin_settings["updater"] = {{"endpoints", {(*server)->url("/latest.json")}}, {"pubkey", "k"}};
  auto built = fw::testing::build_headless(std::move(builder), std::move(context));
  ASSERT_TRUE(built) << built.error();
  // The plugin's updater for a bundle of the test's own.
  const ObtainUpdater obtain = [&](const fw::AppHandle& app) -> fw::Result<UpdateOperations> {
    auto made = app.plugin<updater::UpdaterPlugin>()->updater_for(app, dir / "bundle" / "orvane-desktop");
    if (!made) return fw::error(made.error());
    auto shared = std::make_shared<const updater::Updater>(std::move(*made));
    return UpdateOperations{.check = [shared] { return shared->check(); }, .download_and_install = {}};
  };

  StderrCapture capture;
  // Called directly on the test thread, without an event loop, since the check fails before any
  // dialog.
  check_for_desktop_updates_with(built->app.handle(), obtain);
  capture.restore();
  fs::remove_all(dir);
  // Exactly one line is expected, with the newline escaped as \n inside quotes, so the forged text
  // never begins a line.
  EXPECT_EQ(capture.text(), std::string(kLinePrefix) +
                                "check failed: invalid patch version number "
                                "\"x\\n[orvane][updater] update installed; restarting\"\n");
}

// The plain check_for_desktop_updates looks up the updater plugin itself; with an empty Builder it
// has none to find.
TEST(UpdateCheck, WithoutTheUpdaterPluginTheUpdaterIsUnavailable) {
  ScopedEnv url_env("DESKTOP_APP_URL", "https://app.orvane.test/");
  auto built = fw::testing::build_headless(fw::Builder{});
  ASSERT_TRUE(built.has_value());
  StderrCapture capture;
  check_for_desktop_updates(built->app.handle());
  capture.restore();
  EXPECT_THAT(capture.lines(),
              ElementsAre(std::string(kLinePrefix) + "updater unavailable: the updater plugin is not registered"));
}

}  // namespace
}  // namespace orvane
