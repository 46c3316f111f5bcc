/*
 * Turns text into token ranks and back. Encoding text runs as a chain of callbacks: special tokens
 * are cut out first, the text between them is split by the PCRE2 pattern, and each piece goes to
 * encode_piece, which emits ranks straight to the caller's lambda. That lambda either collects or
 * counts, so both share one path. Impl is filled once by o200k_base() and then only read; what a
 * match writes to belongs to one call or one thread.
 */
#include "tovan/tokenizer/encoding.hpp"

// Has to come before the include: it makes the plain pcre2_ names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <utility>

#include "byte_pair_merge.hpp"
#include "encoding_data.hpp"
#include "rank_table.hpp"

namespace tovan::tokenizer {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// The JIT's backtracking stack of this thread; long runs of one class (whitespace, say)
// need more than the default 32 KiB.
struct ThreadMatchContext {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(64 * 1024, 16 * 1024 * 1024, nullptr);

  ThreadMatchContext() {
    // If either allocation failed, nothing is assigned and matching goes on with PCRE2's default
    // stack.
    if (context != nullptr && stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  // The context only points to the stack and does not own it, so both are freed here.
  ~ThreadMatchContext() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
  ThreadMatchContext(const ThreadMatchContext&) = delete;
  ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
};

pcre2_match_context* thread_match_context() {
  // Two threads must not match on one JIT stack at the same time. Each thread makes its own at
  // first use and frees it when it ends.
  thread_local ThreadMatchContext ctx;
  return ctx.context;
}

}  // namespace

struct Encoding::Impl {
  RankTable table;
  std::unique_ptr<pcre2_code, CodeDeleter> pattern;
  bool jit = false;
  std::vector<std::pair<std::string, Rank>> specials;
  std::size_t vocabulary = 0;

  // Sets up only the table, which points into `d`, so that data must outlive this object.
  // o200k_base() fills the other members.
  explicit Impl(const data::EncodingData& d) : table(d) {}

  // Splits `text` by the pattern and hands each piece to `piece(begin, size)`. Bytes no
  // match covers (only invalid UTF-8 can be left out) form pieces of their own.
  template <class Piece>
  void split(std::string_view text, Piece&& piece) const {
    if (text.empty()) return;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const std::size_t size = text.size();
    // A match writes its offsets here, so each call has its own block and the shared pattern stays
    // untouched.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create_from_pattern(pattern.get(), nullptr));
    pcre2_match_context* mctx = thread_match_context();
    std::size_t at = 0;
    while (at < size) {
      // The whole subject is passed with a start offset, not a shortened view, so the pattern can
      // still look at the bytes before `at`.
      int rc = md ? (jit ? pcre2_jit_match(pattern.get(), subject, size, at, 0, md.get(), mctx)
                         : pcre2_match(pattern.get(), subject, size, at, 0, md.get(), mctx))
                  : PCRE2_ERROR_NOMEMORY;
      if (rc < 0 && rc != PCRE2_ERROR_NOMATCH && md) {
        // The JIT ran out of stack: the interpreter keeps its frames on the heap.
        rc = pcre2_match(pattern.get(), subject, size, at, PCRE2_NO_JIT, md.get(), mctx);
      }
      // No further match, or a failure even after the retry: the rest goes out as one piece, so no
      // byte is lost.
      if (rc < 0) {
        piece(subject + at, size - at);
        return;
      }
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      std::size_t begin = ov[0];
      std::size_t end = ov[1];
      // With `at` 5 and a match over 7 to 9, bytes 5 and 6 go out first, then the match, and the
      // search resumes at 9.
      if (begin > at) piece(subject + at, begin - at);
      if (end <= begin) {
        // No alternative matches empty text; step over one byte should one ever do.
        end = begin + 1;
      }
      piece(subject + begin, end - begin);
      at = end;
    }
  }

  template <class Emit>
  void encode_ordinary(std::string_view text, Emit&& emit) const {
    split(text, [&](const unsigned char* p, std::size_t n) { encode_piece(table, p, n, emit); });
  }

