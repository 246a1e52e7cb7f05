// orvela-memory-run: the desktop program that, once its main page has loaded, makes recordings and
// replays of a task through the main page's own bridge, as the page's buttons do, with a person
// doing the task in a real program while each recording runs: start_session, the pill shown, the
// person clicks into the task's window and types a line (through a second input device of their
// own, as a person's input reaches the recorder), a few frames, the pill hidden, stop_session, the
// analysis waited for, then start_replay of the recording's pattern with the pill shown until the
// run ends. After each round it prints "orvela-memory-run: round N: pss KB" (its own proportional
// set size), then one line "orvela-memory-run: done …" (or "orvela-memory-run: failed …") on
// standard error, and then stays, at rest, until it is ended (SIGTERM), so that its memory can be
// measured (bench/memory.sh).
//
// Usage: orvela-memory-run   (needs a graphical desktop, as orvela does)
// Environment: ORVELA_MEMORY_ROUNDS (how many recordings and replays, 1 to 50; 1 by default),
// ORVELA_MEMORY_CLICK ("X,Y": the point of the task's window where the person clicks before
// typing; none: the person does nothing and the recordings hold only the frames).
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "../desktop/person.h"
#include "desktop_program.h"

namespace {

using orvela::platform::linux_backend::GtkShellOptions;

// Each piece is the body of an async function in the main page; it answers with a line of text.
constexpr const char* kCall = R"JS(
const call = async (cmd, args) => {
  const text = await window.webkit.messageHandlers.orvela.postMessage(
      JSON.stringify({cmd: cmd, args: args || {}}));
  const reply = JSON.parse(text);
  if ('err' in reply) throw new Error(cmd + ': ' + reply.err);
  return reply.ok;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
)JS";

// The recording's start: the pill shown.
constexpr const char* kStart = R"JS(
try {
  await call('start_session', {taskHint: null});
  await call('show_recorder_window');
  await sleep(1000);
  return 'ok';
} catch (e) {
  return 'failed: ' + String(e && e.message ? e.message : e);
}
)JS";

// The recording's end and the replay of its pattern.
constexpr const char* kFinish = R"JS(
try {
  for (let i = 0; i < 3; i++) {
    await call('capture_frame');
    await sleep(500);
  }
  await call('get_recording_status');
  await call('hide_recorder_window');
  const box = await call('stop_session', {title: 'Memory run'});
  for (let i = 0; i < 240 && (await call('get_processing_status')) !== false; i++) await sleep(500);
  const patterns = await call('get_patterns');
  if (!Array.isArray(patterns) || patterns.length === 0) {
    return 'failed: the recording made no pattern (' + JSON.stringify(box).slice(0, 200) + ')';
  }
  const pattern = patterns.reduce((a, b) => (String(b.id) > String(a.id) ? b : a));
  await call('start_replay', {patternId: pattern.id, variables: {}, resumeFromStep: null});
  await call('show_recorder_window');
  let status = null;
  for (let i = 0; i < 240; i++) {
    await sleep(500);
    status = await call('get_replay_status');
    if (status && status.running === false) break;
  }
  if (status && status.running !== false) await call('stop_replay');
  await call('hide_recorder_window');
  return 'replayed pattern ' + pattern.id + ' (' + (pattern.steps ? pattern.steps.length : 0) +
         ' steps), last status ' + JSON.stringify(status).slice(0, 200);
} catch (e) {
  return 'failed: ' + String(e && e.message ? e.message : e);
}
)JS";

void say(const std::string& line) {
  const std::string text = "orvela-memory-run: " + line + "\n";
  (void)!::write(2, text.data(), text.size());
}

// This process's proportional set size in kB (0 when it cannot be read).
long own_pss_kb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

// Runs a page piece on the UI thread and waits (up to 10 minutes) for its answer.
class Pages {
 public:
  explicit Pages(GtkShellOptions::PageScriptRunner run) : run_(std::move(run)) {}

  std::string run(const char* piece) {
    struct Job {
      Pages* self;
      std::string body;
      std::promise<std::string> answer;
    };
    auto* job = new Job{this, std::string(kCall) + piece, {}};
    std::future<std::string> answer = job->answer.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->self->run_("main", j->body, [j](orvela::Result<std::string> r) {
            std::string line = r.ok() ? r.value() : "failed: " + r.error();
            // The answer is a JSON string: its quotes go, escapes are left as they are.
            if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
              line = line.substr(1, line.size() - 2);
            }
            j->answer.set_value(line);
            delete j;
          });
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
    if (answer.wait_for(std::chrono::minutes(10)) != std::future_status::ready) {
      return "failed: the page did not answer within 10 minutes";
    }
    return answer.get();
  }

 private:
  GtkShellOptions::PageScriptRunner run_;
};

std::optional<std::pair<int, int>> click_point() {
  const char* v = std::getenv("ORVELA_MEMORY_CLICK");
  int x = 0, y = 0;
  if (!v || std::sscanf(v, "%d,%d", &x, &y) != 2) return std::nullopt;
  return std::make_pair(x, y);
}

void drive(GtkShellOptions::PageScriptRunner run) {
  Pages pages(std::move(run));
  int rounds = 1;
  if (const char* v = std::getenv("ORVELA_MEMORY_ROUNDS")) rounds = std::clamp(std::atoi(v), 1, 50);
  const std::optional<std::pair<int, int>> point = click_point();
  orvela::desktop_test::Person person;
  if (point && !person.start()) {
    say("failed: the person's input device: " + person.error());
    return;
  }
  // The page's own start first: the main window shown, the splash closed.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  std::string last;
  for (int round = 1; round <= rounds; ++round) {
    std::string r = pages.run(kStart);
    if (r.rfind("failed", 0) == 0) {
      say(r + " (round " + std::to_string(round) + ")");
      return;
    }
    if (point) {
      person.click_at(point->first, point->second);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      person.type("round " + std::to_string(round) + " ");
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    last = pages.run(kFinish);
    if (last.rfind("failed", 0) == 0) {
      say(last + " (round " + std::to_string(round) + ")");
      return;
    }
    say("round " + std::to_string(round) + ": pss " + std::to_string(own_pss_kb()) + " kB: " + last);
  }
  say("done: " + std::to_string(rounds) + " recordings and replays; the last " + last);
}

}  // namespace

int main(int, char** argv) {
  // Only the program's own name goes on.
  return orvela::desktop_program_main(1, argv, [](GtkShellOptions& o) {
    o.smoke_command.clear();
    o.on_main_page_loaded = [](GtkShellOptions::PageScriptRunner run) {
      std::thread(drive, std::move(run)).detach();
    };
  });
}
