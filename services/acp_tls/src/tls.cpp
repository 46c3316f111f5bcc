#include "tovan/acp_tls/tls.hpp"

#include <openssl/evp.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>
#include <iterator>

#include "tovan/base/base64.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/base/try.hpp"

namespace tovan::acp_tls {

namespace {

Result<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || std::filesystem::is_directory(path, ec)) {
    return fail(std::error_code(errno ? errno : ENOENT, std::generic_category()).message());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result<std::shared_ptr<boost::asio::ssl::context>> server_config(std::string_view cert_pem, std::string_view key_pem) {
  try {
    auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
    ctx->use_certificate_chain(boost::asio::buffer(cert_pem.data(), cert_pem.size()));
    ctx->use_private_key(boost::asio::buffer(key_pem.data(), key_pem.size()), boost::asio::ssl::context::pem);
    return ctx;
  } catch (const boost::system::system_error& e) {
    return fail(e.what());
  }
}

void announce_fingerprint(const Announce& announce, const std::string& fingerprint) {
  if (announce) announce("TOVAND_CERT_FINGERPRINT=" + fingerprint + "\n");
}

}  // namespace

std::string cert_fingerprint(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) out += ':';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::string pem_encode(std::string_view label, std::string_view der) {
  const std::string body = base64_encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\r\n";
  for (std::size_t at = 0; at < body.size(); at += 64) out += body.substr(at, 64) + "\r\n";
  out += "-----END " + std::string(label) + "-----\r\n";
  return out;
}

Result<std::string> first_pem_entry(std::string_view text) {
  const auto begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos) return fail("no valid PEM section found");
  const auto label_end = text.find("-----", begin + 11);
  if (label_end == std::string_view::npos) return fail("malformed PEM header");
  const std::string label(text.substr(begin + 11, label_end - begin - 11));
  const auto body_start = label_end + 5;
  const std::string footer = "-----END " + label + "-----";
  const auto end = text.find(footer, body_start);
  if (end == std::string_view::npos) return fail("missing PEM footer for " + label);
  std::string body;
  for (char c : text.substr(body_start, end - body_start)) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body += c;
  }
  auto der = base64_decode(body);
  if (!der || der->empty()) return fail("invalid base64 in PEM section " + label);
  return *der;
}

Result<std::filesystem::path> tls_dir() {
  auto config = config::paths::Paths::dir(config::paths::DirType::Config);
  if (!config) return std::unexpected(to_error(config.error()));
  return *config / "tls";
}

void save_self_signed(std::string_view cert_pem, std::string_view key_pem) {
  auto dir = tls_dir();
  if (!dir) return;
  // The private key lives here: the folder is its owner's alone, like the configuration's.
  if (!os::create_private_folders(*dir)) return;
  (void)os::write_file_atomic(*dir / "server.pem", cert_pem);
  (void)os::write_private_file(*dir / "server.key", key_pem);
}

Result<TlsSetup> setup_tls(const std::optional<std::string>& cert_path, const std::optional<std::string>& key_path,
                           const Announce& announce) {
  if (cert_path && key_path) return load_tls_files(*cert_path, *key_path, announce);
  if (!cert_path && !key_path) return self_signed_tls(announce);
  return fail("Both TOVAN_TLS_CERT_PATH and TOVAN_TLS_KEY_PATH must be set, or neither");
}

Result<TlsSetup> load_tls_files(const std::string& cert_path, const std::string& key_path, const Announce& announce) {
  TOVAN_TRY(auto cert, read_bytes(cert_path));
  TOVAN_TRY(auto key, read_bytes(key_path));
  TOVAN_TRY(auto der, first_pem_entry(cert));
  const std::string fingerprint = cert_fingerprint(der);
  // Before the pair is checked, so a refused key still leaves the line.
  announce_fingerprint(announce, fingerprint);
  TOVAN_TRY(auto config, server_config(cert, key));
  return TlsSetup{std::move(config), fingerprint};
}

std::optional<TlsSetup> load_stored_self_signed() {
  auto dir = tls_dir();
  if (!dir) return std::nullopt;
  auto cert = read_bytes(*dir / "server.pem");
  if (!cert) return std::nullopt;
  auto key = read_bytes(*dir / "server.key");
  if (!key) return std::nullopt;
  auto der = first_pem_entry(*cert);
  if (!der) return std::nullopt;
  auto config = server_config(*cert, *key);
  if (!config) return std::nullopt;
  return TlsSetup{std::move(*config), cert_fingerprint(*der)};
}

Result<TlsSetup> self_signed_tls(const Announce& announce) {
  if (auto stored = load_stored_self_signed()) {
    announce_fingerprint(announce, stored->fingerprint);
    return std::move(*stored);
  }
  TOVAN_TRY(auto made, generate_self_signed());
  const std::string fingerprint = cert_fingerprint(made.certificate_der);
  announce_fingerprint(announce, fingerprint);
  const std::string cert_pem = pem_encode("CERTIFICATE", made.certificate_der);
  const std::string key_pem = pem_encode("PRIVATE KEY", made.private_key_der);
  save_self_signed(cert_pem, key_pem);
  TOVAN_TRY(auto config, server_config(cert_pem, key_pem));
  return TlsSetup{std::move(config), fingerprint};
}

}  // namespace tovan::acp_tls
