/*
 * Tests the channel against real sockets in /tmp, each test under a path unique to its process and
 * run. ChannelTest makes the path and keeps one Receiver per test, so connections opened by peers
 * persist across serve calls, and StalledPeer stands for senders that connect and go quiet. The
 * tests drive claim_or_forward in both roles within one process, then check delivery order, the
 * size, time and connection limits, races between copies and file removal at exit. Under root, the
 * two same-user checks run against a forked child that switches to another user.
 */
#include "framework/plugins/single_instance/channel.h"

#include <framework/testing/unix_socket.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fw::plugins::single_instance {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

TEST(SingleInstanceSocketPath, ReplacesDotsAndDashesOnly) {
  // Only '.' and '-' change: the underscore, space, slash and non-ASCII bytes are kept, and an
  // empty identifier still gives a path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"com.orvane.desktop", "/tmp/com_orvane_desktop_si.sock"},
      {"a-b.c", "/tmp/a_b_c_si.sock"},
      {"x_y z/\xC3\xA9", "/tmp/x_y z/\xC3\xA9_si.sock"},
      {"", "/tmp/_si.sock"},
  };
  for (const auto& [identifier, path] : cases) EXPECT_EQ(single_instance_socket_path(identifier), path);
}

// Unlike send_all in the channel, any error, EINTR included, fails here; MSG_NOSIGNAL keeps a
// reset from the listener from ending the test process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void drop_to_nobody() {
  // Groups and group ids go before the user id, because once the user id is no longer root they
  // can no longer be changed; a failure exits with its own status 90, which the parent can tell
  // apart.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    ::_exit(90);
  }
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The pid and a counter keep paths distinct across concurrent test processes and across tests
    // in one process.
    path_ = single_instance_socket_path("test.single-instance." + std::to_string(::getpid()) + "." +
                                        std::to_string(counter++));
    ::unlink(path_.c_str());
  }
  // Both removals run because one test leaves a directory at the path; whichever does not apply
  // just fails.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
  }

  // One receiver per test, made at the first call with the limits of that call.
  ConnectionOutcome serve(const ListeningSocket& listener, const ReceiveLimits& limits = {}) {
    // Created on first use so each test picks its limits with its first call; keeping it means
    // connections accepted during one call are still read in the next.
    if (!receiver_) receiver_.emplace(listener, limits);
    return receiver_->serve_next([this](SecondLaunchMessage m) { received_.push_back(std::move(m)); });
  }

  std::string path_;
  std::vector<SecondLaunchMessage> received_;
  std::optional<Receiver> receiver_;
};

// A peer that connects, perhaps writes the start of a message, and then neither writes
// nor closes.
class StalledPeer {
 public:
  // Connects at once; a failed connect leaves fd_ at -1 and nothing is written.
  StalledPeer(const std::string& path, std::string_view start = {}) : fd_(fw::testing::connect_unix_socket(path)) {
    if (fd_ >= 0 && !start.empty()) (void)write_all(fd_, start);
  }
  StalledPeer(StalledPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  StalledPeer(const StalledPeer&) = delete;
  StalledPeer& operator=(const StalledPeer&) = delete;
  ~StalledPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // The listener never writes, so anything to read means it closed the connection.
  bool dropped() const {
    pollfd readable{.fd = fd_, .events = POLLIN, .revents = 0};
    // A zero timeout makes this a snapshot: true only if the listener's close has already reached
    // this end.
    return ::poll(&readable, 1, 0) == 1;
  }

 private:
  int fd_;
};

TEST_F(ChannelTest, FirstCopyListensAndLaterCopiesForwardInOrder) {
  // No listener exists yet, so this message is never sent.
  auto first = claim_or_forward(path_, "unused");
  ASSERT_EQ(first.role, StartupRole::running_instance);
  ASSERT_TRUE(first.listener.valid());
  ASSERT_TRUE(first.created.has_value());

  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "only the owner may connect";
  EXPECT_EQ(status.st_uid, ::geteuid());

  // The empty middle argument checks that empty arguments survive, though it puts two zero bytes
  // into the message after the separator.
  const std::vector<std::string> second_args = {"/bin/o", "", "orvane://auth-callback?code=c"};
  const std::vector<std::string> third_args = {"/bin/o"};
  EXPECT_EQ(claim_or_forward(path_, encode_second_launch_message("/home/a", second_args)).role, StartupRole::forwarded);
  // An ill-formed working directory is sent empty, as the expected message below shows, while the
  // arguments still arrive.
  EXPECT_EQ(claim_or_forward(path_, encode_second_launch_message("\xff", third_args)).role, StartupRole::forwarded);

  // Both senders finished before the first serve, so each call hands over one of them in arrival
  // order.
  EXPECT_EQ(serve(first.listener), ConnectionOutcome::delivered);
  EXPECT_EQ(serve(first.listener), ConnectionOutcome::delivered);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0], (SecondLaunchMessage{"/home/a", second_args}));
  EXPECT_EQ(received_[1], (SecondLaunchMessage{"", third_args}));
}

