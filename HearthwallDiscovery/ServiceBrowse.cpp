#include "HearthwallDiscovery/ServiceBrowse.h"

#include <algorithm>

#include "base/UTF8.h"

namespace hearthwall {
namespace {

constexpr std::array<std::string_view, 15> browsedTypes{
    "_airplay._tcp",     "_raop._tcp",       "_companion-link._tcp",
    "_device-info._tcp", "_googlecast._tcp", "_spotify-connect._tcp",
    "_amzn-wplay._tcp",  "_sonos._tcp",      "_hap._tcp",
    "_ipp._tcp",         "_printer._tcp",    "_smb._tcp",
    "_ssh._tcp",         "_rdlink._tcp",     "_androidtvremote2._tcp"};

// "_airplay._tcp" → {"_airplay", "_tcp", "local"}.
MDNS::Labels typeName(std::string_view type) {
  const auto dot = type.find('.');
  return {std::string(type.substr(0, dot)), std::string(type.substr(dot + 1)), "local"};
}

// The index of the browsed type whose name `labels` ends with (after `skip` leading labels), if
// any.
std::optional<std::size_t> browsedType(const MDNS::Labels& labels, std::size_t skip) {
  if (labels.size() != skip + 3) return std::nullopt;
  const MDNS::Labels tail(labels.begin() + static_cast<std::ptrdiff_t>(skip), labels.end());
  for (std::size_t index = 0; index < browsedTypes.size(); ++index) {
    if (MDNS::sameName(tail, typeName(browsedTypes[index]))) return index;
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
  // Records about names nobody asked for are never kept, so a flood of them cannot fill the
  // tables ahead of the records of real instances. A responder puts the pointer in the answers
  // and the rest in the additional records, but any order is read alike.
  for (const auto& record : response->records) {
    if (record.type == MDNS::typePTR) takePointer(record.owner, std::get<MDNS::Labels>(record.data));
  }
  for (const auto& record : response->records) {
    if (record.type == MDNS::typeSRV) {
      const std::string owner = key(record.owner);
      if (!instanceNames_.contains(owner) || services_.size() >= limits_.maxNames) continue;
      const auto [service, added] = services_.try_emplace(owner, std::get<MDNS::Service>(record.data).target);
      if (added) hostNames_.insert(key(service->second));
    } else if (record.type == MDNS::typeTXT) {
      takeText(record.owner, std::get<MDNS::TextStrings>(record.data).strings);
    }
  }
  for (const auto& record : response->records) {
    if (record.type != MDNS::typeA || addresses_.size() >= limits_.maxNames) continue;
    std::string owner = key(record.owner);
    if (hostNames_.contains(owner)) addresses_.try_emplace(std::move(owner), std::get<IPv4>(record.data));
  }
}

void ServiceBrowse::takePointer(const MDNS::Labels& owner, const MDNS::Labels& target) {
  const auto type = browsedType(owner, 0);
  // The instance must be of the type asked about: "<instance>.<type>.local".
  if (!type || browsedType(target, 1) != type || target.front().empty()) return;
  // A label is at most 63 bytes on the wire, so the name needs no cap of its own.
  const std::string rawName = UTF8::decodeLossy(target.front());
  const std::string serviceType(browsedTypes[*type]);
  const std::string observationKey = rawName + "." + serviceType;
  if (instances_.contains(observationKey) || instances_.size() >= limits_.maxInstances ||
      instancesPerType_[*type] >= limits_.maxInstancesPerType) {
    return;
  }
  instances_.emplace(observationKey, Instance{rawName, serviceType, target});
  ++instancesPerType_[*type];
  instanceNames_.insert(key(target));
}

void ServiceBrowse::takeText(const MDNS::Labels& owner, const std::vector<std::string>& strings) {
  // An instance keeps the first TXT record it was seen with.
  const std::string name = key(owner);
  if (!instanceNames_.contains(name) || texts_.size() >= limits_.maxNames || texts_.contains(name)) return;
  std::map<std::string, std::string> pairs;
  std::size_t bytes = 0;
  for (const auto& entry : strings) {
    const auto equals = entry.find('=');
    const std::string_view keyText = std::string_view(entry).substr(0, equals);
    if (keyText.empty() || keyText.size() > limits_.maxKeyBytes) continue;
    const std::string_view value = equals == std::string::npos ? std::string_view()
                                                               : std::string_view(entry).substr(equals + 1);
    bytes += keyText.size() + value.size();
    if (bytes > limits_.maxTXTBytes) break;
    // A key given twice keeps its first value.
    pairs.try_emplace(UTF8::decodeLossy(std::string(keyText)),
                      UTF8::truncated(UTF8::decodeLossy(std::string(value)), limits_.maxValueBytes));
  }
  texts_.emplace(name, std::move(pairs));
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

std::vector<MDNSObservation> ServiceBrowse::observations(const std::function<bool(IPv4)>& isOwnAddress) const {
  std::vector<MDNSObservation> result;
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
