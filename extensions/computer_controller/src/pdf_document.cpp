/*
 * Opens a PDF held in memory and parses its objects when they are first asked for. Parsing reads
 * the cross-reference data from the end of the file, falls back to a scan of all bytes if that
 * fails or names no catalog, and then numbers the pages. Lookups follow references and load each
 * object from its file offset or from an object stream, keeping the result in a cache. Even const
 * lookups fill these caches, so calls from several threads need a lock outside.
 */
#include "tovan/computer_controller/pdf_document.hpp"

#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "file_bytes.hpp"
#include "pdf_lexer.hpp"
#include "tovan/base/try.hpp"
#include "tovan/computer_controller/pdf_filters.hpp"

namespace tovan::computer_controller::pdf {

namespace {

// Tells where an object is: at a byte offset in the file, or inside the object stream whose number
// is in `offset`.
struct XrefEntry {
  bool compressed = false;
  std::uint64_t offset = 0;     // in the file, or the object stream's number
  std::uint32_t index = 0;      // within the object stream
};

// A decoded object stream. The offsets count from the start of `data`, with the stream's "First"
// value already added.
struct ObjectStream {
  std::string data;
  std::map<std::uint32_t, std::size_t> offsets;  // object number to its start in `data`
};

// The bytes 01 02 give 258, and no bytes give 0. Up to eight bytes fit, which read_xref_stream
// ensures by limiting its widths.
std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t v = 0;
  // The cast stops a char above 127 from being extended as a negative number.
  for (char c : bytes) v = (v << 8) | static_cast<std::uint8_t>(c);
  return v;
}

std::string not_found(ObjectId id) { return fmt::format("object ID {} {} not found", id.number, id.generation); }

}  // namespace

// The state behind a Document. Objects and object streams are held by unique_ptr, and pointers to
// them are handed out, so entries must stay once a caller may have one. Only repair clears them,
// and it runs before the document is returned.
struct Document::Impl {
  std::string bytes;
  std::size_t limit = default_decoded_limit;
  // Filled from the newest section to the oldest, and an id already present is kept, so the newest
  // entry counts.
  std::map<ObjectId, XrefEntry> xref;
  Dictionary trailer;
  std::map<std::uint32_t, ObjectId> pages;
  std::map<ObjectId, std::unique_ptr<Object>> cache;
  // The ids being read right now, which catches cycles and limits how deep loads can nest.
  std::set<ObjectId> loading;
  std::map<std::uint32_t, std::unique_ptr<ObjectStream>> object_streams;

  std::expected<void, std::string> read_xref_chain(std::uint64_t offset);
  std::expected<Dictionary, std::string> read_xref_section(std::uint64_t offset);
  std::expected<void, std::string> read_xref_stream(const Stream& stream);
  void repair();
  std::expected<std::pair<ObjectId, Object>, std::string> parse_indirect(std::size_t offset, bool resolve_length);
  std::expected<const Object*, std::string> load_direct(ObjectId id);
  std::expected<const ObjectStream*, std::string> object_stream(std::uint32_t number);
  std::expected<const Object*, std::string> follow(ObjectId id);
  void collect_pages();
};

