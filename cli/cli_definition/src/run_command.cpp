// The `run` command: nothing of its own, seven option groups in a fixed order.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

namespace definitions {

// The extract function of the same name reads back the same groups, so a group added here needs a
// matching from_matches call there.
grammar::CommandDef run() {
  grammar::CommandDef cmd("run");
  cmd.group("Run");
  InputOptions::add_to(cmd);
  Identifier::add_to(cmd);
  RunBehavior::add_to(cmd);
  SessionOptions::add_to(cmd);
  ExtensionOptions::add_to(cmd);
  OutputOptions::add_to(cmd);
  ModelOptions::add_to(cmd);
  cmd.describe("Execute commands from an instruction file or stdin");
  return cmd;
}

}  // namespace definitions

namespace extract {

// Each TOVAN_TRY leaves the function with the group's error, so the first failing group decides
// what the user sees; input options are checked before the rest. Identifier::from_matches is
// assigned directly because it has no error to pass on.
Extracted<Command::Run> run(grammar::Matches& m) {
  Command::Run r;
  TOVAN_TRY(auto input, InputOptions::from_matches(m));
  r.input_options = std::move(input);
  r.identifier = Identifier::from_matches(m);
  TOVAN_TRY(auto behavior, RunBehavior::from_matches(m));
  TOVAN_TRY(auto session_options, SessionOptions::from_matches(m));
  TOVAN_TRY(auto extension_options, ExtensionOptions::from_matches(m));
  TOVAN_TRY(auto output_options, OutputOptions::from_matches(m));
  TOVAN_TRY(auto model_options, ModelOptions::from_matches(m));
  // These moves come after the last step that can fail, so from here on the command is certain to
  // be returned.
  r.run_behavior = std::move(behavior);
  r.session_options = std::move(session_options);
  r.extension_options = std::move(extension_options);
  r.output_options = std::move(output_options);
  r.model_options = std::move(model_options);
  return r;
}

}  // namespace extract

}  // namespace tovan::cli_definition
