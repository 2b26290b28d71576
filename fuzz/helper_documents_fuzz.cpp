// Feeds arbitrary bytes to the daemon's decoding of the documents the app sends: the filter
// configuration (with its validation, its save and read-back, and its compilation; its streaming
// decoder against decoding the built tree), the
// query-log request, and the bounded reader under them against nlohmann's own parser. Any crash, sanitizer report,
// undocumented exception or broken promise (a trap) is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "HelperDocumentChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);
  hearthwall::fuzzing::exerciseConfiguration(blob);
  hearthwall::fuzzing::exerciseConfigurationDecoders(blob);
  hearthwall::fuzzing::exerciseQueryLogRequest(blob);
  hearthwall::fuzzing::exerciseBoundedReader(blob);
  return 0;
}
