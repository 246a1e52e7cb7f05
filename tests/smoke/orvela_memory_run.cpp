// orvela-memory-run: the desktop program that, once its main page has loaded, makes one recording
// and one replay of it through the main page's own bridge, as the page's buttons do: start_session,
// the pill shown, a few frames, the pill hidden, stop_session, the analysis waited for, then
// start_replay of the recording's pattern with the pill shown until the run ends. It prints one line
// "orvela-memory-run: done …" (or "orvela-memory-run: failed …") on standard error and then stays,
// at rest, until it is ended (SIGTERM), so that its memory can be measured (bench/memory.sh).
//
// Usage: orvela-memory-run   (needs a graphical desktop, as orvela does)
#include <unistd.h>

#include <string>

#include "desktop_program.h"

namespace {

// The body of an async function in the main page; it answers with a line of text.
constexpr const char* kRun = R"JS(
const call = async (cmd, args) => {
  const text = await window.webkit.messageHandlers.orvela.postMessage(
      JSON.stringify({cmd: cmd, args: args || {}}));
  const reply = JSON.parse(text);
  if ('err' in reply) throw new Error(cmd + ': ' + reply.err);
  return reply.ok;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  // The page's own start first: the main window shown, the splash closed.
  await sleep(6000);
  await call('start_session', {taskHint: null});
  await call('show_recorder_window');
  for (let i = 0; i < 3; i++) {
    await sleep(1000);
    await call('capture_frame');
  }
  await call('get_recording_status');
  await call('hide_recorder_window');
  const box = await call('stop_session', {title: 'Memory run'});
  for (let i = 0; i < 120 && (await call('get_processing_status')) !== false; i++) await sleep(500);
  const patterns = await call('get_patterns');
  if (!Array.isArray(patterns) || patterns.length === 0) {
    return 'failed: the recording made no pattern (' + JSON.stringify(box).slice(0, 200) + ')';
  }
  const pattern = patterns[patterns.length - 1];
  await call('start_replay', {patternId: pattern.id, variables: {}, resumeFromStep: null});
  await call('show_recorder_window');
  let status = null;
  for (let i = 0; i < 120; i++) {
    await sleep(500);
    status = await call('get_replay_status');
    if (status && status.running === false) break;
  }
  if (status && status.running !== false) await call('stop_replay');
  await call('hide_recorder_window');
  return 'done: recorded and replayed pattern ' + pattern.id + ' (' +
         (pattern.steps ? pattern.steps.length : 0) + ' steps), last status ' +
         JSON.stringify(status).slice(0, 200);
} catch (e) {
  return 'failed: ' + String(e && e.message ? e.message : e);
}
)JS";

void say(const std::string& line) {
  const std::string text = "orvela-memory-run: " + line + "\n";
  (void)!::write(2, text.data(), text.size());
}

}  // namespace

int main(int, char** argv) {
  using namespace orvela::platform::linux_backend;
  // Only the program's own name goes on.
  return orvela::desktop_program_main(1, argv, [](GtkShellOptions& o) {
    o.smoke_command.clear();
    o.on_main_page_loaded = [](GtkShellOptions::PageScriptRunner run) {
      run("main", kRun, [](orvela::Result<std::string> r) {
        if (!r.ok()) {
          say("failed: " + r.error());
          return;
        }
        // The answer is a JSON string: its quotes go, escapes are left as they are.
        std::string line = r.value();
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
          line = line.substr(1, line.size() - 2);
        }
        say(line);
      });
    };
  });
}
