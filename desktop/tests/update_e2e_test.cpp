// The whole update road with the real executable on the X display: a test build of the
// context trusts a key made in the build tree and asks a local HTTPS update service; the
// release is a real tar.gz signed by the minisign tool; a real click answers the dialog.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <framework/http/local_server.h>
#include <framework/plugins/updater.h>
#include <minisign/testing.h>
#include <nlohmann/json.hpp>

#include <orvane/testing/shell_window_test.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::http::testing::Answer;
using fw::http::testing::LocalServer;
using fw::http::testing::ReceivedRequest;
using fw::http::testing::response_text;
using testing::HasSubstr;
using testing::Not;
using testing_support::read_file;

constexpr std::string_view kUpdateHost = "updates.orvane.test";
constexpr std::string_view kNotes = "Sign-in is faster.";
// A download, an installation and a restart take their time on a loaded machine.
constexpr auto kUpdateLimit = 60s;

// An HTTP proxy that tunnels "CONNECT <kUpdateHost>:443" to the local update service and
// refuses every other request, so the test build's fixed endpoint reaches this test's
// server on whatever port it got.
class TunnelProxy {
 public:
  explicit TunnelProxy(std::uint16_t service_port) : service_port_(service_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~TunnelProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int tunnels() const { return tunnels_; }

 private:
  static int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::thread([this, client] { serve(client); }).detach();
    }
  }

  void serve(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string expected = "CONNECT " + std::string(kUpdateHost) + ":443 ";
    const int service = head.starts_with(expected) ? connect_to(service_port_) : -1;
    if (service < 0) {
      send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(client);
      return;
    }
    ++tunnels_;
    send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Bytes after the head belong to the tunnel.
    send_all(service, std::string_view(head).substr(head.find("\r\n\r\n") + 4));
    pollfd ends[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
    for (bool open = true; open;) {
      if (::poll(ends, 2, 30000) <= 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
        open = got > 0 && send_all(ends[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(got)));
      }
    }
    ::close(service);
    ::close(client);
  }

  std::uint16_t service_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread accepter_;
};

// Every file under `root` with its bytes (links as their targets), to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink())
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      files[name] = read_file(entry.path());
    else
      files[name] = "(directory)";
  }
  return files;
}

int run(const std::string& command) { return std::system(command.c_str()); }

class UpdateTest : public testing_support::ShellWindowTest {
 protected:
  UpdateTest() : ShellWindowTest("update") {}

  void SetUp() override {
#ifndef ORVANE_TEST_UPDATER_KEYS
    GTEST_SKIP() << "configure with -DORVANE_TEST_UPDATER=ON for the test build of the context";
#else
    ShellWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    keys_ = minisign::testing::KeyPair{
        .public_key_file = fs::path(ORVANE_TEST_UPDATER_KEYS) / "updater.pub",
        .secret_key_file = fs::path(ORVANE_TEST_UPDATER_KEYS) / "updater.key",
        .public_key_base64 = read_file(fs::path(ORVANE_TEST_UPDATER_KEYS) / "updater.pub.base64"),
    };
    install_bundle();
    make_release();
    start_service();
#endif
  }

  void TearDown() override {
    ShellWindowTest::TearDown();
    proxy_.reset();
    service_.reset();
  }

  fs::path prefix() const { return directory_ / "prefix"; }
  fs::path bundle() const { return prefix() / "lib/orvane-desktop"; }
  fs::path record_file() const { return directory_ / "restarted.txt"; }
  fs::path trace_file() const { return directory_ / "trace.txt"; }

  // The application at version 1.0.2, put in place by the install rules.
  void install_bundle() {
    ASSERT_EQ(run("'" + std::string(ORVANE_CMAKE_COMMAND) + "' --install '" + ORVANE_BUILD_DIR + "' --prefix '" +
                  prefix().string() + "' > '" + (directory_ / "install.log").string() + "' 2>&1"),
              0)
        << read_file(directory_ / "install.log");
    ASSERT_TRUE(fs::exists(bundle() / "bundle.json"));
    ASSERT_TRUE(fs::is_symlink(prefix() / "bin/orvane-desktop"));
  }

