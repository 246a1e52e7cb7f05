// The desktop facilities, one small interface each: windows, input hook and injector, screen
// capture, accessibility tree and switch, OCR, clipboard and the session's input desktop. A backend
// translates its own world into these terms; the simulated desktop (platform/sim) implements them
// all over one in-memory model.
//
// How the calls answer:
// - a look-up that can find nothing answers Found<T>: the value, none (a proper answer: no window
//   there, no element, no text), or failed with the error text of a call that did not work;
// - a list answers Result<std::vector<T>>: the empty list is "nothing there";
// - an action answers Status;
// - a value that always exists answers Result<T>, or the plain value when the call cannot fail.
// Each header says which threads may call its facility.
#pragma once

#include "platform/accessibility.h"
#include "platform/accessibility_switch.h"
#include "platform/capture.h"
#include "platform/clipboard.h"
#include "platform/input.h"
#include "platform/ocr.h"
#include "platform/session.h"
#include "platform/windows.h"
