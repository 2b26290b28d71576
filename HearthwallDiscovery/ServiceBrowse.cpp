#include "HearthwallDiscovery/ServiceBrowse.h"

#include <algorithm>

#include "base/UTF8.h"

namespace hearthwall {
namespace {

constexpr std::array<std::string_view, 15> browsedTypes{
    "_airplay._tcp", "_raop._tcp",  "_companion-link._tcp", "_device-info._tcp", "_googlecast._tcp",
    "_spotify-connect._tcp", "_amzn-wplay._tcp", "_sonos._tcp", "_hap._tcp", "_ipp._tcp",
    "_printer._tcp", "_smb._tcp", "_ssh._tcp", "_rdlink._tcp", "_androidtvremote2._tcp"};

// "_airplay._tcp" → {"_airplay", "_tcp", "local"}.
MDNS::Labels typeName(std::string_view type) {
  const auto dot = type.find('.');
  return {std::string(type.substr(0, dot)), std::string(type.substr(dot + 1)), "local"};
}

// The browsed type whose name `labels` ends with (after `skip` leading labels), if any.
std::optional<std::string_view> browsedType(const MDNS::Labels& labels, std::size_t skip) {
  if (labels.size() != skip + 3) return std::nullopt;
  const MDNS::Labels tail(labels.begin() + static_cast<std::ptrdiff_t>(skip), labels.end());
  for (const std::string_view type : browsedTypes) {
    if (MDNS::sameName(tail, typeName(type))) return type;
  }
  return std::nullopt;
}

bool isLoopback(IPv4 address) { return (address.value >> 24) == 127; }

}  // namespace

const std::array<std::string_view, 15>& ServiceBrowse::serviceTypes() { return browsedTypes; }

std::vector<ServiceBrowse::Question> ServiceBrowse::browseQuestions() {
  std::vector<Question> questions;
  for (const std::string_view type : browsedTypes) questions.push_back({typeName(type), MDNS::typePTR});
  return questions;
}

std::string ServiceBrowse::key(const MDNS::Labels& name) {
  std::string joined;
  for (const auto& label : name) {
    joined += MDNS::foldCase(label);
    joined.push_back('\0');
  }
  return joined;
}

void ServiceBrowse::take(std::span<const std::uint8_t> message) {
  const auto response = MDNS::parseResponse(message);
  if (!response) return;
  for (const auto& record : response->records) {
    switch (record.type) {
      case MDNS::typePTR:
        takePointer(record.owner, std::get<MDNS::Labels>(record.data));
        break;
      case MDNS::typeSRV:
        if (services_.size() < limits_.maxNames) {
          services_.try_emplace(key(record.owner), std::get<MDNS::Service>(record.data).target);
        }
        break;
      case MDNS::typeTXT:
        takeText(record.owner, std::get<MDNS::TextStrings>(record.data).strings);
        break;
      case MDNS::typeA:
        if (addresses_.size() < limits_.maxNames) addresses_.try_emplace(key(record.owner), std::get<IPv4>(record.data));
        break;
      default:
        break;
    }
  }
}

void ServiceBrowse::takePointer(const MDNS::Labels& owner, const MDNS::Labels& target) {
  const auto type = browsedType(owner, 0);
  // The instance must be of the type asked about: "<instance>.<type>.local".
  if (!type || browsedType(target, 1) != type || target.front().empty()) return;
  const std::string rawName = UTF8::decodeLossy(target.front());
  const std::string observationKey = rawName + "." + std::string(*type);
  if (instances_.contains(observationKey) || instances_.size() >= limits_.maxInstances) return;
  instances_.emplace(observationKey, Instance{rawName, std::string(*type), target});
}

void ServiceBrowse::takeText(const MDNS::Labels& owner, const std::vector<std::string>& strings) {
  // An instance keeps the first TXT record it was seen with.
  if (texts_.size() >= limits_.maxNames || texts_.contains(key(owner))) return;
  std::map<std::string, std::string> pairs;
  std::size_t bytes = 0;
  for (const auto& entry : strings) {
    const auto equals = entry.find('=');
    const std::string_view keyText = std::string_view(entry).substr(0, equals);
    if (keyText.empty() || keyText.size() > limits_.maxKeyBytes) continue;
    const std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(entry).substr(equals + 1);
    bytes += keyText.size() + value.size();
    if (bytes > limits_.maxTXTBytes) break;
    // A key given twice keeps its first value.
    pairs.try_emplace(UTF8::decodeLossy(std::string(keyText)), UTF8::decodeLossy(std::string(value)));
  }
  texts_.emplace(key(owner), std::move(pairs));
}

void ServiceBrowse::ask(std::vector<Question>& out, const MDNS::Labels& name, std::uint16_t type, double now) {
  if (out.size() >= limits_.maxQuestionsPerCall) return;
  Asked& asked = asked_[key(name) + std::to_string(type)];
  if (asked.count >= limits_.maxAsks || (asked.count > 0 && now - asked.at < limits_.reaskInterval)) return;
  ++asked.count;
  asked.at = now;
  out.push_back({name, type});
}

std::vector<ServiceBrowse::Question> ServiceBrowse::followUps(double now) {
  std::vector<Question> questions;
  for (const auto& [observationKey, instance] : instances_) {
    const std::string name = key(instance.fullName);
    const auto service = services_.find(name);
    if (service == services_.end()) {
      ask(questions, instance.fullName, MDNS::typeSRV, now);
    } else if (!addresses_.contains(key(service->second))) {
      ask(questions, service->second, MDNS::typeA, now);
    }
    if (!texts_.contains(name)) ask(questions, instance.fullName, MDNS::typeTXT, now);
  }
  return questions;
}

std::vector<BonjourObservation> ServiceBrowse::observations(const std::function<bool(IPv4)>& isOwnAddress) const {
  std::vector<BonjourObservation> result;
  result.reserve(instances_.size());
  for (const auto& [observationKey, instance] : instances_) {
    const std::string name = key(instance.fullName);
    std::optional<IPv4> address;
    if (const auto service = services_.find(name); service != services_.end()) {
      if (const auto found = addresses_.find(key(service->second)); found != addresses_.end()) address = found->second;
    }
    const bool isLocal = address && (isLoopback(*address) || (isOwnAddress && isOwnAddress(*address)));
    const auto text = texts_.find(name);
    result.emplace_back(instance.rawName, instance.serviceType, isLocal ? std::nullopt : address, isLocal,
                        text == texts_.end() ? std::map<std::string, std::string>{} : text->second);
  }
  return result;
}

}  // namespace hearthwall
