/*
 * Turns an encoded PDF stream back into plain bytes. decode_stream collects the names in the
 * Filter entry and runs the data through apply_filter one name at a time, the output of one stage
 * being the input of the next. Flate and LZW output also passes through undo_predictor, which
 * reverses row differencing. Failures travel as text in the expected value, and the first one ends
 * the chain. The limit is applied to each stage separately, not to their sum.
 */
#include "tovan/computer_controller/pdf_filters.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "pdf_lexer.hpp"

namespace tovan::computer_controller::pdf {

namespace {

using Out = std::expected<std::string, std::string>;

std::string too_large(std::size_t limit) { return fmt::format("decoded stream exceeds {} bytes", limit); }

// A missing dictionary, a missing key and a value that is not an integer all give the fallback, so
// a wrongly typed parameter counts as absent.
std::int64_t int_param(const Dictionary* parms, std::string_view key, std::int64_t fallback) {
  if (parms == nullptr) return fallback;
  const Object* v = parms->find(key);
  if (v == nullptr || v->as_integer() == nullptr) return fallback;
  return *v->as_integer();
}

Out inflate_zlib(std::string_view input, std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected("failed to start inflate");
  std::string out;
  std::array<char, 65536> buf{};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = buf.size() - zs.avail_out;
    // Checked before appending, so out does not grow past the limit. inflateEnd has to run on this
    // and the other ways out, or zlib's state leaks.
    if (out.size() + produced > limit) {
      inflateEnd(&zs);
      return std::unexpected(too_large(limit));
    }
    out.append(buf.data(), produced);
    // Without more input no further progress is possible. The loop ends without an error, and the
    // caller gets what was decoded up to there.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && produced == 0)) break;  // input ended early
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = zs.msg != nullptr ? zs.msg : "invalid deflate data";
      inflateEnd(&zs);
      return std::unexpected("Flate: " + msg);
    }
  }
  inflateEnd(&zs);
  return out;
}

Out brotli(std::string_view input, std::size_t limit) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected("failed to start Brotli");
  std::string out;
  std::array<std::uint8_t, 65536> buf{};
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  std::size_t avail_in = input.size();
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is supplied at once, so a request for more means the data was cut short. That ends
  // the loop and fails the check below, unlike inflate_zlib, which keeps partial output.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    std::size_t produced = buf.size() - avail_out;
    if (out.size() + produced > limit) {
      BrotliDecoderDestroyInstance(state);
      return std::unexpected(too_large(limit));
    }
    out.append(reinterpret_cast<const char*>(buf.data()), produced);
  }
  BrotliDecoderDestroyInstance(state);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("Brotli: invalid data");
  return out;
}

Out lzw(std::string_view input, bool early_change, std::size_t limit) {
  std::vector<std::string> table;
  // Slots 256 and 257 are placeholders for the clear and end codes, so the first string learned
  // gets code 258.
  auto reset = [&] {
    table.assign(258, std::string());
    for (int i = 0; i < 256; ++i) table[i] = std::string(1, static_cast<char>(i));
  };
  reset();
  std::string out;
  std::uint32_t bits = 0;
  int nbits = 0;
  int width = 9;
  std::size_t i = 0;
  std::string previous;
  bool have_previous = false;
  for (;;) {
    while (nbits < width && i < input.size()) {
      bits = (bits << 8) | static_cast<std::uint8_t>(input[i++]);
      nbits += 8;
    }
    if (nbits < width) break;
    // Takes the oldest width bits of those pending. Bytes 80 0B hex hold 16 bits; shifting right
    // by 7 and masking to 9 gives 256, the clear code, and 7 bits stay for the next code.
    std::uint32_t code = (bits >> (nbits - width)) & ((1u << width) - 1);
    nbits -= width;
    if (code == 256) {
      reset();
      width = 9;
      have_previous = false;
      continue;
    }
    if (code == 257) break;
    std::string entry;
    if (code < table.size()) {
      entry = table[code];
      if (have_previous) table.push_back(previous + entry[0]);
    } else if (code == table.size() && have_previous) {
      // The code names the entry about to be made, which has to be the previous string plus its
      // own first character. Codes 97 and 258 decode to "a" and "aa".
      entry = previous + previous[0];
      table.push_back(entry);
    } else {
      return std::unexpected("LZW: invalid code");
    }
    if (out.size() + entry.size() > limit) return std::unexpected(too_large(limit));
    out += entry;
    previous = std::move(entry);
    have_previous = true;
    // The width grows when the next code would no longer fit. With early_change that is one entry
    // sooner: width 10 starts at 511 entries instead of 512.
    std::size_t next = table.size() + (early_change ? 1 : 0);
    if (next >= 4096) {
      width = 12;
    } else if (next >= 2048) {
      width = 12;
    } else if (next >= 1024) {
      width = 11;
    } else if (next >= 512) {
      width = 10;
    }
    // A 12-bit code reaches 4096 entries, so strings past that are dropped until a clear code.
    if (table.size() >= 4096) table.resize(4096);
  }
  return out;
}

