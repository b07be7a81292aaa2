#pragma once
// Byte strings of the protocol.
//
// Bytes holds public material (public keys, signatures, cipher texts). SecretBytes holds key
// material: it owns a fixed-size buffer, cannot be copied (only moved, or cloned on purpose) and
// wipes the buffer (secureWipe) when it is freed, so no stale copy of a key lingers in freed
// memory. Neither type is thread-safe; each value belongs to one owner at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::signal {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

[[nodiscard]] inline ByteView asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

class SecretBytes {
public:
    SecretBytes() = default;
    // size zero bytes.
    explicit SecretBytes(std::size_t size);
    // A secret copy of data (the caller remains responsible for its own buffer).
    explicit SecretBytes(ByteView data);
    ~SecretBytes();

    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;

    // A deliberate second copy of the secret.
    [[nodiscard]] SecretBytes clone() const { return SecretBytes(view()); }

    [[nodiscard]] std::uint8_t *data() noexcept { return _data.get(); }
    [[nodiscard]] const std::uint8_t *data() const noexcept { return _data.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return _size; }
    [[nodiscard]] bool empty() const noexcept { return _size == 0; }
    [[nodiscard]] ByteView view() const noexcept { return {_data.get(), _size}; }
    [[nodiscard]] std::span<std::uint8_t> span() noexcept { return {_data.get(), _size}; }
    operator ByteView() const noexcept { return view(); } // NOLINT: views are what primitives take

    // Constant-time comparison of contents (lengths are not secret).
    [[nodiscard]] bool equals(ByteView other) const noexcept;

private:
    void wipe() noexcept;

    std::unique_ptr<std::uint8_t[]> _data;
    std::size_t _size = 0;
};

// Constant-time equality of two byte strings of public length.
[[nodiscard]] bool constantTimeEqual(ByteView a, ByteView b) noexcept;

// Overwrites size bytes at data with zeros in a way the compiler may not drop as a dead store,
// for buffers that held secrets and are about to be freed or reused.
void secureWipe(void *data, std::size_t size) noexcept;

} // namespace korvelin::signal
