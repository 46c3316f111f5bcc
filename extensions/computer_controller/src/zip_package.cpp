/*
 * Unpacks a zip archive into named byte strings and packs such strings into a new archive, both in
 * memory. Reading checks the running total of unpacked sizes before it allocates each entry.
 * Writing lets libzip build into a buffer source, which is read back once the archive has been
 * closed.
 */
#include "zip_package.hpp"

#include <zip.h>

#include <memory>

namespace tovan::computer_controller {

namespace {
// Copies the message before releasing the error, since the text may belong to it. The error must
// not be used afterwards.
std::string zip_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}
}  // namespace

std::expected<std::vector<PackagePart>, std::string> read_package(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source refers to the caller's bytes without copying them, so they must stay in place until
  // the archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return std::unexpected(zip_text(&error));
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // The archive takes over the source only when opening succeeds; until then it has to be freed
    // here.
    zip_source_free(source);
    return std::unexpected(zip_text(&error));
  }
  zip_error_fini(&error);
  // Discarding closes the archive without writing anything, on the early returns as well as at the
  // end.
  std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, &zip_discard);
  std::vector<PackagePart> parts;
  std::size_t total = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
      return std::unexpected(std::string(zip_strerror(archive)));
    }
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // a folder entry
    // Comparing with the remaining allowance avoids overflow in the sum. With 500 MiB already
    // read, an entry of 13 MiB is refused before its memory is allocated.
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > max_package_bytes - total) {
      return std::unexpected("archive expands past the size limit");
    }
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) return std::unexpected(std::string(zip_strerror(archive)));
    std::string data(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t got = data.empty() ? 0 : zip_fread(file, data.data(), data.size());
    const bool ok = got == static_cast<zip_int64_t>(data.size());
    std::string file_error = ok ? std::string() : zip_error_strerror(zip_file_get_error(file));
    zip_fclose(file);
    if (!ok) return std::unexpected(file_error.empty() ? std::string("truncated archive entry") : file_error);
    total += data.size();
    parts.push_back(PackagePart{std::move(name), std::move(data)});
  }
  return parts;
}

std::expected<std::string, std::string> write_package(const std::vector<PackagePart>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return std::unexpected(zip_text(&error));
  // Closing or discarding the archive gives up its reference to the buffer. This extra one keeps
  // the result readable afterwards.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    return std::unexpected(zip_text(&error));
  }
  zip_error_fini(&error);
  for (const auto& part : parts) {
    // The part's bytes are not copied here, so parts must stay unchanged until zip_close has
    // written them.
    zip_source_t* s = zip_source_buffer(archive, part.data.data(), part.data.size(), 0);
    if (s == nullptr || zip_file_add(archive, part.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      std::string text = zip_strerror(archive);
      // A source that was not added still belongs to this function.
      if (s != nullptr) zip_source_free(s);
      zip_discard(archive);
      zip_source_free(buffer);
      return std::unexpected(text);
    }
  }
  // Compression and writing happen here. After a failed close the archive still exists and must be
  // discarded.
  if (zip_close(archive) != 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(buffer);
    return std::unexpected(text);
  }
  std::string out;
  if (zip_source_open(buffer) != 0) {
    zip_source_free(buffer);
    return std::unexpected("failed to read the built archive");
  }
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  if (size > 0) {
    out.resize(static_cast<std::size_t>(size));
    if (zip_source_read(buffer, out.data(), out.size()) != size) {
      zip_source_close(buffer);
      zip_source_free(buffer);
      return std::unexpected("failed to read the built archive");
    }
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

}  // namespace tovan::computer_controller