Out ascii85(std::string_view input, std::size_t limit) {
  std::string out;
  std::uint32_t group[5];
  int n = 0;
  std::size_t i = 0;
  if (input.substr(0, 2) == "<~") i = 2;
  for (; i < input.size(); ++i) {
    char c = input[i];
    if (is_pdf_whitespace(c)) continue;
    if (c == '~') break;
    // z is shorthand for four zero bytes between groups; inside a group it ends in the invalid
    // character error.
    if (c == 'z' && n == 0) {
      out.append(4, '\0');
    } else if (c >= '!' && c <= 'u') {
      group[n++] = static_cast<std::uint32_t>(c - '!');
      if (n == 5) {
        std::uint64_t v = 0;
        for (auto d : group) v = v * 85 + d;
        if (v > 0xffffffffu) return std::unexpected("ASCII85: group out of range");
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
        n = 0;
      }
    } else {
      return std::unexpected("ASCII85: invalid character");
    }
    if (out.size() > limit) return std::unexpected(too_large(limit));
  }
  if (n == 1) return std::unexpected("ASCII85: truncated group");
  if (n > 1) {
    // A final group of n characters yields n - 1 bytes. Padding with the highest digit makes up
    // for the digits cut off: "@/" gives digits 31 and 14, the sum is 6100A151 hex and the byte
    // written is 61. Zeros would give 60.
    for (int k = n; k < 5; ++k) group[k] = 84;
    std::uint64_t v = 0;
    for (auto d : group) v = v * 85 + d;
    if (v > 0xffffffffu) return std::unexpected("ASCII85: group out of range");
    for (int k = 0; k < n - 1; ++k) out += static_cast<char>((v >> (24 - 8 * k)) & 0xff);
  }
  return out;
}

Out ascii_hex(std::string_view input, std::size_t limit) {
  std::string out;
  int high = -1;
  for (char c : input) {
    if (c == '>') break;
    if (is_pdf_whitespace(c)) continue;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) return std::unexpected("ASCIIHex: invalid character");
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
      if (out.size() > limit) return std::unexpected(too_large(limit));
    }
  }
  // An odd final digit counts as the high half of a byte: "7>" gives 70 hex.
  if (high >= 0) out += static_cast<char>(high << 4);
  return out;
}

Out run_length(std::string_view input, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < input.size()) {
    // Below 128, the next length + 1 bytes are copied. Above 128, the next byte is repeated 257 -
    // length times: 255 gives 2 copies, 129 gives 128. 128 itself ends the data.
    auto len = static_cast<std::uint8_t>(input[i++]);
    if (len == 128) break;
    if (len < 128) {
      std::size_t n = std::size_t{len} + 1;
      if (i + n > input.size()) return std::unexpected("RunLength: truncated run");
      out.append(input.substr(i, n));
      i += n;
    } else {
      if (i >= input.size()) return std::unexpected("RunLength: truncated run");
      out.append(257 - len, input[i++]);
    }
    if (out.size() > limit) return std::unexpected(too_large(limit));
  }
  return out;
}

