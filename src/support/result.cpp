/*
 * Turns errno values into Error values: the number picks the kind, and the system's text followed
 * by the number makes the message, with a given context put in front.
 */
#include "support/result.h"

#include <cstring>

namespace support {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::permission_denied: return "permission_denied";
    case ErrorKind::invalid_input: return "invalid_input";
    case ErrorKind::invalid_data: return "invalid_data";
    case ErrorKind::other: return "other";
  }
  // Reached when the value is none of the enumerators; the switch has no default.
  return "other";
}

// Numbers not listed become `other`, and then the message alone tells them apart.
static ErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: return ErrorKind::not_found;
    case EACCES: case EPERM: case EROFS: return ErrorKind::permission_denied;
    case EINVAL: case ENAMETOOLONG: return ErrorKind::invalid_input;
    default: return ErrorKind::other;
  }
}

Error Error::from_errno(int err) {
  return {kind_of_errno(err), std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

Error Error::from_errno(int err, std::string_view context) {
  Error e = from_errno(err);
  e.message = std::string(context) + ": " + e.message;
  return e;
}

}  // namespace support
