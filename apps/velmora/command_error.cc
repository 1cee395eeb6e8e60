#include "velmora/command_error.h"

namespace velmora {

CInputError::CInputError(const std::string& message) : std::runtime_error(message) {}

}  // namespace velmora
