// Shutdown, tray and window events: the handlers that the shell calls for a second start of the
// program, the tray menu and icon, the main window's events and the run loop's exit, the console
// Ctrl-C handler, and the save steps that every stop path runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/env.h"

namespace orvela::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kRecorderWindow = "recorder";
inline constexpr const char* kTrayId = "orvela-tray";
inline constexpr const char* kTrayShowId = "show";
inline constexpr const char* kTrayQuitId = "quit";
// The clean-shutdown marker in brain1 of the data folder.
inline constexpr const char* kStoppedMarker = ".stopped";

std::filesystem::path stopped_marker_path();

// Shows the main window, restores it and gives it the focus, ignoring failures; nothing when
// there is no main window. Runs on the UI thread (through on_ui), like every window operation of
// the handlers below: on_second_instance is called on the single-instance facility's thread, the
// others on the UI thread.
void bring_main_window_back(platform::Shell& shell);

void on_second_instance(const Env& env, const std::vector<std::string>& args,
                        const std::string& cwd);
void on_tray_menu_event(const Env& env, const std::string& item_id);
void on_tray_icon_event(const Env& env, const platform::TrayIconEvent& event);
void on_main_window_event(const Env& env, platform::WindowEvent& event);
void on_run_event(const Env& env, platform::RunEvent event);
void on_ctrl_c(const Env& env);

// How long an exit waits at most for the running recording to be saved.
inline constexpr std::chrono::milliseconds kExitRecordingWait{3000};


// Rebuilds and saves the brain rules, rewrites the session index. Each step logs that it saved its
// file, or that it did not with the failure's text. Two flushes of one run never overlap. True
// when both saved.
bool flush_data(const Env& env);
// flush_data, then the clean-shutdown marker with the local time "%Y%m%d_%H%M%S". True when the
// flush saved everything.
bool flush_and_mark_stopped(const Env& env);

}  // namespace orvela::app
