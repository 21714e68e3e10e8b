#include "diagnostic_log.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include <csignal>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include <framework/diagnostic_text.h>

namespace orvane {
namespace {

constexpr std::string_view kLinePrefix = "[orvane-desktop][deep-link][";

// One lock for every line of the process.
std::mutex standard_error_lock;

// A reader of standard error that went away must not end the process: SIGPIPE is blocked
// for this thread while writing, and one that the write raised is taken back.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~PipeSignalBlock() {
    if (raised_ && !was_pending_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

  void note_broken_pipe() { raised_ = true; }

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
  bool was_pending_ = false;
  bool raised_ = false;
};

void write_to_standard_error(std::string_view line) {
  std::lock_guard guard(standard_error_lock);
  PipeSignalBlock pipe_signal;
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) pipe_signal.note_broken_pipe();
      return;  // closed or failing standard error: the line is dropped
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A name as the hand-off reads it: the URL parser drops every tab, line feed and carriage
// return (its trimming of leading and trailing controls and blanks never reaches a name,
// which lies between "?" and "="), then the form parser decodes what is left.
bool is_sign_in_name(std::string_view encoded_name) {
  std::string stripped;
  stripped.reserve(encoded_name.size());
  for (const char c : encoded_name)
    if (c != '\t' && c != '\n' && c != '\r') stripped += c;
  const std::string name = url::decode_form_urlencoded_component(stripped);
  return name == "code" || name == "state" || name == "next";
}

// A double-quoted argument with '"', '\\' and control characters (C0, DEL and C1) escaped.
void append_quoted_argument(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      fw::append_escaped_code_point(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      fw::append_escaped_code_point(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

}  // namespace

void log_deep_link_event(std::string_view event, std::string_view detail) {
  std::string line;
  const std::string safe_detail = fw::one_line(detail);
  line.reserve(kLinePrefix.size() + event.size() + 2 + safe_detail.size() + 1);
  line += kLinePrefix;
  line += event;
  line += "] ";
  line += safe_detail;
  line += '\n';
  write_to_standard_error(line);
}

std::string mask_sign_in_query(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && is_sign_in_name(pair.substr(0, equals))) {
      out += pair.substr(0, equals + 1);
      out += kRedactedValue;
    } else {
      out += pair;
    }
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

std::string mask_sign_in_values(std::string_view text) {
  const std::size_t question = text.find('?');
  if (question == std::string_view::npos) return std::string(text);
  const std::size_t hash = std::min(text.find('#', question + 1), text.size());
  std::string out(text.substr(0, question + 1));
  out += mask_sign_in_query(text.substr(question + 1, hash - question - 1));
  out += text.substr(hash);
  return out;
}

std::string format_url_list(std::span<const url::Url> urls) {
  std::string out = "[";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (i > 0) out += ", ";
    const std::optional<std::string_view> query = urls[i].query();
    out += query ? url::to_debug_string(urls[i], mask_sign_in_query(*query)) : url::to_debug_string(urls[i]);
  }
  out += ']';
  return out;
}

std::string format_argument_list(std::span<const std::string> arguments) {
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted_argument(out, mask_sign_in_values(arguments[i]));
  }
  out += ']';
  return out;
}

void log_url(std::string_view event, std::string_view prefix, std::string_view url_text) {
  std::string detail(prefix);
  detail += mask_sign_in_values(url_text);
  log_deep_link_event(event, detail);
}

void log_url_list(std::string_view event, std::span<const url::Url> urls) {
  log_deep_link_event(event, "urls=" + format_url_list(urls));
}

void log_argument_list(std::string_view event, std::span<const std::string> arguments) {
  log_deep_link_event(event, "args=" + format_argument_list(arguments));
}

}  // namespace orvane
