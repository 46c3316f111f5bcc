// Arbitrary words (split at NUL bytes) as tovan's command line: parsing never crashes,
// every stop carries its text, and every accepted line extracts into a record without a
// type mismatch between the grammar and the records (a mismatch throws and ends the run).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/cli_definition/command_line.hpp"
#include "tovan/cli_definition/parser.hpp"
#include "tovan/cli_definition/review_prompt.hpp"

using namespace tovan::cli_definition;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const grammar::CommandDef root = Cli::command_definition();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"tovan"};
  std::size_t start = 0;
  while (start <= input.size() && args.size() < 64) {
    const auto cut = input.find('\0', start);
    args.emplace_back(input.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) {
      break;
    }
    start = cut + 1;
  }
  auto matches = grammar::parse(root, args);
  if (!matches) {
    const auto& stop = matches.error();
    if (stop.text.empty() || (stop.kind == grammar::Stop::Kind::Error && !stop.text.starts_with("error: "))) {
      std::abort();
    }
    return 0;
  }
  auto cli = Cli::from_matches(*matches);
  if (!cli) {
    std::abort();  // an accepted line always extracts
  }
  if (cli->command) {
    if (auto* c = std::get_if<Command::Completion>(&cli->command->value)) {
      if (completion_script_for(*c).empty()) {
        std::abort();
      }
    }
  }
  (void)parse_http_extension_value(input);
  (void)find_utf8_error(input);
  return 0;
}
