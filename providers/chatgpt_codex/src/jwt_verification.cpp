/*
 * Checks a JWT against an issuer's published key set and returns its claims. claims_from_token
 * goes through verify_with_jwks, which takes the keys from the cache or fetches them by way of the
 * issuer's discovery document, then calls verify_against; if that fails, it reads the payload with
 * unverified_claims. verify_against picks the key by the header's kid, lets check_signature
 * rebuild the key from the JWK and test the signature, and only then reads the claims and the
 * expiry. The fetching functions take strings by value, because a coroutine may outlive its
 * caller's temporaries.
 */
#include "tovan/chatgpt_codex/jwt_verification.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

#include "tovan/base/try.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/json/codec.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/oauth/pkce.hpp"

namespace tovan::chatgpt_codex {
namespace {

// Carries the free function in the type, so the unique_ptr aliases below need no stored function
// pointer. unique_ptr skips the deleter for null, so a failed OpenSSL allocation needs no extra
// care on the way out.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Sorted by the key type each one needs, which check_signature enforces: Hmac with oct, Rsa and
// RsaPss with RSA, Ecdsa with EC, EdDsa with OKP.
enum class Family { Hmac, Rsa, RsaPss, Ecdsa, EdDsa };
struct Algorithm {
  Family family;
  // Null for EdDsa, which takes no separate digest, so it may be called only once the family is
  // known.
  const EVP_MD* (*md)();
  std::size_t ec_size = 0;  // bytes of r and of s
};

// Names match exactly, case included, and an unlisted one such as "none" gives nullopt, which
// verify_against turns into a refusal before it looks for a key.
std::optional<Algorithm> algorithm(std::string_view name) {
  if (name == "HS256") return Algorithm{Family::Hmac, &EVP_sha256};
  if (name == "HS384") return Algorithm{Family::Hmac, &EVP_sha384};
  if (name == "HS512") return Algorithm{Family::Hmac, &EVP_sha512};
  if (name == "RS256") return Algorithm{Family::Rsa, &EVP_sha256};
  if (name == "RS384") return Algorithm{Family::Rsa, &EVP_sha384};
  if (name == "RS512") return Algorithm{Family::Rsa, &EVP_sha512};
  if (name == "PS256") return Algorithm{Family::RsaPss, &EVP_sha256};
  if (name == "PS384") return Algorithm{Family::RsaPss, &EVP_sha384};
  if (name == "PS512") return Algorithm{Family::RsaPss, &EVP_sha512};
  if (name == "ES256") return Algorithm{Family::Ecdsa, &EVP_sha256, 32};
  if (name == "ES384") return Algorithm{Family::Ecdsa, &EVP_sha384, 48};
  if (name == "EdDSA") return Algorithm{Family::EdDsa, nullptr};
  return std::nullopt;
}

Result<std::string> member_bytes(const nlohmann::json& jwk, const char* name) {
  auto it = jwk.find(name);
  if (it == jwk.end() || !it->is_string()) return fail(std::string("JWK is missing the member ") + name);
  auto bytes = oauth::base64url_decode(it->get<std::string>());
  if (!bytes) return fail(std::string("JWK member ") + name + " is not base64url");
  return *bytes;
}

Bn big(const std::string& bytes) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// Builds a public key from the parameters gathered in bld, which stays the caller's. The builder
// keeps pointers to the pushed numbers and strings until OSSL_PARAM_BLD_to_param copies them, so
// the caller's values must live through this call.
Result<PKey> from_params(const char* type, OSSL_PARAM_BLD* bld) {
  Params params(OSSL_PARAM_BLD_to_param(bld));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return fail(std::string("Failed to build the ") + type + " key from the JWK");
  }
  return PKey(key);
}

Result<PKey> rsa_key(const nlohmann::json& jwk) {
  TOVAN_TRY(auto n, member_bytes(jwk, "n"));
  TOVAN_TRY(auto e, member_bytes(jwk, "e"));
  Bn bn = big(n), be = big(e);
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bn || !be || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get())) {
    return fail("Failed to build the RSA key from the JWK");
  }
  return from_params("RSA", bld.get());
}

