// Scenes as JSON: reading a scene, a window, a screen, and writing the model's views back.
// docs/simulated-desktop.md describes the format. Every reader is bounded (counts, lengths,
// depth) and rejects unknown keys, with an error text that names the place, such as
// `windows[1].controls[0].type: unknown control type "Buton"`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "base/result.h"
#include "platform/sim/sim_controls.h"

namespace orvela::platform::sim {

// Bounds of what a scene may declare (besides the model's own, SimDesktop::kMax...).
inline constexpr size_t kMaxSceneWindows = 64;
inline constexpr size_t kMaxApplications = 32;
inline constexpr size_t kMaxPrograms = 32;
// The most output a declared program writes.
inline constexpr size_t kMaxProgramOutput = 65536;
inline constexpr size_t kMaxAppWindows = 16;
inline constexpr size_t kMaxEffects = 32;
inline constexpr size_t kMaxKeyReactions = 32;
inline constexpr size_t kMaxArgs = 32;
// How deep windows opened by reactions may nest inside one another's reactions.
inline constexpr int kMaxWindowNesting = 4;
// Coordinates and sizes stay within ±this many pixels.
inline constexpr int64_t kMaxCoordinate = 100000;

// A scene from its JSON object; `own_pid` is the process id that windows marked "own" get. The key
// "sound_device" is allowed and left to the caller.
Result<Scene> read_scene(const json::Value& v, uint32_t own_pid);

// One window spec; `path` names it in errors.
Result<WindowSpec> read_window(const json::Value& v, const std::string& path, uint32_t own_pid, int nesting = 0);

// A screen: the keys present change `base`.
Result<ScreenSpec> read_screen(const json::Value& v, const std::string& path, ScreenSpec base);

// [x, y, width, height]
json::Value rect_json(const Rect& r);
// {"handle", "title", "process", "exe", "exe_name", "class", "kind", "transient_for", "rect", "visible", "minimised",
// "foreground", "own"}
json::Value window_json(const WindowView& w, uint32_t own_pid);
// {"type", "name", "id", "rect", "text", "password", "focusable", "enabled", "visible", "checked",
// "multiline", "focused", "children"}; a password field's text masked.
json::Value control_json(const ControlView& c);
// {"pid", "program", "args", "windows"}
json::Value launch_json(const LaunchRecord& l);
// {"width", "height", "dpi", "monitors", "text_scale"}
json::Value screen_json(const ScreenSpec& s);

}  // namespace orvela::platform::sim
