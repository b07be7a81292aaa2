#include "crypto/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace korvelin::signal {

SecretBytes::SecretBytes(std::size_t size) : _data(size ? new std::uint8_t[size]() : nullptr), _size(size) {}

SecretBytes::SecretBytes(ByteView data) : SecretBytes(data.size())
{
    std::copy(data.begin(), data.end(), _data.get());
}

SecretBytes::~SecretBytes()
{
    wipe();
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : _data(std::move(other._data)), _size(std::exchange(other._size, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        wipe();
        _data = std::move(other._data);
        _size = std::exchange(other._size, 0);
    }
    return *this;
}

void SecretBytes::wipe() noexcept
{
    if (_data && _size)
        OPENSSL_cleanse(_data.get(), _size);
    _data.reset();
    _size = 0;
}

bool SecretBytes::equals(ByteView other) const noexcept
{
    return constantTimeEqual(view(), other);
}

bool constantTimeEqual(ByteView a, ByteView b) noexcept
{
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace korvelin::signal
