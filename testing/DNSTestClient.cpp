#include "testing/DNSTestClient.h"

#include "core/Constants.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hearthwall {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds 127.0.0.1:`port` (0: any) and gives the port it got; an invalid descriptor on failure.
FileDescriptor bindLoopback(int type, std::uint16_t port, std::uint16_t& bound) {
  FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  auto address = loopback(port);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return FileDescriptor();
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return socket;
}

}  // namespace

bool waitReadable(int descriptor, std::chrono::milliseconds wait) {
  pollfd entry{descriptor, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) == 1;
}

LoopbackSocket::LoopbackSocket(int type) : socket_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
  if (!socket_) throw std::runtime_error("socket");
}

std::uint16_t LoopbackSocket::bind(std::uint16_t port) {
  auto address = loopback(port);
  if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("bind 127.0.0.1:" + std::to_string(port));
  }
  socklen_t length = sizeof address;
  ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool LoopbackSocket::sendTo(std::uint16_t port, const DNSBytes& bytes) {
  const auto address = loopback(port);
  return ::sendto(socket_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(bytes.size());
}

std::optional<DNSBytes> LoopbackSocket::receive(std::chrono::milliseconds wait) {
  if (!waitReadable(socket_.get(), wait)) return std::nullopt;
  DNSBytes datagram(65536);
  const ssize_t n = ::recv(socket_.get(), datagram.data(), datagram.size(), 0);
  if (n < 0) return std::nullopt;
  datagram.resize(static_cast<std::size_t>(n));
  return datagram;
}

HeldLoopbackPort::HeldLoopbackPort() {
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    std::uint16_t port = 0;
    auto udp = bindLoopback(SOCK_DGRAM, 0, port);
    if (!udp) continue;
    std::uint16_t same = 0;
    auto tcp = bindLoopback(SOCK_STREAM, port, same);
    if (!tcp) continue;
    udp_ = std::move(udp);
    tcp_ = std::move(tcp);
    port_ = port;
  }
}

void HeldLoopbackPort::release() {
  udp_.reset();
  tcp_.reset();
}

DNSBytes tcpFrame(const DNSBytes& message) {
  DNSBytes framed;
  framed.reserve(message.size() + 2);
  framed.push_back(static_cast<std::uint8_t>(message.size() >> 8));
  framed.push_back(static_cast<std::uint8_t>(message.size()));
  framed.insert(framed.end(), message.begin(), message.end());
  return framed;
}

std::optional<DNSBytes> askUDP(std::uint16_t port, const DNSBytes& query, std::chrono::milliseconds timeout) {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  const auto address = loopback(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  if (::send(socket.get(), query.data(), query.size(), 0) != static_cast<ssize_t>(query.size())) return std::nullopt;
  if (!waitReadable(socket.get(), timeout)) return std::nullopt;
  DNSBytes reply(65535);
  const ssize_t n = ::recv(socket.get(), reply.data(), reply.size(), 0);
  if (n <= 0) return std::nullopt;
  reply.resize(static_cast<std::size_t>(n));
  return reply;
}

std::optional<DNSBytes> askTCP(std::uint16_t port, const DNSBytes& query, std::chrono::milliseconds timeout) {
  DNSTCPTestClient client(port);
  if (!client.connected() || !client.sendFramed(query)) return std::nullopt;
  return client.readFrame(timeout);
}

std::uint16_t freeLoopbackPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::uint16_t port = 0;
    const auto udp = bindLoopback(SOCK_DGRAM, 0, port);
    if (!udp) continue;
    std::uint16_t same = 0;
    if (bindLoopback(SOCK_STREAM, port, same)) return port;
  }
  return 0;
}

std::optional<AReply> readAReply(const std::optional<DNSBytes>& reply) {
  if (!reply) return std::nullopt;
  const auto answers = DNSResponseReader::answers(*reply, DNSRecordType::a);
  if (!answers) return std::nullopt;
  AReply result;
  result.rcode = answers->rcode;
  for (const auto& record : answers->records) {
    if (record.data.size() == 4) {
      result.addresses.push_back(IPv4::fromOctets(record.data[0], record.data[1], record.data[2], record.data[3]));
    }
  }
  return result;
}

DNSTCPTestClient::DNSTCPTestClient(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const auto address = loopback(port);
  connected_ = socket_ && ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool DNSTCPTestClient::send(const DNSBytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<DNSBytes> DNSTCPTestClient::readFrame(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (buffered_.size() >= 2) {
      const std::size_t length = std::size_t{buffered_[0]} << 8 | buffered_[1];
      if (buffered_.size() >= length + 2) {
        DNSBytes message(buffered_.begin() + 2, buffered_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        buffered_.erase(buffered_.begin(), buffered_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        return message;
      }
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

bool DNSTCPTestClient::closedByServer(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (fill(deadline)) {
  }
  return ended_;
}

bool DNSTCPTestClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (ended_ || !connected_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || !waitReadable(socket_.get(), left)) return false;
  std::uint8_t chunk[4096];
  const auto size = ::recv(socket_.get(), chunk, sizeof chunk, 0);
  if (size <= 0) {
    ended_ = true;
    return false;
  }
  buffered_.insert(buffered_.end(), chunk, chunk + size);
  return true;
}

}  // namespace hearthwall
