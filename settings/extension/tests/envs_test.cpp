/*
 * Tests the filter that Envs::create applies to environment variable names, and the predicate
 * is_disallowed_env_var. Since each dropped name is logged, the creation tests empty the log
 * capture first and then compare both the surviving entries and the captured lines.
 */
#include "tovan/extension/envs.hpp"

#include <gtest/gtest.h>

#include "tovan/log_capture/log_capture.hpp"

namespace tovan::extension {
namespace {

using log_capture::LogCapture;

TEST(Envs, DropsDenyListedNamesIgnoringAsciiCaseAndWarnsWithTheNameAsGiven) {
  // Discards lines logged earlier, so the comparison below sees only what this create call wrote.
  LogCapture::get().take();
  // Of these 13 pairs, six are dropped and seven stay. A name must match as a whole: "PATH_EXTRA"
  // and " PATH" differ from "PATH" and are kept. An empty value makes no difference, as TMP goes
  // and FOO stays.
  Envs envs = Envs::create({{"path", "a"},
                            {"Path", "b"},
                            {"PATH", "c"},
                            {"COMSPEC", "x"},
                            {"WINDIR", "w"},
                            {"TMP", ""},
                            {"PATH_EXTRA", "1"},
                            {"TEMPDIR", "2"},
                            {"LD_PRELOAD_X", "3"},
                            {" PATH", "4"},
                            {"PATH ", "5"},
                            {"FOO", ""},
                            {"Foo", "f"}});
  const Envs::Map expected = {{"PATH_EXTRA", "1"}, {"TEMPDIR", "2"}, {"LD_PRELOAD_X", "3"}, {" PATH", "4"},
                              {"PATH ", "5"},      {"FOO", ""},      {"Foo", "f"}};
  EXPECT_EQ(envs.entries(), expected);

  auto lines = LogCapture::get().take();
  // Makes the check independent of the order in which entries are visited. Sorting is by byte, so
  // PATH comes before Path and path comes last.
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> warnings = {
      "WARN tovan::agents::extension Skipping disallowed env var: COMSPEC",
      "WARN tovan::agents::extension Skipping disallowed env var: PATH",
      "WARN tovan::agents::extension Skipping disallowed env var: Path",
      "WARN tovan::agents::extension Skipping disallowed env var: TMP",
      "WARN tovan::agents::extension Skipping disallowed env var: WINDIR",
      "WARN tovan::agents::extension Skipping disallowed env var: path",
  };
  EXPECT_EQ(lines, warnings);
}

TEST(Envs, EmptyInputLogsNothing) {
  LogCapture::get().take();
  EXPECT_TRUE(Envs::create({}).empty());
  EXPECT_TRUE(LogCapture::get().take().empty());
}

TEST(Envs, EveryListedNameIsDenied) {
  // Some names are in mixed or lower case, such as "ComSpec" and "windir", and must match
  // regardless.
  for (std::string_view name :
       {"PATH", "PATHEXT", "SystemRoot", "windir", "LD_LIBRARY_PATH", "LD_PRELOAD", "LD_AUDIT", "LD_DEBUG",
        "LD_BIND_NOW", "LD_ASSUME_KERNEL", "DYLD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES", "DYLD_FRAMEWORK_PATH",
        "PYTHONPATH", "PYTHONHOME", "NODE_OPTIONS", "RUBYOPT", "GEM_PATH", "GEM_HOME", "CLASSPATH", "GO111MODULE",
        "GOROOT", "APPINIT_DLLS", "SESSIONNAME", "ComSpec", "TEMP", "TMP", "LOCALAPPDATA", "USERPROFILE",
        "HOMEDRIVE", "HOMEPATH"}) {
    EXPECT_TRUE(is_disallowed_env_var(name)) << name;
  }
  // Non-ASCII bytes are compared as they are.
  EXPECT_FALSE(is_disallowed_env_var("P\xC3\x80TH"));
  // HOMEDRIVE and HOMEPATH are denied, but sharing a prefix with them is not enough.
  EXPECT_FALSE(is_disallowed_env_var("HOME"));
}

}  // namespace
}  // namespace tovan::extension