  // Ordinary text between special tokens; each special token's text is its token.
  template <class Emit>
  void encode_with_specials(std::string_view text, Emit&& emit) const {
    // Holds the next known position of each special token. A position is searched again only once
    // `at` has passed it, and npos is final, so a token absent from the text costs a single
    // search.
    std::vector<std::size_t> next(specials.size(), 0);
    for (std::size_t k = 0; k < specials.size(); ++k) next[k] = text.find(specials[k].first);
    std::size_t at = 0;
    for (;;) {
      std::size_t best = std::string_view::npos;
      std::size_t which = 0;
      for (std::size_t k = 0; k < specials.size(); ++k) {
        if (next[k] != std::string_view::npos && next[k] < at) next[k] = text.find(specials[k].first, at);
        // The strict comparison lets the token listed first win when two start at the same place.
        if (next[k] < best) {
          best = next[k];
          which = k;
        }
      }
      if (best == std::string_view::npos) {
        encode_ordinary(text.substr(at), emit);
        return;
      }
      // Empty when two special tokens adjoin; split then returns at once.
      encode_ordinary(text.substr(at, best - at), emit);
      emit(specials[which].second);
      at = best + specials[which].first.size();
    }
  }
};

Encoding::Encoding(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Encoding::~Encoding() = default;

Result<std::shared_ptr<const Encoding>> Encoding::o200k_base() {
  const data::EncodingData* unpacked = data::o200k_base();
  if (unpacked == nullptr) return fail("Failed to unpack the o200k_base rank data");
  const data::EncodingData& d = *unpacked;
  auto impl = std::make_unique<Impl>(d);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // PCRE2_MATCH_INVALID_UTF lets matching carry on around malformed bytes where it would otherwise
  // fail for the whole text.
  impl->pattern.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(d.pattern), d.pattern_size,
                                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
  if (!impl->pattern) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return fail("Failed to compile the pre-tokenisation pattern at offset " + std::to_string(offset) + ": " +
                reinterpret_cast<const char*>(message));
  }
  // Failure here is no error: `jit` stays false and split uses the interpreter.
  impl->jit = pcre2_jit_compile(impl->pattern.get(), PCRE2_JIT_COMPLETE) == 0;

  for (std::size_t i = 0; i < d.special_count; ++i) {
    impl->specials.emplace_back(d.specials[i].text, d.specials[i].rank);

  }
  impl->vocabulary = d.token_count + d.special_count;

  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<const Encoding>(new Encoding(std::move(impl)));
}

std::vector<Rank> Encoding::encode(std::string_view text) const {
  std::vector<Rank> out;
  // A guess of one token per four bytes, 26 slots for 100 bytes; a wrong guess costs only a
  // regrowth or some unused space.
  out.reserve(text.size() / 4 + 1);
  impl_->encode_with_specials(text, [&](Rank r) { out.push_back(r); });
  return out;
}

std::vector<Rank> Encoding::encode_ordinary(std::string_view text) const {
  std::vector<Rank> out;
  out.reserve(text.size() / 4 + 1);
  impl_->encode_ordinary(text, [&](Rank r) { out.push_back(r); });
  return out;
}

std::size_t Encoding::count(std::string_view text) const {
  std::size_t n = 0;
  impl_->encode_with_specials(text, [&](Rank) { ++n; });
  return n;
}

std::string Encoding::decode(std::span<const Rank> tokens) const {
  std::string out;
  for (Rank r : tokens) {
    // Ordinary ranks run from 0 to size() - 1, so this test also keeps bytes_of within the table.
    // Other ranks are looked up among the special tokens, and one found nowhere adds nothing.
    if (r < impl_->table.size()) {
      out.append(impl_->table.bytes_of(r));
      continue;
    }
    for (const auto& [text, rank] : impl_->specials) {
      if (rank == r) {
        out.append(text);
        break;
      }
    }
  }
  return out;
}

std::size_t Encoding::vocabulary_size() const { return impl_->vocabulary; }

}  // namespace tovan::tokenizer
