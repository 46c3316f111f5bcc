#pragma once
// Where each record of the carried catalog lies in its text, generated with the text and
// sorted by id in byte order, so that a lookup reads one record instead of them all.

#include <cstdint>
#include <span>
#include <string_view>

namespace tovan::canonical::detail {

struct CatalogSlice {
  std::string_view id;
  std::uint32_t offset;
  std::uint32_t length;
};

std::span<const CatalogSlice> builtin_catalog_index();

}  // namespace tovan::canonical::detail