  // Release 1.0.3: its bundle names an executable of its own, which writes down how it was
  // started.
  void make_release() {
    const fs::path top = directory_ / "release/orvane-desktop";
    fs::create_directories(top);
    std::ofstream(top / "bundle.json")
        << R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop-1.0.3", "version": "1.0.3"})";
    std::ofstream(top / "orvane-desktop-1.0.3") << "#!/bin/sh\n"
                                                   "printf '%s\\n' \"$0\" \"$@\" > \"$UPDATE_E2E_RECORD.tmp\"\n"
                                                   "mv \"$UPDATE_E2E_RECORD.tmp\" \"$UPDATE_E2E_RECORD\"\n";
    fs::permissions(top / "orvane-desktop-1.0.3",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    pack_release();
  }

  // The tar.gz of directory_/release and its signature.
  void pack_release() {
    archive_ = directory_ / "orvane-desktop-1.0.3.tar.gz";
    ASSERT_EQ(run("tar -czf '" + archive_.string() + "' -C '" + (directory_ / "release").string() + "' orvane-desktop"),
              0);
    auto signature = minisign::testing::sign_file(keys_, archive_);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    signature_ = *signature;
  }

  void start_service() {
    auto identity = fw::http::testing::make_self_signed_identity(directory_.string(), std::string(kUpdateHost));
    ASSERT_TRUE(identity.has_value()) << identity.error();
    certificate_ = identity->certificate_file;
    const std::string base = "https://" + std::string(kUpdateHost);
    const std::string platform_key = fw::plugins::updater::Platform::current().keys().back();
    const nlohmann::json manifest{
        {"version", "v1.0.3"},
        {"notes", kNotes},
        {"pub_date", "2026-12-16T10:00:00Z"},
        {"platforms", {{platform_key, {{"url", base + "/orvane-desktop-1.0.3.tar.gz"}, {"signature", signature_}}}}},
    };
    const std::string archive_bytes = read_file(archive_);
    auto service = LocalServer::start(
        [manifest_text = manifest.dump(), archive_bytes](const ReceivedRequest& request) {
          if (request.target == "/desktop/latest.json")
            return Answer{.bytes = response_text(200, {{"Content-Type", "application/json"}}, manifest_text)};
          if (request.target == "/orvane-desktop-1.0.3.tar.gz")
            return Answer{.bytes = response_text(200, {{"Content-Type", "application/gzip"}}, archive_bytes)};
          return Answer{.bytes = response_text(404)};
        },
        *identity);
    ASSERT_TRUE(service.has_value()) << service.error();
    service_ = std::move(*service);
    proxy_ = std::make_unique<TunnelProxy>(service_->port());
  }

  bool served(std::string_view target) const {
    for (const auto& request : service_->requests())
      if (request.target == target) return true;
    return false;
  }

  void start_shell() {
    start({(prefix() / "bin/orvane-desktop").string(), "first", "second argument"},
          {
              // Not a local development address, so the check runs; nothing answers there.
              "DESKTOP_APP_URL=https://app.orvane.test/",
              "HTTPS_PROXY=" + proxy_->url(),
              "https_proxy=" + proxy_->url(),
              "NO_PROXY=",
              "no_proxy=",
              "SSL_CERT_FILE=" + certificate_,
              "SSL_CERT_DIR=" + (directory_ / "no-certificates").string(),
              "ORVANE_GTK_TRACE=" + trace_file().string(),
              "UPDATE_E2E_RECORD=" + record_file().string(),
          });
  }

  // The update dialog on screen, saved as `picture` in the test output folder.
  unsigned long update_dialog(const std::string& picture) {
    const unsigned long dialog = window_titled("Update available", kUpdateLimit);
    if (!dialog) {
      ADD_FAILURE() << "standard error:\n" << shell_->standard_error();
      return 0;
    }
    std::this_thread::sleep_for(500ms);  // drawn
    const auto shot = display_->capture(dialog);
    const fs::path output(ORVANE_TEST_OUTPUT_DIR);
    fs::create_directories(output);
    EXPECT_TRUE(shot.save_png((output / picture).string()));
    return dialog;
  }

  // The buttons share the dialog's bottom row in equal parts, in the order given.
  // A click that a loaded display drops (the dialog not yet taking input) is repeated, as a
  // person would; true once the dialog is gone.
  bool click_button(unsigned long dialog, int index, int count = 2) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto shot = display_->capture(dialog);
      if (shot.width == 0) return true;
      display_->click(dialog, shot.width * (2 * index + 1) / (2 * count), shot.height - 16);
      if (wait_until([&] { return !display_->find_window("Update available"); }, 3s)) return true;
    }
    return false;
  }

  // The backend's trace lines of the dialogs it showed.
  std::string dialog_trace() const {
    std::string lines;
    std::istringstream text(read_file(trace_file()));
    for (std::string line; std::getline(text, line);)
      if (line.starts_with("message-dialog ")) lines += line + "\n";
    return lines;
  }
  std::size_t count_dialogs() const {
    const std::string lines = dialog_trace();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  }

  std::string updater_lines() const {
    std::string lines;
    std::istringstream text(shell_->standard_error());
    for (std::string line; std::getline(text, line);)
      if (line.starts_with("[orvane-desktop][deep-link][updater]")) lines += line + "\n";
    return lines;
  }

  minisign::testing::KeyPair keys_;
  fs::path archive_;
  std::string signature_;
  std::string certificate_;
  std::unique_ptr<LocalServer> service_;
  std::unique_ptr<TunnelProxy> proxy_;
};

