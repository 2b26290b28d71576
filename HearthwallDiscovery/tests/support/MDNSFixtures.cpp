#include "support/MDNSFixtures.h"

#include <mutex>
#include <stdexcept>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/DNSMessage.h"

namespace hearthwall::testing {
namespace {

void append16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

Bytes nameBytes(const MDNS::Labels& name) {
  Bytes out;
  for (const auto& label : name) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

Bytes record(const MDNS::Labels& owner, std::uint16_t type, const Bytes& data, std::uint16_t rclass) {
  Bytes out = nameBytes(owner);
  append16(out, type);
  append16(out, rclass);
  out.insert(out.end(), {0, 0, 0x11, 0x94});  // TTL 4500
  append16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes pointerRecord(const MDNS::Labels& owner, const MDNS::Labels& target) {
  return record(owner, MDNS::typePTR, nameBytes(target));
}

Bytes serviceRecord(const MDNS::Labels& owner, const MDNS::Labels& host, std::uint16_t port) {
  Bytes data{0, 0, 0, 0};
  append16(data, port);
  const Bytes target = nameBytes(host);
  data.insert(data.end(), target.begin(), target.end());
  return record(owner, MDNS::typeSRV, data);
}

Bytes textRecord(const MDNS::Labels& owner, const std::vector<std::string>& strings) {
  Bytes data;
  for (const auto& text : strings) {
    data.push_back(static_cast<std::uint8_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  if (data.empty()) data.push_back(0);
  return record(owner, MDNS::typeTXT, data);
}

Bytes addressRecord(const MDNS::Labels& owner, IPv4 address) {
  return record(owner, MDNS::typeA,
                {static_cast<std::uint8_t>(address.value >> 24), static_cast<std::uint8_t>(address.value >> 16),
                 static_cast<std::uint8_t>(address.value >> 8), static_cast<std::uint8_t>(address.value)});
}

Bytes response(std::uint16_t id, const Bytes& question, const std::vector<Bytes>& answers,
               const std::vector<Bytes>& additionals) {
  Bytes out;
  append16(out, id);
  append16(out, 0x8400);
  append16(out, question.empty() ? 0 : 1);
  append16(out, static_cast<std::uint16_t>(answers.size()));
  append16(out, 0);
  append16(out, static_cast<std::uint16_t>(additionals.size()));
  out.insert(out.end(), question.begin(), question.end());
  for (const auto& part : answers) out.insert(out.end(), part.begin(), part.end());
  for (const auto& part : additionals) out.insert(out.end(), part.begin(), part.end());
  return out;
}

MDNS::Labels typeLabels(const std::string& type) {
  const auto dot = type.find('.');
  return {type.substr(0, dot), type.substr(dot + 1), "local"};
}

MDNS::Labels instanceName(const std::string& instance, const std::string& type) {
  MDNS::Labels name{instance};
  const auto tail = typeLabels(type);
  name.insert(name.end(), tail.begin(), tail.end());
  return name;
}

FakeMDNSResponder::FakeMDNSResponder(IPv4 interfaceAddress, Behaviour behaviour)
    : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), behaviour_(std::move(behaviour)) {
  if (!socket_) throw std::runtime_error("responder socket");
  const int yes = 1;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(5353);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error("responder bind");
  }
  ip_mreq membership{};
  membership.imr_multiaddr.s_addr = IPv4::fromOctets(224, 0, 0, 251).networkOrder();
  membership.imr_interface.s_addr = interfaceAddress.networkOrder();
  if (::setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    throw std::runtime_error("responder group");
  }
}

FakeMDNSResponder::~FakeMDNSResponder() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void FakeMDNSResponder::start() {
  thread_ = std::thread([this] { serve(); });
}

std::vector<std::string> FakeMDNSResponder::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

void FakeMDNSResponder::serve() {
  Bytes buffer(9000);
  while (!stopping_) {
    pollfd entry{socket_.get(), POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t received = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &length);
    if (received <= 0) continue;
    answer(Bytes(buffer.begin(), buffer.begin() + received), from.sin_addr.s_addr, ntohs(from.sin_port));
  }
}

void FakeMDNSResponder::sendTo(const Bytes& bytes, std::uint32_t address, std::uint16_t port) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  ::sendto(socket_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void FakeMDNSResponder::answer(const Bytes& query, std::uint32_t address, std::uint16_t port) {
  const auto header = DNSHeader::parse(query);
  const auto question = DNSResponseReader::questionSection(query);
  if (!header || header->isResponse() || !question) return;
  const auto labels = DNSName::readLabels(query, 12);
  if (!labels) return;
  MDNS::Labels name;
  for (const auto& label : labels->labels) name.emplace_back(label.begin(), label.end());
  const std::size_t typeOffset = labels->end;
  const auto type = static_cast<std::uint16_t>((query[typeOffset] << 8) | query[typeOffset + 1]);
  {
    std::lock_guard lock(mutex_);
    std::string text = std::to_string(type) + " ";
    for (std::size_t i = 0; i < name.size(); ++i) text += (i ? "." : "") + name[i];
    questions_.push_back(text);
  }
  const Bytes questionBytes(question->begin(), question->end());

  std::vector<Bytes> answers;
  std::vector<Bytes> additionals;
  for (const auto& service : behaviour_.services) {
    const auto instance = instanceName(service.instance, service.type);
    const MDNS::Labels host{service.host, "local"};
    const bool isText = type == MDNS::typeTXT && MDNS::sameName(name, instance);
    std::vector<std::string> txt = service.txt;
    if (isText && textAnswers_[service.instance + service.type]++ > 0 && !behaviour_.laterTXT.empty()) {
      txt = behaviour_.laterTXT;
    }
    if (type == MDNS::typePTR && MDNS::sameName(name, typeLabels(service.type))) {
      answers.push_back(pointerRecord(typeLabels(service.type), instance));
      if (behaviour_.additionals) {
        additionals.push_back(serviceRecord(instance, host));
        additionals.push_back(textRecord(instance, txt));
        additionals.push_back(addressRecord(host, service.address));
      }
    } else if (type == MDNS::typeSRV && MDNS::sameName(name, instance)) {
      answers.push_back(serviceRecord(instance, host));
    } else if (isText) {
      answers.push_back(textRecord(instance, txt));
    } else if (type == MDNS::typeA && MDNS::sameName(name, host)) {
      answers.push_back(addressRecord(host, service.address));
    }
  }
  if (answers.empty()) return;

  const Bytes real = response(header->id, questionBytes, answers, additionals);
  if (behaviour_.hostile) {
    sendTo(Bytes{0xde, 0xad, 0xbe, 0xef}, address, port);
    sendTo(Bytes(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(real.size() / 2)), address, port);
    Bytes loop = response(header->id, {}, {});
    loop[7] = 1;  // one answer whose owner points at itself
    loop.insert(loop.end(), {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 0xC0, 12});
    sendTo(loop, address, port);
    if (type == MDNS::typePTR) {
      // An announcement under an id never asked: not an answer to us.
      MDNS::Labels intruder{"Intruder"};
      intruder.insert(intruder.end(), name.begin(), name.end());
      sendTo(response(static_cast<std::uint16_t>(header->id ^ 0xFF00), questionBytes, {pointerRecord(name, intruder)}),
             address, port);
    }
    Bytes oversized = real;
    oversized.resize(9500, 0x41);
    sendTo(oversized, address, port);
  }
  sendTo(real, address, port);
}

}  // namespace hearthwall::testing
