// The desktop program: GTK windows showing the embedded pages in WebKitGTK web views; without a
// graphical desktop it says so and ends with exit code 1. It keeps its log-on start, single
// instance and console signals, and after a restart asked for by a page it starts itself again
// with the same arguments.
#pragma once

#include <functional>

#include "platform/linux/gtk_shell.h"

namespace orvela {

// Runs the desktop program with the process's arguments and ends the process (it returns only
// when the program could not start, with the exit code). `adjust`, when given, changes the shell's
// options after the switches from the environment were read (a measuring program adds its own
// action there).
int desktop_program_main(
    int argc, char** argv,
    const std::function<void(platform::linux_backend::GtkShellOptions&)>& adjust = {});

}  // namespace orvela
