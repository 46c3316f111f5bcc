// `tovan mcp <server>`: the built-in servers on standard input and output.
#include "program_fixture.hpp"

namespace tovan::cli::testing {
namespace {

class McpCommand : public ProgramTest {};

// Servers this build lacks refuse to start instead of serving nothing; drop a name from
// here when its server lands.
TEST_F(McpCommand, ServersMissingFromTheBuildFailClearly) {
  for (const char* name : {"autovisualiser", "computercontroller"}) {
    auto out = tovan({"mcp", name});
    EXPECT_EQ(out.status.code, 1) << name;
    EXPECT_EQ(out.stdout_text, "") << name;
    EXPECT_NE(out.stderr_text.find("the built-in server '" + std::string(name) + "' is not available in this build"),
              std::string::npos)
        << out.stderr_text;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
