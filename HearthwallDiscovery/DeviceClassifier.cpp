#include "HearthwallDiscovery/DeviceClassifier.h"

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "HearthwallDiscovery/TextHelpers.h"

namespace hearthwall::DeviceClassifier {
namespace {

struct Keywords {
  DeviceType type;
  std::span<const std::string_view> words;
};

// Model prefixes, tested case-sensitively on the unchanged text.
constexpr std::array<std::pair<std::string_view, DeviceType>, 10> modelPrefixes{{
    {"iPhone", DeviceType::phone},
    {"iPad", DeviceType::tablet},
    {"AppleTV", DeviceType::tv},
    {"AudioAccessory", DeviceType::speaker},
    {"Watch", DeviceType::watch},
    {"MacBook", DeviceType::computer},
    {"iMac", DeviceType::computer},
    {"Macmini", DeviceType::computer},
    {"MacPro", DeviceType::computer},
    {"Mac", DeviceType::computer},
}};
constexpr std::array<std::string_view, 3> televisionModelWords{"oled", "tv", "bravia"};

constexpr std::array<std::string_view, 3> televisionServices{"_googlecast._tcp", "_androidtvremote2._tcp",
                                                             "_amzn-wplay._tcp"};
constexpr std::array<std::string_view, 2> printerServices{"_ipp._tcp", "_printer._tcp"};
constexpr std::array<std::string_view, 2> speakerServices{"_sonos._tcp", "_spotify-connect._tcp"};
constexpr std::array<std::string_view, 1> homeKitServices{"_hap._tcp"};
constexpr std::array<Keywords, 4> serviceGroups{{
    {DeviceType::tv, televisionServices},
    {DeviceType::printer, printerServices},
    {DeviceType::speaker, speakerServices},
    {DeviceType::iot, homeKitServices},
}};

constexpr std::array<std::string_view, 7> phoneNames{"iphone",  "galaxy",  "pixel", "redmi",
                                                     "android", "oneplus", "moto"};
constexpr std::array<std::string_view, 5> tabletNames{"ipad", "tablet", "-tab", "kindle", "fire-"};
constexpr std::array<std::string_view, 1> watchNames{"watch"};
constexpr std::array<std::string_view, 9> computerNames{"macbook", "imac", "mac-mini", "macmini",   "desktop-",
                                                        "laptop",  "-pc",  "thinkpad", "chromebook"};
constexpr std::array<std::string_view, 6> consoleNames{"xbox", "playstation", "ps4", "ps5", "nintendo", "switch"};
constexpr std::array<std::string_view, 11> televisionNames{
    "webos", "lgtv", "bravia", "roku", "firetv", "fire-tv", "chromecast", "appletv", "apple-tv", "-tv", "tv-"};
constexpr std::array<std::string_view, 6> speakerNames{"homepod", "sonos",       "echo",
                                                       "amazon-", "google-home", "nest-audio"};
constexpr std::array<std::string_view, 6> cameraNames{"ring-", "blink", "camera", "-cam", "wyze", "arlo"};
constexpr std::array<std::string_view, 5> printerNames{"printer", "epson", "brother", "hp-", "canon"};
constexpr std::array<Keywords, 9> nameGroups{{
    {DeviceType::phone, phoneNames},
    {DeviceType::tablet, tabletNames},
    {DeviceType::watch, watchNames},
    {DeviceType::computer, computerNames},
    {DeviceType::console, consoleNames},
    {DeviceType::tv, televisionNames},
    {DeviceType::speaker, speakerNames},
    {DeviceType::camera, cameraNames},
    {DeviceType::printer, printerNames},
}};

constexpr std::array<std::string_view, 3> consoleVendors{"nintendo", "sony interactive", "microsoft xbox"};
constexpr std::array<std::string_view, 4> televisionVendors{"roku", "vizio", "tcl", "hisense"};
constexpr std::array<std::string_view, 2> speakerVendors{"sonos", "bose"};
constexpr std::array<std::string_view, 4> cameraVendors{"ring", "blink", "arlo", "wyze"};
constexpr std::array<std::string_view, 9> iotVendors{
    "espressif", "tuya", "ai-link", "shenzhen", "lifx", "signify", "philips lighting", "ecobee", "nest"};
constexpr std::array<std::string_view, 1> computerVendors{"raspberry"};
constexpr std::array<std::string_view, 4> printerVendors{"canon", "seiko epson", "brother industries", "hp inc"};
constexpr std::array<Keywords, 7> vendorGroups{{
    {DeviceType::console, consoleVendors},
    {DeviceType::tv, televisionVendors},
    {DeviceType::speaker, speakerVendors},
    {DeviceType::camera, cameraVendors},
    {DeviceType::iot, iotVendors},
    {DeviceType::computer, computerVendors},
    {DeviceType::printer, printerVendors},
}};

// The first group (in order) one of whose keywords (in order) `lowered` contains.
std::optional<DeviceType> firstContained(std::string_view lowered, std::span<const Keywords> groups) {
  for (const auto& group : groups) {
    for (const std::string_view word : group.words) {
      if (lowered.find(word) != std::string_view::npos) return group.type;
    }
  }
  return std::nullopt;
}

std::optional<DeviceType> fromModel(const std::string& model) {
  for (const auto& [prefix, type] : modelPrefixes) {
    if (std::string_view(model).starts_with(prefix)) return type;
  }
  const std::string lowered = text::lowercased(model);
  for (const std::string_view word : televisionModelWords) {
    if (lowered.find(word) != std::string::npos) return DeviceType::tv;
  }
  return std::nullopt;
}

std::optional<DeviceType> fromServices(const std::set<std::string>& services) {
  for (const auto& group : serviceGroups) {
    for (const std::string_view service : group.words) {
      if (services.contains(std::string(service))) return group.type;
    }
  }
  return std::nullopt;
}

}  // namespace

DeviceType classify(const std::optional<std::string>& model, const std::set<std::string>& services,
                    const std::vector<std::string>& hostnames, const std::optional<std::string>& vendor) {
  if (model) {
    if (auto type = fromModel(*model)) return *type;
  }
  if (auto type = fromServices(services)) return *type;
  for (const auto& name : hostnames) {
    if (auto type = firstContained(text::lowercased(name), nameGroups)) return *type;
  }
  if (vendor) {
    if (auto type = firstContained(text::lowercased(*vendor), vendorGroups)) return *type;
  }
  return DeviceType::unknown;
}

}  // namespace hearthwall::DeviceClassifier