TEST_F(ChannelTest, ClientEndForwardsOnlyAndNeverTouchesThePath) {
  // The s suffix keeps the embedded zero bytes; a plain literal would end at the first one.
  EXPECT_EQ(forward_to_running_instance(path_, "/\0\0/bin/o"s), ForwardOutcome::no_listener);
  EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the client end creates nothing";
  // A path too long for a socket address is failed, not no_listener, so nobody would try to
  // replace it.
  EXPECT_EQ(forward_to_running_instance(single_instance_socket_path(std::string(120, 'x')), ""),
            ForwardOutcome::failed);

  {
    // The outcome is destroyed at the end of the block: its socket closes, but the file, never
    // removed, stays behind.
    auto dead = claim_or_forward(path_, "");
    ASSERT_EQ(dead.role, StartupRole::running_instance);
  }
  EXPECT_EQ(forward_to_running_instance(path_, ""), ForwardOutcome::no_listener);
  EXPECT_EQ(::access(path_.c_str(), F_OK), 0) << "a stale file is left for the running copy to replace";

  auto running = claim_or_forward(path_, "");
  ASSERT_EQ(running.role, StartupRole::running_instance);
  EXPECT_EQ(forward_to_running_instance(path_, "/w\0\0/bin/o\0orvane://x"s), ForwardOutcome::forwarded);
  EXPECT_EQ(serve(running.listener), ConnectionOutcome::delivered);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (SecondLaunchMessage{"/w", {"/bin/o", "orvane://x"}}));
}

// Copies started at the same instant, on a missing path and on a stale file: a copy that
// finds no listener must not remove the socket that another copy has bound meanwhile, so
// exactly one listens and the rest hand over.
TEST_F(ChannelTest, CopiesStartedAtOnceEndWithOneRunning) {
  // Eight copies for 100 rounds, first on a missing path and then on a stale file; the latch
  // releases all threads together to widen the race.
  constexpr int kCopies = 8;
  for (const bool stale : {false, true}) {
    for (int round = 0; round < 100; ++round) {
      ::unlink(path_.c_str());
      if (stale) {
        // The returned outcome is a temporary, so its listener closes at once and leaves a stale
        // file for this round.
        ASSERT_EQ(claim_or_forward(path_, "").role, StartupRole::running_instance);
      }
      std::latch start(kCopies);
      std::vector<std::future<StartupOutcome>> copies;
      for (int i = 0; i < kCopies; ++i) {
        copies.push_back(std::async(std::launch::async, [&] {
          start.arrive_and_wait();
          return claim_or_forward(path_, "/\0\0/bin/o"s);
        }));
      }
      // Every listener stays open until all copies have decided.
      std::vector<StartupOutcome> outcomes;
      for (auto& copy : copies) outcomes.push_back(copy.get());
      int running = 0;
      int forwarded = 0;
      for (const auto& outcome : outcomes) {
        running += outcome.role == StartupRole::running_instance;
        forwarded += outcome.role == StartupRole::forwarded;
      }
      // Exactly one listener and seven forwards are expected in every round; the message names the
      // mode and round that failed.
      ASSERT_EQ(running, 1) << (stale ? "stale file" : "missing path") << ", round " << round;
      ASSERT_EQ(forwarded, kCopies - 1);
    }
  }
}

TEST_F(ChannelTest, StaleSocketFileIsReplaced) {
  {
    // A copy that died without removing its file: the file stays, nobody listens.
    auto dead = claim_or_forward(path_, "");
    ASSERT_EQ(dead.role, StartupRole::running_instance);
  }
  ASSERT_EQ(::access(path_.c_str(), F_OK), 0);

  auto next = claim_or_forward(path_, "");
  ASSERT_EQ(next.role, StartupRole::running_instance);
  EXPECT_EQ(claim_or_forward(path_, "/\0\0/bin/o"s).role, StartupRole::forwarded);
  EXPECT_EQ(serve(next.listener), ConnectionOutcome::delivered);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, std::vector<std::string>{"/bin/o"});
}

