// Tokens signed here with OpenSSL under every key type and algorithm the verifier takes.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/chatgpt_codex/jwt_verification.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/oauth/pkce.hpp"

namespace tovan::chatgpt_codex {
namespace {

using nlohmann::json;

// Lets unique_ptr release keys through OpenSSL; it is not called for the null key of an HMAC
// signer.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Returns one number of the key as big-endian bytes. Width 0 takes the shortest form, as the RSA
// values need; a given width pads with zeros on the left, so an EC coordinate that happens to
// start with a zero byte keeps its full length.
std::string bn_param(EVP_PKEY* key, const char* name, std::size_t width = 0) {
  // Starting from null makes OpenSSL allocate the number, which is then freed here.
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(width ? width : static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  BN_free(bn);
  return out;
}

// One signing key and the public JWK that goes with it.
struct Signer {
  // Picks the digest, padding and signature form in sign, and is the header's algorithm unless
  // token is told otherwise.
  std::string alg;
  Key key;            // null for HMAC
  std::string secret;  // HMAC only
  // Holds no kid; key_set adds it to a copy.
  json jwk;

  // RS and PS signers get the same kind of key; the two differ in the padding chosen when signing.
  static Signer rsa(std::string alg) {
    // The function is variadic and reads the bit count as a size_t, so a plain int literal would
    // have the wrong type.
    Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    json jwk{{"kty", "RSA"},
             {"n", oauth::base64url(bn_param(k.get(), OSSL_PKEY_PARAM_RSA_N))},
             {"e", oauth::base64url(bn_param(k.get(), OSSL_PKEY_PARAM_RSA_E))}};
    return {std::move(alg), std::move(k), "", std::move(jwk)};
  }
  // The curve is OpenSSL's name, crv the one written in the JWK. The width is the byte length of a
  // coordinate: 32 for P-256, 48 for P-384.
  static Signer ec(std::string alg, const char* curve, const char* crv, std::size_t width) {
    Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    json jwk{{"kty", "EC"},
             {"crv", crv},
             {"x", oauth::base64url(bn_param(k.get(), OSSL_PKEY_PARAM_EC_PUB_X, width))},
             {"y", oauth::base64url(bn_param(k.get(), OSSL_PKEY_PARAM_EC_PUB_Y, width))}};
    return {std::move(alg), std::move(k), "", std::move(jwk)};
  }
  static Signer ed25519() {
    Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    std::string x(32, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, 32 for Ed25519.
    std::size_t len = x.size();
    EVP_PKEY_get_raw_public_key(k.get(), reinterpret_cast<unsigned char*>(x.data()), &len);
    return {"EdDSA", std::move(k), "", json{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", oauth::base64url(x)}}};
  }
  // The key is symmetric, so the JWK carries the signing secret itself.
  static Signer hmac(std::string alg) {
    std::string secret = "a shared secret of some length!!";
    return {std::move(alg), nullptr, secret, json{{"kty", "oct"}, {"k", oauth::base64url(secret)}}};
  }

  // Returns the raw signature bytes in the form a token carries. A null key means HMAC; the others
  // go through EVP_DigestSign, and ECDSA results are then rewritten from DER.
  std::string sign(std::string_view input) const {
    // The digest follows from the last three characters; EdDSA also ends up at SHA-512 here, but
    // that value is not used for it.
    const EVP_MD* md = alg.ends_with("256") ? EVP_sha256() : alg.ends_with("384") ? EVP_sha384() : EVP_sha512();
    if (!key) {
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
           input.size(), mac, &len);
      return std::string(reinterpret_cast<char*>(mac), len);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // Ed25519 hashes inside the algorithm, so it must be given no digest. The pctx set here
    // belongs to ctx and is not freed separately.
    EVP_DigestSignInit(ctx, &pctx, alg == "EdDSA" ? nullptr : md, nullptr, key.get());
    // Padding can be set only after the init call. The salt is as long as the digest, as the PS
    // algorithms demand: 32 bytes for PS256.
    if (alg.starts_with("PS")) {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    std::size_t len = 0;
    // With no buffer the call reports the largest size; the second call signs and sets the real
    // length. A DER signature can come out shorter than that, hence the resize afterwards.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    if (alg.starts_with("ES")) {
      // DER to the r||s form tokens carry.
      const std::size_t half = alg == "ES256" ? 32 : 48;
      // The decoder moves this pointer forward, so it gets a variable of its own.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
      ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
      std::string raw(2 * half, '\0');
      // DER drops leading zeros, so both numbers are padded back to full width. They belong to es,
      // which is therefore freed after the copies.
      BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(half));
      BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data() + half), static_cast<int>(half));
      ECDSA_SIG_free(es);
      return raw;
    }
    return sig;
  }

  // Builds header.payload.signature, signing the encoded text and not the JSON. A kid of nullopt
  // leaves the member out. A given header_alg changes what the header claims while the signature
  // is still made with alg, which yields a mismatched token.
  std::string token(const json& payload, std::optional<std::string> kid = "k1", std::optional<std::string> header_alg = {}) const {
    json header{{"alg", header_alg.value_or(alg)}, {"typ", "JWT"}};
    if (kid) header["kid"] = *kid;
    const std::string input = oauth::base64url(header.dump()) + "." + oauth::base64url(payload.dump());
    return input + "." + oauth::base64url(sign(input));
  }
  // Puts another RSA key with a different kid first, so a verifier that takes the first key
  // instead of matching the kid fails.
  json key_set() const {
    json k = jwk;
    k["kid"] = "k1";
    return json{{"keys", json::array({json{{"kty", "RSA"}, {"kid", "other"}, {"n", "AQAB"}, {"e", "AQAB"}}, k})}};
  }
};

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(JwtVerification, EveryKeyTypeAndAlgorithmVerifies) {
  std::vector<Signer> signers;
  for (const char* a : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512"}) signers.push_back(Signer::rsa(a));
  signers.push_back(Signer::ec("ES256", "P-256", "P-256", 32));
  signers.push_back(Signer::ec("ES384", "P-384", "P-384", 48));
  signers.push_back(Signer::ed25519());
  for (const char* a : {"HS256", "HS384", "HS512"}) signers.push_back(Signer::hmac(a));
  // The audience is arbitrary and nbf lies 1000 seconds ahead, yet the token must pass: neither
  // claim is grounds for refusal.
  const json payload{{"exp", now_s() + 600}, {"aud", "anyone"}, {"nbf", now_s() + 1000}, {"chatgpt_account_id", "acc"}};
  for (const auto& s : signers) {
    auto ok = verify_against(s.token(payload), s.key_set(), std::chrono::system_clock::now());
    ASSERT_TRUE(ok.has_value()) << s.alg << ": " << ok.error().message();
    EXPECT_EQ(ok->account_id(), "acc") << s.alg;
    // One flipped signature byte, and the token no longer verifies.
    std::string bad = s.token(payload);
    // The second-to-last character is changed because the last one of unpadded base64url may carry
    // unused bits. Choosing between A and B makes sure that it really changes.
    bad[bad.size() - 2] = bad[bad.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verify_against(bad, s.key_set(), std::chrono::system_clock::now()).has_value()) << s.alg;
  }
}

TEST(JwtVerification, RefusalsNameTheirReason) {
  const auto rsa = Signer::rsa("RS256");
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::string token;
    std::string error;
  };
  // Each token breaks one rule and the whole message is compared. The ES256 and HS256 rows are
  // signed as RS256 and merely claim another algorithm. In the last row exp is a number but not a
  // whole one.
  const Case cases[] = {
      {rsa.token({{"exp", now_s() + 60}}, std::nullopt), "JWT header missing kid"},
      {rsa.token({{"exp", now_s() + 60}}, "missing"), "JWT signing key not found"},
      {rsa.token({{"exp", now_s() + 60}}, "k1", "ES256"), "InvalidAlgorithm: the algorithm does not fit the key"},
      {rsa.token({{"exp", now_s() + 60}}, "k1", "HS256"), "InvalidAlgorithm: the algorithm does not fit the key"},
      {rsa.token({{"exp", now_s() - 90}}), "ExpiredSignature"},
      {rsa.token({{"iat", now_s()}}), "Missing required claim: exp"},
      {rsa.token({{"exp", 1.5}}), "InvalidClaimFormat: exp"},
  };
  for (const auto& c : cases) {
    auto r = verify_against(c.token, rsa.key_set(), now);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Thirty seconds late is within the leeway.
  EXPECT_TRUE(verify_against(rsa.token({{"exp", now_s() - 30}}), rsa.key_set(), now).has_value());
}

TEST(JwtClaimsTest, AccountIdPrecedenceAndUnreadablePayloads) {
  // The header "e30" is an encoded {} and the signature is filler, since this read checks neither
  // an algorithm nor a signature.
  auto claims = [](const json& payload) {
    return unverified_claims("e30." + oauth::base64url(payload.dump()) + ".sig");
  };
  const std::string auth(kAuthClaim);
  struct Case {
    json payload;
    std::optional<std::string> id;
  };
  // The order is the top-level id, the auth group, then the first organization, whatever
  // is_default says. Null counts as absent and falls through to the next source, while an empty
  // string counts as present and wins.
  const Case cases[] = {
      {{{"chatgpt_account_id", "top"}, {auth, {{"chatgpt_account_id", "nested"}}}}, "top"},
      {{{"chatgpt_account_id", nullptr}, {auth, {{"chatgpt_account_id", "nested"}}}}, "nested"},
      {{{"organizations", {{{"id", "A"}}, {{"id", "B"}, {"is_default", true}}}}}, "A"},
      {{{"organizations", json::array()}}, std::nullopt},
      {{{"chatgpt_account_id", ""}, {"organizations", {{{"id", "A"}}}}}, ""},
      {{{"other", {{"deep", 1}}}}, std::nullopt},
  };
  // Members the claims do not name may repeat, at the top, in the auth group and in an
  // organization; a named one may not.
  auto raw = [](const std::string& payload) { return unverified_claims("e30." + oauth::base64url(payload) + ".sig"); };
  const std::string group = "\"" + auth + "\"";
  // Written as text because a json object cannot hold the same member twice.
  const std::pair<std::string, std::optional<std::string>> repeats[] = {
      {R"({"aud":"x","aud":"y","chatgpt_account_id":"a"})", "a"},
      {"{" + group + R"(:{"plan":1,"plan":2,"chatgpt_account_id":"n"}})", "n"},
      {R"({"organizations":[{"role":"o","role":"p","id":"A"}]})", "A"},
  };
  for (const auto& [payload, id] : repeats) {
    auto got = raw(payload);
    ASSERT_TRUE(got.has_value()) << payload;
    EXPECT_EQ(got->account_id(), id) << payload;
  }
  // The same three levels, now with a member that the claims do name given twice; the whole read
  // fails instead of one value being picked.
  for (const std::string& payload : {"{" + group + R"(:{"chatgpt_account_id":"n","chatgpt_account_id":"m"}})",
                                     std::string(R"({"organizations":[{"id":"A","id":"B"}]})"),
                                     std::string(R"({"organizations":[],"organizations":[{"id":"A"}]})")}) {
    EXPECT_FALSE(raw(payload).has_value()) << payload;
  }
  for (const auto& c : cases) {
    auto got = claims(c.payload);
    ASSERT_TRUE(got.has_value()) << c.payload.dump();
    EXPECT_EQ(got->account_id(), c.id) << c.payload.dump();
  }
  // A wrong type, or an organization without an id, fails the read rather than passing for a
  // missing account id.
  for (const json& unreadable : {json{{"chatgpt_account_id", 5}}, json{{"organizations", "x"}},
                                 json{{"organizations", {{{"name", "A"}}}}}}) {
    EXPECT_FALSE(claims(unreadable).has_value()) << unreadable.dump();
  }
  const std::string body = oauth::base64url(R"({"chatgpt_account_id":"a"})");
  // Two parts, four parts, base64 padding and a repeated claim: exactly three unpadded parts are
  // accepted.
  EXPECT_FALSE(unverified_claims("a." + body).has_value());
  EXPECT_FALSE(unverified_claims("a." + body + ".b.c").has_value());
  EXPECT_FALSE(unverified_claims("a." + body + "=.b").has_value());
  EXPECT_FALSE(unverified_claims("a." + oauth::base64url(R"({"chatgpt_account_id":"a","chatgpt_account_id":"b"})") + ".b")
                   .has_value());
}

// The issuer's discovery document and key set, fetched once per cache.
TEST(JwksCacheTest, FetchedOnceAndFallingBackToTheUnverifiedRead) {
  async::Runtime runtime;
  loopback::Server issuer;
  const auto rsa = Signer::rsa("RS256");
  // Any target besides the discovery one gets the key set, and the discovery answer points back to
  // this same server.
  issuer.handle([&](const loopback::RecordedRequest& r) {
    if (r.target == "/.well-known/openid-configuration") {
      return loopback::Reply::json(200, json{{"jwks_uri", issuer.url("/jwks")}}.dump());
    }
    return loopback::Reply::json(200, rsa.key_set().dump());
  });
  JwksCache cache;
  const auto good = rsa.token({{"exp", now_s() + 600}, {"chatgpt_account_id", "verified"}});
  auto verified = runtime.block_on(verify_with_jwks(good, cache, issuer.url()));
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
  // One request for the discovery document and one for the key set.
  EXPECT_EQ(issuer.request_count(), 2u);
  // A kid the set lacks: no new fetch, and the claims still come through unverified.
  auto unknown = runtime.block_on(
      claims_from_token(rsa.token({{"exp", now_s() + 600}, {"chatgpt_account_id", "u"}}, "new-kid"), cache, issuer.url()));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->account_id(), "u");
  // Still two, so the unknown kid was looked up in the cached set.
  EXPECT_EQ(issuer.request_count(), 2u);

  // An issuer that cannot be reached leaves the cache empty and the next call fetches again.
  JwksCache empty;
  loopback::Server down;
  // Answers 503 to everything, so a call gets no further than the discovery request.
  down.handle([](const loopback::RecordedRequest&) { return loopback::Reply::text(503, "down"); });
  auto fallback = runtime.block_on(claims_from_token(good, empty, down.url()));
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->account_id(), "verified");
  EXPECT_FALSE(empty.keys.has_value());
  (void)runtime.block_on(claims_from_token("opaque", empty, down.url()));
  // One failed discovery request for each of the two calls; the failure itself was not cached.
  EXPECT_EQ(down.request_count(), 2u);
}

// Of the discovery document only "jwks_uri" counts: other members may repeat, it may not.
TEST(JwksCacheTest, TheDiscoveryDocumentNamesItsKeySetOnce) {
  async::Runtime runtime;
  const auto rsa = Signer::rsa("RS256");
  const auto good = rsa.token({{"exp", now_s() + 600}, {"chatgpt_account_id", "verified"}});
  // Filled in below because its text needs the server's address. The handler captures it by
  // reference and reads it at each request, so assigning a new text changes the next answer.
  std::string discovery;
  loopback::Server issuer;
  issuer.handle([&](const loopback::RecordedRequest& r) {
    if (r.target == "/.well-known/openid-configuration") return loopback::Reply::json(200, discovery);
    return loopback::Reply::json(200, rsa.key_set().dump());
  });
  const std::string uri = "\"" + issuer.url("/jwks") + "\"";
  discovery = R"({"issuer":"a","issuer":"b","jwks_uri":)" + uri + "}";
  JwksCache cache;
  auto verified = runtime.block_on(verify_with_jwks(good, cache, issuer.url()));
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
  EXPECT_EQ(verified->account_id(), "verified");

  // Both values are the same valid address, so the refusal can come only from the repetition.
  discovery = R"({"jwks_uri":)" + uri + R"(,"jwks_uri":)" + uri + "}";
  // A fresh cache, because the first one already holds keys and would not fetch the new document.
  JwksCache again;
  auto refused = runtime.block_on(verify_with_jwks(good, again, issuer.url()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("duplicate field `jwks_uri`"), std::string::npos) << refused.error().message();
  EXPECT_FALSE(again.keys.has_value());
}

}  // namespace
}  // namespace tovan::chatgpt_codex
