/*
 * Holds the constant table that drives the parser: for each language its file extensions, grammar,
 * query texts and lists of node kinds. The queries pick out what to record, by capture: `@name`
 * for functions, classes and calls, `@path` for imports. The kind lists serve the other direction,
 * when the parser climbs from a recorded node to the function or type around it. Lookup by
 * extension returns a pointer into the table, and the parser derives a cache slot from the row's
 * position, so rows are passed by reference and not copied.
 */
#include "language_table.hpp"

#include <algorithm>
#include <array>

#include <tovan/grammars/grammars.hpp>

namespace tovan::code_analysis {
namespace {

using sv = std::string_view;

// Extensions are written without the dot and in lower case. The lookup does not fold case, so `RS`
// finds no row.
constexpr std::array<sv, 1> kRustExt{"rs"};
constexpr std::array<sv, 2> kPythonExt{"py", "pyi"};
constexpr std::array<sv, 4> kJsExt{"js", "jsx", "mjs", "cjs"};
constexpr std::array<sv, 1> kTsExt{"ts"};
// Separate from `ts` because the two rows use different grammars, though they share their queries
// and kind lists.
constexpr std::array<sv, 1> kTsxExt{"tsx"};
constexpr std::array<sv, 1> kGoExt{"go"};
constexpr std::array<sv, 1> kJavaExt{"java"};
constexpr std::array<sv, 2> kKotlinExt{"kt", "kts"};
constexpr std::array<sv, 1> kSwiftExt{"swift"};
constexpr std::array<sv, 3> kRubyExt{"rb", "rake", "gemspec"};

constexpr std::array<sv, 1> kRustFn{"function_item"};
constexpr std::array<sv, 1> kPythonFn{"function_definition"};
// An arrow function has no name of its own; the variable_declarator around it does. find_caller
// checks that the declarator really holds a function, since plain variables have the same node
// kind.
constexpr std::array<sv, 4> kJsFn{"function_declaration", "generator_function_declaration", "method_definition",
                                  "variable_declarator"};
constexpr std::array<sv, 2> kGoFn{"function_declaration", "method_declaration"};
constexpr std::array<sv, 2> kJavaFn{"method_declaration", "constructor_declaration"};
constexpr std::array<sv, 1> kKotlinFn{"function_declaration"};
// The last two have no name node, so find_caller answers with the fixed names `init` and `deinit`
// for them.
constexpr std::array<sv, 3> kSwiftFn{"function_declaration", "init_declaration", "deinit_declaration"};
constexpr std::array<sv, 2> kRubyFn{"method", "singleton_method"};

constexpr std::array<sv, 1> kIdentifier{"identifier"};
// find_caller takes the first direct child of one of these kinds as the function's name. Methods
// need the second kind: their names are property_identifier nodes.
constexpr std::array<sv, 2> kJsNames{"identifier", "property_identifier"};
constexpr std::array<sv, 2> kGoNames{"identifier", "field_identifier"};
constexpr std::array<sv, 1> kSwiftNames{"simple_identifier"};

constexpr std::array<sv, 4> kRustTypes{"impl_item", "struct_item", "trait_item", "enum_item"};
constexpr std::array<sv, 1> kPythonTypes{"class_definition"};
constexpr std::array<sv, 1> kJsTypes{"class_declaration"};
constexpr std::array<sv, 2> kTsTypes{"class_declaration", "interface_declaration"};
// A Go method stands outside its type, so the method itself is listed as a container and
// find_enclosing_type reads the type from its receiver.
constexpr std::array<sv, 2> kGoTypes{"type_declaration", "method_declaration"};
constexpr std::array<sv, 3> kJavaTypes{"class_declaration", "interface_declaration", "enum_declaration"};
constexpr std::array<sv, 2> kKotlinTypes{"class_declaration", "object_declaration"};
constexpr std::array<sv, 2> kSwiftTypes{"class_declaration", "protocol_declaration"};
constexpr std::array<sv, 2> kRubyTypes{"class", "module"};

constexpr std::array<sv, 1> kRustBody{"field_declaration_list"};
// The order matters: class_fields searches for the first kind and turns to the next when the first
// is absent.
constexpr std::array<sv, 2> kGoBody{"field_declaration_list", "struct_type"};
constexpr std::array<sv, 1> kClassBody{"class_body"};
// An empty list makes class_detail skip the search for fields.
constexpr std::span<const sv> kNone{};

// The last pattern records `const f = () => 1` as f. The captured name's parent is what
// build_signature later reads, so a pattern should capture the name directly below its
// declaration.
constexpr sv kJsFunctions =
    "(function_declaration name: (identifier) @name)\n"
    "(generator_function_declaration name: (identifier) @name)\n"
    "(method_definition name: (property_identifier) @name)\n"
    "(lexical_declaration\n(variable_declarator\nname: (identifier) @name\nvalue: (arrow_function)))\n";
// For `a.b()` the capture is the property alone, so the call is recorded as b. `new Foo()` counts
// as a call of Foo.
constexpr sv kJsCalls =
    "(call_expression function: (identifier) @name)\n"
    "(call_expression function: (member_expression property: (property_identifier) @name))\n"
    "(new_expression constructor: (identifier) @name)\n";
// These grammars name a class with a type_identifier where the JavaScript one uses an identifier,
// hence a class query of their own.
constexpr sv kTsClasses =
    "(class_declaration name: (type_identifier) @name)\n"
    "(interface_declaration name: (type_identifier) @name)\n";

// Rows are filled by position, in the member order of LanguageSpec: four query texts (functions,
// classes, imports, calls), then four kind lists (functions, names, containers, field bodies). The
// first column is also compared as text in the parser, so a renamed language loses its base class
// and Swift initialiser handling. The row count must match the two arrays in queries_for. Ruby
// imports are ordinary calls, so that query keeps calls to require, require_relative and load
// through a predicate; its helper capture `@_method` is not reported, because the parser asks for
// `path`.
const std::array<LanguageSpec, 10> kTable{{
    {"rust", kRustExt, tree_sitter_rust, "(function_item name: (identifier) @name)\n",
     "(impl_item type: (type_identifier) @name)\n(struct_item name: (type_identifier) @name)\n"
     "(trait_item name: (type_identifier) @name)\n(enum_item name: (type_identifier) @name)\n",
     "(use_declaration) @path\n",
     "(call_expression function: (identifier) @name)\n"
     "(call_expression function: (field_expression field: (field_identifier) @name))\n"
     "(call_expression function: (scoped_identifier) @name)\n(macro_invocation macro: (identifier) @name)\n",
     kRustFn, kIdentifier, kRustTypes, kRustBody},
    {"python", kPythonExt, tree_sitter_python, "(function_definition name: (identifier) @name)\n",
     "(class_definition name: (identifier) @name)\n", "(import_statement) @path\n(import_from_statement) @path\n",
     "(call function: (identifier) @name)\n(call function: (attribute attribute: (identifier) @name))\n"
     "(decorator (identifier) @name)\n(decorator (attribute attribute: (identifier) @name))\n",
     kPythonFn, kIdentifier, kPythonTypes, kNone},
    {"javascript", kJsExt, tree_sitter_javascript, kJsFunctions, "(class_declaration name: (identifier) @name)\n",
     "(import_statement) @path\n", kJsCalls, kJsFn, kJsNames, kJsTypes, kNone},
    {"typescript", kTsExt, tree_sitter_typescript, kJsFunctions, kTsClasses, "(import_statement) @path\n", kJsCalls,
     kJsFn, kJsNames, kTsTypes, kNone},
    {"tsx", kTsxExt, tree_sitter_tsx, kJsFunctions, kTsClasses, "(import_statement) @path\n", kJsCalls, kJsFn,
     kJsNames, kTsTypes, kNone},
    {"go", kGoExt, tree_sitter_go,
     "(function_declaration name: (identifier) @name)\n(method_declaration name: (field_identifier) @name)\n",
     "(type_declaration (type_spec name: (type_identifier) @name))\n", "(import_declaration) @path\n",
     "(call_expression function: (identifier) @name)\n"
     "(call_expression function: (selector_expression field: (field_identifier) @name))\n",
     kGoFn, kGoNames, kGoTypes, kGoBody},
    {"java", kJavaExt, tree_sitter_java,
     "(method_declaration name: (identifier) @name)\n(constructor_declaration name: (identifier) @name)\n",
     "(class_declaration name: (identifier) @name)\n(interface_declaration name: (identifier) @name)\n"
     "(enum_declaration name: (identifier) @name)\n",
     "(import_declaration) @path\n",
     "(method_invocation name: (identifier) @name)\n(object_creation_expression type: (type_identifier) @name)\n",
     kJavaFn, kIdentifier, kJavaTypes, kClassBody},
    {"kotlin", kKotlinExt, tree_sitter_kotlin, "(function_declaration name: (identifier) @name)\n",
     "(class_declaration name: (identifier) @name)\n(object_declaration name: (identifier) @name)\n",
     "(import) @path\n",
     "(call_expression (identifier) @name)\n(call_expression (navigation_expression (identifier) @name))\n",
     kKotlinFn, kIdentifier, kKotlinTypes, kClassBody},
    {"swift", kSwiftExt, tree_sitter_swift, "(function_declaration name: (simple_identifier) @name)\n",
     "(class_declaration name: (type_identifier) @name)\n"
     "(class_declaration name: (user_type (type_identifier) @name))\n"
     "(protocol_declaration name: (type_identifier) @name)\n"
     "(protocol_declaration name: (user_type (type_identifier) @name))\n",
     "(import_declaration) @path\n",
     "(call_expression (simple_identifier) @name)\n"
     "(call_expression (navigation_expression suffix: (navigation_suffix suffix: (simple_identifier) @name)))\n"
     "(constructor_expression (user_type (type_identifier) @name))\n",
     kSwiftFn, kSwiftNames, kSwiftTypes, kNone},
    {"ruby", kRubyExt, tree_sitter_ruby,
     "(method name: (identifier) @name)\n(singleton_method name: (identifier) @name)\n",
     "(class name: (constant) @name)\n(module name: (constant) @name)\n",
     "(call\nmethod: (identifier) @_method\n(#match? @_method \"^(require|require_relative|load)$\")) @path\n",
     "(call method: (identifier) @name)\n(call receiver: (constant) @name)\n", kRubyFn, kIdentifier, kRubyTypes,
     kNone},
}};

}  // namespace

// The span refers to static storage, so rows and their addresses stay valid while the program
// runs. queries_for depends on that address to find a row's index.
std::span<const LanguageSpec> language_table() { return kTable; }

// Returns null for an extension that no row lists; callers treat that as an unsupported file.
const LanguageSpec* language_for_extension(std::string_view extension) {
  for (const auto& row : kTable) {
    if (std::find(row.extensions.begin(), row.extensions.end(), extension) != row.extensions.end()) return &row;
  }
  return nullptr;
}

}  // namespace tovan::code_analysis