TEST_F(ChannelTest, UnusableSocketPathsLeaveTheCopyUnguarded) {
  const std::string too_long = single_instance_socket_path(std::string(120, 'x'));
  auto outcome = claim_or_forward(too_long, "");
  EXPECT_EQ(outcome.role, StartupRole::unguarded);
  EXPECT_FALSE(outcome.created.has_value());
  EXPECT_NE(::access(too_long.c_str(), F_OK), 0) << "nothing created, not even under a cut name";

  // A directory at the path refuses connections but cannot be removed: binding fails.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  // connect to a directory is refused, unlink cannot remove a directory, and bind then fails
  // because the name is taken.
  outcome = claim_or_forward(path_, "");
  EXPECT_EQ(outcome.role, StartupRole::unguarded);
  EXPECT_FALSE(outcome.created.has_value());
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

TEST_F(ChannelTest, ExitRemovesOnlyTheFileThisProcessCreated) {
  auto first = claim_or_forward(path_, "");
  ASSERT_TRUE(first.created.has_value());
  // The file vanishes (say, a /tmp cleaner) and another instance takes the path.
  ::unlink(path_.c_str());
  // A new file at the same path has a different inode, which lets the first removal below leave it
  // in place.
  auto second = claim_or_forward(path_, "");
  ASSERT_EQ(second.role, StartupRole::running_instance);

  remove_socket_file(*first.created);
  EXPECT_EQ(::access(path_.c_str(), F_OK), 0) << "the other instance's socket must survive";
  remove_socket_file(*second.created);
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
  remove_socket_file(*second.created);  // already gone: ignored
}

TEST_F(ChannelTest, MessagesAreBoundedInSize) {
  auto listener = claim_or_forward(path_, "");
  ASSERT_EQ(listener.role, StartupRole::running_instance);
  const ReceiveLimits limits{};

  const std::string header = "/\0\0"s;
  // fits is exactly max_bytes long and too_big one byte longer, so both sides of the bound are
  // tried: 1 MiB is delivered, 1 MiB plus one byte is dropped.
  const std::string fits = header + std::string(limits.max_bytes - header.size(), 'a');
  const std::string too_big = header + std::string(limits.max_bytes - header.size() + 1, 'a');

  // Messages this large do not fit the socket buffer, so the senders run beside the listener.
  std::thread sender([&] {
    (void)claim_or_forward(path_, fits);
    (void)claim_or_forward(path_, too_big);
  });
  EXPECT_EQ(serve(listener.listener), ConnectionOutcome::delivered);
  EXPECT_EQ(serve(listener.listener), ConnectionOutcome::too_large);
  sender.join();
  ASSERT_EQ(received_.size(), 1u);
  // The single argument is the whole message minus its three-byte header, a slash and two zero
  // bytes.
  EXPECT_EQ(received_[0].args[0].size(), limits.max_bytes - header.size());
}

TEST_F(ChannelTest, StuckOrBrokenSendersAreDroppedWithoutHoldingUpTheOthers) {
  auto listener = claim_or_forward(path_, "");
  ASSERT_EQ(listener.role, StartupRole::running_instance);

  const StalledPeer stuck(path_, "/w\0"s);  // half a message, never closed
  ASSERT_TRUE(stuck.connected());
  const int invalid = fw::testing::connect_unix_socket(path_);
  ASSERT_GE(invalid, 0);
  ASSERT_TRUE(write_all(invalid, "/w\0\0\xff"s));
  ::close(invalid);
  ASSERT_EQ(claim_or_forward(path_, "/w\0\0/bin/o\0orvane://x"s).role, StartupRole::forwarded);

  // 200 ms instead of 5 s keeps the test short; it applies because this first serve call creates
  // the receiver.
  const ReceiveLimits short_wait{.max_bytes = ReceiveLimits{}.max_bytes, .max_duration = 200ms};
  // The invalid sender closed before the valid copy connected and the stalled one never finishes,
  // so outcomes come as invalid, delivered, then timed out.
  EXPECT_EQ(serve(listener.listener, short_wait), ConnectionOutcome::invalid_utf8);
  EXPECT_EQ(serve(listener.listener, short_wait), ConnectionOutcome::delivered);
  // Still within 200 ms of its accept, the stalled peer remains open.
  EXPECT_FALSE(stuck.dropped());
  EXPECT_EQ(serve(listener.listener, short_wait), ConnectionOutcome::timed_out);
  EXPECT_TRUE(stuck.dropped());
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{"/bin/o", "orvane://x"}));
}

