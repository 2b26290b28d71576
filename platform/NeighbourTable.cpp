#include "platform/NeighbourTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/FileDescriptor.h"

namespace hearthwall {
namespace {

// A dump larger than this is not a neighbour table any kernel keeps; stop reading.
constexpr std::size_t maximumDumpBytes = 16 * 1024 * 1024;
constexpr std::size_t receiveBufferBytes = 64 * 1024;

constexpr std::size_t attributeHeaderBytes = sizeof(rtattr);

constexpr std::size_t align4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// One neighbour message's entry, when it names an IPv4 address with a resolved hardware address.
std::optional<IPv4Neighbour> readNeighbour(std::span<const std::uint8_t> payload) {
  ndmsg header;
  if (payload.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, payload.data(), sizeof header);
  if (header.ndm_family != AF_INET) return std::nullopt;
  // Still resolving or given up: whatever address such an entry carries is not the client's.
  // NOARP entries (loopback, broadcast, multicast) were never resolved and name no device.
  if (header.ndm_state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP)) return std::nullopt;

  std::optional<std::array<std::uint8_t, 4>> address;
  std::optional<std::vector<std::uint8_t>> hardwareAddress;
  auto attributes = payload.subspan(std::min(align4(sizeof header), payload.size()));
  while (attributes.size() >= attributeHeaderBytes) {
    rtattr attribute;
    std::memcpy(&attribute, attributes.data(), sizeof attribute);
    if (attribute.rta_len < attributeHeaderBytes || attribute.rta_len > attributes.size()) break;
    const auto value = attributes.subspan(attributeHeaderBytes, attribute.rta_len - attributeHeaderBytes);
    if (attribute.rta_type == NDA_DST && value.size() == 4) {
      address = std::array<std::uint8_t, 4>{value[0], value[1], value[2], value[3]};
    } else if (attribute.rta_type == NDA_LLADDR) {
      hardwareAddress.emplace(value.begin(), value.end());
    }
    attributes = attributes.subspan(std::min(align4(attribute.rta_len), attributes.size()));
  }
  if (!address || !hardwareAddress) return std::nullopt;
  return IPv4Neighbour{*address, std::move(*hardwareAddress), static_cast<std::uint16_t>(header.ndm_ifindex),
                       (header.ndm_state & NUD_PERMANENT) != 0};
}

std::int32_t readInt32(std::span<const std::uint8_t> payload) {
  std::int32_t value = 0;
  if (payload.size() >= sizeof value) std::memcpy(&value, payload.data(), sizeof value);
  return value;
}

}  // namespace

void forEachNetlinkMessage(std::span<const std::uint8_t> bytes,
                           const std::function<bool(const NetlinkMessage&)>& visit) {
  std::size_t offset = 0;
  while (bytes.size() - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, bytes.data() + offset, sizeof header);
    const std::size_t length = header.nlmsg_len;
    if (length < sizeof header || length > bytes.size() - offset) return;
    const NetlinkMessage message{header.nlmsg_type, header.nlmsg_flags, header.nlmsg_seq,
                                 bytes.subspan(offset + NLMSG_HDRLEN, length - NLMSG_HDRLEN)};
    if (!visit(message)) return;
    offset += std::min<std::size_t>(NLMSG_ALIGN(length), bytes.size() - offset);
  }
}

std::vector<IPv4Neighbour> readIPv4Neighbours(std::span<const std::uint8_t> dump) {
  std::vector<IPv4Neighbour> result;
  forEachNetlinkMessage(dump, [&](const NetlinkMessage& message) {
    if (message.type == NLMSG_DONE || message.type == NLMSG_ERROR) return false;
    if (message.type == RTM_NEWNEIGH) {
      if (auto entry = readNeighbour(message.payload)) result.push_back(std::move(*entry));
    }
    return true;
  });
  return result;
}

std::vector<std::uint8_t> dumpRoutingMessages(std::uint16_t requestType, std::span<const std::uint8_t> body) {
  FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket) throw SystemCallError("socket", errno);

  // A DNS query (or a scan) waits on this read; never let a silent kernel hold it for long.
  const timeval timeout{2, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  constexpr std::uint32_t sequence = 1;
  std::vector<std::uint8_t> request(NLMSG_HDRLEN + NLMSG_ALIGN(body.size()), 0);
  nlmsghdr requestHeader{};
  requestHeader.nlmsg_len = static_cast<std::uint32_t>(request.size());
  requestHeader.nlmsg_type = requestType;
  requestHeader.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  requestHeader.nlmsg_seq = sequence;
  std::memcpy(request.data(), &requestHeader, sizeof requestHeader);
  std::copy(body.begin(), body.end(), request.begin() + NLMSG_HDRLEN);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) throw SystemCallError("sendto", errno);

  std::vector<std::uint8_t> dump;
  std::vector<std::uint8_t> chunk(receiveBufferBytes);
  for (bool done = false; !done;) {
    sockaddr_nl sender{};
    iovec vector{chunk.data(), chunk.size()};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(socket.get(), &header, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) throw SystemCallError("recvmsg", ETIMEDOUT);
      throw SystemCallError("recvmsg", errno);
    }
    if (header.msg_flags & MSG_TRUNC) throw SystemCallError("recvmsg", EMSGSIZE);
    // Only the kernel speaks for the table.
    if (sender.nl_pid != 0) continue;

    const std::span<const std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(received));
    forEachNetlinkMessage(bytes, [&](const NetlinkMessage& message) {
      if (message.sequence != sequence) return true;
      if (message.type == NLMSG_ERROR) {
        const std::int32_t error = readInt32(message.payload);
        if (error < 0) throw SystemCallError("netlink", -error);
      } else if (message.type == NLMSG_DONE) {
        // The end-of-dump message carries the dump's own result.
        const std::int32_t error = readInt32(message.payload);
        if (error < 0) throw SystemCallError("netlink", -error);
        done = true;
        return false;
      }
      return true;
    });
    if (received == 0) throw SystemCallError("recvmsg", ECONNRESET);
    if (dump.size() + bytes.size() > maximumDumpBytes) throw SystemCallError("recvmsg", EMSGSIZE);
    dump.insert(dump.end(), bytes.begin(), bytes.end());
  }
  return dump;
}

std::vector<std::uint8_t> dumpIPv4Neighbours() {
  ndmsg body{};
  body.ndm_family = AF_INET;
  return dumpRoutingMessages(RTM_GETNEIGH, {reinterpret_cast<const std::uint8_t*>(&body), sizeof body});
}

}  // namespace hearthwall
