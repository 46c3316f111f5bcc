// The HTML form of an app comes from files and ACP imports: reading it never crashes,
// and what it reads writes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tovan/apps/app.hpp>
#include <tovan/json/codec.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto app = tovan::apps::parse_app_html(text)) {
    auto html = app->to_html();
    if (html) (void)tovan::apps::parse_app_html(*html);
    (void)tovan::json::from_text<tovan::apps::TovanApp>(app->to_json_text());
  }
  (void)tovan::json::from_text<tovan::apps::TovanApp>(text);
  return 0;
}
