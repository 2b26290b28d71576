#pragma once
// Fixed values both programs must agree on: identities, how they meet, where the daemon keeps its
// state, the default resolver, the connectivity probe and DNS record type numbers. Immutable; the
// composed values are built once on first use (thread-safe) and read without locks afterwards.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/IPv4.h"

namespace hearthwall {

namespace HearthwallConstants {

// The app's reverse-domain name: its log subsystem (the journal's HEARTHWALL_SUBSYSTEM) and the
// name of its settings file.
inline constexpr std::string_view appBundleIdentifier = "com.velm.Hearthwall";
// The daemon's log subsystem.
inline constexpr std::string_view helperBundleIdentifier = "com.velm.Hearthwall.helper";
// The daemon's systemd unit, whose unit file state tells the app whether the daemon is installed.
inline constexpr std::string_view helperUnitName = "hearthwall-helper.service";
// Every unit of the daemon as the app switches them on: the sockets before the service they hand
// themselves to.
inline constexpr std::array<std::string_view, 3> helperUnitsToStart = {
    "hearthwall-firewall.socket", "hearthwall-helper.socket", "hearthwall-helper.service"};
// And off: the sockets first, because a request reaching a socket that still listens would start
// its service again (the app's own status poll would bring the daemon back); the firewall service
// last, which its socket starts on request and nothing enables.
inline constexpr std::array<std::string_view, 4> helperUnitsToStop = {
    "hearthwall-helper.socket", "hearthwall-firewall.socket", "hearthwall-helper.service",
    "hearthwall-firewall.service"};
// Reported in the daemon's status; the app treats any other value as an out-of-date daemon.
inline constexpr std::int64_t protocolVersion = 8;
// The upstream of the daemon's built-in default configuration.
inline constexpr std::string_view defaultUpstreamResolver = "1.1.1.1";

// Where the app and the daemon meet on Linux: the control socket, and the group whose
// members (besides root) may talk to it.
inline constexpr std::string_view controlSocketPath = "/run/hearthwall/helper.sock";
inline constexpr std::string_view administratorGroup = "hearthwall";
// The system user the daemon serves its socket as once it has dropped root; the app accepts a
// daemon running as root or as this user (looked up by name: root only while there is none).
inline constexpr std::string_view daemonUser = "hearthwall-dns";

// The daemon's state directory, "/var/lib/hearthwall".
const std::filesystem::path& supportDirectory();
// The state directories of the two earlier app names, Brightmoor's first.
const std::vector<std::filesystem::path>& legacySupportDirectories();

}  // namespace HearthwallConstants

namespace ConnectivityCheck {

// The reserved probe name the daemon answers itself (compared with the query's lower-cased name).
inline constexpr std::string_view domain = "probe.hearthwall.test";
// The probe's answer, 192.0.2.53, as four octets in network order and as an address.
inline constexpr std::array<std::uint8_t, 4> expectedAddress{192, 0, 2, 53};
inline constexpr IPv4 expectedIPv4 = IPv4::fromOctets(192, 0, 2, 53);

}  // namespace ConnectivityCheck

namespace DNSRecordType {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t cname = 5;
inline constexpr std::uint16_t aaaa = 28;
inline constexpr std::uint16_t opt = 41;
inline constexpr std::uint16_t svcb = 64;
inline constexpr std::uint16_t https = 65;
}  // namespace DNSRecordType

}  // namespace hearthwall
