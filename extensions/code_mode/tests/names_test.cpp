/*
 * Pins down how descriptor names turn into TypeScript names: the namespace form starts with a
 * capital, the function form with a small letter.
 */
#include <tovan/code_mode/names.hpp>

#include <gtest/gtest.h>

namespace tovan::code_mode {
namespace {

struct NameCase {
  const char* text;
  const char* ns;
  const char* fn;
};

TEST(TypeScriptNames, ConvertsDescriptorTexts) {
  // Runs of capitals count as one word up to the last, which opens the next: `get_HTTPResponse2`
  // gives `GetHttpResponse2`. Leading or trailing underscores shrink to one. The accented literals
  // are split before `Caf` because C is a hexadecimal digit and would extend the escape.
  const NameCase cases[] = {
      {"developer", "Developer", "developer"},
      {"text_editor", "TextEditor", "textEditor"},
      {"my-ext", "MyExt", "myExt"},
      {"listFiles", "ListFiles", "listFiles"},
      {"XMLParser", "XmlParser", "xmlParser"},
      {"__private", "_Private", "_private"},
      {"trailing_", "Trailing_", "trailing_"},
      {"_", "_", "_"},
      {"", "", ""},
      {"get_HTTPResponse2", "GetHttpResponse2", "getHttpResponse2"},
      {"a__b__c", "ABC", "aBC"},
      {"__both__", "_Both_", "_both_"},
      {"read file.txt", "ReadFileTxt", "readFileTxt"},
      {"\xc3\xa9t\xc3\xa9_caf\xc3\xa9", "\xc3\x89t\xc3\xa9" "Caf\xc3\xa9", "\xc3\xa9t\xc3\xa9" "Caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(typescript_namespace_name(std::string_view(c.text)), c.ns);
    EXPECT_EQ(typescript_function_name(c.text), c.fn);
  }
}

TEST(TypeScriptNames, AbsentNamespaceIsTools) { EXPECT_EQ(typescript_namespace_name(std::nullopt), "Tools"); }

// Conversion can merge different names, so a converted name alone does not identify one
// descriptor.
TEST(TypeScriptNames, NamesThatConvertAlikeStayAlike) {
  EXPECT_EQ(typescript_function_name("text_editor"), typescript_function_name("textEditor"));
  EXPECT_EQ(typescript_namespace_name(std::string_view("my-ext")), typescript_namespace_name(std::string_view("my_ext")));
}

}  // namespace
}  // namespace tovan::code_mode
