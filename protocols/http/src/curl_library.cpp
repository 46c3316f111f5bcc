/*
 * Fills the table of function pointers through which the HTTP code calls libcurl. With
 * TOVAN_CURL_LINKED the addresses of the linked functions are taken and nothing can fail;
 * otherwise the shared library is opened and each function is looked up by name. The outcome,
 * table or error text, is kept for the life of the process, so a failed load is not tried again.
 * Callers check `curl_library()` first and then use `curl()`, which does not check.
 */
#include "curl_library.hpp"

#ifndef TOVAN_CURL_LINKED
#include <dlfcn.h>
#endif

namespace tovan::http::detail {

namespace {

#ifdef TOVAN_CURL_LINKED

std::expected<CurlLibrary, std::string> load() {
  // Linked into the program: its own dependencies are opened when first called.
  CurlLibrary lib;
  // A function added to CurlLibrary must be added here and in the other `load` as well: a
  // forgotten slot stays null and no error reports it.
  lib.global_init = &::curl_global_init;
  lib.easy_init = &::curl_easy_init;
  lib.easy_cleanup = &::curl_easy_cleanup;
  lib.easy_setopt = &::curl_easy_setopt;
  lib.easy_getinfo = &::curl_easy_getinfo;
  lib.easy_strerror = &::curl_easy_strerror;
  lib.easy_pause = &::curl_easy_pause;
  lib.slist_append = &::curl_slist_append;
  lib.slist_free_all = &::curl_slist_free_all;
  lib.multi_init = &::curl_multi_init;
  lib.multi_cleanup = &::curl_multi_cleanup;
  lib.multi_add_handle = &::curl_multi_add_handle;
  lib.multi_remove_handle = &::curl_multi_remove_handle;
  lib.multi_perform = &::curl_multi_perform;
  lib.multi_info_read = &::curl_multi_info_read;
  lib.multi_poll = &::curl_multi_poll;
  lib.multi_wakeup = &::curl_multi_wakeup;
  lib.mime_init = &::curl_mime_init;
  lib.mime_free = &::curl_mime_free;
  lib.mime_addpart = &::curl_mime_addpart;
  lib.mime_name = &::curl_mime_name;
  lib.mime_data = &::curl_mime_data;
  lib.mime_filename = &::curl_mime_filename;
  lib.mime_type = &::curl_mime_type;
  return lib;
}

#else

// Looks up one function and casts it to the slot's type. The cast accepts any symbol, so name and
// slot must be paired by hand. Only the first missing name is kept, for the error text.
template <typename F>
bool bind(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

std::expected<CurlLibrary, std::string> load() {
  // The library stays loaded for the life of the process: the transfer thread and
  // curl's own global state outlive every client.
  void* handle = dlopen(TOVAN_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // `dlerror` may return null, so the library's name stands in as the reason.
    const char* why = dlerror();
    return std::unexpected(std::string("Failed to load libcurl: ") + (why != nullptr ? why : TOVAN_CURL_SONAME));
  }
  CurlLibrary lib;
  std::string missing;
  bind(handle, "curl_global_init", lib.global_init, missing);
  bind(handle, "curl_easy_init", lib.easy_init, missing);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  bind(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  bind(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  bind(handle, "curl_easy_pause", lib.easy_pause, missing);
  bind(handle, "curl_slist_append", lib.slist_append, missing);
  bind(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  bind(handle, "curl_multi_init", lib.multi_init, missing);
  bind(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  bind(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  bind(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  bind(handle, "curl_multi_perform", lib.multi_perform, missing);
  bind(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  bind(handle, "curl_multi_poll", lib.multi_poll, missing);
  bind(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  bind(handle, "curl_mime_init", lib.mime_init, missing);
  bind(handle, "curl_mime_free", lib.mime_free, missing);
  bind(handle, "curl_mime_addpart", lib.mime_addpart, missing);
  bind(handle, "curl_mime_name", lib.mime_name, missing);
  bind(handle, "curl_mime_data", lib.mime_data, missing);
  bind(handle, "curl_mime_filename", lib.mime_filename, missing);
  bind(handle, "curl_mime_type", lib.mime_type, missing);
  // One missing function fails the whole load, so that no caller meets a null slot among those
  // bound above. A library without curl_multi_wakeup, say, gives an error ending in "has no
  // curl_multi_wakeup".
  if (!missing.empty()) {
    return std::unexpected("Failed to load libcurl: " + std::string(TOVAN_CURL_SONAME) + " has no " + missing);
  }
  return lib;
}

#endif

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  // The initialisation of a local static runs once even when several threads arrive together; the
  // others wait for it.
  static const std::expected<CurlLibrary, std::string> library = load();
  return library;
}

// Dereferencing a failed result is undefined behaviour, hence the need for a successful
// `curl_library()` before.
const CurlLibrary& curl() { return *curl_library(); }

}  // namespace tovan::http::detail
