/*
 * Builds the signed JWT that a service account trades for an access token. create_jwt_assertion
 * encodes header and claims, loads the PEM key, and signs the two encoded parts joined by a dot
 * with RSA and SHA-256. Each failure is marked as a fault of the key or of the signing, which the
 * caller turns into different messages.
 */
#include "tovan/gcpauth/jwt_assertion.hpp"

#include <memory>

#include "tovan/base/json.hpp"
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tovan/base/base64.hpp"

namespace tovan::gcpauth {
namespace {

// Takes the oldest queued OpenSSL error, usually the root cause, and empties the queue. The
// fallback serves when nothing was queued.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

// now is in Unix seconds. The first member of AssertionError is bad_key: true up to and including
// the RSA check, false once signing has begun.
std::expected<std::string, AssertionError> create_jwt_assertion(std::string_view client_email,
                                                                std::string_view private_key_pem,
                                                                std::string_view scope, std::string_view audience,
                                                                std::int64_t now) {
  Json header{{"typ", "JWT"}, {"alg", "RS256"}};
  Json claims{{"iss", client_email}, {"sub", client_email}, {"scope", scope},
                                {"aud", audience},     {"iat", now},          {"exp", now + 3600}};
  const std::string signing_input = base64_url_encode(header.dump()) + "." + base64_url_encode(claims.dump());

  // Errors left on this thread by earlier OpenSSL calls would otherwise be reported as the reason
  // for a failure here.
  ERR_clear_error();
  // The BIO reads the caller's bytes in place without copying them, so private_key_pem has to stay
  // alive until the key is parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())), &BIO_free);
  if (!bio) return std::unexpected(AssertionError{true, openssl_error("cannot read the key")});
  // PEM_read_bio_PrivateKey takes PKCS#1 ("RSA PRIVATE KEY") and PKCS#8 ("PRIVATE KEY") alike.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  if (!key) return std::unexpected(AssertionError{true, openssl_error("not a PEM private key")});
  // An elliptic curve key parses just as well, but RS256 in the header promises an RSA signature.
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    return std::unexpected(AssertionError{true, "not an RSA key"});
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  // The call with a null output buffer signs nothing and only reports the largest size the
  // signature can take, 256 bytes for a 2048-bit key.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    return std::unexpected(AssertionError{false, openssl_error("signing failed")});
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) != 1) {
    return std::unexpected(AssertionError{false, openssl_error("signing failed")});
  }
  // The second call stores the size really written, which may be below the reported maximum.
  signature.resize(length);
  return signing_input + "." + base64_url_encode(signature);
}

}  // namespace tovan::gcpauth
