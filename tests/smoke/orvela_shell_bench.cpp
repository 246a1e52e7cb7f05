// orvela-shell-bench: the desktop program with a measure of the page bridge's round trip. Once the
// main page has loaded, it calls a command (get_processing_status unless named) a number of times
// (1000 unless given) one after the other, prints one line "orvela-shell: bench …" on standard
// error, and ends the program through the page (quit_app; exit code 1 when the measure failed).
//
// Usage: orvela-shell-bench [COMMAND [CALLS]]   (needs a graphical desktop, as orvela does)
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "desktop_program.h"
#include "page_bench.h"

int main(int argc, char** argv) {
  using namespace orvela::platform::linux_backend;
  const std::string command = argc > 1 ? argv[1] : "get_processing_status";
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (calls < 1 || calls > 1000000) {
    const std::string text = "orvela-shell-bench: CALLS must be between 1 and 1000000\n";
    (void)!::write(2, text.data(), text.size());
    return 2;
  }
  // Only the program's own name goes on: the measure's arguments are not the program's.
  return orvela::desktop_program_main(1, argv, [&](GtkShellOptions& o) {
    o.trace = false;  // one line per call would be measured too
    o.smoke_command.clear();
    o.on_main_page_loaded = [command, calls](GtkShellOptions::PageScriptRunner run) {
      run_page_bench(run, command, calls, [run](bool ok, const std::string& line) {
        const std::string text = "orvela-shell: " + line + "\n";
        (void)!::write(2, text.data(), text.size());
        const std::string end = ok ? "{cmd: 'quit_app', args: {}}"
                                   : "{cmd: 'plugin:process|exit', args: {code: 1}}";
        run("main", "return window.webkit.messageHandlers.orvela.postMessage(JSON.stringify(" + end +
                        "));",
            [](orvela::Result<std::string>) {});
      });
    };
  });
}
