// The clipboard facility of an X11 session, through GTK's clipboard (the CLIPBOARD selection).
//
// GTK is used only on one thread: the UI thread whose runner the facility is given, or else a
// toolkit thread that the facility starts once for the whole process (GTK initialised there, the
// default main loop run there). Each call is posted to that thread and waited for up to the
// time-out; reading asks the clipboard's owner asynchronously, so an owner that never answers
// holds up neither the caller (failed on time-out) nor the UI thread. Text we set stays available
// to other applications while we own the selection, served by that thread's main loop.
#include <gtk/gtk.h>

#include <condition_variable>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/linux/desktop/facilities.h"
#include "platform/linux/desktop/xconn.h"

namespace orvela::platform::x11 {
namespace {

using Runner = std::function<void(std::function<void()>)>;

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The toolkit thread of a process that has no UI thread of its own. Started on first use and
// kept for the life of the process (GTK cannot be initialised twice).
class ToolkitThread {
 public:
  static ToolkitThread& instance() {
    static ToolkitThread* t = new ToolkitThread();  // never destroyed: the thread runs until exit
    return *t;
  }

  // Empty when the toolkit runs; else why it does not.
  const std::string& error() const { return error_; }

  void post(std::function<void()> task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_task,
                               new std::function<void()>(std::move(task)), &free_task);
  }

 private:
  ToolkitThread() {
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    std::thread thread([&started] {
      if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        started.set_value(std::string("the X display ") +
                          (display && *display ? std::string("\"") + display + "\"" : "(DISPLAY is not set)") +
                          " cannot be opened");
        return;
      }
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      started.set_value({});
      g_main_loop_run(loop);
    });
    error_ = result.get();
    // A thread whose toolkit did not start has ended: waited for, it leaves nothing behind.
    if (error_.empty()) {
      thread.detach();
    } else {
      thread.join();
    }
  }

  std::string error_;
};

// Whether the clipboard's absence has been logged (once for the process).
std::atomic<bool> g_logged_off{false};

// One call's answer, filled on the UI thread and waited for by the caller.
struct PendingCall {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Found<std::string> answer = kNone;
  size_t max_bytes = 0;

  void finish(Found<std::string> a) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    answer = std::move(a);
    done = true;
    cv.notify_all();
  }
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<std::shared_ptr<PendingCall>> p(static_cast<std::shared_ptr<PendingCall>*>(data));
  if (!text) {
    (*p)->finish(kNone);
    return;
  }
  const size_t n = std::strlen(text);
  if (n > (*p)->max_bytes) {
    (*p)->finish(err("the clipboard's text is too large (" + std::to_string(n) + " bytes)"));
    return;
  }
  (*p)->finish(std::string(text, n));
}

// Targets that name plain text, and those that every owner offers besides its formats.
bool plain_text_target(std::string_view name) {
  return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT" ||
         name.starts_with("text/plain");
}
bool meta_target(std::string_view name) {
  return name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS" ||
         name == "DELETE" || name == "INSERT_PROPERTY" || name == "INSERT_SELECTION";
}

// The answer to a request of the clipboard's targets: "nothing", "text" or "other". An owner that
// does not answer with its targets counts as holding something else than plain text.
void on_targets(GtkClipboard*, GdkAtom* atoms, gint n_atoms, gpointer data) {
  std::unique_ptr<std::shared_ptr<PendingCall>> p(static_cast<std::shared_ptr<PendingCall>*>(data));
  if (!atoms || n_atoms < 0) {
    (*p)->finish(std::string("other"));
    return;
  }
  bool text = false;
  bool other = false;
  for (gint i = 0; i < n_atoms; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    const std::string_view n = name ? std::string_view(name) : std::string_view();
    if (plain_text_target(n)) {
      text = true;
    } else if (!meta_target(n)) {
      other = true;
    }
    g_free(name);
  }
  (*p)->finish(std::string(other ? "other" : text ? "text" : "nothing"));
}

class GtkClipboardFacility final : public Clipboard {
 public:
  GtkClipboardFacility(Runner run_on_ui, const ClipboardOptions& options)
      : run_on_ui_(std::move(run_on_ui)), options_(options) {}

