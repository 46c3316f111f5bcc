#pragma once
// The stream filters we decode: Flate, LZW (with their predictors), ASCII85, ASCIIHex,
// RunLength and Brotli. Every decoder stops with a failure past `limit` output bytes.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tovan/computer_controller/pdf_object.hpp"

namespace tovan::computer_controller::pdf {

// One filter by name with its parameters (may be null); "unsupported filter <name>" for
// the image codecs and any other name.
[[nodiscard]] std::expected<std::string, std::string> apply_filter(std::string_view name, std::string_view input,
                                                                   const Dictionary* parms, std::size_t limit);

// The stream's filter list applied in order; its stored bytes when "Filter" is missing,
// of another kind, empty, or an array holding something that is not a name.
[[nodiscard]] std::expected<std::string, std::string> decode_stream(const Stream& stream, std::size_t limit);

}  // namespace tovan::computer_controller::pdf