// Reads "number generation obj" and the value after it, along with the data if the value is a
// stream. `resolve_length` is false while the cross-reference data is being read, because a
// referenced length can't be looked up reliably yet.
std::expected<std::pair<ObjectId, Object>, std::string> Document::Impl::parse_indirect(std::size_t offset,
                                                                                       bool resolve_length) {
  if (offset >= bytes.size()) return std::unexpected("object offset beyond the end of the file");
  Lexer lx(bytes, offset);
  lx.skip_space();
  auto num = lx.unsigned_integer();
  lx.skip_space();
  auto gen = lx.unsigned_integer();
  lx.skip_space();
  if (!num || !gen || *num > UINT32_MAX || *gen > UINT16_MAX || !lx.accept_keyword("obj")) {
    return std::unexpected("invalid indirect object header");
  }
  ObjectId id{static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)};
  TOVAN_TRY(auto obj, lx.object(true));
  std::size_t after = lx.pos();
  lx.skip_space();
  if (obj.as_dictionary() != nullptr && lx.accept_keyword("stream")) {
    std::size_t start = lx.pos();
    // One line end after the keyword is not part of the data; it may be CR, LF or both.
    if (start < bytes.size() && bytes[start] == '\r') ++start;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
    Dictionary dict = std::move(std::get<Dictionary>(obj.value));
    std::optional<std::uint64_t> length;
    if (const Object* len = dict.find("Length")) {
      if (const auto* i = len->as_integer(); i != nullptr && *i >= 0) {
        length = static_cast<std::uint64_t>(*i);
      } else if (const auto* r = len->as_reference(); r != nullptr && resolve_length) {
        // This can come back into parse_indirect for another object. A failure here only leaves
        // the length unknown, and the search below takes over.
        auto target = follow(r->id);
        if (target && (*target)->as_integer() != nullptr && *(*target)->as_integer() >= 0) {
          length = static_cast<std::uint64_t>(*(*target)->as_integer());
        }
      }
    }
    std::optional<std::size_t> end;
    // Compared by subtraction, because `start + *length` could wrap for a huge length.
    if (length && *length <= bytes.size() - start) {
      Lexer check(bytes, start + *length);
      check.skip_space();
      // The stated length is used only if "endstream" follows it, after white space at most.
      if (check.accept_keyword("endstream")) end = start + *length;
    }
    if (!end) {
      // A wrong or unknown length: the data runs to the keyword.
      auto at = bytes.find("endstream", start);
      if (at == std::string::npos) return std::unexpected("stream without endstream");
      std::size_t e = at;
      // Takes off one line end before the keyword: "abc\r\nendstream" leaves "abc".
      if (e > start && bytes[e - 1] == '\n') --e;
      if (e > start && bytes[e - 1] == '\r') --e;
      end = e;
    }
    Stream stream{std::move(dict), bytes.substr(start, *end - start)};
    return std::pair{id, Object{std::move(stream)}};
  }
  (void)after;
  return std::pair{id, std::move(obj)};
}

// Reads one section in either form, a table with a trailer or a cross-reference stream, and adds
// its entries to xref. Returns the dictionary that serves as trailer, which for a stream is its
// own dictionary.
std::expected<Dictionary, std::string> Document::Impl::read_xref_section(std::uint64_t offset) {
  if (offset >= bytes.size()) return std::unexpected("cross-reference offset beyond the end of the file");
  Lexer lx(bytes, offset);
  lx.skip_space();
  if (lx.accept_keyword("xref")) {
    for (;;) {
      lx.skip_space();
      if (lx.accept_keyword("trailer")) break;
      auto first = lx.unsigned_integer();
      lx.skip_space();
      auto count = lx.unsigned_integer();
      // Bounds the count by what the file could hold at 18 bytes an entry: a file of 1800 bytes
      // allows at most 101.
      if (!first || !count || *first > UINT32_MAX || *count > bytes.size() / 18 + 1) {
        return std::unexpected("invalid cross-reference table");
      }
      for (std::uint64_t k = 0; k < *count; ++k) {
        lx.skip_space();
        auto off = lx.unsigned_integer();
        lx.skip_space();
        auto gen = lx.unsigned_integer();
        lx.skip_space();
        auto kind = lx.keyword();
        if (!off || !gen || (kind != "n" && kind != "f")) return std::unexpected("invalid cross-reference entry");
        const std::uint64_t number = *first + k;
        // Numbers run on from the first one: a header "5 2" describes objects 5 and 6. Free
        // entries are checked for form but not stored.
        if (kind == "n" && number <= UINT32_MAX && *gen <= UINT16_MAX) {
          xref.try_emplace(ObjectId{static_cast<std::uint32_t>(number), static_cast<std::uint16_t>(*gen)},
                           XrefEntry{false, *off, 0});
        }
      }
    }
    auto trailer_obj = lx.object(true);
    if (!trailer_obj || trailer_obj->as_dictionary() == nullptr) return std::unexpected("invalid trailer");
    Dictionary dict = std::get<Dictionary>(trailer_obj->value);
    // A table may point to a stream with further entries. It is read after the table, so the
    // table's entries win. If no stream can be parsed there, the pointer is ignored, but a stream
    // with bad contents fails the section.
    if (const Object* stm = dict.find("XRefStm"); stm != nullptr && stm->as_integer() != nullptr) {
      auto parsed = parse_indirect(static_cast<std::size_t>(*stm->as_integer()), false);
      if (parsed && parsed->second.as_stream() != nullptr) {
        TOVAN_TRY_VOID(read_xref_stream(*parsed->second.as_stream()));
      }
    }
    return dict;
  }
  TOVAN_TRY(auto parsed, parse_indirect(static_cast<std::size_t>(offset), false));
  const Stream* stream = parsed.second.as_stream();
  if (stream == nullptr) return std::unexpected("invalid cross-reference stream");
  TOVAN_TRY_VOID(read_xref_stream(*stream));
  return stream->dict;
}

