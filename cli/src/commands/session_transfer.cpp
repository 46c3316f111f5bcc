// `session export` and `session import`, and the two ways a command names one session:
// the `Identifier` options and the interactive chooser.
#include <array>
#include <fstream>
#include <map>
#include <ostream>

#include "tovan/markdown_export/session_markdown.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/conversation/conversation.hpp"
#include "tovan/conversation/message_yaml.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/terminal_prompts.hpp"
#include "tovan/session/import_formats.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_record.hpp"
#include "tovan/session/text_utils.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli {

using session_record::Session;

async::Task<Result<std::string>> session_id_from_identifier(const session::SessionManager& manager,
                                                            cli_definition::Identifier identifier) {
  if (identifier.session_id) co_return *identifier.session_id;
  if (identifier.name) {
    auto listed = co_await manager.list_sessions();
    if (!listed) co_return std::unexpected(to_error(listed.error()));
    for (const auto& s : *listed) {
      if (s.name == *identifier.name || s.id == *identifier.name) co_return s.id;
    }
    co_return fail("No session found with name '" + *identifier.name + "'");
  }
  if (identifier.path) {
    auto id = cli_definition::session_id_from_path(*identifier.path);
    if (!id) co_return fail(id.error());
    co_return *id;
  }
  co_return fail("No identifier provided");
}

namespace commands::session {

namespace {

constexpr std::string_view kShareLinkPrefix = "tovan://sessions/nostr";
constexpr const char* kNoNostr = "tovan was not built with nostr support";

Result<void> print(std::string_view text) { return write_stdout(std::string(text) + '\n'); }

Result<std::string> session_yaml(const Session& s) {
  // The JSON form's keys and order; a cost that is not a number keeps its YAML word.
  auto value = tovan::session::session_to_value(s, tovan::session::NonFinite::kept);
  if (!value) return std::unexpected(to_error(value.error()));
  return conversation::value_to_yaml(*value, conversation::YamlForm::record);
}

// A document other than JSON, which the store writes itself (`export_session`).
Result<std::string> render(const Session& s, const std::string& format) {
  if (format == "markdown") {
    if (!s.conversation || s.conversation->empty()) return fail("Session has no messages");
    const std::vector<conversation::Message> visible = conversation::Conversation(*s.conversation).user_visible_messages();
    return markdown_export::session_to_markdown(s.name, visible);
  }
  if (format == "yaml") return session_yaml(s);
  return fail("Unsupported format: " + format);
}

}  // namespace

async::Task<Result<std::string>> choose_session(const SessionManager& manager, output::TerminalPrompts& prompts) {
  auto listed = co_await manager.list_sessions();
  if (!listed) co_return std::unexpected(to_error(listed.error()));
  if (listed->empty()) co_return fail("No sessions found");
  std::map<std::string, std::string> by_label;
  for (const auto& s : *listed) {
    // A stored name may carry escape sequences; the chooser shows it as one clean line.
    const std::string name =
        s.name.empty() ? "(no name)" : tovan::session::truncate_with_ellipsis(output::clean_display_line(s.name), 60);
    by_label.emplace(format_utc_time(s.updated_at) + " - " + name + " (" + s.id + ")", s.id);
  }
  std::vector<output::ChoiceEntry> entries;
  for (const auto& [label, id] : by_label) entries.push_back({label, label, ""});
  entries.push_back({std::string("cancel"), "Cancel", "Cancel export"});
  auto picked = prompts.select("Select a session to export:", entries, 0);
  if (!picked) co_return fail(picked.error().message);
  const auto& value = entries.at(*picked).value;
  if (value == "cancel") co_return fail("Export canceled");
  auto it = value ? by_label.find(*value) : by_label.end();
  if (it == by_label.end()) co_return fail("Invalid selection");
  co_return it->second;
}

async::Task<Result<std::optional<std::string>>> target_session(const SessionManager& manager,
                                                               output::TerminalPrompts& prompts,
                                                               std::optional<cli_definition::Identifier> identifier) {
  if (identifier) {
    TOVAN_CO_TRY(auto named, co_await session_id_from_identifier(manager, std::move(*identifier)));
    co_return std::optional<std::string>(std::move(named));
  }
  auto chosen = co_await choose_session(manager, prompts);
  if (!chosen) {
    auto& err = *output::console().err;
    err << "Error: " << chosen.error().message() << '\n';
    err.flush();
    co_return std::optional<std::string>();
  }
  co_return std::optional<std::string>(std::move(*chosen));
}

async::Task<Result<void>> export_command(const SessionManager& manager, output::TerminalPrompts& prompts,
                                         cli_definition::SessionCommand::Export options) {
  TOVAN_CO_TRY(auto target, co_await target_session(manager, prompts, std::move(options.identifier)));
  if (!target) co_return Result<void>{};
  const std::string id = std::move(*target);
  Result<std::string> document;
  if (options.format == "json") {
    // Written by the store as it reads the messages: the history is not held beside it.
    auto exported = co_await manager.export_session(id);
    if (!exported) co_return fail("Session '" + id + "' not found or failed to read: " + exported.error().message);
    document = std::move(*exported);
  } else {
    auto loaded = co_await manager.get_session(id, true);
    if (!loaded) co_return fail("Session '" + id + "' not found or failed to read: " + loaded.error().message);
    document = render(*loaded, options.format);
  }
  TOVAN_CO_TRY_VOID(document);
  if (options.nostr) co_return fail(kNoNostr);

  if (options.output) {
    // Written beside the file and renamed over it, so a failed export leaves an existing
    // file as it was; a replaced file keeps its mode, a new one is its owner's alone (it
    // holds a whole conversation). A missing folder is not made.
    std::error_code ec;
    const auto folder = options.output->parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      co_return std::unexpected(Error::with_causes("Failed to write to output file: " + options.output->string(),
                                                   {std::make_error_code(std::errc::no_such_file_or_directory).message()}));
    }
    const auto status = std::filesystem::status(*options.output, ec);
    const auto mode = std::filesystem::is_regular_file(status) ? status.permissions()
                                                                      : std::filesystem::perms::owner_read |
                                                                            std::filesystem::perms::owner_write;
    if (auto written = os::write_file_atomic(*options.output, *document, mode); !written) {
      co_return std::unexpected(Error::with_causes("Failed to write to output file: " + options.output->string(),
                                                   {written.error().reason()}));
    }
    co_return print("Session exported to " + options.output->string());
  }
  co_return print(*document);
}

