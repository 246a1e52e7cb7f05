#include "platform/sim/sim_scene.h"

#include <initializer_list>
#include <string_view>

#include "base/utf8.h"
#include "platform/sim/sim_desktop.h"

namespace orvela::platform::sim {
namespace {

std::string in_quotes(std::string_view s) { return "\"" + std::string(utf8::cut(s, 80)) + "\""; }

std::string at(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

Status need_object(const json::Value& v, const std::string& path) {
  if (!v.is_object()) return err(path + ": expected an object");
  return {};
}

Status known_keys(const json::Value& v, const std::string& path, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : v.as_object()) {
    bool known = false;
    for (const std::string_view k : keys) known = known || key == k;
    if (!known) return err(at(path, key) + ": unknown key");
  }
  return {};
}

Result<std::string> text_value(const json::Value& v, const std::string& path, size_t max_bytes = SimDesktop::kMaxText) {
  if (!v.is_string()) return err(path + ": expected a text");
  if (v.as_string().size() > max_bytes) {
    return err(path + ": longer than " + std::to_string(max_bytes) + " bytes");
  }
  return v.as_string();
}

// An optional text member; `fallback` when absent.
Result<std::string> text_member(const json::Value& obj, std::string_view key, const std::string& path,
                                std::string fallback = {}) {
  const json::Value* v = obj.find(key);
  if (!v) return fallback;
  return text_value(*v, at(path, key));
}

Result<int64_t> int_value(const json::Value& v, const std::string& path, int64_t lo, int64_t hi) {
  if (!v.is_number() || !(v.is_i64() || v.is_u64())) return err(path + ": expected a whole number");
  if (v.is_u64() && v.as_u64() > static_cast<uint64_t>(hi)) {
    return err(path + ": out of range " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  const int64_t n = v.as_i64();
  if (n < lo || n > hi) return err(path + ": out of range " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

Result<bool> bool_member(const json::Value& obj, std::string_view key, const std::string& path, bool fallback) {
  const json::Value* v = obj.find(key);
  if (!v) return fallback;
  if (!v->is_bool()) return err(at(path, key) + ": expected true or false");
  return v->as_bool();
}

Result<const json::Array*> array_member(const json::Value& obj, std::string_view key, const std::string& path,
                                        size_t max_items) {
  const json::Value* v = obj.find(key);
  if (!v) return static_cast<const json::Array*>(nullptr);
  if (!v->is_array()) return err(at(path, key) + ": expected a list");
  if (v->as_array().size() > max_items) {
    return err(at(path, key) + ": more than " + std::to_string(max_items) + " entries");
  }
  return &v->as_array();
}

Result<Rect> rect_value(const json::Value& v, const std::string& path) {
  if (!v.is_array() || v.as_array().size() != 4) return err(path + ": expected [x, y, width, height]");
  int64_t n[4];
  for (size_t i = 0; i < 4; ++i) {
    const int64_t lo = i < 2 ? -kMaxCoordinate : 0;
    Result<int64_t> r = int_value(v.as_array()[i], index(path, i), lo, kMaxCoordinate);
    if (!r.ok()) return err(r.error());
    n[i] = *r;
  }
  return Rect{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]), static_cast<int32_t>(n[0] + n[2]),
              static_cast<int32_t>(n[1] + n[3])};
}

Result<std::vector<Effect>> read_effects(const json::Value& v, const std::string& path, uint32_t own_pid, int nesting);

Result<Effect> read_effect(const json::Value& v, const std::string& path, uint32_t own_pid, int nesting) {
  if (Status s = need_object(v, path); !s.ok()) return err(s.error());
  const json::Value* what = v.find("do");
  if (!what || !what->is_string()) return err(at(path, "do") + ": expected the effect's name");
  const std::string& name = what->as_string();
  Effect e;
  struct Kind {
    std::string_view name;
    Effect::Kind kind;
  };
  static constexpr Kind kKinds[] = {
      {"set_text", Effect::Kind::set_text},         {"append_text", Effect::Kind::append_text},
      {"set_title", Effect::Kind::set_title},       {"open_window", Effect::Kind::open_window},
      {"close_window", Effect::Kind::close_window}, {"focus_window", Effect::Kind::focus_window},
      {"launch", Effect::Kind::launch},             {"copy_to_clipboard", Effect::Kind::copy_to_clipboard},
      {"set_focus", Effect::Kind::set_focus},
  };
  bool found = false;
  for (const Kind& k : kKinds) {
    if (k.name == name) {
      e.kind = k.kind;
      found = true;
    }
  }
  if (!found) return err(at(path, "do") + ": unknown effect " + in_quotes(name));

  Status keys;
  switch (e.kind) {
    case Effect::Kind::set_text:
    case Effect::Kind::append_text: keys = known_keys(v, path, {"do", "window", "control", "text", "from"}); break;
    case Effect::Kind::set_title: keys = known_keys(v, path, {"do", "window", "title"}); break;
    case Effect::Kind::open_window:
    case Effect::Kind::close_window:
    case Effect::Kind::focus_window: keys = known_keys(v, path, {"do", "window"}); break;
    case Effect::Kind::launch: keys = known_keys(v, path, {"do", "program", "args"}); break;
    case Effect::Kind::copy_to_clipboard: keys = known_keys(v, path, {"do", "text", "from"}); break;
    case Effect::Kind::set_focus: keys = known_keys(v, path, {"do", "window", "control"}); break;
  }
  if (!keys.ok()) return err(keys.error());

  if (e.kind == Effect::Kind::open_window) {
    const json::Value* spec = v.find("window");
    if (!spec) return err(at(path, "window") + ": missing: the window to open");
    if (nesting >= kMaxWindowNesting) {
      return err(at(path, "window") + ": windows nest deeper than " + std::to_string(kMaxWindowNesting));
    }
    Result<WindowSpec> w = read_window(*spec, at(path, "window"), own_pid, nesting + 1);
    if (!w.ok()) return err(w.error());
    e.open = std::make_shared<const WindowSpec>(std::move(*w));
    return e;
  }
  if (const json::Value* w = v.find("window")) {
    Result<std::string> title = text_value(*w, at(path, "window"));
    if (!title.ok()) return err(title.error() + " (the title of the window)");
    e.window = *title;
  } else if (e.kind == Effect::Kind::focus_window) {
    return err(at(path, "window") + ": missing: the title of the window");
  }
  const bool needs_control = e.kind == Effect::Kind::set_text || e.kind == Effect::Kind::append_text ||
                             e.kind == Effect::Kind::set_focus;
  if (needs_control) {
    const json::Value* c = v.find("control");
    if (!c) return err(at(path, "control") + ": missing: the automation id or name of a control");
    Result<std::string> key = text_value(*c, at(path, "control"));
    if (!key.ok()) return err(key.error());
    if (key->empty()) return err(at(path, "control") + ": empty");
    e.control = *key;
  }
  if (e.kind == Effect::Kind::set_text || e.kind == Effect::Kind::append_text ||
      e.kind == Effect::Kind::copy_to_clipboard) {
    const json::Value* text = v.find("text");
    const json::Value* from = v.find("from");
    if ((text == nullptr) == (from == nullptr)) return err(path + ": give either \"text\" or \"from\"");
    if (text) {
      Result<std::string> t = text_value(*text, at(path, "text"));
      if (!t.ok()) return err(t.error());
      e.text = *t;
    } else {
      Result<std::string> f = text_value(*from, at(path, "from"));
      if (!f.ok()) return err(f.error());
      e.from = *f;
    }
  }
  if (e.kind == Effect::Kind::set_title) {
    const json::Value* t = v.find("title");
    if (!t) return err(at(path, "title") + ": missing: the new title");
    Result<std::string> title = text_value(*t, at(path, "title"));
    if (!title.ok()) return err(title.error());
    e.text = *title;
  }
  if (e.kind == Effect::Kind::launch) {
    const json::Value* p = v.find("program");
    if (!p) return err(at(path, "program") + ": missing: the program to start");
    Result<std::string> program = text_value(*p, at(path, "program"));
    if (!program.ok()) return err(program.error());
    if (program->empty()) return err(at(path, "program") + ": empty");
    e.program = *program;
    Result<const json::Array*> args = array_member(v, "args", path, kMaxArgs);
    if (!args.ok()) return err(args.error());
    if (*args) {
      for (size_t i = 0; i < (*args)->size(); ++i) {
        Result<std::string> a = text_value((**args)[i], index(at(path, "args"), i));
        if (!a.ok()) return err(a.error());
        e.args.push_back(*a);
      }
    }
  }
  return e;
}

Result<std::vector<Effect>> read_effects(const json::Value& v, const std::string& path, uint32_t own_pid, int nesting) {
  if (!v.is_array()) return err(path + ": expected a list of effects");
  if (v.as_array().size() > kMaxEffects) return err(path + ": more than " + std::to_string(kMaxEffects) + " effects");
  std::vector<Effect> out;
  for (size_t i = 0; i < v.as_array().size(); ++i) {
    Result<Effect> e = read_effect(v.as_array()[i], index(path, i), own_pid, nesting);
    if (!e.ok()) return err(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

Result<std::vector<KeyReaction>> read_key_reactions(const json::Value& v, const std::string& path, uint32_t own_pid,
                                                    int nesting) {
  if (!v.is_object()) return err(path + ": expected an object of key names and effects");
  if (v.as_object().size() > kMaxKeyReactions) {
    return err(path + ": more than " + std::to_string(kMaxKeyReactions) + " keys");
  }
  std::vector<KeyReaction> out;
  for (const auto& [name, effects] : v.as_object()) {
    Result<KeyCombo> key = parse_key_combo(name);
    if (!key.ok()) return err(at(path, name) + ": " + key.error());
    for (const KeyReaction& r : out) {
      if (r.key == *key) return err(at(path, name) + ": the same key as " + in_quotes(key_combo_name(r.key)));
    }
    Result<std::vector<Effect>> list = read_effects(effects, at(path, name), own_pid, nesting);
    if (!list.ok()) return err(list.error());
    out.push_back(KeyReaction{*key, std::move(*list)});
  }
  return out;
}

struct ControlBudget {
  size_t count = 0;
};

Result<Control> read_control(const json::Value& v, const std::string& path, uint32_t own_pid, int nesting,
                             size_t depth, ControlBudget& budget) {
  if (Status s = need_object(v, path); !s.ok()) return err(s.error());
  if (Status s = known_keys(v, path,
                            {"type", "name", "id", "rect", "text", "password", "focusable", "enabled", "visible",
                             "checked", "multiline", "accessible", "picture", "labelled_by", "on_click", "on_key",
                             "on_change", "children"});
      !s.ok()) {
    return err(s.error());
  }
  if (++budget.count > SimDesktop::kMaxControls) {
    return err(path + ": more than " + std::to_string(SimDesktop::kMaxControls) + " controls in one window");
  }
  Control c;
  const json::Value* type = v.find("type");
  if (!type) return err(at(path, "type") + ": missing: the control type (\"Button\", \"Edit\", ...)");
  if (type->is_string()) {
    const std::optional<int32_t> id = control_type_of(type->as_string());
    if (!id) return err(at(path, "type") + ": unknown control type " + in_quotes(type->as_string()));
    c.control_type = *id;
  } else {
    Result<int64_t> id = int_value(*type, at(path, "type"), control_type::kButton, control_type::kAppBar);
    if (!id.ok()) return err(id.error());
    c.control_type = static_cast<int32_t>(*id);
  }
  const json::Value* rect = v.find("rect");
  if (!rect) return err(at(path, "rect") + ": missing: [x, y, width, height] in the client area");
  Result<Rect> r = rect_value(*rect, at(path, "rect"));
  if (!r.ok()) return err(r.error());
  c.rect = *r;
  Result<std::string> name = text_member(v, "name", path);
  Result<std::string> id = text_member(v, "id", path);
  Result<std::string> text = text_member(v, "text", path);
  Result<std::string> labelled_by = text_member(v, "labelled_by", path);
  for (const auto* t : {&name, &id, &text, &labelled_by}) {
    if (!t->ok()) return err(t->error());
  }
  c.labelled_by = *labelled_by;
  c.name = *name;
  c.automation_id = *id;
  c.text = *text;
  Result<bool> password = bool_member(v, "password", path, false);
  Result<bool> enabled = bool_member(v, "enabled", path, true);
  Result<bool> visible = bool_member(v, "visible", path, true);
  Result<bool> checked = bool_member(v, "checked", path, false);
  Result<bool> multiline = bool_member(v, "multiline", path, false);
  Result<bool> accessible = bool_member(v, "accessible", path, true);
  for (const auto* b : {&password, &enabled, &visible, &checked, &multiline, &accessible}) {
    if (!b->ok()) return err(b->error());
  }
  c.accessible = *accessible;
  if (const json::Value* picture = v.find("picture")) {
    Result<int64_t> seed = int_value(*picture, at(path, "picture"), 1, INT32_MAX);
    if (!seed.ok()) return err(seed.error() + " (the picture's seed)");
    c.picture = static_cast<uint32_t>(*seed);
  }
  c.password = *password;
  c.enabled = *enabled;
  c.visible = *visible;
  c.checked = *checked;
  c.multiline = *multiline;
  if (v.find("focusable")) {
    Result<bool> focusable = bool_member(v, "focusable", path, false);
    if (!focusable.ok()) return err(focusable.error());
    c.focusable = *focusable;
  }
  if (const json::Value* on_click = v.find("on_click")) {
    Result<std::vector<Effect>> effects = read_effects(*on_click, at(path, "on_click"), own_pid, nesting);
    if (!effects.ok()) return err(effects.error());
    c.on_click = std::move(*effects);
  }
  if (const json::Value* on_key = v.find("on_key")) {
    Result<std::vector<KeyReaction>> keys = read_key_reactions(*on_key, at(path, "on_key"), own_pid, nesting);
    if (!keys.ok()) return err(keys.error());
    c.on_key = std::move(*keys);
  }
  if (const json::Value* on_change = v.find("on_change")) {
    Result<std::vector<Effect>> effects = read_effects(*on_change, at(path, "on_change"), own_pid, nesting);
    if (!effects.ok()) return err(effects.error());
    c.on_change = std::move(*effects);
  }
  if (const json::Value* children = v.find("children")) {
    if (!children->is_array()) return err(at(path, "children") + ": expected a list of controls");
    if (depth + 1 >= SimDesktop::kMaxDepth && !children->as_array().empty()) {
      return err(at(path, "children") + ": controls nest deeper than " + std::to_string(SimDesktop::kMaxDepth));
    }
    for (size_t i = 0; i < children->as_array().size(); ++i) {
      Result<Control> child =
          read_control(children->as_array()[i], index(at(path, "children"), i), own_pid, nesting, depth + 1, budget);
      if (!child.ok()) return err(child.error());
      c.children.push_back(std::move(*child));
    }
  }
  return c;
}

Result<ProgramSpec> read_program(const json::Value& v, const std::string& path) {
  if (Status s = need_object(v, path); !s.ok()) return err(s.error());
  if (Status s = known_keys(v, path, {"program", "runs", "exit_code", "output", "installed"}); !s.ok()) {
    return err(s.error());
  }
  ProgramSpec p;
  const json::Value* program = v.find("program");
  if (!program) return err(at(path, "program") + ": missing: the program's path or name");
  Result<std::string> name = text_value(*program, at(path, "program"));
  if (!name.ok()) return err(name.error());
  if (name->empty()) return err(at(path, "program") + ": empty");
  p.program = *name;
  Result<bool> runs = bool_member(v, "runs", path, false);
  Result<bool> installed = bool_member(v, "installed", path, false);
  for (const auto* b : {&runs, &installed}) {
    if (!b->ok()) return err(b->error());
  }
  p.runs = *runs;
  p.installed = *installed;
  if (p.runs && (v.find("exit_code") || v.find("output"))) {
    return err(path + ": a program that runs until it is stopped has no \"exit_code\" or \"output\"");
  }
  if (const json::Value* code = v.find("exit_code")) {
    Result<int64_t> c = int_value(*code, at(path, "exit_code"), 0, 255);
    if (!c.ok()) return err(c.error());
    p.exit_code = static_cast<int>(*c);
  }
  if (const json::Value* output = v.find("output")) {
    Result<std::string> o = text_value(*output, at(path, "output"), kMaxProgramOutput);
    if (!o.ok()) return err(o.error());
    p.output = *o;
  }
  return p;
}

}  // namespace

Result<WindowSpec> read_window(const json::Value& v, const std::string& path, uint32_t own_pid, int nesting) {
  if (Status s = need_object(v, path); !s.ok()) return err(s.error());
  if (Status s = known_keys(v, path,
                            {"title", "process", "own", "exe", "exe_name", "class", "rect", "visible", "minimised",
                             "activatable", "controls", "on_key", "focus", "type", "transient_for"});
      !s.ok()) {
    return err(s.error());
  }
  WindowSpec w;
  Result<std::string> title = text_member(v, "title", path);
  Result<std::string> exe = text_member(v, "exe", path);
  Result<std::string> exe_name = text_member(v, "exe_name", path);
  Result<std::string> window_class = text_member(v, "class", path);
  for (const auto* t : {&title, &exe, &exe_name, &window_class}) {
    if (!t->ok()) return err(t->error());
  }
  w.info.title = *title;
  w.info.exe_path = *exe;
  w.info.exe_name = exe_name->empty() ? file_name_of(*exe) : *exe_name;
  w.info.window_class = *window_class;
  if (const json::Value* type = v.find("type")) {
    Result<std::string> t = text_value(*type, at(path, "type"));
    if (!t.ok()) return err(t.error());
    if (*t != kNormalWindowKind && *t != kDialogWindowKind) {
      return err(at(path, "type") + ": expected \"normal\" or \"dialog\"");
    }
    w.info.dialog_type = *t == kDialogWindowKind;
  }
  if (const json::Value* owner = v.find("transient_for")) {
    Result<std::string> t = text_value(*owner, at(path, "transient_for"));
    if (!t.ok()) return err(t.error());
    w.transient_for = *t;
  }
  Result<bool> own = bool_member(v, "own", path, false);
  Result<bool> visible = bool_member(v, "visible", path, true);
  Result<bool> minimised = bool_member(v, "minimised", path, false);
  Result<bool> activatable = bool_member(v, "activatable", path, true);
  for (const auto* b : {&own, &visible, &minimised, &activatable}) {
    if (!b->ok()) return err(b->error());
  }
  w.info.visible = *visible;
  w.minimised = *minimised;
  w.activatable = *activatable;
  if (const json::Value* process = v.find("process")) {
    if (*own) return err(at(path, "process") + ": a window of this program (\"own\") takes no process id");
    Result<int64_t> pid = int_value(*process, at(path, "process"), 1, UINT32_MAX);
    if (!pid.ok()) return err(pid.error());
    w.info.process_id = static_cast<uint32_t>(*pid);
  }
  if (*own) w.info.process_id = own_pid;
  w.info.rect = Rect{100, 100, 900, 700};
  if (const json::Value* rect = v.find("rect")) {
    Result<Rect> r = rect_value(*rect, at(path, "rect"));
    if (!r.ok()) return err(r.error());
    w.info.rect = *r;
  }
  ControlBudget budget;
  Result<const json::Array*> controls = array_member(v, "controls", path, SimDesktop::kMaxControls);
  if (!controls.ok()) return err(controls.error());
  if (*controls) {
    for (size_t i = 0; i < (*controls)->size(); ++i) {
      Result<Control> c = read_control((**controls)[i], index(at(path, "controls"), i), own_pid, nesting, 0, budget);
      if (!c.ok()) return err(c.error());
      w.controls.push_back(std::move(*c));
    }
  }
  if (const json::Value* on_key = v.find("on_key")) {
    Result<std::vector<KeyReaction>> keys = read_key_reactions(*on_key, at(path, "on_key"), own_pid, nesting);
    if (!keys.ok()) return err(keys.error());
    w.on_key = std::move(*keys);
  }
  if (const json::Value* focus = v.find("focus")) {
    if (focus->is_null()) {
      w.focus = std::string();
    } else {
      Result<std::string> key = text_value(*focus, at(path, "focus"));
      if (!key.ok()) return err(key.error() + " or null");
      if (key->empty()) return err(at(path, "focus") + ": empty (null gives no control the focus)");
      w.focus = *key;
    }
  }
  return w;
}

Result<ScreenSpec> read_screen(const json::Value& v, const std::string& path, ScreenSpec base) {
  if (Status s = need_object(v, path); !s.ok()) return err(s.error());
  if (Status s = known_keys(v, path, {"width", "height", "dpi", "monitors", "text_scale"}); !s.ok()) {
    return err(s.error());
  }
  struct Field {
    std::string_view key;
    int64_t lo;
    int64_t hi;
  };
  static constexpr Field kFields[] = {
      {"width", 1, 16384}, {"height", 1, 16384}, {"dpi", -10000, 10000}, {"monitors", 0, 16}, {"text_scale", 1, 4}};
  for (const Field& f : kFields) {
    const json::Value* n = v.find(f.key);
    if (!n) continue;
    Result<int64_t> value = int_value(*n, at(path, f.key), f.lo, f.hi);
    if (!value.ok()) return err(value.error());
    if (f.key == "width") base.width = static_cast<uint32_t>(*value);
    if (f.key == "height") base.height = static_cast<uint32_t>(*value);
    if (f.key == "dpi") base.dpi = static_cast<int32_t>(*value);
    if (f.key == "monitors") base.monitors = static_cast<uint32_t>(*value);
    if (f.key == "text_scale") base.text_scale = static_cast<uint32_t>(*value);
  }
  return base;
}

Result<Scene> read_scene(const json::Value& v, uint32_t own_pid) {
  if (Status s = need_object(v, "scene"); !s.ok()) return err(s.error());
  if (Status s = known_keys(v, "", {"screen", "sound_device", "applications", "programs", "windows", "foreground"});
      !s.ok()) {
    return err(s.error());
  }
  Scene scene;
  if (const json::Value* screen = v.find("screen")) {
    Result<ScreenSpec> s = read_screen(*screen, "screen", ScreenSpec{});
    if (!s.ok()) return err(s.error());
    scene.screen = *s;
  }
  Result<const json::Array*> apps = array_member(v, "applications", "", kMaxApplications);
  if (!apps.ok()) return err(apps.error());
  if (*apps) {
    for (size_t i = 0; i < (*apps)->size(); ++i) {
      const json::Value& a = (**apps)[i];
      const std::string path = index("applications", i);
      if (Status s = need_object(a, path); !s.ok()) return err(s.error());
      if (Status s = known_keys(a, path, {"exe", "aliases", "windows"}); !s.ok()) return err(s.error());
      AppSpec app;
      const json::Value* exe = a.find("exe");
      if (!exe) return err(at(path, "exe") + ": missing: the executable's path or name");
      Result<std::string> exe_path = text_value(*exe, at(path, "exe"));
      if (!exe_path.ok()) return err(exe_path.error());
      if (exe_path->empty()) return err(at(path, "exe") + ": empty");
      app.exe_path = *exe_path;
      Result<const json::Array*> aliases = array_member(a, "aliases", path, kMaxArgs);
      if (!aliases.ok()) return err(aliases.error());
      if (*aliases) {
        for (size_t k = 0; k < (*aliases)->size(); ++k) {
          Result<std::string> alias = text_value((**aliases)[k], index(at(path, "aliases"), k));
          if (!alias.ok()) return err(alias.error());
          app.aliases.push_back(*alias);
        }
      }
      Result<const json::Array*> windows = array_member(a, "windows", path, kMaxAppWindows);
      if (!windows.ok()) return err(windows.error());
      if (!*windows || (*windows)->empty()) return err(at(path, "windows") + ": missing: the windows a start opens");
      for (size_t k = 0; k < (*windows)->size(); ++k) {
        Result<WindowSpec> w = read_window((**windows)[k], index(at(path, "windows"), k), own_pid);
        if (!w.ok()) return err(w.error());
        if (w->info.exe_path.empty()) {
          w->info.exe_path = app.exe_path;
          w->info.exe_name = file_name_of(app.exe_path);
        }
        app.windows.push_back(std::move(*w));
      }
      scene.applications.push_back(std::move(app));
    }
  }
  Result<const json::Array*> programs = array_member(v, "programs", "", kMaxPrograms);
  if (!programs.ok()) return err(programs.error());
  if (*programs) {
    for (size_t i = 0; i < (*programs)->size(); ++i) {
      Result<ProgramSpec> p = read_program((**programs)[i], index("programs", i));
      if (!p.ok()) return err(p.error());
      scene.programs.push_back(std::move(*p));
    }
  }
  Result<const json::Array*> windows = array_member(v, "windows", "", kMaxSceneWindows);
  if (!windows.ok()) return err(windows.error());
  if (*windows) {
    for (size_t i = 0; i < (*windows)->size(); ++i) {
      Result<WindowSpec> w = read_window((**windows)[i], index("windows", i), own_pid);
      if (!w.ok()) return err(w.error());
      scene.windows.push_back(std::move(*w));
    }
  }
  const json::Value* fg = v.find("foreground");
  if (!fg) {
    // The last listed window that is shown comes up in front.
    for (size_t i = scene.windows.size(); i-- > 0;) {
      if (scene.windows[i].info.visible && !scene.windows[i].minimised) {
        scene.foreground = i;
        break;
      }
    }
  } else if (fg->is_string()) {
    for (size_t i = scene.windows.size(); i-- > 0;) {
      if (scene.windows[i].info.title == fg->as_string()) {
        scene.foreground = i;
        break;
      }
    }
    if (!scene.foreground) return err("foreground: no window of the scene has the title " + in_quotes(fg->as_string()));
  } else if (!fg->is_null()) {
    if (scene.windows.empty()) return err("foreground: the scene has no windows");
    Result<int64_t> i = int_value(*fg, "foreground", 0, static_cast<int64_t>(scene.windows.size()) - 1);
    if (!i.ok()) return err(i.error() + " (an index into windows)");
    scene.foreground = static_cast<size_t>(*i);
  }
  return scene;
}

json::Value rect_json(const Rect& r) {
  return json::Array{json::Value(r.left), json::Value(r.top), json::Value(r.width()), json::Value(r.height())};
}

json::Value window_json(const WindowView& w, uint32_t own_pid) {
  json::Value out;
  out.set("handle", w.info.handle);
  out.set("title", w.info.title);
  out.set("process", w.info.process_id);
  out.set("exe", w.info.exe_path);
  out.set("exe_name", w.info.exe_name);
  out.set("class", w.info.window_class);
  out.set("kind", std::string(window_kind(w.info)));
  out.set("transient_for", w.info.owner != 0 ? json::Value(w.info.owner) : json::Value());
  out.set("rect", rect_json(w.info.rect));
  out.set("visible", w.info.visible);
  out.set("minimised", w.minimised);
  out.set("foreground", w.foreground);
  out.set("own", w.info.process_id == own_pid);
  return out;
}

json::Value control_json(const ControlView& c) {
  json::Value out;
  out.set("type", std::string(control_type_name(c.control_type)));
  out.set("name", c.name);
  out.set("id", c.automation_id);
  out.set("rect", rect_json(c.rect));
  out.set("text", c.password ? masked(c.text) : c.text);
  out.set("password", c.password);
  out.set("focusable", c.focusable);
  out.set("enabled", c.enabled);
  out.set("visible", c.visible);
  out.set("checked", c.checked);
  out.set("multiline", c.multiline);
  out.set("accessible", c.accessible);
  out.set("picture", c.picture != 0 ? json::Value(c.picture) : json::Value());
  out.set("focused", c.focused);
  json::Array children;
  for (const ControlView& child : c.children) children.push_back(control_json(child));
  out.set("children", std::move(children));
  return out;
}

json::Value launch_json(const LaunchRecord& l) {
  json::Value out;
  out.set("pid", l.pid);
  out.set("program", l.program);
  json::Array args;
  for (const std::string& a : l.args) args.push_back(json::Value(a));
  out.set("args", std::move(args));
  json::Array windows;
  for (const WindowHandle h : l.windows) windows.push_back(json::Value(h));
  out.set("windows", std::move(windows));
  return out;
}

json::Value screen_json(const ScreenSpec& s) {
  json::Value out;
  out.set("width", s.width);
  out.set("height", s.height);
  out.set("dpi", s.dpi);
  out.set("monitors", s.monitors);
  out.set("text_scale", s.text_scale);
  return out;
}

}  // namespace orvela::platform::sim