TEST_F(UpdateTest, UpdateInstallsTheReleaseAndStartsItsExecutableWithTheSameArguments) {
  start_shell();
  const unsigned long dialog = update_dialog("update-dialog.png");
  ASSERT_NE(dialog, 0u);
  const std::string shown = dialog_trace();
  EXPECT_THAT(shown, HasSubstr(R"("title":"Update available")"));
  EXPECT_THAT(shown,
              HasSubstr(R"("message":"Orvane 1.0.3 is available.\n\nSign-in is faster.\n\nInstall and restart now?")"));
  EXPECT_THAT(shown, HasSubstr(R"("buttons":["Update","Later"])"));
  EXPECT_THAT(shown, HasSubstr(R"("parent":"main")"));

  ASSERT_TRUE(click_button(dialog, 0)) << "the dialog stayed";
  EXPECT_EQ(shell_->wait(60s), 0) << shell_->standard_error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(record_file()); }, kUpdateLimit)) << shell_->standard_error();

  // The new bundle's executable, named by its bundle.json, with the old arguments.
  EXPECT_EQ(read_file(record_file()), (bundle() / "orvane-desktop-1.0.3").string() + "\nfirst\nsecond argument\n");
  EXPECT_EQ(updater_lines(),
            "[orvane-desktop][deep-link][updater] download finished\n"
            "[orvane-desktop][deep-link][updater] update installed; restarting\n");
  // The release in place of the old bundle, and no working directory left beside it.
  EXPECT_THAT(read_file(bundle() / "bundle.json"), HasSubstr(R"("version": "1.0.3")"));
  EXPECT_FALSE(fs::exists(bundle() / "orvane-desktop"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(bundle().parent_path()))
    beside.push_back(entry.path().filename().string());
  EXPECT_THAT(beside, testing::ElementsAre("orvane-desktop"));
  // The old process left through the normal exit path: its socket is gone.
  EXPECT_FALSE(fs::exists("/tmp/com_orvane_desktop_si.sock"));
}

// A signed release whose bundle cannot start (its bundle.json names an executable it lacks)
// is no installation: one "install failed" line, no restart, the installed bundle as it was.
TEST_F(UpdateTest, AReleaseWithoutAUsableBundleLeavesTheInstalledOne) {
  fs::remove(directory_ / "release/orvane-desktop/orvane-desktop-1.0.3");
  pack_release();
  start_service();
  const auto before = snapshot(prefix());
  start_shell();
  const unsigned long dialog = update_dialog("update-dialog-unusable.png");
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(click_button(dialog, 0)) << "the dialog stayed";
  ASSERT_TRUE(wait_until([&] { return updater_lines().find("install failed") != std::string::npos; }, kUpdateLimit))
      << shell_->standard_error();

  EXPECT_EQ(updater_lines(),
            "[orvane-desktop][deep-link][updater] download finished\n"
            "[orvane-desktop][deep-link][updater] install failed: the update holds no usable bundle: its executable "
            "orvane-desktop-1.0.3 is missing\n");
  EXPECT_FALSE(shell_->wait(0ms).has_value()) << "the shell ended: " << shell_->standard_error();
  EXPECT_EQ(snapshot(prefix()), before);
  EXPECT_FALSE(fs::exists(record_file()));

  shell_->terminate();
  EXPECT_EQ(shell_->wait(40s), 0) << shell_->standard_error();
}

