#pragma once
// What the browser sign-in program tests share: a fresh HOME, an `xdg-open` first on PATH
// that plays a user who approves (it fetches the address in the background, as a real
// opener returns at once), and a `tovan term` session to run turns in.
#include <filesystem>
#include <fstream>

#include <boost/url/parse.hpp>

#include "program_fixture.hpp"
#include "tovan/loopback/fetching_browser.hpp"

namespace tovan::cli::testing {

class SignInProgramTest : public ProgramTest {
protected:
  SignInProgramTest() {
    namespace fs = std::filesystem;
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "home");
  }

  // The opener fetches the address and follows its redirects; what it got goes to `pages`.
  void install_browser() { loopback::install_fetching_browser(root() / "bin", root() / "pages", root() / "opened"); }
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
    return term_session_id(base_env());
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
