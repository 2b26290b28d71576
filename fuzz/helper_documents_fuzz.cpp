// Feeds arbitrary bytes to the daemon's decoding of the documents the app sends: the filter
// configuration (with its validation, its save and read-back, and its compilation) and the
// query-log request. Any crash, sanitizer report, undocumented exception or broken promise (a
// trap) is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "HelperDocumentChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);
  hearthwall::fuzzing::exerciseConfiguration(blob);
  hearthwall::fuzzing::exerciseQueryLogRequest(blob);
  return 0;
}
