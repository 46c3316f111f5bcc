/*
 * Answers the browser when it comes back to the local sign-in listener. signup_callback looks at
 * the query, passes a code on to the waiting sign-in through the slot and picks a page for
 * success, for an error or for a request with neither. The page functions choose the text by
 * service and put it into that service's HTML frame. The error text is the one part of a page that
 * comes from the query, and it is escaped before it goes in.
 */
#include <fmt/format.h>

#include "tovan/configure/signup_flows.hpp"

namespace tovan::configure {
namespace {

// The arguments go into the page unchanged, so a caller must escape outside text first, as
// error_page does. Braces of the style rules are doubled because fmt reads a single one as the
// start of a field; a new rule must do the same.
std::string openrouter_page(std::string_view title, std::string_view colour, std::string_view body) {
  return fmt::format(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>{}</title>\n<style>\n"
      "body{{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;background:#f5f5f5;margin:0;"
      "padding:40px 20px;display:flex;justify-content:center}}\n"
      ".card{{background:#fff;border-radius:12px;box-shadow:0 4px 16px rgba(0,0,0,.1);max-width:500px;width:100%;"
      "padding:40px;text-align:center}}\nh1{{color:{}}}\n.big{{font-size:64px}}\n"
      ".error{{background:#ffebee;color:#c62828;font-family:monospace;padding:12px;border-radius:6px;"
      "word-break:break-all}}\n</style>\n</head>\n<body>\n<div class=\"card\">\n{}\n</div>\n</body>\n</html>\n",
      title, colour, body);
}

// Draws a white line on a filled circle. The drawing area is 64 by 64, so the coordinates in path
// have to stay within 0 to 64 and, to be seen against the circle, within its radius of 32 around
// the centre.
std::string tetrate_icon(std::string_view colour, std::string_view path) {
  return fmt::format(
      "<svg class=\"icon\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\" xmlns=\"http://www.w3.org/2000/svg\">"
      "<circle cx=\"32\" cy=\"32\" r=\"32\" fill=\"{}\"/><path d=\"{}\" stroke=\"#fff\" stroke-width=\"5\" "
      "fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>",
      colour, path);
}

// The fields are filled by position: title, icon, body. The icon and body are inserted as markup,
// with the icon above the body in the card.
std::string tetrate_page(std::string_view title, std::string_view icon, std::string_view body) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<title>{}</title>\n<style>\n"
      "body{{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;margin:0;min-height:100vh;"
      "display:flex;align-items:center;justify-content:center;background:linear-gradient(135deg,#667eea 0%,#764ba2 100%)}}\n"
      ".card{{background:#fff;border-radius:16px;box-shadow:0 20px 40px rgba(0,0,0,.2);max-width:400px;width:90%;"
      "padding:40px;text-align:center}}\n.icon{{margin-bottom:16px}}\nh1{{color:#1f2937}}\np{{color:#6b7280}}\n"
      ".note{{font-size:.875rem}}\n.error{{background:#fef2f2;color:#991b1b;font-family:monospace;padding:12px;"
      "border-radius:8px;word-break:break-all}}\n</style>\n</head>\n<body>\n<div class=\"card\">\n{}\n{}\n</div>\n"
      "</body>\n</html>\n",
      title, icon, body);
}

std::string success_page(SignupService s) {
  if (s == SignupService::OpenRouter) {
    return openrouter_page("Authentication Successful", "#4caf50",
                           "<div class=\"big\">✅</div>\n<h1>Authentication Successful!</h1>\n"
                           "<p>You have successfully authenticated with OpenRouter.</p>\n"
                           "<p>You can now close this tab and return to tovan.</p>");
  }
  // The path is a tick: it starts at 18,33, goes down to 27,42 and then up to 46,22.
  return tetrate_page("Authentication Successful - Tetrate Agent Router Service",
                      tetrate_icon("#10b981", "M18 33l9 9 19-20"),
                      "<h1>Authentication Successful!</h1>\n"
                      "<p>You've successfully authenticated with Tetrate Agent Router Service.</p>\n"
                      "<p class=\"note\">You can now close this window and return to your terminal.</p>");
}

std::string error_page(SignupService s, std::string_view error) {
  // Escaping happens once, ahead of the choice of service, so both pages use the same escaped
  // text. Without it, tags in the query value would become part of the page.
  const std::string escaped = oauth_callback::html_escape(error);
  if (s == SignupService::OpenRouter) {
    return openrouter_page("Authentication Failed", "#d32f2f",
                           "<h1>❌ Authentication Failed</h1>\n<p>There was an error during the authentication "
                           "process.</p>\n<div class=\"error\">" +
                               escaped + "</div>\n<p>Please close this tab and try again.</p>");
  }
  // The path is a cross made of two separate strokes, from 22,22 to 42,42 and from 42,22 to 22,42.
  return tetrate_page("Authentication Error - Tetrate Agent Router Service",
                      tetrate_icon("#ef4444", "M22 22l20 20M42 22L22 42"),
                      "<h1>Authentication Failed</h1>\n<p>There was an error during the authentication process.</p>\n"
                      "<div class=\"error\">" +
                          escaped + "</div>\n<p class=\"note\">Please close this window and try again.</p>");
}

std::string invalid_page(SignupService s) {
  if (s == SignupService::OpenRouter) {
    return openrouter_page("Invalid Request", "#ff9800",
                           "<h1>⚠️ Invalid Request</h1>\n<p>This doesn't appear to be a valid authentication "
                           "callback.</p>\n<p>Please close this tab and try the authentication process again.</p>");
  }
  // The path is a closed shield outline, with its top at 32,16 and its lower tip at 32,50.
  return tetrate_page("Invalid Request - Tetrate Agent Router Service",
                      tetrate_icon("#f59e0b", "M32 16l14 6v10c0 9-6 15-14 18-8-3-14-9-14-18V22z"),
                      "<h1>Invalid Request</h1>\n<p>The authentication request is missing required parameters.</p>\n"
                      "<p class=\"note\">Please ensure you're accessing this page through the proper authentication "
                      "flow.</p>");
}

}  // namespace

oauth_callback::CallbackPage signup_callback(SignupService service, const oauth_callback::Query& query,
                                    oauth_callback::CodeSlot<std::string>& slot) {
  // The error is looked up first, so a request that carries both an error and a code shows the
  // error page and delivers nothing to the sign-in.
  if (auto error = query.find("error"); error != query.end()) {
    return {400, "text/html; charset=utf-8", error_page(service, error->second)};
  }
  if (auto code = query.find("code"); code != query.end()) {
    (void)slot.deliver(code->second);
    // This page confirms only the browser step. The code is traded for a key afterwards in
    // run_signup_sign_in, so a failure there does not show here.
    return {200, "text/html; charset=utf-8", success_page(service)};
  }
  // A request with neither parameter, such as the address opened by hand, leaves the slot
  // untouched, so a later request can still deliver the code.
  return {400, "text/html; charset=utf-8", invalid_page(service)};
}

}  // namespace tovan::configure
