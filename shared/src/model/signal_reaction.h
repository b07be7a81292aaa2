#pragma once
// The four quick reactions. Their emoji is what a reaction body carries and what a message's
// reaction map holds, so it is compared exactly: "⚡" and "👁" are written without a variation
// selector, and the forms with U+FE0F are other emoji.

#include <QDebug>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace korvelin {

class SignalReaction {
public:
    enum Value : std::uint8_t { deadDrop, zap, burn, seen };

    constexpr SignalReaction(Value value) : _value(value) {} // NOLINT(google-explicit-constructor)
    constexpr operator Value() const { return _value; }      // NOLINT(google-explicit-constructor)
    [[nodiscard]] constexpr Value value() const { return _value; }

    [[nodiscard]] QString emoji() const;
    // "Dead Drop", "Zap", "Burn", "Seen".
    [[nodiscard]] QString label() const;
    // "SignalReaction.deadDrop".
    [[nodiscard]] QString name() const;

    // The reaction whose emoji equals the text exactly; none otherwise.
    [[nodiscard]] static std::optional<SignalReaction> fromEmoji(const QString &text);

    [[nodiscard]] static const std::array<SignalReaction, 4> &values();

private:
    Value _value;
};

QDebug operator<<(QDebug debug, SignalReaction reaction);

} // namespace korvelin
