/*
 * Keeps guest pages in memory under one mutex. There is no timer: expired pages go only when
 * insert() or find() next runs, and the injected clock decides their age.
 */
#include "tovan/acp_http/app_proxy.hpp"

namespace tovan::acp_http::mcp_app_proxy {

GuestContentStore::GuestContentStore(Clock clock) : clock_(std::move(clock)) {}

void GuestContentStore::purge(std::chrono::steady_clock::time_point now) {
  // A page exactly 300 s old is already expired.
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.created_at >= kGuestContentTtl; });
}

void GuestContentStore::insert(std::string nonce, std::string html, std::string csp) {
  std::lock_guard lock(mutex_);
  purge(clock_());
  // Runs after the purge, so a live page is dropped only when 64 live ones remain.
  if (entries_.size() >= kMaxGuestContents) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.created_at < oldest->second.created_at) oldest = it;
    }
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(std::move(nonce), GuestContent{std::move(html), std::move(csp), clock_()});
}

std::optional<GuestContent> GuestContentStore::find(const std::string& nonce) {
  std::lock_guard lock(mutex_);
  purge(clock_());
  const auto it = entries_.find(nonce);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t GuestContentStore::size() {
  // Does not purge, so expired pages still count.
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tovan::acp_http::mcp_app_proxy
