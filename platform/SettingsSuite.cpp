#include "platform/SettingsSuite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "base/FileDescriptor.h"
#include "platform/AtomicFile.h"
#include "platform/UserDirectories.h"

namespace hearthwall {

std::optional<bool> SettingsSuite::boolean(std::string_view key) const {
  const auto value = object(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> SettingsSuite::string(std::string_view key) const {
  const auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool SettingsSuite::boolValue(std::string_view key) const {
  const auto value = object(key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (!value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  if (at == text.size()) return false;
  const char first = text[at];
  return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

std::filesystem::path settingsFolder() { return userConfigHome() / "Hearthwall"; }

namespace {

class JsonFileSettingsSuite final : public SettingsSuite {
 public:
  JsonFileSettingsSuite(std::filesystem::path folder, std::filesystem::path file, Json::object_t values,
                        std::shared_ptr<Logger> logger)
      : folder_(std::move(folder)), file_(std::move(file)), values_(std::move(values)), logger_(std::move(logger)) {}

  std::optional<Json> object(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  void set(std::string_view key, Json value) override {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    write();
  }

  void remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
    write();
  }

  Json::object_t dictionary() const override {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  // The whole suite, replacing the document atomically. A failure keeps the values in memory.
  void write() {
    try {
      ensureDirectory(folder_.string(), 0700);
      writeFileAtomically(file_.string(), Json(values_).dump(2) + "\n", 0600);
    } catch (const std::exception& error) {
      if (logger_) logger_->error("Could not save settings to " + file_.string() + ": " + error.what());
    }
  }

  const std::filesystem::path folder_;
  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json::object_t values_;
  std::shared_ptr<Logger> logger_;
};

// The document, or nothing when there is none yet.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), "open " + path.string());
  }
  std::string contents;
  char block[16384];
  for (;;) {
    const ssize_t count = ::read(fd.get(), block, sizeof block);
    if (count > 0) {
      contents.append(block, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return contents;
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "read " + path.string());
    }
  }
}

}  // namespace

std::shared_ptr<SettingsSuite> openSettingsSuite(const std::string& name, const std::filesystem::path& folder,
                                                 std::shared_ptr<Logger> logger) {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos) {
    throw std::invalid_argument("\"" + name + "\" is not a settings suite name");
  }
  const auto file = folder / (name + ".json");
  Json::object_t values;
  if (const auto text = readWholeFile(file)) {
    const Json document = Json::parse(*text, nullptr, false);
    if (document.is_object()) {
      values = document.get<Json::object_t>();
    } else {
      const auto aside = folder / (name + ".json.unreadable");
      std::error_code error;
      std::filesystem::rename(file, aside, error);
      if (logger) {
        logger->error("The settings in " + file.string() + " are not readable and were set aside as " + aside.string() +
                      (error ? " (could not move them: " + error.message() + ")" : ""));
      }
    }
  }
  return std::make_shared<JsonFileSettingsSuite>(folder, file, std::move(values), std::move(logger));
}

}  // namespace hearthwall
