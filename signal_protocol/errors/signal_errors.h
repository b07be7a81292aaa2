#pragma once
// Failures of the end-to-end protocol.
//
// Every protocol failure carries one message text and prints (what()) as its name, ": " and the
// text, e.g. "SignalException: Too many skipped messages". Callers that must tell the kinds apart
// catch the concrete type; everything derives from ProtocolError and so from std::exception.

#include <stdexcept>
#include <string>

namespace korvelin::signal {

class ProtocolError : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override { return _printed.c_str(); }
    // The message text alone, without the name.
    [[nodiscard]] const std::string &message() const noexcept { return _message; }

protected:
    ProtocolError(const char *name, std::string message)
        : _message(std::move(message)), _printed(std::string(name) + ": " + _message)
    {
    }

private:
    std::string _message;
    std::string _printed;
};

// Ratchet, session and envelope failures.
class SignalException : public ProtocolError {
public:
    explicit SignalException(std::string message) : ProtocolError("SignalException", std::move(message)) {}
};

// Failures of the X3DH key agreement.
class X3DHException : public ProtocolError {
public:
    explicit X3DHException(std::string message) : ProtocolError("X3DHException", std::move(message)) {}
};

// A bad pre-key bundle (signature does not verify) or a named one-time pre-key that is not held.
// Prints like its base, "X3DHException: ...".
class InvalidPreKeyBundleException : public X3DHException {
public:
    explicit InvalidPreKeyBundleException(std::string message) : X3DHException(std::move(message)) {}
};

// A primitive was used wrongly or the cryptographic library failed (wrong key size, an
// all-zero X25519 result, an internal OpenSSL error).
class CryptoException : public ProtocolError {
public:
    explicit CryptoException(std::string message) : ProtocolError("CryptoException", std::move(message)) {}

protected:
    CryptoException(const char *name, std::string message) : ProtocolError(name, std::move(message)) {}
};

// An argument that the primitive refuses before doing any work
// ("cipherText too short for GCM tag").
class InvalidArgumentException : public CryptoException {
public:
    explicit InvalidArgumentException(std::string message)
        : CryptoException("InvalidArgumentException", std::move(message))
    {
    }
};

// An AES-GCM tag that does not verify: the cipher text, nonce, key or associated data is not
// the one it was made with. No plaintext is released.
class AuthenticationException : public CryptoException {
public:
    explicit AuthenticationException(std::string message)
        : CryptoException("AuthenticationException", std::move(message))
    {
    }
};

} // namespace korvelin::signal