// Predictor 2 is differencing along a row. Higher values are all treated alike as PNG rows,
// because the tag byte before each row names its filter.
Out undo_predictor(std::string data, const Dictionary* parms) {
  const std::int64_t predictor = int_param(parms, "Predictor", 1);
  if (predictor <= 1) return data;
  const std::int64_t colors = int_param(parms, "Colors", 1);
  const std::int64_t bpc = int_param(parms, "BitsPerComponent", 8);
  const std::int64_t columns = int_param(parms, "Columns", 1);
  if (colors < 1 || colors > 64 || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || columns < 1 ||
      columns > (1 << 24)) {
    return std::unexpected("invalid predictor parameters");
  }
  const std::size_t bits_per_pixel = static_cast<std::size_t>(colors * bpc);
  // Distance in bytes to the matching sample one pixel to the left: 3 for three 8-bit colors, 1
  // for pixels smaller than a byte.
  const std::size_t bpp = std::max<std::size_t>(1, bits_per_pixel / 8);
  // A row longer than the data would only allocate for nothing.
  const std::size_t row = std::min((bits_per_pixel * static_cast<std::size_t>(columns) + 7) / 8,
                                   std::max<std::size_t>(data.size(), 1));
  if (predictor == 2) {
    if (bpc != 8) return data;  // only byte samples are differenced here
    // Going left to right, the byte bpp back is already restored when it is added. A partial row
    // at the end is left as it is.
    for (std::size_t start = 0; start + row <= data.size(); start += row) {
      for (std::size_t k = bpp; k < row; ++k) {
        data[start + k] = static_cast<char>(static_cast<std::uint8_t>(data[start + k]) +
                                            static_cast<std::uint8_t>(data[start + k - bpp]));
      }
    }
    return data;
  }
  std::string out;
  out.reserve(data.size());
  std::vector<std::uint8_t> prior(row, 0), cur(row, 0);
  std::size_t i = 0;
  while (i < data.size()) {
    const auto type = static_cast<std::uint8_t>(data[i++]);
    // The last row may be short: missing bytes count as zero while filtering, but just n bytes are
    // written.
    const std::size_t n = std::min(row, data.size() - i);
    std::fill(cur.begin(), cur.end(), 0);
    for (std::size_t k = 0; k < n; ++k) cur[k] = static_cast<std::uint8_t>(data[i + k]);
    i += n;
    for (std::size_t k = 0; k < row; ++k) {
      const int a = k >= bpp ? cur[k - bpp] : 0;
      const int b = prior[k];
      const int c = k >= bpp ? prior[k - bpp] : 0;
      int v = cur[k];
      switch (type) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          // Picks the neighbour closest to a + b - c, ties going to a, then b. With a = 10, b =
          // 20, c = 12, p is 18, the distances are 8, 2 and 6, and b is added.
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return std::unexpected("invalid PNG predictor row type");
      }
      cur[k] = static_cast<std::uint8_t>(v);
    }
    out.append(reinterpret_cast<const char*>(cur.data()), n);
    prior.swap(cur);
  }
  return out;
}

}  // namespace

// The short names are the abbreviations PDF allows for inline images. The predictor is undone
// after decompression because the differenced rows are what was compressed.
Out apply_filter(std::string_view name, std::string_view input, const Dictionary* parms, std::size_t limit) {
  if (name == "FlateDecode" || name == "Fl") {
    auto out = inflate_zlib(input, limit);
    if (!out) return out;
    return undo_predictor(std::move(*out), parms);
  }
  if (name == "LZWDecode" || name == "LZW") {
    auto out = lzw(input, int_param(parms, "EarlyChange", 1) != 0, limit);
    if (!out) return out;
    return undo_predictor(std::move(*out), parms);
  }
  if (name == "ASCII85Decode" || name == "A85") return ascii85(input, limit);
  if (name == "ASCIIHexDecode" || name == "AHx") return ascii_hex(input, limit);
  if (name == "RunLengthDecode" || name == "RL") return run_length(input, limit);
  if (name == "BrotliDecode") return brotli(input, limit);
  return std::unexpected(fmt::format("unsupported filter {}", name));
}

Out decode_stream(const Stream& stream, std::size_t limit) {
  const Object* filter = stream.dict.find("Filter");
  std::vector<std::string_view> names;
  if (filter == nullptr) return stream.data;
  if (const auto* n = filter->as_name()) {
    names.push_back(n->bytes);
  } else if (const auto* a = filter->as_array()) {
    for (const auto& item : a->items) {
      const auto* n = item.as_name();
      // A Filter entry of an unexpected shape returns the data still encoded instead of an error.
      if (n == nullptr) return stream.data;
      names.push_back(n->bytes);
    }
  } else {
    return stream.data;
  }
  if (names.empty()) return stream.data;

  const Object* parms = stream.dict.find("DecodeParms");
  std::string data = stream.data;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const Dictionary* p = nullptr;
    if (parms != nullptr) {
      if (const auto* d = parms->as_dictionary()) {
        // A lone dictionary is used for a lone filter and ignored when there are several. An array
        // is matched by position, and a filter beyond its end gets no parameters.
        if (names.size() == 1) p = d;
      } else if (const auto* a = parms->as_array(); a != nullptr && k < a->items.size()) {
        p = a->items[k].as_dictionary();
      }
    }
    auto next = apply_filter(names[k], data, p, limit);
    if (!next) return next;
    data = std::move(*next);
  }
  return data;
}

}  // namespace tovan::computer_controller::pdf