Result<PKey> ec_key(const nlohmann::json& jwk, std::string& curve) {
  auto crv = jwk.find("crv");
  if (crv == jwk.end() || !crv->is_string()) return fail("JWK is missing the member crv");
  curve = crv->get<std::string>();
  const char* group = curve == "P-256" ? "prime256v1" : curve == "P-384" ? "secp384r1" : nullptr;
  if (!group) return fail("Unsupported elliptic curve " + curve);
  TOVAN_TRY(auto x, member_bytes(jwk, "x"));
  TOVAN_TRY(auto y, member_bytes(jwk, "y"));
  // An uncompressed point is the byte 04 followed by both coordinates at full width: 1 + 32 + 32 =
  // 65 bytes for P-256, 97 for P-384.
  std::string point = "\x04" + x + y;
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return fail("Failed to build the EC key from the JWK");
  }
  return from_params("EC", bld.get());
}

Result<PKey> okp_key(const nlohmann::json& jwk) {
  auto crv = jwk.find("crv");
  // A missing crv is taken as Ed25519; one that is present must say so.
  if (crv != jwk.end() && (!crv->is_string() || *crv != "Ed25519")) return fail("Unsupported octet key pair curve");
  TOVAN_TRY(auto x, member_bytes(jwk, "x"));
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(x.data()), x.size());
  if (!key) return fail("Failed to build the Ed25519 key from the JWK");
  return PKey(key);
}

// Verifies sig over data in one call. md is null for Ed25519, which hashes on its own; pss is
// meant for RSA keys only, and sig must be DER for ECDSA.
bool digest_verify(EVP_PKEY* key, const EVP_MD* md, bool pss, std::string_view data, std::string_view sig) {
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) <= 0) return false;
  // pctx exists only after the init above and belongs to ctx, so it is set here and not freed.
  // JOSE fixes the PSS salt at the length of the digest.
  if (pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) <= 0)) {
    return false;
  }
  // OpenSSL returns 0 for a mismatch and may return a negative value for an error, so only exactly
  // 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// JOSE carries r and s side by side; OpenSSL wants them DER-encoded.
std::optional<std::string> ecdsa_der(std::string_view raw, std::size_t half) {
  // For ES256 half is 32, so raw must be exactly 64 bytes: r in 0 to 31, s in 32 to 63. The check
  // also keeps the two reads below within the text.
  if (raw.size() != 2 * half) return std::nullopt;
  EcSig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + half), static_cast<int>(half), nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds, so they are freed by hand on this
  // path alone; BN_free accepts null.
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &der);
  if (len <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// The key type from the JWK decides the branch, and the algorithm named in the token must fit it.
// Without that rule a token could choose for itself how a key is used; HS256 with an RSA key, for
// one, is refused before the key is built.
Result<> check_signature(const Algorithm& alg, const nlohmann::json& jwk, std::string_view data, std::string_view sig) {
  auto kty_it = jwk.find("kty");
  const std::string kty = kty_it != jwk.end() && kty_it->is_string() ? kty_it->get<std::string>() : "";
  auto wrong_key = [] { return fail("InvalidAlgorithm: the algorithm does not fit the key"); };
  bool ok = false;
  if (kty == "oct") {
    if (alg.family != Family::Hmac) return wrong_key();
    TOVAN_TRY(auto k, member_bytes(jwk, "k"));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(alg.md(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), mac, &len)) {
      return fail("Failed to compute the HMAC");
    }
    // The lengths are compared first because CRYPTO_memcmp reads len bytes from both sides; its
    // time does not depend on where they differ.
    ok = sig.size() == len && CRYPTO_memcmp(mac, sig.data(), len) == 0;
  } else if (kty == "RSA") {
    if (alg.family != Family::Rsa && alg.family != Family::RsaPss) return wrong_key();
    TOVAN_TRY(auto key, rsa_key(jwk));
    ok = digest_verify(key.get(), alg.md(), alg.family == Family::RsaPss, data, sig);
  } else if (kty == "EC") {
    if (alg.family != Family::Ecdsa) return wrong_key();
    std::string curve;
    TOVAN_TRY(auto key, ec_key(jwk, curve));
    // ec_key lets through P-256 and P-384 only, so one comparison settles both: ES256 with P-384
    // gives true != false and is refused, as is ES384 with P-256.
    if ((alg.ec_size == 32) != (curve == "P-256")) return wrong_key();
    auto der = ecdsa_der(sig, alg.ec_size);
    ok = der && digest_verify(key.get(), alg.md(), false, data, *der);
  } else if (kty == "OKP") {
    if (alg.family != Family::EdDsa) return wrong_key();
    TOVAN_TRY(auto key, okp_key(jwk));
    ok = digest_verify(key.get(), nullptr, false, data, sig);
  } else {
    return fail("Unsupported key type '" + kty + "'");
  }
  if (!ok) return fail("InvalidSignature");
  return {};
}

