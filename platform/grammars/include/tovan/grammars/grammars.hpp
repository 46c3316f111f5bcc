#pragma once
// The tree-sitter grammars the program parses with. Each is opened at its first call and
// kept for the life of the process; a grammar that cannot be opened is null, which a
// tree-sitter parser takes as no language (its parse gives no tree), and is logged.

struct TSLanguage;

extern "C" {
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_swift();
const TSLanguage* tree_sitter_kotlin();
}