TEST_F(ChannelTest, MessagesAreHandedOverInTheOrderTheyFinishArriving) {
  auto listener = claim_or_forward(path_, "");
  ASSERT_EQ(listener.role, StartupRole::running_instance);

  const int slow = fw::testing::connect_unix_socket(path_);
  ASSERT_GE(slow, 0);
  // A message without its end: "fir" becomes "first" only after the later write and close.
  ASSERT_TRUE(write_all(slow, "/\0\0fir"s));
  ASSERT_EQ(claim_or_forward(path_, "/\0\0second"s).role, StartupRole::forwarded);
  // The second copy finished first, so it is delivered while the slow connection is still open.
  EXPECT_EQ(serve(listener.listener), ConnectionOutcome::delivered);
  ASSERT_TRUE(write_all(slow, "st"));
  ::close(slow);
  EXPECT_EQ(serve(listener.listener), ConnectionOutcome::delivered);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].args, std::vector<std::string>{"second"});
  EXPECT_EQ(received_[1].args, std::vector<std::string>{"first"});
}

TEST_F(ChannelTest, PastTheConnectionLimitTheLongestIdleIsDropped) {
  auto listener = claim_or_forward(path_, "");
  ASSERT_EQ(listener.role, StartupRole::running_instance);
  // Three places: the fourth connection, from the forwarding copy, goes past them.
  const ReceiveLimits three{.max_connections = 3};

  std::vector<StalledPeer> peers;
  peers.emplace_back(path_);
  peers.emplace_back(path_);
  peers.emplace_back(path_);
  ASSERT_EQ(claim_or_forward(path_, "/\0\0/bin/o"s).role, StartupRole::forwarded);
  // The stalled peers have sent nothing, so the one accepted first has the oldest last_active and
  // is evicted.
  EXPECT_EQ(serve(listener.listener, three), ConnectionOutcome::crowded_out);
  EXPECT_EQ(serve(listener.listener, three), ConnectionOutcome::delivered);
  EXPECT_TRUE(peers[0].dropped());
  EXPECT_FALSE(peers[1].dropped());
  EXPECT_FALSE(peers[2].dropped());
  EXPECT_EQ(received_.size(), 1u);
}

// What the plugin runs: however many peers stall, a real launch is heard at once, long
// before any of them reaches its time bound.
TEST_F(ChannelTest, StalledPeersHoldUpNoLaterLaunch) {
  auto listener = claim_or_forward(path_, "");
  ASSERT_EQ(listener.role, StartupRole::running_instance);
  // 40 stalled peers exceed the default 32 places; each odd-numbered one sends part of a message
  // first.
  constexpr std::size_t kStalled = 40;
  const ReceiveLimits limits{};

  std::vector<StalledPeer> peers;
  for (std::size_t i = 0; i < kStalled; ++i) {
    peers.emplace_back(path_, i % 2 ? "/home/x\0\0/bin/o\0orvane:"s : ""s);
    ASSERT_TRUE(peers.back().connected());
  }
  std::promise<SecondLaunchMessage> heard;
  std::thread serving([&] {
    serve_connections(listener.listener, limits, [&](SecondLaunchMessage m) { heard.set_value(std::move(m)); });
  });
  ASSERT_EQ(claim_or_forward(path_, "/home/a\0\0/bin/o\0orvane://auth-callback"s).role, StartupRole::forwarded);
  auto message = heard.get_future();
  // Four seconds, below the default five-second bound, so a delivery that waited for any stalled
  // peer's timeout would miss it.
  const bool in_time = message.wait_for(4s) == std::future_status::ready;
  // Counted before shutdown and join end the receiver, whose destructor closes every connection;
  // with 41 connections and 32 places, 9 drops are expected.
  std::size_t dropped = 0;
  for (const StalledPeer& peer : peers) dropped += peer.dropped() ? 1 : 0;
  ::shutdown(listener.listener.fd(), SHUT_RDWR);
  serving.join();

  ASSERT_TRUE(in_time) << "a stalled peer held up the launch";
  EXPECT_EQ(message.get().args, (std::vector<std::string>{"/bin/o", "orvane://auth-callback"}));
  // Only what the limit crowds out goes: the launch itself takes one place.
  EXPECT_EQ(dropped, kStalled + 1 - limits.max_connections);
}