Task<Result<std::string>> get_body(http::HttpClient& client, std::string url) {
  http::HttpRequest req;
  req.url = url;
  auto sent = co_await client.send(std::move(req));
  if (!sent) co_return fail(sent.error().display());
  if (sent->status >= 400 && sent->status <= 599) {
    co_return fail("HTTP status client error (" + http::status_text(sent->status) + ") for url (" + url + ")");
  }
  auto body = co_await http::read_all(*sent, http::kMaxResponseBodyBytes);
  if (!body) co_return fail(body.error().display());
  co_return std::move(*body);
}

Task<Result<nlohmann::json>> get_json(http::HttpClient& client, std::string url) {
  TOVAN_CO_TRY(auto body, co_await get_body(client, std::move(url)));
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) co_return fail("error decoding response body: not JSON");
  co_return json;
}

constexpr json::RecordForm kObjectForm{.positional = false};

struct JwtHeader {
  std::string alg;
  std::optional<std::string> kid;
};

// Of the header only "alg" (required) and "kid" count; a repeat of either is refused.
json::Result<JwtHeader> read_header(std::string_view text) {
  return json::from_text_with(text, [](const json::Node& node) -> json::Result<JwtHeader> {
    json::ObjectReader r(node, "struct Header", kObjectForm);
    JwtHeader out;
    out.alg = r.required<std::string>("alg");
    out.kid = r.optional<std::string>("kid");
    return r.finish(std::move(out));
  });
}

// The discovery document's "jwks_uri"; its other members are passed over.
json::Result<std::string> read_jwks_uri(std::string_view text) {
  return json::from_text_with(text, [](const json::Node& node) -> json::Result<std::string> {
    json::ObjectReader r(node, "struct OidcConfiguration", kObjectForm);
    auto uri = r.required<std::string>("jwks_uri");
    return r.finish(std::move(uri));
  });
}

}  // namespace

std::optional<JwtClaims> unverified_claims(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  // Exactly two dots are required: "a.b.c" gives first 1 and second 3, and so the segment "b" at 2
  // with length 1.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  const auto segment = token.substr(first + 1, second - first - 1);
  if (segment.find('=') != std::string_view::npos) return std::nullopt;
  auto bytes = oauth::base64url_decode(segment);
  if (!bytes) return std::nullopt;
  return claims_from_text(*bytes);
}

