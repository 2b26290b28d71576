#include "platform/Sockets.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"

namespace hearthwall::Sockets {

void sharePort(int descriptor) {
  const int on = 1;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
    throw SystemCallError("setsockopt", errno);
}

void spreadByFirstTwoBytes(int descriptor, std::uint32_t count) {
  // spreadIndex, in the kernel's classic BPF. A load past the datagram's end ends the program
  // with 0: the group's first socket.
  std::array<sock_filter, 5> code{{
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},
      {BPF_ALU | BPF_MUL | BPF_K, 0, 0, spreadMultiplier},
      {BPF_ALU | BPF_RSH | BPF_K, 0, 0, spreadShift},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, spreadGroupSize(count)},
      {BPF_RET | BPF_A, 0, 0, 0},
  }};
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  if (::setsockopt(descriptor, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0)
    throw SystemCallError("setsockopt", errno);
}

void stopSpreading(int descriptor) {
// Linux 5.8's; older headers lack the name.
#ifndef SO_DETACH_REUSEPORT_BPF
#define SO_DETACH_REUSEPORT_BPF 68
#endif
  const int ignored = 0;
  if (::setsockopt(descriptor, SOL_SOCKET, SO_DETACH_REUSEPORT_BPF, &ignored, sizeof ignored) != 0)
    throw SystemCallError("setsockopt", errno);
}

std::optional<std::size_t> nextDatagramLength(int descriptor, std::error_code& error) noexcept {
  error.clear();
  const ssize_t pending = ::recv(descriptor, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (pending >= 0) return static_cast<std::size_t>(pending);
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    error = std::error_code(errno, std::generic_category());
  return std::nullopt;
}

void reportDestinationAddress(int descriptor) {
  const int on = 1;
  if (::setsockopt(descriptor, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) throw SystemCallError("setsockopt", errno);
}

std::optional<ReceivedDatagram> receiveDatagram(int descriptor, std::span<std::uint8_t> buffer,
                                                std::error_code& error) noexcept {
  error.clear();
  sockaddr_in from{};
  iovec vector{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = ::recvmsg(descriptor, &message, MSG_DONTWAIT);
  if (size < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  ReceivedDatagram datagram;
  datagram.size = static_cast<std::size_t>(size);
  datagram.sender = asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      datagram.destination = asio::ip::address_v4(ntohl(info.ipi_addr.s_addr));
    }
  }
  return datagram;
}

std::size_t receiveDatagrams(int descriptor, std::span<const std::span<std::uint8_t>> buffers,
                             std::span<ReceivedDatagram> received, std::error_code& error) noexcept {
  error.clear();
  constexpr std::size_t batch = 32;
  constexpr std::size_t controlSize = CMSG_SPACE(sizeof(in_pktinfo));
  const std::size_t count = std::min({buffers.size(), received.size(), batch});
  std::array<mmsghdr, batch> messages{};
  std::array<iovec, batch> vectors{};
  std::array<sockaddr_in, batch> senders{};
  alignas(cmsghdr) std::array<char, batch * controlSize> control{};
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i] = {buffers[i].data(), buffers[i].size()};
    msghdr& header = messages[i].msg_hdr;
    header.msg_name = &senders[i];
    header.msg_namelen = sizeof senders[i];
    header.msg_iov = &vectors[i];
    header.msg_iovlen = 1;
    header.msg_control = control.data() + i * controlSize;
    header.msg_controllen = controlSize;
  }
  const int taken = ::recvmmsg(descriptor, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (taken < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      error = std::error_code(errno, std::generic_category());
    return 0;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(taken); ++i) {
    ReceivedDatagram& datagram = received[i];
    datagram.size = messages[i].msg_len;
    datagram.sender = asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(senders[i].sin_addr.s_addr)),
                                              ntohs(senders[i].sin_port));
    datagram.destination.reset();
    msghdr& header = messages[i].msg_hdr;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry != nullptr; entry = CMSG_NXTHDR(&header, entry)) {
      if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(entry), sizeof info);
        datagram.destination = asio::ip::address_v4(ntohl(info.ipi_addr.s_addr));
      }
    }
  }
  return static_cast<std::size_t>(taken);
}

DatagramBatch::DatagramBatch() : memory_(new std::uint8_t[capacity * bufferSize]) {
  for (std::size_t i = 0; i < capacity; ++i) buffers_[i] = {memory_.get() + i * bufferSize, bufferSize};
}

std::size_t DatagramBatch::receive(int descriptor, std::error_code& error) noexcept {
  return receiveDatagrams(descriptor, buffers_, received_, error);
}

bool sendDatagramNow(int descriptor, std::span<const std::uint8_t> bytes, const asio::ip::udp::endpoint& to,
                     std::optional<asio::ip::address_v4> source) noexcept {
  if (!source) {
    return ::sendto(descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, to.data(), to.size()) >= 0;
  }
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(to.data());
  message.msg_namelen = static_cast<socklen_t>(to.size());
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // The source address only; the routing table picks the interface for it.
  info.ipi_spec_dst.s_addr = htonl(source->to_uint());
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  return ::sendmsg(descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

std::size_t sendDatagramsNow(int descriptor, std::span<const OutgoingDatagram> datagrams) noexcept {
  constexpr std::size_t batch = 32;
  constexpr std::size_t controlSize = CMSG_SPACE(sizeof(in_pktinfo));
  std::size_t sent = 0;      // taken or skipped
  std::size_t accepted = 0;  // taken
  while (sent < datagrams.size()) {
    const std::size_t count = std::min(batch, datagrams.size() - sent);
    std::array<mmsghdr, batch> messages{};
    std::array<iovec, batch> vectors{};
    alignas(cmsghdr) std::array<char, batch * controlSize> control{};
    for (std::size_t i = 0; i < count; ++i) {
      const OutgoingDatagram& datagram = datagrams[sent + i];
      vectors[i] = {const_cast<std::uint8_t*>(datagram.bytes.data()), datagram.bytes.size()};
      msghdr& header = messages[i].msg_hdr;
      header.msg_name = const_cast<sockaddr*>(datagram.to.data());
      header.msg_namelen = static_cast<socklen_t>(datagram.to.size());
      header.msg_iov = &vectors[i];
      header.msg_iovlen = 1;
      if (datagram.source) {
        header.msg_control = control.data() + i * controlSize;
        header.msg_controllen = controlSize;
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = IPPROTO_IP;
        entry->cmsg_type = IP_PKTINFO;
        entry->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // The source address only; the routing table picks the interface for it.
        info.ipi_spec_dst.s_addr = htonl(datagram.source->to_uint());
        std::memcpy(CMSG_DATA(entry), &info, sizeof info);
      }
    }
    const int taken = ::sendmmsg(descriptor, messages.data(), static_cast<unsigned>(count),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
    if (taken <= 0) {
      // The first datagram was refused: skip it, as a single send would have, and go on.
      if (taken < 0 && errno == EINTR) continue;
      ++sent;
      continue;
    }
    sent += static_cast<std::size_t>(taken);
    accepted += static_cast<std::size_t>(taken);
  }
  return accepted;
}

void tryBind(Kind kind, const asio::ip::address_v4& address, std::uint16_t port) {
  const int type = kind == Kind::datagram ? SOCK_DGRAM : SOCK_STREAM;
  FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!socket) throw SystemCallError("socket", errno);
  if (kind == Kind::stream) {
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(address.to_uint());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    throw SystemCallError("bind", errno);
  }
}

}  // namespace hearthwall::Sockets
