/*
 * Prints the warnings that a message can bring with it: exhausted credits and a response cut off
 * at the output-token limit.
 */
#include "tovan/output/notices.hpp"

#include <ostream>

#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/thinking.hpp"

namespace tovan::output {

void render_credits_exhausted(const conversation::SystemNotificationContent& notification) {
  hide_thinking();
  auto& out = *console().out;
  out << '\n' << out_style("warning:", Style::Yellow | Style::Bold) << ' ' << notification.msg << '\n';
  // The top-up line is optional: data that is absent, is not an object or has no string under this
  // key leaves just the warning. Checking the type first keeps get<std::string> from throwing.
  if (notification.data && notification.data->is_object()) {
    auto url = notification.data->find("top_up_url");
    if (url != notification.data->end() && url->is_string()) {
      out << out_style("top up:", Style::Dim) << ' ' << out_style(url->get<std::string>(), Style::Cyan) << '\n';
    }
  }
}

void warn_output_token_limit() {
  *console().out << '\n'
                 << out_style("Warning: Response reached the model's output-token limit and may be incomplete.",
                              Style::Yellow)
                 << '\n';
}

}  // namespace tovan::output