// Works from the right end: "h.p.s" gives last 3 and middle 1. The steps run from header to
// algorithm, key, signature, claims and expiry, and the first failure ends it, so no claim is read
// from a payload whose signature did not match.
Result<JwtClaims> verify_against(std::string_view token, const nlohmann::json& key_set, SystemTime now) {
  const auto last = token.rfind('.');
  // A dot at 0 is turned away because last - 1 would wrap round to npos and the next search would
  // find the same dot again.
  if (last == std::string_view::npos || last == 0) return fail("InvalidToken");
  const auto middle = token.rfind('.', last - 1);
  if (middle == std::string_view::npos) return fail("InvalidToken");
  const auto header_bytes = oauth::base64url_decode(token.substr(0, middle));
  if (!header_bytes) return fail("InvalidToken: header is not base64url");
  auto header = read_header(*header_bytes);
  if (!header) return fail("InvalidToken: " + header.error().text());
  auto alg = algorithm(header->alg);
  if (!alg) return fail("InvalidAlgorithm: " + header->alg);
  if (!header->kid) return fail("JWT header missing kid");
  const nlohmann::json* jwk = nullptr;
  if (key_set.is_object() && key_set.contains("keys") && key_set["keys"].is_array()) {
    for (const auto& k : key_set["keys"]) {
      // The first entry with the wanted kid wins. An entry that is not an object gives end() here
      // and is passed over.
      auto kid = k.find("kid");
      if (kid != k.end() && kid->is_string() && kid->get_ref<const std::string&>() == *header->kid) {
        jwk = &k;
        break;
      }
    }
  }
  if (!jwk) return fail("JWT signing key not found");
  const auto signature = oauth::base64url_decode(token.substr(last + 1));
  if (!signature) return fail("InvalidToken: signature is not base64url");
  // The signature covers the encoded text up to the last dot, with the dot between header and
  // payload, not the decoded bytes.
  TOVAN_TRY_VOID(check_signature(*alg, *jwk, token.substr(0, last), *signature));
  const auto payload_bytes = oauth::base64url_decode(token.substr(middle + 1, last - middle - 1));
  if (!payload_bytes) return fail("InvalidToken: payload is not base64url");
  auto claims = claims_from_text(*payload_bytes);
  if (!claims) return fail("InvalidToken: the claims cannot be read");
  // read_claims does not take in exp, so the payload is parsed a second time to get at it.
  auto parsed = json::Document::parse(*payload_bytes, json::ParseOptions{.positions = false});
  if (!parsed || !parsed->value().is_object()) return fail("InvalidToken: payload is not a JSON object");
  const auto& payload = parsed->value();
  auto exp = payload.find("exp");
  if (exp == payload.end()) return fail("Missing required claim: exp");
  if (!exp->is_number_integer()) return fail("InvalidClaimFormat: exp");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A token is let through for 60 seconds past its expiry: at 1000, exp 940 passes and 939 is
  // expired. An unsigned value above INT64_MAX is cut down to it first, since the plain cast would
  // turn it negative and make it look expired.
  const bool expired = exp->is_number_unsigned()
                           ? static_cast<std::int64_t>(std::min<std::uint64_t>(exp->get<std::uint64_t>(), INT64_MAX)) <
                                 seconds - 60
                           : exp->get<std::int64_t>() < seconds - 60;
  if (expired) return fail("ExpiredSignature");
  return *claims;
}

Task<Result<nlohmann::json>> fetch_jwks(std::string issuer) {
  auto client = http::HttpClient::create(http::ClientOptions{});
  if (!client) co_return fail(client.error());
  std::string discovery_url = issuer + "/.well-known/openid-configuration";
  TOVAN_CO_TRY(auto discovery, co_await get_body(**client, std::move(discovery_url)));
  auto uri = read_jwks_uri(discovery);
  if (!uri) co_return fail("error decoding response body: " + uri.error().text());
  std::string keys_url = std::move(*uri);
  TOVAN_CO_TRY(auto keys, co_await get_json(**client, std::move(keys_url)));
  // Tested before returning, so a set without a keys array does not reach the cache.
  if (!keys.is_object() || !keys.contains("keys") || !keys["keys"].is_array()) {
    co_return fail("error decoding response body: missing field `keys`");
  }
  co_return std::move(keys);
}

Task<Result<JwtClaims>> verify_with_jwks(std::string token, JwksCache& cache, std::string issuer) {
  nlohmann::json keys;
  {
    // The lock is held across the fetch, so callers arriving together wait for one request. A
    // failed fetch returns before the cache is filled, and the next caller tries again. The keys
    // are copied out so that verification runs without the lock.
    auto guard = co_await cache.mutex.lock();
    if (cache.keys) {
      keys = *cache.keys;
    } else {
      TOVAN_CO_TRY(auto fetched, co_await fetch_jwks(std::move(issuer)));
      cache.keys = fetched;
      keys = std::move(fetched);
    }
  }
  co_return verify_against(token, keys, std::chrono::system_clock::now());
}

Task<std::optional<JwtClaims>> claims_from_token(std::string token, JwksCache& cache, std::string issuer) {
  auto verified = co_await verify_with_jwks(token, cache, std::move(issuer));
  if (verified) co_return std::move(*verified);
  co_return unverified_claims(token);
}

}  // namespace tovan::chatgpt_codex