TEST_F(UpdateTest, LaterLeavesEverythingAsItWas) {
  const auto before = snapshot(prefix());
  start_shell();
  const unsigned long dialog = update_dialog("update-dialog-later.png");
  ASSERT_NE(dialog, 0u);
  ASSERT_TRUE(click_button(dialog, 1)) << "the dialog stayed";
  std::this_thread::sleep_for(2s);

  EXPECT_FALSE(shell_->wait(0ms).has_value()) << "the shell ended: " << shell_->standard_error();
  EXPECT_FALSE(served("/orvane-desktop-1.0.3.tar.gz"));
  EXPECT_EQ(snapshot(prefix()), before);
  EXPECT_EQ(updater_lines(), "");
  EXPECT_FALSE(fs::exists(record_file()));
  // One dialog per start.
  EXPECT_EQ(count_dialogs(), 1u);

  shell_->terminate();
  EXPECT_EQ(shell_->wait(40s), 0) << shell_->standard_error();
}

// A release big enough that unpacking it takes a while (the real bundle, small files and a
// large one), to stop the program in the middle of its installation. Its bundle.json names
// the recording script, so a restart is seen; the real executable starts it as a user would.
class QuitDuringUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path top = release();
    fs::create_directories(pristine());
    fs::create_directories(top);
    fs::copy(bundle(), pristine(), fs::copy_options::recursive);
    fs::copy(bundle(), top, fs::copy_options::recursive);
    std::ofstream(top / "bundle.json", std::ios::trunc)
        << R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop-1.0.3", "version": "1.0.3"})";
    fs::copy_file(directory_ / "release/orvane-desktop/orvane-desktop-1.0.3", top / "orvane-desktop-1.0.3");
    for (int folder = 0; folder < 4; ++folder) {
      const fs::path filler = top / "filler" / std::to_string(folder);
      fs::create_directories(filler);
      for (int file = 0; file < 500; ++file) std::ofstream(filler / std::to_string(file)) << folder << ' ' << file;
    }
    // Quick to pack and to download, slow to unpack.
    std::ofstream blank(top / "filler/blank", std::ios::binary);
    const std::string megabyte(std::size_t{1} << 20, '\0');
    for (int i = 0; i < 96; ++i) blank << megabyte;
    blank.close();
    archive_ = directory_ / "orvane-desktop-1.0.3-big.tar.gz";
    ASSERT_EQ(
        run("tar -cf - -C '" + top.parent_path().string() + "' orvane-desktop | gzip -1 > '" + archive_.string() + "'"),
        0);
    auto signature = minisign::testing::sign_file(keys_, archive_);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    signature_ = *signature;
    proxy_.reset();
    service_.reset();
    start_service();
    old_files_ = snapshot(pristine());
    new_files_ = snapshot(release());
  }

  fs::path pristine() const { return directory_ / "pristine/orvane-desktop"; }
  fs::path release() const { return directory_ / "big-release/orvane-desktop"; }

  // Version 1.0.2 alone at the bundle path, as before any update.
  void put_back_the_old_bundle() {
    fs::remove_all(bundle());
    for (const auto& name : working_folders()) fs::remove_all(bundle().parent_path() / name);
    fs::copy(pristine(), bundle(), fs::copy_options::recursive);
    fs::remove(record_file());
  }

  // Starts the shell and answers its dialog with "Update".
  void start_update() {
    start_shell();
    const unsigned long dialog = window_titled("Update available", kUpdateLimit);
    ASSERT_NE(dialog, 0u) << shell_->standard_error();
    std::this_thread::sleep_for(500ms);  // drawn
    ASSERT_TRUE(click_button(dialog, 0)) << "the dialog stayed";
  }

  void wait_for_download() {
    ASSERT_TRUE(
        wait_until([&] { return updater_lines().find("download finished") != std::string::npos; }, kUpdateLimit, 2ms))
        << shell_->standard_error();
  }

  // "old", "new", or what is wrong with the bundle path.
  std::string bundle_state() const {
    if (!fs::is_directory(bundle())) return "no bundle";
    const auto files = snapshot(bundle());
    if (files == old_files_) return "old";
    if (files == new_files_) return "new";
    return "an incomplete bundle of " + std::to_string(files.size()) + " entries, bundle.json " +
           (files.contains("bundle.json") ? files.at("bundle.json") : "missing");
  }

  std::vector<std::string> working_folders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(bundle().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("orvane-old-bundle") || name.starts_with("orvane-new-bundle")) found.push_back(name);
    }
    return found;
  }

  std::map<std::string, std::string> old_files_;
  std::map<std::string, std::string> new_files_;
};

