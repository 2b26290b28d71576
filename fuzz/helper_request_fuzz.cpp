// Feeds arbitrary bytes to the control socket's request handling, read the way the daemon reads a
// connection: one operation byte and a 4-byte big-endian length, then the body when the length is
// acceptable for the operation, then the operation's own decoding of the body. The pure pieces of
// the server: the framing, the operation byte, the configuration's size refusal and the documents.
// The socket server and the daemon's front (its per-operation body limits) need the event loop and
// the service, so they are not in here. Any crash, sanitizer report, undocumented exception or
// broken promise (a trap) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "HelperDocumentChecks.h"
#include "platform/HelperSocket.h"

using namespace hearthwall;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HelperWire::requestHeaderSize) return 0;  // the connection waits for the rest
  const std::uint8_t operation = data[0];
  const std::span<const std::uint8_t, 4> lengthBytes(data + 1, 4);
  const std::uint32_t length = HelperWire::decodeLength(lengthBytes);
  const auto encoded = HelperWire::encodeLength(length);
  check(std::equal(encoded.begin(), encoded.end(), lengthBytes.begin()));

  const auto known = helperOperation(operation);
  if (!known) return 0;  // dropped without a reply, nothing more read
  // Status and refresh take no body: whatever follows the header is never read.
  if (*known == HelperOperation::getStatus || *known == HelperOperation::refreshBlocklists) return 0;

  // The length is judged before any of the body is read: an oversized configuration is refused
  // unread.
  if (*known == HelperOperation::applyConfiguration) {
    if (const auto refusal = HelperRequests::refuseOversizedConfiguration(length)) {
      check(!refusal->ok && refusal->message && !HelperCoding::encode(*refusal).empty());
      return 0;
    }
  }

  // The server reads exactly the declared length; a body still short of it is never served.
  const std::span<const std::uint8_t> rest(data + HelperWire::requestHeaderSize, size - HelperWire::requestHeaderSize);
  if (rest.size() < length) return 0;
  const auto body = rest.first(length);

  switch (*known) {
    case HelperOperation::applyConfiguration: fuzzing::exerciseConfiguration(body); return 0;
    case HelperOperation::fetchQueryLog:
    case HelperOperation::fetchQueryStats: fuzzing::exerciseQueryLogRequest(body); return 0;
    case HelperOperation::getStatus:
    case HelperOperation::refreshBlocklists: return 0;
  }
  return 0;
}
