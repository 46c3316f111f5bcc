/*
 * Decides which session a run works on, and in which folder a resumed one continues.
 * makes_new_session tells from the options alone whether a record would be created, and
 * resolve_session_id then creates or finds it. The two must agree on every combination of options,
 * because the builder uses the first to choose when to call the second. check_working_directory
 * follows for resumed sessions and may change the folder of the whole process.
 */
#include "tovan/session_builder/session_selection.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <tovan/output/session_lines.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_prompts.hpp>
#include <tovan/session/session_manager.hpp>

#include "build_messages.hpp"

#include "tovan/async/task.hpp"

namespace tovan::session_builder {
namespace {

namespace fs = std::filesystem;

// The path's components without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  // Iterating "/a/b/" yields "/", "a", "b" and an empty last part. Dropping that part makes it
  // equal to "/a/b".
  std::vector<fs::path> out(path.begin(), path.end());
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Compares the spelling only, without asking the file system. A link to a folder, or "/a/x/../b"
// against "/a/b", counts as a different folder.
bool same_folder(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// A new session in the current folder; a name the user gave is kept as theirs.
async::Task<BuildResult<std::string>> make_session(const session::SessionManager& sessions, std::string name,
                                                              session_record::SessionType type, provider::TovanMode mode,
                                                              bool user_named) {
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) co_return build_exit("Could not get working directory: " + ec.message());
  // The name is not moved here, because the update below still needs it.
  auto created = co_await sessions.create_session(here, name, type, mode);
  if (!created) co_return build_exit("Could not create session: " + created.error().message);
  if (user_named) {
    auto renamed = co_await sessions.update_session(created->id).user_provided_name(std::move(name)).apply();
    if (!renamed) co_return build_exit("Could not create session: " + renamed.error().message);
  }
  co_return created->id;
}

}  // namespace

// Asking for no session wins over everything else, even a resume or an id. Otherwise a new session
// needs all three: no resume, no id and a new session request.
bool makes_new_session(const SessionBuildOptions& options) {
  const cli_definition::RunBehavior& run = options.run_behavior;
  return run.no_session || (!run.resume && !options.session_id && options.new_session);
}

// The branches run from the strongest request to the weakest: no session, resume by id, resume
// without id, new session, plain id. A change to this order must be matched in makes_new_session.
async::Task<BuildResult<std::string>> resolve_session_id(const SessionBuildOptions& options,
                                                                    const session::SessionManager& sessions,
                                                                    provider::TovanMode mode) {
  // Even a run without a session gets a record, but of the hidden type, so that the rest of the
  // build has an id to work with.
  if (options.run_behavior.no_session) {
    std::string name = kSessionName;
    co_return co_await make_session(sessions, std::move(name), session_record::SessionType::Hidden, mode, false);
  }
  if (options.run_behavior.resume && options.session_id) {
    // The record is read only to prove that the session exists; the id given is returned
    // unchanged.
    auto found = co_await sessions.get_session_record(*options.session_id);
    if (!found) {
      co_return build_exit(fmt::format("Cannot resume session {} - no such session exists",
                                       output::out_style(*options.session_id, output::Style::Cyan)));
    }
    co_return *options.session_id;
  }
  if (options.run_behavior.resume) {
    // Only user sessions are listed, so the hidden ones made above are not picked up by a later
    // resume.
    std::vector<session_record::SessionType> types{session_record::SessionType::User};
    auto listed = co_await sessions.list_sessions_by_types(std::move(types));
    // An empty list must be ruled out here, as front() on it would be undefined.
    if (!listed || listed->empty()) co_return build_exit("Cannot resume - no previous sessions found");
    co_return listed->front().id;
  }
  // Resume has been dealt with above, so this is the same condition as in makes_new_session.
  if (!options.session_id && options.new_session) {
    std::string name = options.new_session->name;
    co_return co_await make_session(sessions, std::move(name), session_record::SessionType::User, mode,
                                    options.new_session->user_named);
  }
  if (!options.session_id) co_return build_exit("No session to build: a session id is required");
  // An id given without resume is passed through with no lookup.
  co_return *options.session_id;
}

// Compares the folder the session was made in with the current one, and offers a person the way
// back. Declining, or a folder that is gone, still counts as success, and the run stays where it
// is.
async::Task<BuildResult<void>> check_working_directory(const session::SessionManager& sessions,
                                                                  std::string session_id, bool interactive,
                                                                  output::TerminalPrompts& prompts) {
  auto session = co_await sessions.get_session_record(std::move(session_id));
  if (!session) co_return build_exit("Failed to read session metadata: " + session.error().message);
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  if (ec) co_return build_exit("Failed to get current working directory: " + ec.message());
  const fs::path original(session->working_dir);
  if (same_folder(current, original)) co_return BuildResult<void>{};

  // Nobody can be asked, so the run stays and only says that the folders differ.
  if (!interactive) {
    print_warning(fmt::format("Working directory differs from session (current: {}, session: {}). Staying in "
                              "current directory.",
                              current.string(), original.string()));
    co_return BuildResult<void>{};
  }
  using output::err_style;
  using output::Style;
  const std::string question = fmt::format(
      "{} The original working directory of this session was set to {}. Your current directory is {}. Do you want "
      "to switch back to the original working directory?",
      err_style("WARNING:", Style::Yellow), err_style(original.string(), Style::Cyan),
      err_style(current.string(), Style::Cyan));
  auto answer = prompts.confirm(question, true);
  // A question that could not be answered ends the build, unlike a plain no, which keeps the
  // current folder.
  if (!answer) co_return build_exit("Failed to get user input: " + answer.error().message);
  if (!*answer) co_return BuildResult<void>{};

  // A folder whose metadata cannot be read counts as gone.
  std::error_code status_error;
  if (!fs::exists(original, status_error) || status_error) {
    output::render_error(fmt::format("Cannot switch to original working directory - {} no longer exists",
                                     output::out_style(original.string(), Style::Cyan)));
    co_return BuildResult<void>{};
  }
  std::error_code change_error;
  // This changes the folder for the process, so relative paths used afterwards start from there.
  // The error code form reports a failure without throwing.
  fs::current_path(original, change_error);
  if (change_error) output::render_error("Failed to switch to original working directory: " + change_error.message());
  co_return BuildResult<void>{};
}

}  // namespace tovan::session_builder
