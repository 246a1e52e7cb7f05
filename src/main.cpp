// program_entry: the desktop program (desktop_program.h).
#include "desktop_program.h"

int main(int argc, char** argv) { return orvela::desktop_program_main(argc, argv); }
