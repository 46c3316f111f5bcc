/*
 * Fixes the exact texts of extension errors in their display form, their debug form and after
 * conversion to the general error type.
 */
#include "tovan/extension_manager/extension_error.hpp"

#include <gtest/gtest.h>

namespace tovan::extension_manager {
namespace {

TEST(ExtensionError, DisplayTexts) {
  // Each kind has its own lead-in, followed by the text it was given or by the display of the
  // wrapped service error. A process exit shows its stderr here and leaves out the error that
  // caused it.
  const std::pair<ExtensionError, std::string_view> cases[] = {
      {ExtensionError::client(mcp::ServiceError::transport_closed()),
       "failed a client call to an MCP server: Transport closed"},
      {ExtensionError::config(""), "invalid config: "},
      {ExtensionError::setup("no cmd"), "error during extension setup: no cmd"},
      {ExtensionError::task_join("task 3 panicked"), "join error occurred during task execution: task 3 panicked"},
      {ExtensionError::io("No such file"), "IO error: No such file"},
      {ExtensionError::initialize(mcp::ServiceError::unexpected_response()),
       "failed to initialize MCP client: Unexpected response type"},
      {ExtensionError::process_exit("", mcp::ServiceError::transport_closed()),
       "process quit before initialization: stderr = "},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
  // The debug form does name the source, and it escapes the newline in stderr, so the text stays
  // on one line.
  EXPECT_EQ(ExtensionError::process_exit("boom\n", mcp::ServiceError::transport_closed()).debug(),
            "ProcessExit { stderr: \"boom\\n\", source: Transport closed }");
  // Conversion to the general error keeps the display text as its message.
  EXPECT_EQ(to_error(ExtensionError::config("x")).message(), "invalid config: x");
}

}  // namespace
}  // namespace tovan::extension_manager
