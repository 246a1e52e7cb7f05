// Test fixture: a fresh profile folder on the simulated platform, a virtual clock, UTC local time
// and the log lines captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/log.h"
#include "base/time.h"
#include "platform/platform.h"
#include "platform/sim/sim_system.h"
#include "store/data_dir.h"
#include "store/pattern_store.h"
#include "support/temp_dir.h"

namespace orvela::testing {

// 2025-03-14 09:30:00 UTC.
inline constexpr int64_t kTestStartNs = 1741944600LL * 1000000000LL;

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    platform_ = platform::sim::make_platform(home_.path(), kTestStartNs);
    clock_ = std::static_pointer_cast<VirtualClock>(platform_.clock);
    platform::install(platform_);
    store::start_data_dir(platform_.system->profile_folder());
    set_log_sink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      log_.emplace_back(line);
    });
  }

  void TearDown() override {
    set_log_sink({});
    set_clock(nullptr);
  }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data() const { return store::data_dir(); }

  // Writes a file below the data folder, creating its folders.
  void put(const std::string& rel, const std::string& text) {
    const auto path = data() / rel;
    ASSERT_TRUE(fs::create_dirs(path.parent_path()).ok());
    ASSERT_TRUE(fs::write_file_atomic(path, text).ok());
  }

  // The text of a file below the data folder; empty when it cannot be read.
  std::string get(const std::string& rel) const {
    auto r = fs::read_file(data() / rel);
    return r.ok() ? r.value() : std::string();
  }

  bool has(const std::string& rel) const { return std::filesystem::exists(data() / rel); }

  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }

  TempDir home_;
  platform::Platform platform_;
  std::shared_ptr<VirtualClock> clock_;
  // The test's own pattern store: nothing held at the start of a test, as in a new process.
  std::shared_ptr<store::PatternStore> pattern_store_ = std::make_shared<store::PatternStore>();

 private:
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace orvela::testing
