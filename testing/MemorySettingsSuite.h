#pragma once
// A settings suite in memory, for tests: what is stored, how often each key was written, and
// values of any JSON type put in place as another program (or an older version) might have left
// them. Main thread only, like the app's own suites.
#include <map>
#include <string>
#include <string_view>

#include "platform/SettingsSuite.h"

namespace hearthwall {

class MemorySettingsSuite final : public SettingsSuite {
 public:
  MemorySettingsSuite() = default;
  explicit MemorySettingsSuite(Json::object_t values) : values_(std::move(values)) {}

  std::optional<Json> object(std::string_view key) const override {
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  void set(std::string_view key, Json value) override {
    ++writes_[std::string(key)];
    values_[std::string(key)] = std::move(value);
  }
  void remove(std::string_view key) override {
    ++writes_[std::string(key)];
    values_.erase(std::string(key));
  }
  Json::object_t dictionary() const override { return values_; }

  // How many times `key` was written (set or removed).
  int writes(std::string_view key) const {
    const auto found = writes_.find(std::string(key));
    return found == writes_.end() ? 0 : found->second;
  }

 private:
  Json::object_t values_;
  std::map<std::string, int> writes_;
};

}  // namespace hearthwall
