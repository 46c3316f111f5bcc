#pragma once
// A folder of the test program's own as TOVAN_PATH_ROOT, so that nothing a test reads or
// writes (settings, secrets, sign-in files) is the user's. Made and set on the first call,
// which must come before the first use of the configuration store; removed at exit. A test
// program that includes this header has it made while it starts.

#include <filesystem>

namespace tovan::private_root {

const std::filesystem::path& private_root();

[[maybe_unused]] inline const std::filesystem::path& made_at_start = private_root();

}  // namespace tovan::private_root
