#include "app/desktop_accessibility.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "base/fs.h"
#include "base/json/value.h"
#include "base/log.h"

namespace orvela::app {
namespace {

// The note's one key: the switch's value before the program turned it on.
constexpr const char* kBeforeKey = "enabled_before";

struct Hold {
  std::mutex mu;
  bool held = false;
  std::shared_ptr<platform::AccessibilitySwitch> sw;
  std::filesystem::path note;
  bool person_value = false;
};

// Never destroyed: the process's end may run while other threads still hold it.
Hold& hold() {
  static Hold* const h = new Hold;
  return *h;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

// The person's value from the note; none when there is no note, failed when one is there but
// cannot be read as a note.
Result<std::optional<bool>> read_note(const std::filesystem::path& note) {
  if (!fs::something_at(note)) return std::optional<bool>();
  Result<std::string> text = fs::read_regular_text_file(note, kMaxAccessibilityNoteBytes);
  if (!text.ok()) return err(text.error());
  Result<json::Value> value = json::parse(text.value());
  if (!value.ok()) return err(value.error());
  const json::Value* before = value.value().find(kBeforeKey);
  if (!before || !before->is_bool()) return err(std::string("it has no ") + kBeforeKey + " true or false");
  return std::optional<bool>(before->as_bool());
}

Status remove_note(const std::filesystem::path& note) {
  if (::unlink(note.c_str()) != 0 && errno != ENOENT) return err(fs::os_error_text(errno));
  return {};
}

}  // namespace

void hold_desktop_accessibility_on(std::shared_ptr<platform::AccessibilitySwitch> sw,
                                   const std::filesystem::path& note) {
  if (!sw) return;
  Hold& h = hold();
  std::lock_guard lock(h.mu);
  if (h.held) return;

  std::optional<bool> person;
  Result<std::optional<bool>> noted = read_note(note);
  if (!noted.ok()) {
    log_line("Orvela: the note of the desktop's accessibility cannot be read (" + noted.error() +
             "): the switch's value now counts as the person's");
  } else if (noted.value()) {
    person = noted.value();
  }

  bool noted_now = false;
  if (!person) {
    Result<bool> now = sw->enabled();
    if (!now.ok()) {
      log_line("Orvela: the desktop's accessibility cannot be turned on: " + now.error());
      return;
    }
    if (now.value()) return;  // the person has it on: nothing to hold, nothing to put back
    person = false;
    if (Status written = fs::write_file_atomic(note, std::string("{\"") + kBeforeKey + "\":false}\n");
        !written.ok()) {
      log_line("Orvela: the desktop's accessibility is not turned on: its note cannot be written: " +
               written.error());
      return;
    }
    noted_now = true;
  }

  if (Status set = sw->set_enabled(true); !set.ok()) {
    log_line("Orvela: the desktop's accessibility cannot be turned on: " + set.error());
    // A note of this run's own goes again; one of an earlier run stays for the next start.
    if (noted_now) (void)remove_note(note);
    return;
  }
  if (noted_now) {
    log_line("Orvela: the desktop's accessibility is on while Orvela runs (it was off)");
  } else {
    log_line("Orvela: the last run did not put the desktop's accessibility back; the person's value (" +
             on_off(*person) + ") is put back at exit");
  }
  h.held = true;
  h.sw = std::move(sw);
  h.note = note;
  h.person_value = *person;
}

void put_desktop_accessibility_back() {
  Hold& h = hold();
  std::lock_guard lock(h.mu);
  if (!h.held) return;
  h.held = false;
  Result<bool> now = h.sw->enabled();
  if (!now.ok()) {
    log_line("Orvela: the desktop's accessibility was not put back " + on_off(h.person_value) + ": " +
             now.error() + "; the next start puts it back");
    return;
  }
  if (!now.value()) {
    log_line("Orvela: the desktop's accessibility stays as the person set it (off)");
  } else if (!h.person_value) {
    if (Status set = h.sw->set_enabled(false); !set.ok()) {
      log_line("Orvela: the desktop's accessibility was not put back off: " + set.error() +
               "; the next start puts it back");
      return;
    }
    log_line("Orvela: the desktop's accessibility is put back off");
  }
  if (Status removed = remove_note(h.note); !removed.ok()) {
    log_line("Orvela: the note of the desktop's accessibility cannot be removed: " + removed.error());
  }
}

}  // namespace orvela::app
