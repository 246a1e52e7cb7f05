// What on the desktop holds a run back: the secure desktop and security prompts.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvela::replay {

// Whether input goes to a desktop the program cannot drive (log-on, consent or lock screen). A
// missing session facility counts as not secure.
bool is_secure_desktop(const platform::Platform& p);

// Whether a window is a security prompt, which the run leaves to the person: its title holds
// "User Account Control", "Windows Security Alert" or "Open File - Security Warning" (letter case
// ignored), or its program (platform::window_program) contains "polkit", is "gcr-prompter" or
// begins with "pinentry" (an authentication agent, the keyring's prompter or a passphrase entry).
bool is_security_prompt(const platform::WindowInfo& w);

// Whether a security prompt is up: a shown top-level window of another program is one. Nothing is
// brought over such a window and nothing is typed while it is up. False when the windows cannot be
// listed (the input's own window checks refuse then).
bool security_prompt_up(const platform::Platform& p);

// Whether the diagnostic lines are wanted: ORVELA_DEBUG is set in the bundle's environment.
bool debug_output(const platform::Platform& p);

}  // namespace orvela::replay