// Decodes records of three big-endian fields whose widths are in "W". With widths 1, 2, 1 the
// record 01 01 00 00 means type 1, offset 256, generation 0.
std::expected<void, std::string> Document::Impl::read_xref_stream(const Stream& stream) {
  TOVAN_TRY(auto data, decode_stream(stream, limit));
  const Object* w = stream.dict.find("W");
  if (w == nullptr || w->as_array() == nullptr || w->as_array()->items.size() != 3) {
    return std::unexpected("invalid cross-reference stream widths");
  }
  std::size_t widths[3];
  for (int k = 0; k < 3; ++k) {
    const auto* v = w->as_array()->items[k].as_integer();
    // More than eight bytes would not fit the 64-bit value that big_endian builds.
    if (v == nullptr || *v < 0 || *v > 8) return std::unexpected("invalid cross-reference stream widths");
    widths[k] = static_cast<std::size_t>(*v);
  }
  const std::size_t entry = widths[0] + widths[1] + widths[2];
  // Records of no length would never use up the data, so the loop below would run for the full
  // count.
  if (entry == 0) return std::unexpected("invalid cross-reference stream widths");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  if (const Object* index = stream.dict.find("Index"); index != nullptr && index->as_array() != nullptr) {
    const auto& items = index->as_array()->items;
    // Pairs of first number and count: 0 3 10 2 covers objects 0 to 2 and 10 to 11. An odd item at
    // the end is ignored.
    for (std::size_t k = 0; k + 1 < items.size(); k += 2) {
      const auto* a = items[k].as_integer();
      const auto* b = items[k + 1].as_integer();
      if (a == nullptr || b == nullptr || *a < 0 || *b < 0) return std::unexpected("invalid cross-reference index");
      ranges.emplace_back(*a, *b);
    }
  } else {
    const Object* size = stream.dict.find("Size");
    if (size == nullptr || size->as_integer() == nullptr || *size->as_integer() < 0) {
      return std::unexpected("invalid cross-reference stream size");
    }
    ranges.emplace_back(0, *size->as_integer());
  }
  std::size_t pos = 0;
  for (auto [first, count] : ranges) {
    for (std::uint64_t k = 0; k < count; ++k) {
      // Data shorter than the ranges promise is accepted with the entries read so far. This also
      // ends the loop early for an exaggerated count.
      if (pos + entry > data.size()) return {};
      std::string_view rec(data.data() + pos, entry);
      pos += entry;
      // A type field of width 0 means type 1, an object at a file offset.
      const std::uint64_t type = widths[0] == 0 ? 1 : big_endian(rec.substr(0, widths[0]));
      const std::uint64_t f2 = big_endian(rec.substr(widths[0], widths[1]));
      const std::uint64_t f3 = big_endian(rec.substr(widths[0] + widths[1], widths[2]));
      const std::uint64_t number = first + k;
      if (number > UINT32_MAX) continue;
      // For type 1 the fields are offset and generation; for type 2 they are the object stream's
      // number and the index in it, with generation 0. Other types are not stored.
      if (type == 1 && f3 <= UINT16_MAX) {
        xref.try_emplace(ObjectId{static_cast<std::uint32_t>(number), static_cast<std::uint16_t>(f3)},
                         XrefEntry{false, f2, 0});
      } else if (type == 2 && f2 <= UINT32_MAX && f3 <= UINT32_MAX) {
        xref.try_emplace(ObjectId{static_cast<std::uint32_t>(number), 0},
                         XrefEntry{true, f2, static_cast<std::uint32_t>(f3)});
      }
    }
  }
  return {};
}

// Follows "Prev" from the newest section to older ones and keeps the first trailer. One unreadable
// section fails the whole chain, and parse then turns to repair.
std::expected<void, std::string> Document::Impl::read_xref_chain(std::uint64_t offset) {
  std::set<std::uint64_t> seen;
  bool first = true;
  for (;;) {
    if (!seen.insert(offset).second) break;  // a /Prev loop
    TOVAN_TRY(auto dict, read_xref_section(offset));
    if (first) {
      trailer = dict;
      first = false;
    }
    const Object* prev = dict.find("Prev");
    if (prev == nullptr || prev->as_integer() == nullptr || *prev->as_integer() < 0) break;
    offset = static_cast<std::uint64_t>(*prev->as_integer());
  }
  return {};
}

