#include "crypto/primitives.h"

#include "errors/signal_errors.h"

#include "crypto/libcrypto.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

namespace korvelin::signal {
namespace {

// The library's functions, bound by the first primitive. Where they cannot be bound, every call
// throws with the reason.
inline const detail::LibCrypto &lc()
{
    static const detail::LibCrypto &functions = detail::libCrypto();
    return functions;
}

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { lc().EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *p) const { lc().EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *p) const { lc().EVP_CIPHER_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *p) const { lc().EVP_MD_CTX_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX *p) const { lc().EVP_MAC_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// OpenSSL treats a null pointer as "no data" in places where an empty input is meant (a null
// HMAC key would even mean "keep the previous key"), so empty inputs point here.
const std::uint8_t kEmpty[1] = {0};
const std::uint8_t *ptr(ByteView v)
{
    return v.empty() ? kEmpty : v.data();
}

[[noreturn]] void fail(const char *what)
{
    lc().ERR_clear_error();
    throw CryptoException(what);
}

void requireSize(ByteView v, std::size_t size, const char *what)
{
    if (v.size() != size)
        throw CryptoException(std::string(what) + " must be " + std::to_string(size) + " bytes, got " +
                              std::to_string(v.size()));
}

int intLength(std::size_t n)
{
    if (n > static_cast<std::size_t>(INT_MAX))
        fail("input too long");
    return static_cast<int>(n);
}

// Algorithms are fetched once per process; fetching is the slow part of an EVP call.
const EVP_CIPHER *aes256Gcm()
{
    static const std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER *)> cipher(
        lc().EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), lc().EVP_CIPHER_free);
    if (!cipher)
        fail("AES-256-GCM unavailable");
    return cipher.get();
}

const EVP_MD *sha256Md()
{
    static const std::unique_ptr<EVP_MD, void (*)(EVP_MD *)> md(lc().EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                lc().EVP_MD_free);
    if (!md)
        fail("SHA-256 unavailable");
    return md.get();
}

const EVP_MAC *hmacMac()
{
    static const std::unique_ptr<EVP_MAC, void (*)(EVP_MAC *)> mac(
        lc().EVP_MAC_fetch(nullptr, "HMAC", nullptr), lc().EVP_MAC_free);
    if (!mac)
        fail("HMAC unavailable");
    return mac.get();
}

MacCtxPtr newHmacCtx()
{
    MacCtxPtr c(lc().EVP_MAC_CTX_new(const_cast<EVP_MAC *>(hmacMac())));
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {lc().OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 lc().OSSL_PARAM_construct_end()};
    if (!c || lc().EVP_MAC_CTX_set_params(c.get(), params) != 1)
        fail("HMAC context");
    return c;
}

EVP_MAC_CTX *hmacCtx()
{
    // Contexts are reused per thread; EVP_MAC_init with a key re-keys them completely.
    thread_local MacCtxPtr ctx = newHmacCtx();
    return ctx.get();
}

const std::uint8_t kZeroSalt[32] = {};

// An HMAC context keyed once with the default salt of 32 zero bytes (the salt of every chain
// step), so that its extract steps skip the key schedule.
EVP_MAC_CTX *zeroSaltHmacCtx()
{
    thread_local MacCtxPtr ctx = [] {
        MacCtxPtr c = newHmacCtx();
        if (lc().EVP_MAC_init(c.get(), kZeroSalt, sizeof kZeroSalt, nullptr) != 1)
            fail("HMAC init");
        return c;
    }();
    return ctx.get();
}

EVP_CIPHER_CTX *cipherCtx()
{
    thread_local CipherCtxPtr ctx(lc().EVP_CIPHER_CTX_new());
    if (!ctx)
        fail("cipher context");
    return ctx.get();
}

EVP_PKEY_CTX *x25519KeygenCtx()
{
    thread_local PkeyCtxPtr ctx = [] {
        PkeyCtxPtr c(lc().EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
        if (!c || lc().EVP_PKEY_keygen_init(c.get()) != 1)
            fail("X25519 key generation context");
        return c;
    }();
    return ctx.get();
}

// The message parts of one HMAC on a context that has been initialised, into out (32 bytes).
void hmacFinish(EVP_MAC_CTX *ctx, ByteView a, ByteView b, ByteView c, std::uint8_t *out)
{
    std::size_t len = 0;
    for (ByteView part : {a, b, c}) {
        if (!part.empty() && lc().EVP_MAC_update(ctx, part.data(), part.size()) != 1)
            fail("HMAC update");
    }
    if (lc().EVP_MAC_final(ctx, out, &len, 32) != 1 || len != 32)
        fail("HMAC final");
}

// HMAC-SHA-256 over up to three parts, into out (32 bytes).
void hmacInto(ByteView key, ByteView a, ByteView b, ByteView c, std::uint8_t *out)
{
    EVP_MAC_CTX *ctx = hmacCtx();
    if (lc().EVP_MAC_init(ctx, ptr(key), key.size(), nullptr) != 1)
        fail("HMAC init");
    hmacFinish(ctx, a, b, c, out);
}

// Another HMAC under the key of the hmacInto call just before it on this thread: a null key
// restarts the context from its stored key schedule instead of hashing the key again. Only
// for use right after hmacInto inside the same function, so no other key can come between.
void hmacAgainInto(ByteView a, ByteView b, ByteView c, std::uint8_t *out)
{
    EVP_MAC_CTX *ctx = hmacCtx();
    if (lc().EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1)
        fail("HMAC init");
    hmacFinish(ctx, a, b, c, out);
}

PkeyPtr rawPrivate(const char *type, ByteView privateKey)
{
    PkeyPtr key(
        lc().EVP_PKEY_new_raw_private_key_ex(nullptr, type, nullptr, privateKey.data(), privateKey.size()));
    if (!key)
        fail("private key rejected");
    return key;
}

PkeyPtr rawPublic(const char *type, ByteView publicKey)
{
    PkeyPtr key(
        lc().EVP_PKEY_new_raw_public_key_ex(nullptr, type, nullptr, publicKey.data(), publicKey.size()));
    if (!key)
        fail("public key rejected");
    return key;
}

KeyPairBytes rawPair(EVP_PKEY *key)
{
    KeyPairBytes pair{SecretBytes(kKeySize), Bytes(kKeySize)};
    std::size_t privLen = kKeySize;
    std::size_t pubLen = kKeySize;
    if (lc().EVP_PKEY_get_raw_private_key(key, pair.privateKey.data(), &privLen) != 1 ||
        privLen != kKeySize || lc().EVP_PKEY_get_raw_public_key(key, pair.publicKey.data(), &pubLen) != 1 ||
        pubLen != kKeySize)
        fail("raw key export");
    return pair;
}

// Raw X25519 keys are imported through one reusable import context per thread: going through
// EVP_PKEY_new_raw_public_key_ex would look the key type up by name on every agreement.
EVP_PKEY_CTX *x25519ImportCtx()
{
    thread_local PkeyCtxPtr ctx = [] {
        PkeyCtxPtr c(lc().EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
        if (!c || lc().EVP_PKEY_fromdata_init(c.get()) != 1)
            fail("X25519 import context");
        return c;
    }();
    return ctx.get();
}

OSSL_PARAM octets(const char *name, ByteView bytes)
{
    // The library only reads an imported parameter.
    return lc().OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t *>(bytes.data()),
                                                  bytes.size());
}

PkeyPtr x25519Public(ByteView publicKey)
{
    OSSL_PARAM params[] = {octets(OSSL_PKEY_PARAM_PUB_KEY, publicKey), lc().OSSL_PARAM_construct_end()};
    EVP_PKEY *raw = nullptr;
    if (lc().EVP_PKEY_fromdata(x25519ImportCtx(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1 || !raw)
        fail("public key rejected");
    return PkeyPtr(raw);
}

// Both halves of a pair: given its public key, the library does not compute it from the private
// one. It copies the private key into its own key object, which it wipes when it frees it.
PkeyPtr x25519Pair(ByteView privateKey, ByteView publicKey)
{
    OSSL_PARAM params[] = {octets(OSSL_PKEY_PARAM_PRIV_KEY, privateKey),
                           octets(OSSL_PKEY_PARAM_PUB_KEY, publicKey), lc().OSSL_PARAM_construct_end()};
    EVP_PKEY *raw = nullptr;
    if (lc().EVP_PKEY_fromdata(x25519ImportCtx(), &raw, EVP_PKEY_KEYPAIR, params) != 1 || !raw)
        fail("private key rejected");
    return PkeyPtr(raw);
}

// ctx: a context set up for derivation with the own private key.
SecretBytes derive(EVP_PKEY_CTX *ctx, ByteView publicKey)
{
    requireSize(publicKey, kKeySize, "X25519 public key");
    PkeyPtr peer = x25519Public(publicKey);
    // Peer validation would only build another context to confirm that an imported public key
    // is present; the all-zero check below is what guards against bad peer keys.
    if (lc().EVP_PKEY_derive_set_peer_ex(ctx, peer.get(), 0) != 1)
        fail("X25519 agreement set-up");
    SecretBytes secret(kKeySize);
    std::size_t len = kKeySize;
    // OpenSSL itself refuses an all-zero result; the explicit check keeps that promise
    // independent of the library version.
    if (lc().EVP_PKEY_derive(ctx, secret.data(), &len) != 1 || len != kKeySize)
        fail("X25519 agreement failed");
    static const std::uint8_t zeros[kKeySize] = {};
    if (constantTimeEqual(secret.view(), ByteView(zeros, kKeySize)))
        fail("X25519 shared secret is all zero");
    return secret;
}

PkeyCtxPtr deriveCtx(EVP_PKEY *own)
{
    PkeyCtxPtr ctx(lc().EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    if (!ctx || lc().EVP_PKEY_derive_init(ctx.get()) != 1)
        fail("X25519 agreement set-up");
    return ctx;
}

} // namespace

// ---- random ------------------------------------------------------------------------------------

void secureRandom(std::span<std::uint8_t> out)
{
    if (out.empty())
        return;
    if (lc().RAND_bytes(out.data(), intLength(out.size())) != 1)
        fail("secure random source failed");
}

Bytes randomBytes(std::size_t count)
{
    Bytes out(count);
    secureRandom(out);
    return out;
}

// ---- X25519 ------------------------------------------------------------------------------------

// The derivation context is made once per key: building it is a good part of the cost of an
// agreement. Copies of an X25519PrivateKey share it, so the mutex serialises their agreements.
struct X25519PrivateKey::Key {
    explicit Key(PkeyPtr key) : pkey(std::move(key)), ctx(deriveCtx(pkey.get())) {}

    PkeyPtr pkey;
    std::mutex mutex;
    PkeyCtxPtr ctx;
};

KeyPairBytes x25519GenerateKeyPair()
{
    KeyPairBytes pair;
    (void)X25519PrivateKey::generate(pair);
    return pair;
}

Bytes x25519PublicKey(ByteView privateKey)
{
    requireSize(privateKey, kKeySize, "X25519 private key");
    PkeyPtr key = rawPrivate("X25519", privateKey);
    return rawPair(key.get()).publicKey;
}

SecretBytes x25519SharedSecret(ByteView privateKey, ByteView publicKey)
{
    return X25519PrivateKey::fromBytes(privateKey).agree(publicKey);
}

X25519PrivateKey X25519PrivateKey::fromBytes(ByteView privateKey)
{
    requireSize(privateKey, kKeySize, "X25519 private key");
    X25519PrivateKey k;
    k._key = std::make_shared<Key>(rawPrivate("X25519", privateKey));
    return k;
}

X25519PrivateKey X25519PrivateKey::fromPair(const KeyPairBytes &pair)
{
    // A public key of another size (a damaged record) is computed again, as fromBytes does: the
    // agreements stay what they were.
    if (pair.publicKey.size() != kKeySize)
        return fromBytes(pair.privateKey);
    requireSize(pair.privateKey, kKeySize, "X25519 private key");
    X25519PrivateKey k;
    k._key = std::make_shared<Key>(x25519Pair(pair.privateKey, pair.publicKey));
    return k;
}

X25519PrivateKey X25519PrivateKey::generate(KeyPairBytes &pair)
{
    EVP_PKEY *raw = nullptr;
    if (lc().EVP_PKEY_generate(x25519KeygenCtx(), &raw) != 1 || !raw)
        fail("X25519 key generation failed");
    PkeyPtr pkey(raw);
    pair = rawPair(pkey.get());
    X25519PrivateKey k;
    k._key = std::make_shared<Key>(std::move(pkey));
    return k;
}

SecretBytes X25519PrivateKey::agree(ByteView publicKey) const
{
    if (!_key)
        fail("X25519 private key missing");
    const std::lock_guard lock(_key->mutex);
    return derive(_key->ctx.get(), publicKey);
}

// ---- Ed25519 -----------------------------------------------------------------------------------

KeyPairBytes ed25519GenerateKeyPair()
{
    SecretBytes seed(kKeySize);
    secureRandom(seed.span());
    return ed25519KeyPairFromSeed(seed);
}

KeyPairBytes ed25519KeyPairFromSeed(ByteView seed)
{
    requireSize(seed, kKeySize, "Ed25519 seed");
    PkeyPtr key = rawPrivate("ED25519", seed);
    return rawPair(key.get());
}

Bytes ed25519Sign(ByteView message, ByteView seed)
{
    requireSize(seed, kKeySize, "Ed25519 seed");
    PkeyPtr key = rawPrivate("ED25519", seed);
    MdCtxPtr ctx(lc().EVP_MD_CTX_new());
    Bytes signature(kSignatureSize);
    std::size_t len = signature.size();
    if (!ctx ||
        lc().EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1 ||
        lc().EVP_DigestSign(ctx.get(), signature.data(), &len, ptr(message), message.size()) != 1 ||
        len != kSignatureSize)
        fail("Ed25519 signing failed");
    return signature;
}

bool ed25519Verify(ByteView message, ByteView signature, ByteView publicKey)
{
    requireSize(signature, kSignatureSize, "Ed25519 signature");
    requireSize(publicKey, kKeySize, "Ed25519 public key");
    PkeyPtr key = rawPublic("ED25519", publicKey);
    MdCtxPtr ctx(lc().EVP_MD_CTX_new());
    if (!ctx ||
        lc().EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) != 1)
        fail("Ed25519 verification set-up");
    const int rc =
        lc().EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), ptr(message), message.size());
    lc().ERR_clear_error();
    return rc == 1;
}

// ---- AES-256-GCM -------------------------------------------------------------------------------

Bytes aesGcmEncrypt(ByteView key, ByteView plaintext, ByteView nonce, ByteView aad)
{
    requireSize(key, kKeySize, "AES-256-GCM key");
    requireSize(nonce, kGcmNonceSize, "AES-GCM nonce");
    EVP_CIPHER_CTX *ctx = cipherCtx();
    Bytes out(plaintext.size() + kGcmTagSize);
    int len = 0;
    if (lc().EVP_EncryptInit_ex2(ctx, aes256Gcm(), key.data(), nonce.data(), nullptr) != 1)
        fail("AES-GCM init");
    if (!aad.empty() && lc().EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), intLength(aad.size())) != 1)
        fail("AES-GCM aad");
    if (!plaintext.empty() &&
        lc().EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), intLength(plaintext.size())) != 1)
        fail("AES-GCM encrypt");
    if (lc().EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &len) != 1 ||
        lc().EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                                 out.data() + plaintext.size()) != 1)
        fail("AES-GCM final");
    return out;
}

