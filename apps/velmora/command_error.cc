/*
 * Hands each message to std::runtime_error, whose what() returns it, and stores CCommandFailure's
 * exit status.
 */
#include "velmora/command_error.h"

namespace velmora {

CInputError::CInputError(const std::string& message) : std::runtime_error(message) {}

CCommandFailure::CCommandFailure(const std::string& message, int status)
    : std::runtime_error(message), m_status(status) {}

}  // namespace velmora
