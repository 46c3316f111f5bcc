#pragma once
// What the browser sign-in program tests share: a fresh HOME, an `xdg-open` first on PATH
// that plays a user who approves (it fetches the address in the background, as a real
// opener returns at once), and a `tovan term` session to run turns in.
#include <filesystem>
#include <fstream>

#include <boost/url/parse.hpp>

#include "program_fixture.hpp"

namespace tovan::cli::testing {

class SignInProgramTest : public ProgramTest {
protected:
  SignInProgramTest() {
    namespace fs = std::filesystem;
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "home");
  }

  // The opener fetches the address and follows its redirects; what it got goes to `pages`.
  void install_browser() {
    namespace fs = std::filesystem;
    std::ofstream script(root() / "bin" / "xdg-open");
    script << "#!/bin/sh\necho \"$1\" >> '" << (root() / "opened").string() << "'\ncurl -sL \"$1\" >> '"
           << (root() / "pages").string() << "' 2>&1 &\nexit 0\n";
    script.close();
    fs::permissions(root() / "bin" / "xdg-open", fs::perms::owner_all);
  }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::map<std::string, std::string> base_env() {
    return {{"PATH", (root() / "bin").string() + ":/usr/bin:/bin"},
            {"HOME", (root() / "home").string()},
            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
            {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
            {"NO_COLOR", "1"}};
  }
  // A `tovan term` session id, for `tovan term run`.
  std::string term_session() {
    auto init = tovan({"term", "init", "bash"}, base_env());
    const std::string key = "export AGENT_SESSION_ID=\"";
    const auto start = init.stdout_text.find(key);
    if (start == std::string::npos) return {};
    const auto from = start + key.size();
    return init.stdout_text.substr(from, init.stdout_text.find('"', from) - from);
  }
  static std::string query_param(std::string_view url, std::string_view name) {
    auto u = boost::urls::parse_uri_reference(url);
    if (!u) return {};
    for (auto p : u->params()) {
      if (p.key == name) return p.value;
    }
    return {};
  }
};

}  // namespace tovan::cli::testing
