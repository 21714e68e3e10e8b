/*
 * Redirects descriptor 2 into an anonymous temporary file for the object's lifetime and keeps a
 * duplicate of the original descriptor, so restore or the destructor can put it back. text rereads
 * the file from offset zero with pread, which leaves the write position untouched for later
 * output, and lines splits that text on newlines.
 */
#pragma once
// Captures what the process writes to descriptor 2 while the object lives (a temporary file
// stands in for standard error, so large outputs never block).

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    // Flushes stdio's buffered standard error first, so output written before the capture does not
    // land in the file.
    std::fflush(stderr);
    if (file_ != nullptr) ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string text() const {
    std::string out;
    if (file_ == nullptr) return out;
    char buffer[4096];
    off_t offset = 0;
    while (true) {
      const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, offset);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return out;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string all = text();
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      out.push_back(all.substr(start, end - start));
      // A trailing newline yields no empty last line: "a\n\nb\n" gives a, an empty line and b.
      start = end + 1;
    }
    return out;
  }

  void restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }

 private:
  std::FILE* file_;
  int saved_;
};
