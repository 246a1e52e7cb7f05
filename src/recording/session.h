// The running recording and what the recording commands need from the application.
#pragma once

#include <memory>

#include "platform/shell.h"
#include "recording/analysis.h"
#include "recording/recorder_state.h"

namespace orvela::recording {

// What the recording commands share with the application state and the recorder threads.
struct Services {
  std::weak_ptr<platform::Shell> shell;
  SharedRecorderState recorder_state;
  AnalysisServices analysis;
};

}  // namespace orvela::recording
