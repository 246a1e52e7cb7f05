// The click performers: one recorded left click turned into a click on the live screen, refused
// when nothing shows that the control under the pointer is the one the person clicked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/labels.h"
#include "patterns/brain_vision.h"
#include "platform/platform.h"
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
// the pointer glides there and one or two left clicks follow. A click at an anchor or a recorded
// point is refused when the identity at that point names something else. `pattern_id` names the
// pattern whose session folder is searched first for the anchor image. Ok, or the error text.
Status smart_click_step(const platform::Platform& p, const store::BehaviorStep& step,
                        std::string_view pattern_id);

// Performs a click on a chosen label in `app`: activation, else the element's position, else the
// point (x, y) (already scaled) when the identity there still matches the label. Ok, or the error
// text.
Status click_label_verified(const platform::Platform& p, std::string_view label, std::string_view app,
                            double x, double y, uint32_t click_count);

// The centre of the first named element of the application's window whose name matches the
// label, when it lies on the virtual desktop; none otherwise.
std::optional<platform::Point> find_label_in_window(const platform::Platform& p, std::string_view label,
                                                    std::string_view app);

// The step's first click label when there is one, else the rule's target, else none.
std::optional<std::string> choose_click_label(std::optional<std::string> first_label,
                                              const patterns::BrainRule& rule);

// The texts of the labels, in order.
std::vector<std::string> ocr_label_texts(const std::vector<desktop::ScreenLabel>& labels);

}  // namespace orvela::replay