Bytes aesGcmDecrypt(ByteView key, ByteView cipherText, ByteView nonce, ByteView aad)
{
    if (cipherText.size() < kGcmTagSize)
        throw InvalidArgumentException("cipherText too short for GCM tag");
    requireSize(key, kKeySize, "AES-256-GCM key");
    requireSize(nonce, kGcmNonceSize, "AES-GCM nonce");
    const std::size_t ctLen = cipherText.size() - kGcmTagSize;
    std::uint8_t tag[kGcmTagSize];
    std::memcpy(tag, cipherText.data() + ctLen, kGcmTagSize);

    EVP_CIPHER_CTX *ctx = cipherCtx();
    Bytes out(ctLen);
    int len = 0;
    if (lc().EVP_DecryptInit_ex2(ctx, aes256Gcm(), key.data(), nonce.data(), nullptr) != 1)
        fail("AES-GCM init");
    if (!aad.empty() && lc().EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), intLength(aad.size())) != 1)
        fail("AES-GCM aad");
    if (ctLen && lc().EVP_DecryptUpdate(ctx, out.data(), &len, cipherText.data(), intLength(ctLen)) != 1)
        fail("AES-GCM decrypt");
    if (lc().EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) != 1)
        fail("AES-GCM tag");
    if (lc().EVP_DecryptFinal_ex(ctx, out.data() + ctLen, &len) != 1) {
        // Nothing of an unauthenticated plaintext leaves this function.
        if (!out.empty())
            secureWipe(out.data(), out.size());
        lc().ERR_clear_error();
        throw AuthenticationException("AES-GCM authentication tag does not verify");
    }
    return out;
}

