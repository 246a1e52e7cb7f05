// An environment variable changed for one test and put back afterwards.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace orvela::testing {

class ScopedEnv {
 public:
  // Keeps the variable's value to put back; changes nothing yet.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
  }
  // Keeps the old value and sets the new one.
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace orvela::testing
