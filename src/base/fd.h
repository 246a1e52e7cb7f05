// File descriptors: one owner type and one write loop, shared by every part that works on raw
// descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvela::fs {

// Owns one open file descriptor and closes it when destroyed. Move-only; -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing; the caller closes the descriptor.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor held (if any) and takes ownership of `fd`.
  void reset(int fd = -1);

  // Closes now and reports the outcome: 0, or the errno value of close(2). Holds none after.
  int close();

 private:
  int fd_ = -1;
};

// Opens a file as open(2) does, retrying when a signal interrupts the call.
int open_retry(const char* path, int flags, mode_t mode = 0);

// Writes every byte of `data` to `fd`: retries a write interrupted by a signal and goes on after a
// partial write. Returns 0, or the errno value of the write that failed (EIO when the system
// reports that it wrote nothing).
int write_all(int fd, std::string_view data);

// Tests only: a full disk. With a budget set, writes of write_all to regular files take bytes from
// it; the write that finds it spent writes what is left and then fails with ENOSPC, as a write on a
// file system that fills up does. Nothing: no budget (the start value).
void set_write_budget_for_tests(std::optional<uint64_t> bytes);

// The same for a connected socket, without raising SIGPIPE when the peer has gone.
int send_all(int fd, std::string_view data);

}  // namespace orvela::fs
