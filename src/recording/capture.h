// The frames of a running recording: their capture, the private-window rule and the interval
// between frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/image/image.h"
#include "base/result.h"
#include "desktop/desktop_memory.h"
#include "platform/bitmap.h"
#include "platform/platform.h"

namespace orvela::recording {

class RecorderStateCell;

// Every frame file is an image of exactly this size, JPEG of this quality.
inline constexpr uint32_t kFrameWidth = 1280;
inline constexpr uint32_t kFrameHeight = 720;
inline constexpr int kFrameQuality = 75;

// Whether a window title names a private-browsing window: its lower-cased form holds one of
// "incognito", "inprivate", "private browsing", "private — ", "private - ", "(private)".
bool is_private_window_title(std::string_view title);

// Takes frame `number` of a session: nothing is written while a private window is in front (a
// success, with a log line naming the window); otherwise the first display is captured, scaled to
// 1280×720 (the aspect ratio not kept) and written as a JPEG of quality 75 to the frame's file in
// the folder, replacing it. The capture is read where the backend holds it, and the scaling runs on
// the worker's thread alongside the JPEG when a worker is given. The error is "No screen" without a
// display, "Image buffer failed" for a capture that holds fewer bytes than its size, or the
// failure's own text. The title (foreground_window_title, through the memory) and the capture come
// from the platform bundle.
Status capture_screen_frame(const platform::Platform& p, desktop::DesktopMemory& memory,
                            const std::filesystem::path& session_dir, uint64_t number,
                            image::ResizeWorker* worker = nullptr);

// The frame file's bytes of a capture: scaled to 1280×720 and encoded as a JPEG of quality 75
// (BGRX gives the bytes of the same colours in RGBA), the scaling on the worker's thread when one
// is given. RGBA and BGRX pixels are read where they lie, not copied. The error is "Image buffer
// failed" for a capture that holds fewer bytes than its size, or the failure's own text.
Result<std::vector<uint8_t>> encode_frame(const platform::BitmapView& shot, image::ResizeWorker* worker = nullptr);
Result<std::vector<uint8_t>> encode_frame(const platform::Bitmap& shot, image::ResizeWorker* worker = nullptr);

// Milliseconds until the next frame, by the time since the user's last activity: 1500 under
// 0.5 s, 3000 under 2 s, 5000 under 10 s, 8000 under 30 s, else 12000.
uint64_t capture_interval_for_idle(uint64_t idle_ms);

// The interval for the time since the recorder's last activity now.
uint64_t get_capture_interval(RecorderStateCell& recorder);

// The time since the user's last activity as the recorder saw it, in milliseconds (0 when the
// clock went back).
uint64_t idle_ms(RecorderStateCell& recorder);

}  // namespace orvela::recording
