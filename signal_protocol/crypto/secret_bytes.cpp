/*
 * Keeps key material in owned heap buffers that are zeroed before they are released, and supplies
 * the comparison and wiping helpers that this class shares with the cipher code.
 */
#include "crypto/secret_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvelin::signal {

// A size of zero allocates nothing, so data() is null for an empty secret.
SecretBytes::SecretBytes(std::size_t size) : _data(size ? new std::uint8_t[size]() : nullptr), _size(size) {}

SecretBytes::SecretBytes(ByteView data) : SecretBytes(data.size())
{
    std::copy(data.begin(), data.end(), _data.get());
}

SecretBytes::~SecretBytes()
{
    wipe();
}

// The source is left with size 0 and no buffer, so its destructor has nothing to wipe.
SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : _data(std::move(other._data)), _size(std::exchange(other._size, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        // The old key must be wiped first, because assigning the pointer alone would free it
        // unwiped. Without the self check, this would destroy the value being assigned.
        wipe();
        _data = std::move(other._data);
        _size = std::exchange(other._size, 0);
    }
    return *this;
}

void SecretBytes::wipe() noexcept
{
    if (_data && _size)
        secureWipe(_data.get(), _size);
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
    // Every byte is looked at, whatever differs first; the volatile accumulator keeps the
    // compiler from ending the loop early.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

void secureWipe(void *data, std::size_t size) noexcept
{
    if (!data || size == 0)
        return;
#if defined(__GLIBC__)
    explicit_bzero(data, size);
#else
    volatile auto *bytes = static_cast<volatile std::uint8_t *>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
#endif
}

} // namespace korvelin::signal
