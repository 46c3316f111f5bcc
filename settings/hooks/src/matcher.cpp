// Compiles rule matchers with PCRE2 and decides whether a rule applies to an event's matcher text.
// compile returns either a ready Matcher or a message with the error offset, and
// HookRule::applies_to then searches with it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "tovan/hooks/hook_rules.hpp"

namespace tovan::hooks {

namespace {
constexpr std::uint32_t kNestLimit = 250;
}

std::expected<Matcher, std::string> Matcher::compile(std::string_view pattern) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  pcre2_set_parens_nest_limit(context.get(), kNestLimit);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed along, so the view needs no terminating zero. The Unicode options make
  // `\w` match `é`.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, context.get());
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return std::unexpected(
        fmt::format("{} at offset {}", reinterpret_cast<const char*>(message), static_cast<std::size_t>(offset)));
  }
  Matcher m;
  // Copies of a Matcher share the compiled code, and the last one frees it.
  m.code_ = std::shared_ptr<void>(code, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
  m.pattern_ = std::string(pattern);
  return m;
}

bool Matcher::search(std::string_view text) const {
  auto* code = static_cast<pcre2_code*>(code_.get());
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  // Matcher texts can come from tool arguments: check the UTF-8 rather than trust it.
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr);
  // Negative results cover both no match and errors such as invalid UTF-8.
  return rc >= 0;
}

bool HookRule::applies_to(const std::optional<std::string>& matcher_context) const {
  if (!matcher) return true;
  // An absent context is searched as empty text: `x*` applies, `.` does not.
  return matcher->search(matcher_context ? std::string_view(*matcher_context) : std::string_view());
}

}  // namespace tovan::hooks