// Rebuilds xref and trailer from the raw bytes. The scan for object headers must come first,
// because the later steps load objects through the new xref to unpack object streams and to find a
// catalog.
void Document::Impl::repair() {
  xref.clear();
  cache.clear();
  object_streams.clear();
  // Every "n g obj" at the start of a token; a later copy of an object wins.
  std::size_t at = 0;
  std::map<std::uint32_t, std::pair<std::uint16_t, std::size_t>> found;
  while ((at = bytes.find("obj", at)) != std::string::npos) {
    std::size_t end = at + 3;
    // Skips longer words that begin with "obj", such as "object".
    if (end < bytes.size() && !is_pdf_whitespace(bytes[end]) && !is_pdf_delimiter(bytes[end])) {
      at = end;
      continue;
    }
    // Reads backwards from the keyword: white space, generation, white space, number. For "12 0
    // obj" this ends with `p` at the "1", the offset parse_indirect needs.
    std::size_t p = at;
    auto skip_ws_back = [&] {
      std::size_t n = 0;
      while (p > 0 && is_pdf_whitespace(bytes[p - 1])) --p, ++n;
      return n;
    };
    auto digits_back = [&] {
      std::size_t e = p;
      while (p > 0 && bytes[p - 1] >= '0' && bytes[p - 1] <= '9') --p;
      return bytes.substr(p, e - p);
    };
    // "endobj" drops out here, as no white space stands before its "obj".
    if (skip_ws_back() > 0) {
      auto gen = digits_back();
      if (!gen.empty() && skip_ws_back() > 0) {
        auto num = digits_back();
        // The digit limits keep stoull from throwing: ten digits fit in 64 bits, and the exact
        // range is checked after that. The number must also begin a token, so "a12 0 obj" is not
        // taken.
        if (!num.empty() && num.size() < 11 && gen.size() < 6 &&
            (p == 0 || is_pdf_whitespace(bytes[p - 1]) || is_pdf_delimiter(bytes[p - 1]))) {
          auto n = std::stoull(num);
          auto g = std::stoull(gen);
          // Keyed by number alone, so a later copy replaces an earlier one even if its generation
          // differs.
          if (n <= UINT32_MAX && g <= UINT16_MAX) found[static_cast<std::uint32_t>(n)] = {static_cast<std::uint16_t>(g), p};
        }
      }
    }
    at = end;
  }
  for (auto [n, entry] : found) xref[ObjectId{n, entry.first}] = XrefEntry{false, entry.second, 0};

  trailer = {};
  // Takes the last trailer in the file. If it can't be parsed, the trailer stays empty and the
  // loop below looks for a root.
  if (auto t = bytes.rfind("trailer"); t != std::string::npos) {
    Lexer lx(bytes, t + 7);
    auto obj = lx.object(true);
    if (obj && obj->as_dictionary() != nullptr) trailer = std::get<Dictionary>(obj->value);
  }
  // Copied first because the loop adds entries to xref, and only the objects found by the scan are
  // to be visited.
  std::vector<ObjectId> ids;
  for (const auto& [id, e] : xref) ids.push_back(id);
  for (auto id : ids) {
    auto obj = load_direct(id);
    if (!obj) continue;
    const Stream* s = (*obj)->as_stream();
    if (s != nullptr && s->dict.find("Type") != nullptr && s->dict.find("Type")->is_name("ObjStm")) {
      if (auto os = object_stream(id.number)) {
        for (const auto& [num, off] : (*os)->offsets) {
          (void)off;
          // An object found directly in the file keeps its entry. The index can stay 0 because
          // load_direct finds the object by its number.
          xref.try_emplace(ObjectId{num, 0}, XrefEntry{true, id.number, 0});
        }
      }
    }
    if (trailer.find("Root") == nullptr) {
      const Dictionary* d = s != nullptr ? &s->dict : (*obj)->as_dictionary();
      if (d != nullptr && d->find("Type") != nullptr) {
        // A cross-reference stream's dictionary doubles as a trailer, so its "Root" is copied. A
        // catalog object has no such entry and gets a reference to itself. The first of either
        // kind, in order of ids, wins.
        if (d->find("Type")->is_name("XRef") && d->find("Root") != nullptr) {
          trailer.entries.emplace_back("Root", *d->find("Root"));
        } else if (d->find("Type")->is_name("Catalog")) {
          trailer.entries.emplace_back("Root", Object{Reference{id}});
        }
      }
    }
  }
}

