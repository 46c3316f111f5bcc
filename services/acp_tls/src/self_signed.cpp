// The self-signed certificate: a new ECDSA P-256 key, one common name, two alternative
// names, and a validity from 1975 to 4096, signed with SHA-256.
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "tovan/acp_tls/tls.hpp"

namespace tovan::acp_tls {

namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

std::unexpected<Error> openssl_failure(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return fail(text);
}

bool set_time(ASN1_TIME* (*getter)(const X509*), X509* cert, const char* text) {
  // UTCTime for 1975, GeneralizedTime for 4096, as RFC 5280 asks.
  return ASN1_TIME_set_string_X509(getter(cert), text) == 1;
}

bool add_alt_names(X509* cert) {
  Names names(GENERAL_NAMES_new());
  if (!names) return false;
  static const unsigned char loopback[4] = {127, 0, 0, 1};
  GENERAL_NAME* ip = GENERAL_NAME_new();
  ASN1_OCTET_STRING* address = ASN1_OCTET_STRING_new();
  if (!ip || !address || ASN1_OCTET_STRING_set(address, loopback, 4) != 1) {
    GENERAL_NAME_free(ip);
    ASN1_OCTET_STRING_free(address);
    return false;
  }
  GENERAL_NAME_set0_value(ip, GEN_IPADD, address);
  sk_GENERAL_NAME_push(names.get(), ip);
  GENERAL_NAME* dns = GENERAL_NAME_new();
  ASN1_IA5STRING* host = ASN1_IA5STRING_new();
  if (!dns || !host || ASN1_STRING_set(host, "localhost", 9) != 1) {
    GENERAL_NAME_free(dns);
    ASN1_IA5STRING_free(host);
    return false;
  }
  GENERAL_NAME_set0_value(dns, GEN_DNS, host);
  sk_GENERAL_NAME_push(names.get(), dns);
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

}  // namespace

Result<SelfSigned> generate_self_signed() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return openssl_failure("Failed to generate the certificate key");
  Cert cert(X509_new());
  if (!cert) return openssl_failure("Failed to create the certificate");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return openssl_failure("Failed to make a serial number");
  serial[0] &= 0x7F;  // a positive number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const bool ok = X509_set_version(cert.get(), 2) == 1 && serial_ok &&
                  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>("tovand localhost"), -1, -1, 0) == 1 &&
                  X509_set_issuer_name(cert.get(), name) == 1 &&
                  set_time(X509_getm_notBefore, cert.get(), "19750101000000Z") &&
                  set_time(X509_getm_notAfter, cert.get(), "40960101000000Z") && add_alt_names(cert.get()) &&
                  X509_set_pubkey(cert.get(), key.get()) == 1 && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return openssl_failure("Failed to build the self-signed certificate");

  SelfSigned out;
  unsigned char* der = nullptr;
  const int cert_len = i2d_X509(cert.get(), &der);
  if (cert_len <= 0) return openssl_failure("Failed to encode the certificate");
  out.certificate_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(cert_len));
  OPENSSL_free(der);
  der = nullptr;
  Pkcs8 info(EVP_PKEY2PKCS8(key.get()));
  const int key_len = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : 0;
  if (key_len <= 0) return openssl_failure("Failed to encode the certificate key");
  out.private_key_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(key_len));
  OPENSSL_free(der);
  return out;
}

}  // namespace tovan::acp_tls
