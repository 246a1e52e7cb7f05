// The simulated desktop: one in-memory model behind every desktop facility.
//
// It holds top-level windows (one of which a test puts in the foreground), the pointer, the
// installed input hooks, a blank framebuffer, the answers of the accessibility tree and of the
// OCR that a test sets, the clipboard and the input desktop. A test plays a person through
// play(): the hooks receive that input without the injected flag. The injector's input reaches
// the hooks with the flag and is kept for assertions. Each facility has a failure switch that
// makes every call of that facility fail with a given text.
//
// Every call is safe from any thread. Hook callbacks run on the thread that plays or injects the
// input, outside the model's lock, so a callback may call back into the model.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

namespace orvela::platform::sim {

class SimDesktop final : public Windows,
                         public InputHook,
                         public Injector,
                         public ScreenCapture,
                         public Accessibility,
                         public Ocr,
                         public Clipboard,
                         public Session {
 public:
  // The process id that the simulated program itself runs as.
  static constexpr uint32_t kOwnProcessId = 1000;
  // The size of the simulated first display.
  static constexpr uint32_t kScreenWidth = 1920;
  static constexpr uint32_t kScreenHeight = 1080;

  explicit SimDesktop(uint32_t own_process_id = kOwnProcessId);
  ~SimDesktop() override;

  enum class Facility { windows, input_hook, injector, capture, accessibility, ocr, clipboard, session };
  // Makes every later call of the facility fail with the text (none: work again). The windows
  // facility's own_process_id never fails.
  void set_failure(Facility facility, std::optional<std::string> error);

  // ---- Windows ----------------------------------------------------------------------------------
  Found<WindowInfo> foreground_window() override;
  Found<WindowInfo> window(WindowHandle handle) override;
  Found<WindowHandle> window_at(Point p) override;
  Found<WindowHandle> root_window(WindowHandle handle) override;
  Found<WindowHandle> owner_window(WindowHandle handle) override;
  Found<std::string> window_title(WindowHandle handle) override;
  Found<bool> window_visible(WindowHandle handle) override;
  uint32_t own_process_id() override;

  // Adds a top-level window on top of the others, or replaces the one with the same handle (which
  // keeps its place). A handle of 0 gets the next free handle. Returns the window's handle. The
  // foreground does not change.
  WindowHandle open_window(WindowInfo window);
  // Removes a window; when it was in the foreground, no window is.
  void close_window(WindowHandle handle);
  // Puts a window in the foreground and on top of the others; an unknown handle leaves no window
  // in the foreground.
  void focus(WindowHandle handle);
  // Leaves no window in the foreground.
  void clear_foreground();
  void set_title(WindowHandle handle, std::string title);
  void set_visible(WindowHandle handle, bool visible);
  void set_rect(WindowHandle handle, Rect rect);

  // ---- Input hook and injector -----------------------------------------------------------------
  Result<HookId> install_hook(Callback callback) override;
  Status uninstall_hook(HookId id) override;
  Status send_key(uint32_t vk, bool down) override;
  Status send_text(std::string_view utf8) override;
  Status move_pointer(Point to) override;
  Status send_button(PointerButton button, bool down) override;
  Status send_wheel(int32_t wheel_x, int32_t wheel_y) override;

  // A person's input: delivered to the hooks without the injected flag (whatever the event says).
  // A mouse event moves the pointer to its point.
  void play(InputEvent event);
  // The pointer's position.
  Point pointer() const;
  // How many hooks are installed.
  size_t hook_count() const;
  // Every event that the injector sent, oldest first, as the hooks received it.
  std::vector<InputEvent> injected_input() const;
  void clear_injected_input();

  // ---- Screen capture ----------------------------------------------------------------------------
  Result<uint32_t> monitor_count() override;
  Found<Bitmap> capture_first_display() override;
  Result<int32_t> dpi() override;

  // The first display's size (1920×1080 at start), the number of displays (1; 0 leaves none to
  // capture) and the DPI (96).
  void set_screen_size(uint32_t width, uint32_t height);
  void set_monitor_count(uint32_t count);
  void set_dpi(int32_t dpi);

  // ---- Accessibility ----------------------------------------------------------------------------
  Found<bool> focused_is_password() override;
  Found<Element> element_at(Point p) override;

  // The focused element: none (no element has the focus, as at start), or whether it is a
  // password field.
  void set_focused_password(std::optional<bool> is_password);
  // Adds an element above those added before: element_at answers the last added element whose
  // rectangle holds the point.
  void add_element(Element element);
  void clear_elements();

  // ---- OCR ---------------------------------------------------------------------------------------
  Result<std::vector<OcrWord>> recognize(const Bitmap& image) override;
  // The words that every later recognition reads (none at start).
  void set_ocr_words(std::vector<OcrWord> words);
  // How many recognitions ran (failed ones included).
  size_t ocr_calls() const;

  // ---- Clipboard ---------------------------------------------------------------------------------
  Found<std::string> clipboard_text() override;
  Status set_clipboard_text(std::string_view utf8) override;
  // Empties the clipboard, as when another program put something other than text on it.
  void clear_clipboard();

  // ---- Session -----------------------------------------------------------------------------------
  Found<std::string> input_desktop_name() override;
  Status set_keep_awake(bool on) override;
  // The input desktop's name ("Default" at start; none: its name cannot be read). The session
  // failure switch stands for an input desktop that cannot be opened.
  void set_input_desktop_name(std::optional<std::string> name);
  bool keep_awake() const;

 private:
  struct Hook;

  std::optional<std::string> failure_locked(Facility f) const;
  // Hands an event to every installed hook, one hook after the other, on the calling thread.
  void deliver(const InputEvent& event);
  void dispatch(const InputEvent& event);
  Status inject(InputEvent event);

  mutable std::mutex mu_;
  std::map<Facility, std::string> failures_;

  uint32_t own_pid_;
  WindowHandle next_handle_ = 0x10000;
  std::map<WindowHandle, WindowInfo> windows_;
  std::vector<WindowHandle> z_order_;  // topmost first
  std::optional<WindowHandle> foreground_;

  Point pointer_;
  HookId next_hook_ = 1;
  std::vector<std::shared_ptr<Hook>> hooks_;
  std::vector<InputEvent> injected_;

  uint32_t screen_width_ = kScreenWidth;
  uint32_t screen_height_ = kScreenHeight;
  uint32_t monitor_count_ = 1;
  int32_t dpi_ = 96;

  std::optional<bool> focused_password_;
  std::vector<Element> elements_;  // the last added on top

  std::vector<OcrWord> ocr_words_;
  size_t ocr_calls_ = 0;

  std::optional<std::string> clipboard_;

  std::optional<std::string> input_desktop_ = std::string("Default");
  bool keep_awake_ = false;
};

}  // namespace orvela::platform::sim