// Decodes an object stream once and keeps it. The data begins with pairs of object number and
// offset, and the objects start at "First". The container is looked up with generation 0.
std::expected<const ObjectStream*, std::string> Document::Impl::object_stream(std::uint32_t number) {
  if (auto it = object_streams.find(number); it != object_streams.end()) return it->second.get();
  TOVAN_TRY(auto obj, follow(ObjectId{number, 0}));
  const Stream* s = (obj)->as_stream();
  if (s == nullptr) return std::unexpected("object stream is not a stream");
  TOVAN_TRY(auto data, decode_stream(*s, limit));
  const Object* n = s->dict.find("N");
  const Object* first = s->dict.find("First");
  // "First" must lie within the data, or the subtraction in the loop below would wrap.
  if (n == nullptr || first == nullptr || n->as_integer() == nullptr || first->as_integer() == nullptr ||
      *n->as_integer() < 0 || *first->as_integer() < 0 || static_cast<std::uint64_t>(*first->as_integer()) > data.size()) {
    return std::unexpected("invalid object stream");
  }
  auto os = std::make_unique<ObjectStream>();
  Lexer lx(data);
  const auto base = static_cast<std::size_t>(*first->as_integer());
  for (std::int64_t k = 0; k < *n->as_integer(); ++k) {
    lx.skip_space();
    auto num = lx.unsigned_integer();
    lx.skip_space();
    auto off = lx.unsigned_integer();
    // A bad pair ends the list but keeps the pairs before it. It also stops the loop when "N" is
    // larger than the data bears out.
    if (!num || !off || *num > UINT32_MAX || *off > data.size() - base) break;
    // With "First" at 20, the pair "7 15" puts object 7 at byte 35. The first pair for a number
    // wins.
    os->offsets.try_emplace(static_cast<std::uint32_t>(*num), base + *off);
  }
  // Moved only after the lexer has finished reading from it.
  os->data = std::move(data);
  auto* raw = os.get();
  object_streams.emplace(number, std::move(os));
  return raw;
}

// Loads one object and caches it, without following it if it is itself a reference. Failures are
// not cached, so a later call tries again.
std::expected<const Object*, std::string> Document::Impl::load_direct(ObjectId id) {
  if (auto it = cache.find(id); it != cache.end()) return it->second.get();
  auto entry = xref.find(id);
  if (entry == xref.end()) return std::unexpected(not_found(id));
  // Loading can nest through referenced stream lengths and through object streams; this bounds the
  // recursion.
  if (loading.size() >= 64) return std::unexpected("objects nested too deeply");
  // A stream whose "Length" refers to itself ends up here on the inner call. parse_indirect then
  // treats the length as unknown and searches for the end.
  if (!loading.insert(id).second) return std::unexpected("reference cycle while reading object");
  std::expected<Object, std::string> obj = std::unexpected(std::string());
  if (entry->second.compressed) {
    auto container = entry->second.offset;
    if (container == id.number) {
      obj = std::unexpected(std::string("object stream contains itself"));
    } else if (auto os = object_stream(static_cast<std::uint32_t>(container)); !os) {
      obj = std::unexpected(os.error());
    } else if (auto at = (*os)->offsets.find(id.number); at == (*os)->offsets.end()) {
      obj = std::unexpected(not_found(id));
    } else {
      // Objects in an object stream have no "obj" header, so the value is read directly.
      Lexer lx((*os)->data, at->second);
      obj = lx.object(true);
    }
  } else {
    auto parsed = parse_indirect(static_cast<std::size_t>(entry->second.offset), true);
    if (!parsed) {
      obj = std::unexpected(parsed.error());
    } else if (parsed->first.number != id.number) {
      obj = std::unexpected(not_found(id));
    } else {
      obj = std::move(parsed->second);
    }
  }
  // Removed before an error can return, or later loads of this id would be reported as a cycle.
  loading.erase(id);
  TOVAN_TRY_VOID(obj);
  auto [it, _] = cache.emplace(id, std::make_unique<Object>(std::move(*obj)));
  return it->second.get();
}

