// Shared pieces of the analysis tests: event lines, frames, a session folder in the data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/image/image.h"
#include "base/json/value.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_system.h"
#include "recording/event_log.h"
#include "support/data_folder.h"
#include "support/screen.h"

namespace orvela::testing {

// The lines joined into a log text, each with its line feed.
inline std::string log_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

inline std::vector<json::Value> events_of(const std::vector<std::string>& lines) {
  return recording::parse_event_lines(log_text(lines));
}

inline std::string jpeg_bytes(const image::Image& img) {
  auto jpeg = image::encode_jpeg(img, 75);
  EXPECT_TRUE(jpeg.ok());
  return std::string(jpeg->begin(), jpeg->end());
}

inline std::string png_bytes(const image::Image& img) {
  auto png = image::encode_png(img);
  EXPECT_TRUE(png.ok());
  return std::string(png->begin(), png->end());
}

// A frame of 1280x720 whose colour is picked by a number, so equal numbers give equal frames.
inline std::string frame_jpeg(int shade, uint32_t w = 1280, uint32_t h = 720) {
  return jpeg_bytes(solid_image(w, h, static_cast<uint8_t>(shade * 37), static_cast<uint8_t>(shade * 91),
                                static_cast<uint8_t>(255 - shade * 13)));
}

// A data folder with one session folder in it.
class SessionTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    session_ = data() / "sessions" / "20250314_093000";
    ASSERT_TRUE(fs::create_dirs(session_).ok());
    desktop_ = platform::sim::sim_desktop(platform_);
  }

  void write(const std::string& name, const std::string& content) {
    ASSERT_TRUE(fs::write_file_atomic(session_ / name, content).ok());
  }
  std::string read(const std::string& name) const {
    auto r = fs::read_file(session_ / name);
    return r.ok() ? r.value() : std::string();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(session_ / name); }
  void write_events(const std::vector<std::string>& lines) { write("events.jsonl", log_text(lines)); }

  std::filesystem::path session_;
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
};

}  // namespace orvela::testing
