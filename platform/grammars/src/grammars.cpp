/*
 * Defines the C functions that hand out the tree-sitter grammars, each tying a name to its range
 * of packed bytes and to open_packed.
 */
#include "tovan/grammars/grammars.hpp"

#include "packed_grammar.hpp"

// Each grammar's packed bytes, placed by the assembly files CMakeLists.txt writes.
#define TOVAN_PACKED_GRAMMAR(name)                                                                  \
  extern "C" const unsigned char tovan_grammar_##name##_packed[];                                   \
  extern "C" const unsigned char tovan_grammar_##name##_packed_end[];                               \
  extern "C" const TSLanguage* tree_sitter_##name() {                                               \
    static const TSLanguage* const language = tovan::grammars::detail::open_packed(                 \
        "tree_sitter_" #name, tovan_grammar_##name##_packed, tovan_grammar_##name##_packed_end);    \
    return language;                                                                                \
  }

// The argument also forms the symbol looked up in the unpacked library, here "tree_sitter_rust",
// so it must match the grammar's own. Concurrent first calls open it once, and a null result is
// kept too, with no retry.
TOVAN_PACKED_GRAMMAR(rust)
TOVAN_PACKED_GRAMMAR(python)
TOVAN_PACKED_GRAMMAR(javascript)
TOVAN_PACKED_GRAMMAR(typescript)
TOVAN_PACKED_GRAMMAR(tsx)
TOVAN_PACKED_GRAMMAR(go)
TOVAN_PACKED_GRAMMAR(java)
TOVAN_PACKED_GRAMMAR(ruby)
TOVAN_PACKED_GRAMMAR(swift)
TOVAN_PACKED_GRAMMAR(kotlin)
