#include "base/SystemCallError.h"

#include <cstring>

namespace hearthwall {

SystemCallError::SystemCallError(std::string call, std::int32_t code)
    : std::runtime_error(call + " failed: " + std::strerror(code)), call_(std::move(call)), code_(code) {}

}  // namespace hearthwall
