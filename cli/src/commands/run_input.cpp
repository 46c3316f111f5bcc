#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tovan/base/text.hpp"
#include "tovan/cli/commands/run.hpp"

namespace tovan::cli::commands::run {

namespace {

void write(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// The whole stream, or the reason it could not be read as text.
std::expected<std::string, std::string> read_all(std::FILE* in) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const auto n = std::fread(buffer, 1, sizeof buffer, in);
    out.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(in)) return std::unexpected(std::string(std::strerror(errno)));
  if (!base::is_valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  auto text = read_all(f);
  std::fclose(f);
  return text;
}

}  // namespace

Result<ResolvedInput> resolve_run_input(const InputOptions& options, bool /*quiet*/, std::FILE* in, std::FILE* err) {
  if (options.instructions) {
    if (*options.instructions == "-") {
      auto text = read_all(in);
      if (!text) return fail("Failed to read from stdin: " + text.error());
      return RunInput{std::move(*text), options.system};
    }
    auto text = read_file(*options.instructions);
    if (!text) {
      write(err, "Instruction file not found — did you mean to use tovan run --text?\n" + text.error() + "\n");
      return InputRefused{};
    }
    // The extra system text goes with typed input only.
    return RunInput{std::move(*text), std::nullopt};
  }
  if (options.input_text) return RunInput{*options.input_text, options.system};
  if (options.recipe) return fail("running a recipe is not available in this build");
  write(err, "Error: Must provide either --instructions (-i), --text (-t), or --recipe. Use -i - for stdin.\n");
  return InputRefused{};
}

}  // namespace tovan::cli::commands::run
