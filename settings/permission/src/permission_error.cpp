/*
 * Builds a tovan::Error from a PermissionError, leaving out the cause when it is empty.
 */
#include "tovan/permission/permission_error.hpp"

namespace tovan::permission {

tovan::Error to_error(const PermissionError& e) {
  if (e.cause.empty()) return tovan::Error(e.message);
  return tovan::Error::with_causes(e.message, {e.cause});
}

}  // namespace tovan::permission