TEST_F(ChannelTest, ListenerSurvivesAThrowingCallbackAndStopsWhenClosed) {
  auto listener = claim_or_forward(path_, "");
  ASSERT_EQ(listener.role, StartupRole::running_instance);
  ASSERT_EQ(claim_or_forward(path_, "/\0\0a"s).role, StartupRole::forwarded);
  ASSERT_EQ(claim_or_forward(path_, "/\0\0b"s).role, StartupRole::forwarded);

  std::vector<std::string> seen;
  std::atomic<int> calls{0};
  std::thread serving([&] {
    serve_connections(listener.listener, {}, [&](SecondLaunchMessage m) {
      seen.push_back(m.args[0]);
      // Only the first call throws; the second delivery shows the receiver caught it and kept
      // serving.
      if (++calls == 1) throw std::runtime_error("callback failed");
    });
  });
  // Waits up to 1000 times 5 ms, five seconds, for both calls before stopping the listener.
  for (int i = 0; i < 1000 && calls < 2; ++i) std::this_thread::sleep_for(5ms);
  ::shutdown(listener.listener.fd(), SHUT_RDWR);  // wakes the blocked accept
  serving.join();
  // Read only after join, so the serving thread's writes are visible here.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// The two peer checks need a process of another user; only root can make one here.
class PeerCheckTest : public ChannelTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as user nobody";
    ChannelTest::SetUp();
  }
};

TEST_F(PeerCheckTest, ConnectionFromAnotherUserIsClosedUnread) {
  auto listener = claim_or_forward(path_, "");
  ASSERT_EQ(listener.role, StartupRole::running_instance);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);  // let the other user reach the socket at all

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child becomes the other user, connects, sends a full message, closes its write side and
  // then waits to see how the listener ends the connection.
  if (child == 0) {
    drop_to_nobody();
    const int fd = fw::testing::connect_unix_socket(path_);
    if (fd < 0) ::_exit(91);
    const std::string message = "/\0\0/bin/o\0orvane://auth-callback?code=SECRET"s;
    if (!write_all(fd, message)) ::_exit(0);  // closed before the write: unread
    ::shutdown(fd, SHUT_WR);
    char byte = 0;
    // A reset shows the listener closed with the message unread; an ordinary end of stream or any
    // other result exits with 92.
    const ssize_t n = ::read(fd, &byte, 1);
    // Closing a socket with unread data resets the peer; a read-then-close gives EOF.
    ::_exit(n < 0 && errno == ECONNRESET ? 0 : 92);
  }
  // The parent's first serve accepts the child, sees another user and closes the connection
  // unread.
  EXPECT_EQ(serve(listener.listener), ConnectionOutcome::foreign_peer);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's message must not be read";
  EXPECT_TRUE(received_.empty());
}

TEST_F(PeerCheckTest, AnotherUsersListenerGetsNothingAndKeepsItsFile) {
  int ready[2];
  // The pipe tells the parent when the child's listener is bound, so the parent cannot claim the
  // path first.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    drop_to_nobody();
    auto own = claim_or_forward(path_, "");
    if (own.role != StartupRole::running_instance) ::_exit(93);
    (void)::write(ready[1], "x", 1);
    const int fd = ::accept(own.listener.fd(), nullptr, nullptr);
    if (fd < 0) ::_exit(94);
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    // Up to 10 s for the parent's connection to end or send; the exit codes 93 to 96 tell which
    // step failed.
    if (::poll(&readable, 1, 10000) != 1) ::_exit(95);
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    ::_exit(n == 0 ? 0 : 96);  // end of stream with no byte sent
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // The listener belongs to another user, so forwarding fails, nothing is sent, and neither unlink
  // nor bind runs.
  auto outcome = claim_or_forward(path_, "/\0\0/bin/o\0orvane://auth-callback?code=SECRET"s);
  EXPECT_EQ(outcome.role, StartupRole::unguarded);
  EXPECT_FALSE(outcome.created.has_value());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's listener must receive nothing";
  struct stat file {};
  ASSERT_EQ(::lstat(path_.c_str(), &file), 0) << "the other user's socket file stays";
  // The file still belongs to the child, owned by the other user.
  EXPECT_EQ(file.st_uid, kNobody);
}

}  // namespace
}  // namespace fw::plugins::single_instance
