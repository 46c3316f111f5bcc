#pragma once
// The TLS server configuration of the ACP server over HTTP: from a certificate and key
// the user names, or from the self-signed pair kept in "tls" under the configuration
// folder, generated when none can be loaded. Every successful set-up announces the
// certificate's fingerprint as one "TOVAND_CERT_FINGERPRINT=..." line.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tovan::acp_tls {

struct TlsSetup {
  std::shared_ptr<boost::asio::ssl::context> config;
  std::string fingerprint;
};

// Where the fingerprint line goes (standard output for the serve command).
using Announce = std::function<void(std::string_view line)>;

// Both paths: the given files; neither: the stored or a new self-signed pair; one alone
// is refused.
[[nodiscard]] Result<TlsSetup> setup_tls(const std::optional<std::string>& cert_path,
                                         const std::optional<std::string>& key_path, const Announce& announce);
[[nodiscard]] Result<TlsSetup> load_tls_files(const std::string& cert_path, const std::string& key_path,
                                              const Announce& announce);
[[nodiscard]] Result<TlsSetup> self_signed_tls(const Announce& announce);
// Nothing when either stored file is missing, unreadable, not PEM or refused.
[[nodiscard]] std::optional<TlsSetup> load_stored_self_signed();

struct SelfSigned {
  std::string certificate_der;
  std::string private_key_der;  // PKCS#8
};
// An ECDSA P-256 key and a certificate for "tovand localhost", 127.0.0.1 and localhost.
[[nodiscard]] Result<SelfSigned> generate_self_signed();

// The configuration folder joined with "tls".
[[nodiscard]] Result<std::filesystem::path> tls_dir();
// SHA-256 of the DER bytes: 32 upper-case hexadecimal pairs joined by ":".
[[nodiscard]] std::string cert_fingerprint(std::string_view der);
// Writes "server.pem", then "server.key" (owner-only); failures are dropped.
void save_self_signed(std::string_view cert_pem, std::string_view key_pem);

// PEM text of DER bytes under the label, 64-character lines ending in CR LF.
[[nodiscard]] std::string pem_encode(std::string_view label, std::string_view der);
// The decoded bytes of the first PEM entry of the text, whatever its label.
[[nodiscard]] Result<std::string> first_pem_entry(std::string_view text);

}  // namespace tovan::acp_tls