  Result<ClipboardHolds> clipboard_holds() override {
    // No owner at all: an empty clipboard, asked of nobody.
    Result<bool> owned = has_owner();
    if (!owned.ok()) return err(owned.error());
    if (!*owned) return ClipboardHolds::nothing;
    Found<std::string> r = call([](const std::shared_ptr<PendingCall>& p) {
      gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &on_targets,
                                    new std::shared_ptr<PendingCall>(p));
    });
    if (r.failed()) return err(r.error());
    if (!r.found()) return err("the clipboard's formats could not be read");
    if (*r == "nothing") return ClipboardHolds::nothing;
    if (*r == "text") return ClipboardHolds::text;
    return ClipboardHolds::other;
  }

  Result<bool> owns_clipboard() override {
    // The owner is one of this process's windows exactly when it is ours: the toolkit answers no
    // window for another client's.
    Found<std::string> r = call([](const std::shared_ptr<PendingCall>& p) {
      p->finish(std::string(gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr ? "yes" : "no"));
    });
    if (r.failed()) return err(r.error());
    return r.found() && *r == "yes";
  }

  Found<std::string> clipboard_text() override {
    return call([max = options_.max_bytes](const std::shared_ptr<PendingCall>& p) {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      p->max_bytes = max;
      gtk_clipboard_request_text(cb, &on_text, new std::shared_ptr<PendingCall>(p));
    });
  }

  Status set_clipboard_text(std::string_view utf8) override {
    if (utf8.size() > static_cast<size_t>(G_MAXINT)) return err("the text is too large for the clipboard");
    Found<std::string> r = call([text = std::string(utf8)](const std::shared_ptr<PendingCall>& p) {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
      // The clipboard is ours once the selection's owner is one of our windows.
      if (gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) == nullptr) {
        p->finish(err("the clipboard could not be taken"));
        return;
      }
      p->finish(std::string());
    });
    if (r.failed()) return err(r.error());
    return {};
  }

 private:
  // Whether any client owns the CLIPBOARD selection, asked of the X server on a connection of the
  // facility's own (opened at the first question).
  Result<bool> has_owner() {
    std::lock_guard<std::mutex> lock(x_mu_);
    if (!x_ || !x_->alive()) {
      Result<std::shared_ptr<Connection>> opened = Connection::open();
      if (!opened.ok()) return err("the clipboard's owner cannot be asked: " + opened.error());
      x_ = opened.value();
    }
    const xcb_atom_t clipboard = x_->atom("CLIPBOARD");
    if (clipboard == XCB_ATOM_NONE) return err("the clipboard's owner cannot be asked");
    auto owner = reply(*x_, xcb_get_selection_owner_reply, xcb_get_selection_owner(x_->get(), clipboard));
    if (!owner.ok()) return err("the clipboard's owner cannot be asked: " + owner.error());
    return owner.value()->owner != XCB_WINDOW_NONE;
  }

  template <class Task>
  Found<std::string> call(Task task) {
    std::lock_guard<std::mutex> serial(calls_mu_);
    Runner run = run_on_ui_;
    if (!run) {
      ToolkitThread& t = ToolkitThread::instance();
      if (!t.error().empty()) {
        log_line_once(g_logged_off, "Orvela: the clipboard is off: " + t.error());
        return err("the clipboard cannot be used: " + t.error());
      }
      run = [&t](std::function<void()> f) { t.post(std::move(f)); };
    }
    auto p = std::make_shared<PendingCall>();
    // A runner that drops the task without running it (the UI loop has ended) fails the call at
    // once rather than after the time-out.
    struct Dropped {
      std::shared_ptr<PendingCall> p;
      bool ran = false;
      ~Dropped() {
        if (!ran && p) p->finish(err("the clipboard cannot be used: the toolkit's UI thread has ended"));
      }
    };
    auto dropped = std::make_shared<Dropped>();
    dropped->p = p;
    run([p, dropped = std::move(dropped), task = std::move(task)] {
      dropped->ran = true;
      if (!gdk_display_get_default()) {
        log_line_once(g_logged_off, "Orvela: the clipboard is off: the toolkit has no display");
        p->finish(err("the clipboard cannot be used: no display"));
        return;
      }
      task(p);
    });
    std::unique_lock<std::mutex> lock(p->mu);
    if (!p->cv.wait_for(lock, options_.timeout, [&] { return p->done; })) {
      p->done = true;  // a late answer is dropped
      return err("the clipboard did not answer in time");
    }
    return std::move(p->answer);
  }

  const Runner run_on_ui_;
  const ClipboardOptions options_;
  std::mutex calls_mu_;
  std::mutex x_mu_;
  std::shared_ptr<Connection> x_;
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard(Runner run_on_ui, const ClipboardOptions& options) {
  return std::make_shared<GtkClipboardFacility>(std::move(run_on_ui), options);
}

}  // namespace orvela::platform::x11
