// The thread census of a test program, linked into the AddressSanitizer tree's test programs. With
// ORVELA_THREAD_CENSUS naming a folder, the program writes to "<folder>/<program>.txt" the name of
// every test case that starts a thread, or that begins while a thread an earlier case started is
// still alive: the cases in which two threads can meet. The ThreadSanitizer run of the test command
// runs those cases only (tests/tsan-census-run); in a case with a single thread it has nothing to
// find. The file is made as the program starts, so that a missing file means a program that did not
// run, not one whose cases start no thread.
//
// Threads are counted where they are made: this definition of pthread_create in the program takes
// the place of the C library's for every caller (std::thread included), and hands the call on to the
// next definition (the sanitizer's, then the C library's). A death test's child writes the case it
// runs as its parent would.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The census file's path; empty when no census is taken. Nothing here allocates once the census
// is set up: the memory tests count every heap byte of their process.
char g_path[4096];
// The threads of the process when the census was set up (the main thread, and any the runtime
// keeps).
long g_threads_at_start = 1;
// The last case written, so that each is written once per process.
std::atomic<const testing::TestInfo*> g_written{nullptr};

// The process's live threads (the 20th field of /proc/self/stat); -1 when it cannot be read.
long live_threads() {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  // The program's name (field 2) is in parentheses and may hold spaces: count from its end.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  for (int field = 2; field < 20; ++field) {
    p = std::strchr(p + 1, ' ');
    if (!p) return -1;
  }
  return std::strtol(p + 1, nullptr, 10);
}

// Appends the case's name as one line in a single write: shards of a program run side by side and
// append to the same file.
void note_case(const testing::TestInfo* info) {
  if (!info || g_path[0] == '\0') return;
  if (g_written.exchange(info) == info) return;
  char line[1024];
  const int len = std::snprintf(line, sizeof line, "%s.%s\n", info->test_suite_name(), info->name());
  if (len <= 0 || static_cast<size_t>(len) >= sizeof line) return;
  const int fd = open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  ssize_t n;
  do {
    n = write(fd, line, static_cast<size_t>(len));
  } while (n < 0 && errno == EINTR);
  close(fd);
}

class Census : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    const long live = live_threads();
    if (live < 0 || live > g_threads_at_start) note_case(&info);
  }
};

const bool g_census_set_up = [] {
  const char* dir = std::getenv("ORVELA_THREAD_CENSUS");
  if (!dir || !*dir) return false;
  const int len = std::snprintf(g_path, sizeof g_path, "%s/%s.txt", dir, program_invocation_short_name);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof g_path) {
    g_path[0] = '\0';
    return false;
  }
  g_threads_at_start = live_threads();
  const int fd = open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) close(fd);
  testing::UnitTest::GetInstance()->listeners().Append(new Census);
  return true;
}();

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const CreateFn next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!next) return EAGAIN;
  if (g_census_set_up) note_case(testing::UnitTest::GetInstance()->current_test_info());
  return next(thread, attr, start, arg);
}
