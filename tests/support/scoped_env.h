#pragma once
// Changes an environment variable for one scope and puts the old value back (or removes
// the variable when it had none).

#include <stdlib.h>

#include <optional>
#include <string>

namespace support {

class ScopedEnv {
 public:
  // Only saves the variable; Set and Unset change it.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name) { Set(value); }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& value) { ::setenv(name_.c_str(), value.c_str(), 1); }
  void Unset() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace support