// ---- HKDF, HMAC, SHA-256 -----------------------------------------------------------------------

SecretBytes hmacSha256(ByteView key, ByteView data)
{
    SecretBytes out(32);
    hmacInto(key, data, {}, {}, out.data());
    return out;
}

namespace {
SecretBytes extract(ByteView ikm, ByteView salt)
{
    SecretBytes prk(32);
    const bool defaultSalt = salt.empty() || (salt.size() == sizeof kZeroSalt &&
                                              constantTimeEqual(salt, ByteView(kZeroSalt, sizeof kZeroSalt)));
    if (defaultSalt) {
        EVP_MAC_CTX *ctx = zeroSaltHmacCtx();
        if (lc().EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1)
            fail("HMAC init");
        hmacFinish(ctx, ikm, {}, {}, prk.data());
    } else {
        hmacInto(salt, ikm, {}, {}, prk.data());
    }
    return prk;
}
} // namespace

SecretBytes hkdfSha256(ByteView ikm, ByteView info, std::size_t length, ByteView salt)
{
    if (length > 255 * 32)
        throw CryptoException("HKDF length too large");
    SecretBytes prk = extract(ikm, salt);
    SecretBytes okm(length);
    SecretBytes block(32);
    std::size_t done = 0;
    for (std::uint8_t i = 1; done < length; ++i) {
        const std::uint8_t counter[1] = {i};
        if (i == 1)
            hmacInto(prk, {}, info, counter, block.data());
        else
            hmacAgainInto(block.view(), info, counter, block.data());
        const std::size_t n = std::min<std::size_t>(32, length - done);
        std::memcpy(okm.data() + done, block.data(), n);
        done += n;
    }
    return okm;
}

void hkdfSha256Pair(ByteView ikm, ByteView salt, ByteView infoA, ByteView infoB, SecretBytes &outA,
                    SecretBytes &outB)
{
    SecretBytes prk = extract(ikm, salt);
    const std::uint8_t one[1] = {1};
    SecretBytes a(32);
    SecretBytes b(32);
    hmacInto(prk, infoA, one, {}, a.data());
    hmacAgainInto(infoB, one, {}, b.data());
    outA = std::move(a);
    outB = std::move(b);
}

std::array<std::uint8_t, 32> sha256(ByteView data)
{
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    if (lc().EVP_Digest(ptr(data), data.size(), out.data(), &len, sha256Md(), nullptr) != 1 || len != 32)
        fail("SHA-256 failed");
    return out;
}

} // namespace korvelin::signal