async::Task<Result<void>> import_command(const SessionManager& manager, cli_definition::SessionCommand::Import options) {
  if (options.nostr || options.input.starts_with(kShareLinkPrefix)) co_return fail(kNoNostr);
  std::string text;
  {
    std::ifstream file(options.input, std::ios::binary);
    const int opened = errno;
    // A folder opens as a stream here; reading it is what fails.
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(options.input, ec);
    if (!file || folder) {
      const int cause = folder ? EISDIR : (opened ? opened : EIO);
      co_return std::unexpected(Error::with_causes("Failed to read session import file: " + options.input,
                                                   {std::strerror(cause)}));
    }
    // Read straight into a string of the file's size: one that grows by doubling holds its
    // last two buffers at once (and assigning from stream iterators builds such a string
    // first). A file that grew meanwhile is read on to its end.
    if (const auto size = std::filesystem::file_size(options.input, ec); !ec) {
      text.resize(size);
      file.read(text.data(), static_cast<std::streamsize>(size));
      text.resize(static_cast<std::size_t>(file.gcount()));
    }
    std::array<char, 65536> piece{};
    while (file.read(piece.data(), piece.size()) || file.gcount() > 0) {
      text.append(piece.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) {
      co_return std::unexpected(Error::with_causes("Failed to read session import file: " + options.input,
                                                   {std::strerror(EIO)}));
    }
    if (!base::is_valid_utf8(text)) {
      co_return std::unexpected(Error::with_causes("Failed to read session import file: " + options.input,
                                                   {"stream did not contain valid UTF-8"}));
    }
  }
  namespace formats = tovan::session::import_formats;
  if (auto w = print("Detected format: " + std::string(formats::display_name(formats::detect_format(text)))); !w) {
    co_return w;
  }
  auto imported = co_await manager.import_session(std::move(text));
  if (!imported) co_return std::unexpected(to_error(imported.error()));
  if (auto w = print("Session imported:"); !w) co_return w;
  co_return print(output::clean_display_line(imported->id) + " - " + output::clean_display_line(imported->name));
}

}  // namespace commands::session
}  // namespace tovan::cli
