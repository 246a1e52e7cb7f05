#include "replay/office.h"

#include <cstdint>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "base/time.h"
#include "platform/processes.h"
#include "store/memory.h"

namespace orvela::replay {

namespace {

constexpr const char* kExcelSave =
    "$excel = [System.Runtime.InteropServices.Marshal]::GetActiveObject('Excel.Application'); "
    "$excel.ActiveWorkbook.Save()";
constexpr const char* kExcelClose =
    "$excel = [System.Runtime.InteropServices.Marshal]::GetActiveObject('Excel.Application'); "
    "$excel.ActiveWorkbook.Close($true)";
constexpr const char* kWordSave =
    "$word = [System.Runtime.InteropServices.Marshal]::GetActiveObject('Word.Application'); "
    "$word.ActiveDocument.Save()";
constexpr const char* kPowerPointSave =
    "$ppt = [System.Runtime.InteropServices.Marshal]::GetActiveObject('PowerPoint.Application'); "
    "$ppt.ActivePresentation.Save()";

// The PowerShell command for the pair, or none.
const char* office_command(std::string_view app, std::string_view label) {
  const std::string a = text::to_lower(app);
  const std::string l = text::to_lower(label);
  const bool save = text::contains(l, "save");
  if (text::contains(a, "excel")) {
    if (save) return kExcelSave;
    return text::contains(l, "close") ? kExcelClose : nullptr;
  }
  if (text::contains(a, "winword") || text::contains(a, "word")) return save ? kWordSave : nullptr;
  if (text::contains(a, "powerpnt") || text::contains(a, "powerpoint")) {
    return save ? kPowerPointSave : nullptr;
  }
  return nullptr;
}

// Runs the script and waits for its end: true only for an exit code of 0.
bool run_script(const platform::Platform& p, const std::string& script) {
  if (!p.processes) return false;
  platform::ProcessSpec spec;
  spec.program = "cmd";
  spec.args = {"/C", script};
  spec.output = platform::ProcessSpec::Output::null;
  const Result<platform::ProcessId> pid = p.processes->start(spec);
  if (!pid.ok()) return false;

  const std::shared_ptr<Clock> clock = orvela::clock();
  const int64_t start = clock->mono_ns();
  const int64_t limit = std::chrono::nanoseconds(kOfficeFallbackLimit).count();
  for (;;) {
    const Found<platform::ProcessState> state = p.processes->state(*pid);
    if (!state.found()) return false;
    if (!state->running) return state->exit_code == 0;
    if (clock->mono_ns() - start >= limit) {
      (void)p.processes->stop(*pid);
      return false;
    }
    clock->sleep_for(kOfficeFallbackPoll);
  }
}

}  // namespace

bool is_office_app(std::string_view app) {
  const std::string a = text::to_lower(app);
  for (const char* name : {"excel", "winword", "word", "powerpnt", "powerpoint"}) {
    if (text::contains(a, name)) return true;
  }
  return false;
}

std::string office_script(std::string_view app, std::string_view label) {
  const char* command = office_command(app, label);
  if (!command) return std::string();
  return std::string("powershell -Command \"") + command + "\"";
}

void office_com_fallback(const platform::Platform& p, std::string_view app, std::string_view label) {
  const std::string script = office_script(app, label);
  if (script.empty()) return;
  const std::string who = "'" + std::string(label) + "' in " + std::string(app);
  if (run_script(p, script)) {
    log_line("COM fallback succeeded for " + who);
    store::record_experience(app, label, "COM API fallback worked");
  } else {
    log_line("COM fallback failed for " + who);
  }
}

}  // namespace orvela::replay
