// The identity of the control at a screen point, as the recorder names a clicked control and the
// replay checks a point before it clicks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/accessibility.h"
#include "platform/platform.h"

namespace orvela::desktop {

// How long one question at a point is waited for, in real time, from the moment the accessibility
// worker takes it.
inline constexpr std::chrono::milliseconds kUiaPointTimeout{100};
// How long a question may wait, in real time, for the accessibility worker to take it.
inline constexpr std::chrono::milliseconds kUiaWorkerStartLimit{5000};

// What the accessibility tree says of the control at a screen point.
struct PointIdentity {
  // As uia_name_at_point answers.
  std::optional<std::string> name;
  // The element whose name that is (or that was found there without one), with its label, path
  // and window; none when there was no element or no answer.
  std::optional<platform::ElementIdentity> element;
};

// The identity of the element at a screen point: its accessibility id trimmed when that is at
// least 2 bytes long, else its name trimmed, else the text of the label that labels it trimmed,
// each when at least 2 bytes long, else nothing. The
// question runs on the lasting accessibility worker (desktop/a11y_worker.h) and is given up
// kUiaPointTimeout of real time after the worker took it (a late answer is dropped), so a hung
// application never stalls the caller; a question the worker has not taken after
// kUiaWorkerStartLimit gives nothing either. A point on the outermost three pixels of the primary
// screen is asked a second time at least 5 pixels inside it; that answer replaces the first when
// the first is nothing, or when it names a window button ("close", "minimi", "maximi", "restore")
// while the first does not contain "close". Asked of the platform bundle's accessibility facility,
// the screen measured by its capture facility.
std::optional<std::string> uia_name_at_point(const platform::Platform& p, double x, double y);

// The same question, with the element that answered it, each answer waited for `limit_factor`
// times the limit of one question: the recorder asks for a clicked control's whole identity (its
// path up to its window is a question per level, which a toolkit with deep trees answers slower).
PointIdentity uia_identity_at_point(const platform::Platform& p, double x, double y, int limit_factor);

// How many times the limit of one question the recorder waits for a clicked control's identity.
inline constexpr int kClickIdentityFactor = 10;
// That wait: kClickIdentityFactor times the limit of one question.
std::chrono::milliseconds click_identity_limit();

// Tests only: the real-time limit of one question (kUiaPointTimeout when not set).
void set_uia_point_timeout_for_tests(std::chrono::milliseconds limit);

// Tests only: runs on the worker before it takes each question (none: nothing runs).
void set_uia_worker_start_hook_for_tests(std::function<void()> hook);

}  // namespace orvela::desktop
