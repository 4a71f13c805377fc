#include "tests/support/EnvironmentVariable.h"

#include <cstdlib>

namespace updater {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value)
    : name_(name), previous_(EnvironmentValue(name)) {
  if (value) {
    SetEnvironmentValue(name, value->c_str());
  } else {
    ClearEnvironmentValue(name);
  }
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name)
    : name_(name), previous_(EnvironmentValue(name)) {}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (previous_) {
    SetEnvironmentValue(name_.c_str(), previous_->c_str());
  } else {
    ClearEnvironmentValue(name_.c_str());
  }
}

}  // namespace updater
