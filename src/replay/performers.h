// The click performers: one recorded left click turned into a click on the live screen, refused
// when nothing shows that the control under the pointer is the one the person clicked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/desktop_memory.h"
#include "desktop/labels.h"
#include "store/brain.h"
#include "platform/platform.h"
#include "replay/takeover.h"
#include "store/pattern.h"

namespace orvela::replay {

// The beginning of every refusal: the click step tells refusals from input failures by it.
inline constexpr std::string_view kRefusedPrefix = "Refused unsafe click: ";

// Whether a candidate text (an element's name, an identity at a point) matches a label: both
// trimmed and lower-cased, equal, or the longer containing the shorter when the shorter has at
// least 5 bytes.
bool label_matches(std::string_view candidate, std::string_view label);

// Performs a click step by its recorded identity: activation of its first click label, else the
// element with that label, else the recorded anchor image on the screen, else the recorded point;
// the pointer glides there and one or two left clicks follow. A step without a label (or with a
// blank first one) is refused before anything is searched; a click at an anchor or a recorded
// point is refused when the identity at that point names something else (no identity there lets
// it go on); a target of (0, 0) is not found, since no input would be sent. `pattern_id` names
// the pattern whose session folder is searched first for the anchor image; `scale` is the run's
// (recorded points are multiplied by it). A target is clicked at its nearest whole pixel: one that
// rounds to (0, 0) or lies outside the virtual screen gets no input and is no success, and neither
// is a click whose pointer could not get there. Ok, or the error text; on success `by_invoke` (when
// given) says whether the control answered an invocation in time, as for click_label_verified.
Status smart_click_step(const platform::Platform& p, desktop::DesktopMemory& memory, HumanInput& human,
                        AccessibilitySearch& search, const store::BehaviorStep& step,
                        std::string_view pattern_id, double scale = 1.0, bool* by_invoke = nullptr);

// Performs a click on a chosen label in `app`: activation, else the element's position, else the
// point (x, y) (already scaled) when the identity there still matches the label; points as
// smart_click_step takes them. Ok, or the error text; on success `by_invoke` (when given) says
// whether the control answered an invocation in time (else input was sent, which only the screen
// can confirm).
Status click_label_verified(const platform::Platform& p, desktop::DesktopMemory& memory, HumanInput& human,
                            AccessibilitySearch& search, std::string_view label, std::string_view app,
                            double x, double y, uint32_t click_count, bool* by_invoke = nullptr);

// The centre of the first named element of the application's window whose name matches the
// label, when it lies on the virtual desktop; none otherwise.
std::optional<platform::Point> find_label_in_window(const platform::Platform& p,
                                                    desktop::DesktopMemory& memory,
                                                    AccessibilitySearch& search, std::string_view label,
                                                    std::string_view app);

// The step's first click label when there is one, else the rule's target, else none.
std::optional<std::string> choose_click_label(std::optional<std::string> first_label,
                                              const store::BrainRule& rule);

// The texts of the labels, in order.
std::vector<std::string> ocr_label_texts(const std::vector<desktop::ScreenLabel>& labels);

// The pointer glide of smart_click_step: from where the pointer is to the target in n steps (n =
// distance / 8, held within kGlideMinSteps..kGlideMaxSteps) eased by smoothstep, each followed by
// a pause of min(s / n, kGlideMaxPauseMs) ms where s is `duration_ms` held within 120..300, then
// one last move to the target; one move when the target is less than 5 pixels away. The first move
// that fails ends the glide and is its answer.
inline constexpr uint32_t kGlideMinSteps = 8;
inline constexpr uint32_t kGlideMaxSteps = 60;
inline constexpr uint64_t kGlideMaxPauseMs = 16;
Status glide_pointer(const platform::Platform& p, double tx, double ty, uint64_t duration_ms);

// Why a click at a point gets no input: it rounds to (0, 0), or lies outside the virtual screen
// (when the screen's extent is known); none when it may be clicked.
std::optional<std::string> unclickable_point(const platform::Platform& p, platform::Point at);

// A real number as the performers' texts write it: plain decimal notation with the fewest digits
// that read back as the same value, without a decimal point when it is whole (512, 512.5, 0.0001).
std::string format_real(double v);

// The identity found at a point as the refusal texts show it: in double quotes, with \", \\,
// \t, \r, \n, \0 and \u{hex} escapes for the characters that cannot be shown as they are;
// "nothing" in quotes when none was found. An identity longer than kMaxShownIdentity bytes is cut
// there (at a character boundary) and followed by "…" after the closing quote.
inline constexpr size_t kMaxShownIdentity = 512;
std::string quote_identity(const std::optional<std::string>& identity);

}  // namespace orvela::replay