// Loads an object and goes on while the result is itself a reference. The hop limit is needed
// because in a ring of references each object loads completely, so the check in load_direct
// doesn't see the ring.
std::expected<const Object*, std::string> Document::Impl::follow(ObjectId id) {
  auto obj = load_direct(id);
  for (int hops = 0; obj && (*obj)->as_reference() != nullptr; ++hops) {
    if (hops >= reference_hop_limit) {
      return std::unexpected("dereferencing object reached limit, may indicate a reference cycle");
    }
    obj = load_direct((*obj)->as_reference()->id);
  }
  return obj;
}

// Walks the page tree depth first and numbers the pages from 1 in that order. Broken parts of the
// tree are passed over without an error, so `pages` may be incomplete or empty.
void Document::Impl::collect_pages() {
  const Object* root = trailer.find("Root");
  if (root == nullptr || root->as_reference() == nullptr) return;
  auto catalog = follow(root->as_reference()->id);
  if (!catalog || (*catalog)->as_dictionary() == nullptr) return;
  const Object* tree = (*catalog)->as_dictionary()->find("Pages");
  if (tree == nullptr || tree->as_reference() == nullptr) return;
  std::set<ObjectId> visited;
  std::uint32_t number = 0;
  // The lambda is handed to itself as `self` so that it can recurse.
  auto walk = [&](auto& self, ObjectId id, int depth) -> void {
    // A node already seen is not entered again, which stops loops and counts a page listed twice
    // only once.
    if (depth > 64 || !visited.insert(id).second) return;
    auto node = follow(id);
    if (!node || (*node)->as_dictionary() == nullptr) return;
    const Dictionary& dict = *(*node)->as_dictionary();
    const Object* type = dict.find("Type");
    const Object* kids = dict.find("Kids");
    // A node without a "Type" is a branch if it has "Kids"; otherwise it counts as a page.
    const bool is_tree = (type != nullptr && type->is_name("Pages")) || (type == nullptr && kids != nullptr);
    if (!is_tree) {
      pages.emplace(++number, id);
      return;
    }
    // "Kids" may be a reference to the array instead of the array itself.
    if (kids != nullptr && kids->as_reference() != nullptr) {
      auto resolved = follow(kids->as_reference()->id);
      kids = resolved ? *resolved : nullptr;
    }
    if (kids == nullptr || kids->as_array() == nullptr) return;
    for (const auto& kid : kids->as_array()->items) {
      // Children that are not references are skipped, since a page is recorded by its id.
      if (const auto* r = kid.as_reference()) self(self, r->id, depth + 1);
    }
  };
  walk(walk, tree->as_reference()->id, 0);
}

// Defined here, where Impl is complete, because destroying a unique_ptr to it needs the full type.
Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::expected<Document, std::string> Document::load(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected("IO error");
  return parse(std::move(*bytes));
}

// The bytes are stored in Impl before anything is read, since offsets refer to them. The header
// may stand anywhere in the data.
std::expected<Document, std::string> Document::parse(std::string bytes, std::size_t decoded_limit) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  impl->limit = decoded_limit;
  if (impl->bytes.find("%PDF-") == std::string::npos) return std::unexpected("invalid file header");
  bool ok = false;
  // The last "startxref" is used, as updates are appended to a PDF and bring their own.
  if (auto at = impl->bytes.rfind("startxref"); at != std::string::npos) {
    Lexer lx(impl->bytes, at + 9);
    lx.skip_space();
    if (auto offset = lx.unsigned_integer()) ok = impl->read_xref_chain(*offset).has_value();
  }
  // Repair also runs when the chain was readable but its trailer has no "Root".
  if (!ok || impl->trailer.find("Root") == nullptr) impl->repair();
  if (impl->trailer.find("Root") == nullptr) return std::unexpected("invalid cross-reference table: no document catalog");
  if (impl->trailer.find("Encrypt") != nullptr) return std::unexpected("encrypted documents are not supported");
  impl->collect_pages();
  return Document(std::move(impl));
}

const std::map<std::uint32_t, ObjectId>& Document::pages() const { return impl_->pages; }

// The document owns the object, so the pointer is valid only as long as the document lives.
// References are followed to the end, so a success is never itself a reference.
std::expected<const Object*, std::string> Document::get_object(ObjectId id) const { return impl_->follow(id); }

// Applies the same size limit that was given to parse.
std::expected<std::string, std::string> Document::plain_content(const Stream& stream) const {
  return decode_stream(stream, impl_->limit);
}

}  // namespace tovan::computer_controller::pdf
