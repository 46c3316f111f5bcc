// The stored conversation shown on resume. Stored text came from models, tools and
// imported files; none of it may drive the terminal, so each message is cleaned first.
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/output/message_rendering.hpp>
#include <tovan/output/terminal_text.hpp>

namespace tovan::cli_session {

void render_stored_history(const conversation::Conversation& conversation, bool debug,
                           const output::LineCleaner& clean) {
  std::vector<conversation::Message> shown;
  for (const auto& message : conversation.messages()) shown.push_back(output::cleaned_for_display(message, clean));
  output::render_message_history(conversation::Conversation(std::move(shown)), debug);
}

void CliSession::show_history() const { render_stored_history(conversation, settings.debug, services.clean_display_line); }

}  // namespace tovan::cli_session
