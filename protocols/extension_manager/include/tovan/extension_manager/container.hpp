#pragma once
// The session's Docker container that child-process and built-in extensions run in.

#include <string>

namespace tovan::extension_manager {

struct Container {
  std::string id;
};

}  // namespace tovan::extension_manager
