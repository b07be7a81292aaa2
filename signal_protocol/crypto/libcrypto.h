#pragma once
// The functions of the system's OpenSSL 3 libcrypto that the primitives call, bound when the
// first primitive runs.
//
// The program links no libcrypto. A copy linked in from the archive had its tables relocated and
// its start-up code run at every start, about 1 MB resident before the sign-in page, and took no
// security update of the system's library. The system's shared library is opened instead, at the
// first use, by its soname as the loader opens a library a program depends on; the first secure
// connection loads the same library for TLS. Thread-safe; the library is never unloaded.

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <string>

namespace korvelin::signal::detail {

#define KORVELIN_LIBCRYPTO_FUNCTIONS(X)                                                                      \
    X(OpenSSL_version_num)                                                                                   \
    X(ERR_clear_error)                                                                                       \
    X(RAND_bytes)                                                                                            \
    X(OSSL_PARAM_construct_utf8_string)                                                                      \
    X(OSSL_PARAM_construct_octet_string)                                                                     \
    X(OSSL_PARAM_construct_end)                                                                              \
    X(EVP_CIPHER_fetch)                                                                                      \
    X(EVP_CIPHER_free)                                                                                       \
    X(EVP_CIPHER_CTX_new)                                                                                    \
    X(EVP_CIPHER_CTX_free)                                                                                   \
    X(EVP_CIPHER_CTX_ctrl)                                                                                   \
    X(EVP_EncryptInit_ex2)                                                                                   \
    X(EVP_EncryptUpdate)                                                                                     \
    X(EVP_EncryptFinal_ex)                                                                                   \
    X(EVP_DecryptInit_ex2)                                                                                   \
    X(EVP_DecryptUpdate)                                                                                     \
    X(EVP_DecryptFinal_ex)                                                                                   \
    X(EVP_MD_fetch)                                                                                          \
    X(EVP_MD_free)                                                                                           \
    X(EVP_MD_CTX_new)                                                                                        \
    X(EVP_MD_CTX_free)                                                                                       \
    X(EVP_Digest)                                                                                            \
    X(EVP_DigestSignInit_ex)                                                                                 \
    X(EVP_DigestSign)                                                                                        \
    X(EVP_DigestVerifyInit_ex)                                                                               \
    X(EVP_DigestVerify)                                                                                      \
    X(EVP_MAC_fetch)                                                                                         \
    X(EVP_MAC_free)                                                                                          \
    X(EVP_MAC_CTX_new)                                                                                       \
    X(EVP_MAC_CTX_free)                                                                                      \
    X(EVP_MAC_CTX_set_params)                                                                                \
    X(EVP_MAC_init)                                                                                          \
    X(EVP_MAC_update)                                                                                        \
    X(EVP_MAC_final)                                                                                         \
    X(EVP_PKEY_free)                                                                                         \
    X(EVP_PKEY_new_raw_private_key_ex)                                                                       \
    X(EVP_PKEY_new_raw_public_key_ex)                                                                        \
    X(EVP_PKEY_get_raw_private_key)                                                                          \
    X(EVP_PKEY_get_raw_public_key)                                                                           \
    X(EVP_PKEY_CTX_new_from_name)                                                                            \
    X(EVP_PKEY_CTX_new_from_pkey)                                                                            \
    X(EVP_PKEY_CTX_free)                                                                                     \
    X(EVP_PKEY_keygen_init)                                                                                  \
    X(EVP_PKEY_generate)                                                                                     \
    X(EVP_PKEY_fromdata_init)                                                                                \
    X(EVP_PKEY_fromdata)                                                                                     \
    X(EVP_PKEY_derive_init)                                                                                  \
    X(EVP_PKEY_derive_set_peer_ex)                                                                           \
    X(EVP_PKEY_derive)

// One pointer per function, typed by the library's own declaration.
struct LibCrypto {
#define KORVELIN_LIBCRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    KORVELIN_LIBCRYPTO_FUNCTIONS(KORVELIN_LIBCRYPTO_POINTER)
#undef KORVELIN_LIBCRYPTO_POINTER
};

// The soname of the major version the program was built against ("libcrypto.so.3").
[[nodiscard]] const char *libCryptoSoname();

// Opens `soname` and binds every function into `out`; empty on success, else why not (the
// library or a function is missing, or it is not OpenSSL 3). `out` is whole only on success.
[[nodiscard]] std::string bindLibCrypto(const char *soname, LibCrypto &out);

// The bound functions of the system's library, bound by the first call of any thread. Throws
// CryptoException, at this and every later call, when they cannot be bound.
[[nodiscard]] const LibCrypto &libCrypto();

} // namespace korvelin::signal::detail
