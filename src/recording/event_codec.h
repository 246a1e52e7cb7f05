// The events of a recording and their lines in the session's event log (events.jsonl): the
// records of the kinds of event, the line of each (written exactly as its field table says, read
// leniently), and the names written for keys and buttons.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "platform/input.h"
#include "store/pattern.h"

namespace orvela::recording {

// ---- The lines of events.jsonl -------------------------------------------------------------------

// The name of a kind of event, as a template argument.
template <size_t N>
struct KindName {
  char text[N]{};
  constexpr KindName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The kind of an event, written first in its line under "type"; it holds nothing.
template <KindName kName>
struct EventKind {
  static constexpr std::string_view name = kName.view();
};

// A press and release close together: at the press point.
struct RecordedClick {
  double x = 0;
  double y = 0;
  std::string button;
  uint64_t ts = 0;  // the press time
  std::optional<std::string> label;
  std::optional<std::string> window;
  // The control pressed, as the accessibility tree told it; written under "target" only when
  // there is one (older logs never have it).
  std::optional<store::ControlIdentity> target;
  // The program of the window pressed (desktop::window_program_of); written only when known.
  std::optional<std::string> app;
  [[no_unique_address]] EventKind<"Click"> type;
};

// A left press and release further apart than the drag distance.
struct RecordedDrag {
  double from_x = 0;
  double from_y = 0;
  double to_x = 0;
  double to_y = 0;
  std::vector<std::array<double, 2>> path;  // in sampling order
  std::string button;                       // always "left"
  uint64_t ts = 0;                          // the press time
  std::optional<std::string> label;
  std::optional<std::string> window;
  std::optional<store::ControlIdentity> target;  // as for a click, at the press
  std::optional<std::string> app;                // as for a click
  [[no_unique_address]] EventKind<"Drag"> type;
};

struct RecordedKey {
  std::string key;  // the key name
  uint64_t ts = 0;
  // The printable character that the press typed, in UTF-8 ("M" for Shift and m, "." for the
  // key named "Dot"); written under "char" only when there is one. Logs of older versions never
  // have it, and a reader that does not know it goes by the name alone.
  std::optional<std::string> typed;
  // Written under "shortcut" (as true) only for a press made while Ctrl, the left Alt or Meta was
  // held: a shortcut, which types nothing whatever its key.
  std::optional<bool> shortcut;
  // The control that had the keyboard focus when the key was pressed, as the accessibility tree
  // told it; written under "focus" only when it was found.
  std::optional<store::ControlIdentity> focus;
  [[no_unique_address]] EventKind<"Key"> type;
};

struct RecordedScroll {
  int64_t delta = 0;  // wheel notches, positive away from the user
  uint64_t ts = 0;
  [[no_unique_address]] EventKind<"Scroll"> type;
};

struct RecordedWindowChange {
  std::string title;
  std::optional<std::string> url;
  uint64_t ts = 0;
  // The program of the window now in front; written only when known (older logs never have it).
  std::optional<std::string> app;
  [[no_unique_address]] EventKind<"WindowChange"> type;
};

// The stop of the recording: the title of the window in front then (another program's), none when
// no such window was there, and that window's kind (platform::window_kind: "dialog" or "normal";
// none without a window, and in logs of older versions). The last line of a log that was stopped
// (logs of older versions have none). It has no time stamp: it is no input, and the frames' time
// windows stay the input's.
struct RecordedEnd {
  std::optional<std::string> window;
  [[no_unique_address]] EventKind<"End"> type;
  std::optional<std::string> kind;
  // That window's program; written only when known.
  std::optional<std::string> app;
};

using RecordedEvent =
    std::variant<RecordedClick, RecordedDrag, RecordedKey, RecordedScroll, RecordedWindowChange, RecordedEnd>;

// The line of an event, without its line feed: one compact JSON object whose first key "type"
// names the kind ("Click", "Drag", "Key", "Scroll", "WindowChange"), the other keys following in
// the order of the fields above. Numbers of pixels are written as the shortest decimal that reads
// back the same, with ".0" for whole numbers (512.0); a value that is not finite as null.
std::string event_line(const RecordedEvent& event);

// The recorded event of a log line, read through the event's field table by its "type" ("Click",
// "Drag", "Key", "Scroll", "WindowChange" or "End"); nothing for a line that is no object or has
// no such type. Every other field is read leniently: one that is missing or of another kind reads
// as empty (see the field tables below), so that any line of a known type gives its event.
std::optional<RecordedEvent> read_recorded_event(const json::Value& line);

// ---- Names -------------------------------------------------------------------------------------

// Whether a character is one that a key press is recorded as typing: not a control character
// (C0, DEL, C1), not a surrogate, not beyond U+10FFFF. The space counts.
bool is_printable_char(char32_t c);

// The name written for a key by its Windows virtual-key code: "a" to "z" for the letters whatever
// the shift state, "Shift", "Ctrl", " " for the space bar, ..., and "Unknown(n)" for every code
// without a name of its own.
std::string key_name(uint32_t vk);

// "left", "right", "middle", or "other" for the side buttons.
std::string button_name(platform::PointerButton button);

}  // namespace orvela::recording

// ---- The field tables of the event lines ----------------------------------------------------------
//
// The lines are written exactly as the tables say. They are read leniently, as the steps of a
// session have always been built from logs written by hand or by older versions: a field that is
// missing or of another kind reads as empty (see read_recorded_event).

namespace orvela::recording::event_fields {

// A number; 0 when not a number.
struct Number {
  static constexpr std::string_view expecting = "a number";
  template <class S>
  static bool read(S& s, double& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    out = v.is_number() ? v.as_double() : 0.0;
    return true;
  }
  static void write(json::Writer& w, double v) { w.f64(v); }
  static json::Value to_value(double v) { return json::Value(v); }
};

// A text; empty when not a text.
struct Text {
  static constexpr std::string_view expecting = "a string";
  template <class S>
  static bool read(S& s, std::string& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    if (v.is_string()) {
      out = v.as_string();
    } else {
      out.clear();
    }
    return true;
  }
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
  static json::Value to_value(const std::string& v) { return json::Value(v); }
};

// A text or none (null); none when not a text.
struct OptionalText {
  static constexpr std::string_view expecting = "a string or null";
  template <class S>
  static bool read(S& s, std::optional<std::string>& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    if (v.is_string()) {
      out = v.as_string();
    } else {
      out.reset();
    }
    return true;
  }
  static void write(json::Writer& w, const std::optional<std::string>& v) {
    json::Codec<std::optional<std::string>>::write(w, v);
  }
  static json::Value to_value(const std::optional<std::string>& v) {
    return json::Codec<std::optional<std::string>>::to_value(v);
  }
};

// A time stamp in Unix milliseconds; 0 when not a whole number of 0 or more.
struct Stamp {
  static constexpr std::string_view expecting = "u64";
  template <class S>
  static bool read(S& s, uint64_t& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    out = v.is_u64() ? v.as_u64() : 0;
    return true;
  }
  static void write(json::Writer& w, uint64_t v) { w.u64(v); }
  static json::Value to_value(uint64_t v) { return json::Value(v); }
};

// A wheel turn in notches. A whole number of 0 or more is kept (capped at the largest signed
// value), as is a negative one; anything else, and a missing delta, reads as -1: a turn that
// counts as scrolling.
struct Delta {
  static constexpr std::string_view expecting = "i64";
  static constexpr int64_t missing() { return -1; }
  template <class S>
  static bool read(S& s, int64_t& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    if (v.is_u64()) {
      out = v.as_u64() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                            : static_cast<int64_t>(v.as_u64());
    } else if (v.is_i64()) {
      out = v.as_i64();
    } else {
      out = missing();
    }
    return true;
  }
  static void write(json::Writer& w, int64_t v) { w.i64(v); }
  static json::Value to_value(int64_t v) { return json::Value(v); }
};

// A pressed control's identity, or none when not an object; its members that are not texts read
// as empty.
struct Target {
  using Identity = std::optional<store::ControlIdentity>;
  static constexpr std::string_view expecting = "an object";
  template <class S>
  static bool read(S& s, Identity& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    out.reset();
    if (!v.is_object()) return true;
    store::ControlIdentity id;
    const auto text = [&v](std::string_view key) {
      const json::Value* m = v.find(key);
      return m && m->is_string() ? m->as_string() : std::string();
    };
    id.role = text("role");
    id.name = text("name");
    id.label = text("label");
    id.id = text("id");
    id.path = text("path");
    out = std::move(id);
    return true;
  }
  static void write(json::Writer& w, const Identity& v) { json::Codec<Identity>::write(w, v); }
  static json::Value to_value(const Identity& v) { return json::Codec<Identity>::to_value(v); }
};

// A flag written only when set (as true); anything but true reads as not set.
struct Flag {
  static constexpr std::string_view expecting = "a boolean";
  template <class S>
  static bool read(S& s, std::optional<bool>& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    if (v.is_bool() && v.as_bool()) {
      out = true;
    } else {
      out.reset();
    }
    return true;
  }
  static void write(json::Writer& w, const std::optional<bool>& v) { w.boolean(v.value_or(false)); }
  static json::Value to_value(const std::optional<bool>& v) { return json::Value(v.value_or(false)); }
};

// The points of a drag path: the lists whose first two elements are numbers, in order; others
// are left out, and a path that is no list is empty.
struct Path {
  using Points = std::vector<std::array<double, 2>>;
  static constexpr std::string_view expecting = "a sequence";
  template <class S>
  static bool read(S& s, Points& out) {
    json::Value v;
    if (!s.read_value(v)) return false;
    out.clear();
    if (!v.is_array()) return true;
    for (const json::Value& p : v.as_array()) {
      if (!p.is_array()) continue;
      const json::Array& a = p.as_array();
      if (a.size() < 2 || !a[0].is_number() || !a[1].is_number()) continue;
      out.push_back({a[0].as_double(), a[1].as_double()});
    }
    return true;
  }
  static void write(json::Writer& w, const Points& v) { json::Codec<Points>::write(w, v); }
  static json::Value to_value(const Points& v) { return json::Codec<Points>::to_value(v); }
};

}  // namespace orvela::recording::event_fields

namespace orvela::json {

template <recording::KindName kName>
struct Codec<recording::EventKind<kName>> {
  static constexpr std::string_view expecting = "a string";
  template <class S>
  static bool read(S& s, recording::EventKind<kName>&) {
    std::string text;
    if (!s.read_string(text, expecting)) return false;
    if (text == kName.view()) return true;
    return s.fail("invalid value: \"" + text + "\", expected \"" + std::string(kName.view()) + "\"");
  }
  static void write(Writer& w, const recording::EventKind<kName>&) { w.string(kName.view()); }
  static Value to_value(const recording::EventKind<kName>&) { return Value(std::string(kName.view())); }
};

template <>
struct Record<recording::RecordedClick> {
  using E = recording::RecordedClick;
  using Number = recording::event_fields::Number;
  using Text = recording::event_fields::Text;
  using OptionalText = recording::event_fields::OptionalText;
  using Stamp = recording::event_fields::Stamp;
  static constexpr std::string_view name = "RecordedClick";
  static constexpr auto fields = std::make_tuple(
      field("type", &E::type), field_or_empty_with<Number>("x", &E::x),
      field_or_empty_with<Number>("y", &E::y), field_or_empty_with<Text>("button", &E::button),
      field_or_empty_with<Stamp>("ts", &E::ts), field_or_empty_with<OptionalText>("label", &E::label),
      field_or_empty_with<OptionalText>("window", &E::window),
      field_if_present_with<recording::event_fields::Target>("target", &E::target),
      field_if_present_with<OptionalText>("app", &E::app));
};

template <>
struct Record<recording::RecordedDrag> {
  using E = recording::RecordedDrag;
  using Number = recording::event_fields::Number;
  using Text = recording::event_fields::Text;
  using OptionalText = recording::event_fields::OptionalText;
  using Stamp = recording::event_fields::Stamp;
  using Path = recording::event_fields::Path;
  static constexpr std::string_view name = "RecordedDrag";
  static constexpr auto fields = std::make_tuple(
      field("type", &E::type), field_or_empty_with<Number>("from_x", &E::from_x),
      field_or_empty_with<Number>("from_y", &E::from_y), field_or_empty_with<Number>("to_x", &E::to_x),
      field_or_empty_with<Number>("to_y", &E::to_y), field_or_empty_with<Path>("path", &E::path),
      field_or_empty_with<Text>("button", &E::button), field_or_empty_with<Stamp>("ts", &E::ts),
      field_or_empty_with<OptionalText>("label", &E::label),
      field_or_empty_with<OptionalText>("window", &E::window),
      field_if_present_with<recording::event_fields::Target>("target", &E::target),
      field_if_present_with<OptionalText>("app", &E::app));
};

template <>
struct Record<recording::RecordedKey> {
  using E = recording::RecordedKey;
  static constexpr std::string_view name = "RecordedKey";
  static constexpr auto fields =
      std::make_tuple(field("type", &E::type),
                      field_or_empty_with<recording::event_fields::Text>("key", &E::key),
                      field_or_empty_with<recording::event_fields::Stamp>("ts", &E::ts),
                      field_if_present_with<recording::event_fields::OptionalText>("char", &E::typed),
                      field_if_present_with<recording::event_fields::Flag>("shortcut", &E::shortcut),
                      field_if_present_with<recording::event_fields::Target>("focus", &E::focus));
};

template <>
struct Record<recording::RecordedScroll> {
  using E = recording::RecordedScroll;
  static constexpr std::string_view name = "RecordedScroll";
  static constexpr auto fields =
      std::make_tuple(field("type", &E::type),
                      field_or_empty_with<recording::event_fields::Delta>("delta", &E::delta),
                      field_or_empty_with<recording::event_fields::Stamp>("ts", &E::ts));
};

template <>
struct Record<recording::RecordedWindowChange> {
  using E = recording::RecordedWindowChange;
  static constexpr std::string_view name = "RecordedWindowChange";
  static constexpr auto fields =
      std::make_tuple(field("type", &E::type),
                      field_or_empty_with<recording::event_fields::Text>("title", &E::title),
                      field_or_empty_with<recording::event_fields::OptionalText>("url", &E::url),
                      field_or_empty_with<recording::event_fields::Stamp>("ts", &E::ts),
                      field_if_present_with<recording::event_fields::OptionalText>("app", &E::app));
};

template <>
struct Record<recording::RecordedEnd> {
  using E = recording::RecordedEnd;
  static constexpr std::string_view name = "RecordedEnd";
  static constexpr auto fields =
      std::make_tuple(field("type", &E::type),
                      field_or_empty_with<recording::event_fields::OptionalText>("window", &E::window),
                      field_if_present_with<recording::event_fields::OptionalText>("app", &E::app),
                      field_if_present_with<recording::event_fields::OptionalText>("kind", &E::kind));
};

}  // namespace orvela::json
