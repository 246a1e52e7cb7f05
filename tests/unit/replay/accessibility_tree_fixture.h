// A hand-built accessibility tree for the element search and collection tests: elements made in
// one line, and a facility that answers from top-level windows given by the test.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessibility.h"
#include "support/gate.h"

namespace orvela::replay::accessibility_tree {

using platform::Element;
using platform::ElementNode;
using platform::ElementRef;
using platform::Point;
namespace ct = platform::control_type;

// An element shown on the screen, as a facility gives one: its extents and a point to click.
inline ElementNode el(int32_t type, std::string name, std::string id = {},
                      std::vector<ElementNode> children = {}) {
  return ElementNode{.element = Element{.automation_id = std::move(id),
                                        .name = std::move(name),
                                        .control_type = type,
                                        .rect = platform::Rect{0, 0, 60, 40},
                                        .clickable_point = Point{30, 20}},
                     .children = std::move(children)};
}

using orvela::testing::Gate;

// An accessibility facility over a hand-built tree of top-level windows. It records each call and
// the thread it was made on.
class FakeTree final : public platform::Accessibility {
 public:
  // Every later tree call (window_element, element_tree) and invocation waits until the gate
  // opens.
  void hang_until(std::shared_ptr<Gate> gate) {
    std::lock_guard<std::mutex> lock(mu_);
    hang_ = std::move(gate);
  }
  // Numbers the elements in pre-order and gives each the process and the window of its top-level
  // element.
  void set_windows(std::vector<ElementNode> windows) {
    ElementRef next = 1;
    for (ElementNode& w : windows) number(w, next, w.element.process_id, w.element.native_window);
    std::lock_guard<std::mutex> lock(mu_);
    windows_ = std::move(windows);
  }
  void set_invoke_answer(ElementRef ref, Result<bool> answer) {
    std::lock_guard<std::mutex> lock(mu_);
    invoke_answers_.insert_or_assign(ref, std::move(answer));
  }
  // The reference of the first element with this automation id, or else this name, in pre-order.
  ElementRef ref_of(const std::string& id_or_name) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& same : {+[](const Element&e, const std::string&s) { return e.automation_id == s; },
                             +[](const Element&e, const std::string&s) { return e.name == s; }}) {
      for (const ElementNode& w : windows_) {
        if (const ElementNode* n = find(w, [&](const Element& e) { return same(e, id_or_name); }))
          return n->element.ref;
      }
    }
    return 0;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  bool any_call_on(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mu_);
    return std::find(threads_.begin(), threads_.end(), thread) != threads_.end();
  }

  Found<bool> focused_is_password() override { return false; }
  Found<Element> element_at(Point) override { return kNone; }
  Found<ElementNode> window_element(platform::WindowHandle window, uint32_t max_depth) override {
    wait_if_hung();
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("window_element " + std::to_string(window) + " " + std::to_string(max_depth));
    for (const ElementNode& w : windows_) {
      if (w.element.native_window == window) return pruned(w, max_depth);
    }
    return kNone;
  }
  Found<ElementNode> element_tree(ElementRef ref, uint32_t max_depth) override {
    wait_if_hung();
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("element_tree " + std::to_string(ref) + " " + std::to_string(max_depth));
    for (const ElementNode& w : windows_) {
      if (const ElementNode* n = find(w, [&](const Element& e) { return e.ref == ref; }))
        return pruned(*n, max_depth);
    }
    return kNone;
  }
  Found<Element> find_first(uint32_t max_depth, const platform::ElementMatch& match) override {
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("find_first " + std::to_string(max_depth));
    for (const ElementNode& w : windows_) {
      if (const ElementNode* n = find(w, match, 1, max_depth)) return n->element;
    }
    return kNone;
  }
  Result<bool> invoke(ElementRef ref) override {
    wait_if_hung();
    std::lock_guard<std::mutex> lock(mu_);
    note_locked("invoke " + std::to_string(ref));
    auto it = invoke_answers_.find(ref);
    return it == invoke_answers_.end() ? Result<bool>(false) : it->second;
  }

 private:
  void wait_if_hung() {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard<std::mutex> lock(mu_);
      gate = hang_;
    }
    if (gate) gate->wait();
  }
  static void number(ElementNode& n, ElementRef& next, uint32_t pid, platform::WindowHandle window) {
    n.element.ref = next++;
    if (n.element.process_id == 0) n.element.process_id = pid;
    if (n.element.native_window == 0 && n.element.control_type == ct::kWindow)
      n.element.native_window = window;
    for (ElementNode& c : n.children) number(c, next, pid, window);
  }
  template <class Match>
  static const ElementNode* find(const ElementNode& n, const Match& match, uint32_t depth = 0,
                                 uint32_t max_depth = platform::kWholeTree) {
    if (depth > max_depth) return nullptr;
    if (match(n.element)) return &n;
    for (const ElementNode& c : n.children) {
      if (const ElementNode* f = find(c, match, depth + 1, max_depth)) return f;
    }
    return nullptr;
  }
  static ElementNode pruned(const ElementNode& n, uint32_t levels) {
    ElementNode out{.element = n.element, .children = {}};
    if (levels == 0) return out;
    for (const ElementNode& c : n.children) out.children.push_back(pruned(c, levels - 1));
    return out;
  }
  void note_locked(std::string call) {
    calls_.push_back(std::move(call));
    threads_.push_back(std::this_thread::get_id());
  }

  std::mutex mu_;
  std::vector<ElementNode> windows_;
  std::map<ElementRef, Result<bool>> invoke_answers_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
  std::shared_ptr<Gate> hang_;
};

}  // namespace orvela::replay::accessibility_tree