// Killed at any moment of the installation, the program leaves a whole bundle, old or new,
// at the bundle path, and the program installed there starts.
TEST_F(QuitDuringUpdateTest, AKillAtAnyMomentOfTheInstallationLeavesAWholeBundleThatStarts) {
  struct Point {
    const char* name;
    std::chrono::milliseconds after_download;
    bool after_swap;
  };
  const Point points[] = {
      {"right after the download", 0ms, false},    {"150 ms after the download", 150ms, false},
      {"400 ms after the download", 400ms, false}, {"800 ms after the download", 800ms, false},
      {"right after the swap", 0ms, true},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    put_back_the_old_bundle();

    start_update();
    if (HasFatalFailure()) return;
    if (point.after_swap) {
      ASSERT_TRUE(wait_until([&] { return read_file(bundle() / "bundle.json").find("1.0.3") != std::string::npos; },
                             kUpdateLimit, 1ms))
          << shell_->standard_error();
    } else {
      wait_for_download();
      if (HasFatalFailure()) return;
      std::this_thread::sleep_for(point.after_download);
    }
    ::kill(shell_->pid(), SIGKILL);
    ASSERT_TRUE(shell_->wait(10s).has_value());

    const std::string state = bundle_state();
    EXPECT_TRUE(state == "old" || state == "new") << state;
    if (point.after_swap) {
      EXPECT_EQ(state, "new");
    }
    // The program at the bundle path starts as a user starts it (a development address, so no
    // second dialog stands in the way).
    start({(prefix() / "bin/orvane-desktop").string()}, {"DESKTOP_APP_URL=http://localhost:9/"});
    EXPECT_NE(main_window(), 0u) << state << "\n" << shell_->standard_error();
    shell_->terminate();
    EXPECT_EQ(shell_->wait(40s), 0) << shell_->standard_error();
  }
}

// The user agreed to "Install and restart now?" and then quit while the release unpacked:
// the program ends only once the installation is complete, leaves no working folder, and
// does not start again.
TEST_F(QuitDuringUpdateTest, QuittingDuringTheInstallationEndsOnceItIsCompleteWithoutARestart) {
  struct Case {
    const char* name;
    std::function<void()> quit;
  };
  const Case cases[] = {
      {"closing the window", [&] { display_->request_close(main_window()); }},
      {"a termination signal", [&] { shell_->terminate(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_back_the_old_bundle();

    start_update();
    if (HasFatalFailure()) return;
    wait_for_download();
    if (HasFatalFailure()) return;
    c.quit();
    EXPECT_EQ(shell_->wait(60s), 0) << shell_->standard_error();

    EXPECT_EQ(updater_lines(),
              "[orvane-desktop][deep-link][updater] download finished\n"
              "[orvane-desktop][deep-link][updater] update installed; not restarting: the application is quitting\n");
    EXPECT_EQ(bundle_state(), "new");
    EXPECT_THAT(working_folders(), testing::IsEmpty());
    // The normal exit path ran: the single-instance socket is gone.
    EXPECT_FALSE(fs::exists("/tmp/com_orvane_desktop_si.sock"));
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fs::exists(record_file())) << "the program started again";
  }
}

}  // namespace
