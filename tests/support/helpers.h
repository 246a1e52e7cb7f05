// Small helpers that tests across folders share.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/ipc/command.h"

namespace orvela::testing {

// Calls a registered command as a page would, without the dispatcher; an unknown name is rejected
// the way the dispatcher rejects it.
inline ipc::Reply call_command(const ipc::CommandTable& table, const std::string& cmd,
                               json::Value args = json::Object{}) {
  const ipc::Command* c = table.find(cmd);
  if (!c) return ipc::Reply::reject(ipc::not_found_text(cmd));
  ipc::Call call;
  call.cmd = cmd;
  call.args = std::move(args);
  return c->handler(call);
}

// The names of the "<name>.unreadable-<ms>" files that were set aside in a folder.
inline std::vector<std::string> aside_files(const std::filesystem::path& dir,
                                            const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.rfind(name + ".unreadable-", 0) == 0) out.push_back(f);
  }
  return out;
}

// Waits (briefly, in real time) for a condition that another thread makes true.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace orvela::testing
