// The recorder pill: the small always-on-top window ("recorder") that floats at the top of the
// screen while a recording or a replay runs, the commands with which the pages show and hide it,
// and the keeper thread that re-applies its style while it is visible.
#pragma once

#include <chrono>
#include <memory>

#include "platform/shell.h"
#include "recording/recorder_state.h"

namespace orvela::recording {

inline constexpr const char* kRecorderWindowLabel = "recorder";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kRecorderStartEvent = "recorder-start";
inline constexpr const char* kStopFromOverlayEvent = "stop-recording-from-overlay";
// The pill's defined width in logical pixels, and its distance from the top of the screen.
inline constexpr double kPillWidth = 720.0;
inline constexpr double kPillTop = 12.0;
// The keeper's pause between two applications of the style.
inline constexpr std::chrono::milliseconds kKeeperInterval{1500};

// The pill's logical x on a monitor: centred on the monitor's width in logical pixels, never
// left of 0. The monitor's own position is not added.
double pill_x(const platform::Monitor& monitor);

// show_recorder_window: minimises "main"; when "recorder" exists, places it at the top centre of
// its monitor, lets it receive the mouse, shows it, applies the pill style, starts the keeper when
// the recorder state says none runs and sends "recorder-start" with the current time in Unix
// milliseconds to every window. Window failures are skipped; without the pill nothing past the
// minimise happens; without a recorder state no keeper starts.
void show_recorder_window(const std::weak_ptr<platform::Shell>& shell, const SharedRecorderState& recorder);

// hide_recorder_window: hides "recorder"; shows, restores and focuses "main".
void hide_recorder_window(const std::weak_ptr<platform::Shell>& shell);

// stop_recording_from_overlay: as hide_recorder_window, then (only when "main" exists) sends
// "stop-recording-from-overlay" with a null payload to every window. Stops nothing itself: the
// main page answers the event.
void stop_recording_from_overlay(const std::weak_ptr<platform::Shell>& shell);

// Body of the keeper thread: every 1.5 s (by the process clock) re-applies the pill style while
// "recorder" exists and is visible; then clears the recorder's recorder_keeper_running and ends.
void pill_keeper(std::weak_ptr<platform::Shell> shell, SharedRecorderState recorder);

}  // namespace orvela::recording
