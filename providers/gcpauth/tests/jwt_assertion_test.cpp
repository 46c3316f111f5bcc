/*
 * Checks create_jwt_assertion against OpenSSL itself, using keys generated during the run. The
 * first test takes the token apart, compares the decoded header and claims as exact text and
 * verifies the signature. The second feeds in unusable keys and expects them to be reported as key
 * errors.
 */
#include "tovan/gcpauth/jwt_assertion.hpp"

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "tovan/base/base64.hpp"

namespace tovan::gcpauth {
namespace {

// Keeps the text given to the code under test beside the key object it came from, so the signature
// can be verified without parsing the PEM again.
struct Key {
  std::string pem;  // PKCS#8
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

// Writes the key with no cipher, so the PEM is unencrypted and needs no passphrase.
Key make_key() {
  Key k;
  k.key.reset(EVP_RSA_gen(2048));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), k.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into memory owned by the BIO, so the text is copied before bio is destroyed on
  // return.
  const long n = BIO_get_mem_data(bio.get(), &data);
  k.pem.assign(data, static_cast<std::size_t>(n));
  return k;
}

// True only when the signature matches; a failed setup and a mismatch both give false.
bool verifies(EVP_PKEY* key, const std::string& input, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
}

TEST(JwtAssertion, SignedWithTheKeyAndCarriesTheClaimsInOrder) {
  Key k = make_key();
  auto jwt = create_jwt_assertion("sa@p.iam", k.pem, "scope-x", "http://127.0.0.1:9/token", 1700000000);
  ASSERT_TRUE(jwt.has_value()) << jwt.error().text;
  // The base64url alphabet has no dot, so the first and last dots bound the three parts. Were
  // there only one dot, both searches would find it and the check below would fail.
  const auto first = jwt->find('.');
  const auto second = jwt->rfind('.');
  ASSERT_NE(first, second);
  // Compared as text, so the order of the keys is tested too.
  EXPECT_EQ(*base64_url_decode(jwt->substr(0, first)), R"({"typ":"JWT","alg":"RS256"})");
  EXPECT_EQ(*base64_url_decode(jwt->substr(first + 1, second - first - 1)),
            R"({"iss":"sa@p.iam","sub":"sa@p.iam","scope":"scope-x","aud":"http://127.0.0.1:9/token",)"
            R"("iat":1700000000,"exp":1700003600})");
  auto signature = base64_url_decode(jwt->substr(second + 1));
  ASSERT_TRUE(signature.has_value());
  // The signed input is everything before the second dot, including the first dot.
  EXPECT_TRUE(verifies(k.key.get(), jwt->substr(0, second), *signature));
  // A different key does not verify it.
  Key other = make_key();
  EXPECT_FALSE(verifies(other.key.get(), jwt->substr(0, second), *signature));
}

TEST(JwtAssertion, UnreadableOrNonRsaKeysAreKeyErrors) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The two texts fail at different steps: the first is no PEM at all, while the second is a
  // well-formed P-256 key that is turned down by the RSA check.
  for (const std::string& pem : {std::string("not a key"), std::string(data, static_cast<std::size_t>(n))}) {
    auto jwt = create_jwt_assertion("sa@p.iam", pem, "s", "a", 1);
    ASSERT_FALSE(jwt.has_value());
    EXPECT_TRUE(jwt.error().bad_key);
    EXPECT_FALSE(jwt.error().text.empty());
  }
}

}  // namespace
}  // namespace tovan::gcpauth
