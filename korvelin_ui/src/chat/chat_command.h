#pragma once
// Slash commands typed into the composer. The parser is pure: the chat panel calls it for every
// text the composer hands over and carries out what comes back.

#include <QString>

#include <chrono>
#include <optional>

namespace korvelin::ui {

enum class ChatCommandKind { anruf, video, still, klopf, suche, anheften, archiv, hilfe };

[[nodiscard]] QString toString(ChatCommandKind kind);

class ChatCommand {
public:
    using Duration = std::chrono::microseconds;

    ChatCommand(ChatCommandKind kind, QString argument, std::optional<Duration> duration = std::nullopt)
        : _kind(kind), _argument(std::move(argument)), _duration(duration)
    {
    }

    [[nodiscard]] ChatCommandKind kind() const { return _kind; }
    // Everything after the command word, trimmed; never absent, possibly empty.
    [[nodiscard]] const QString &argument() const { return _argument; }
    // Only for `still`: the mute length; none unmutes.
    [[nodiscard]] const std::optional<Duration> &duration() const { return _duration; }

    // The target: the argument before the first "--", trimmed (the whole argument without one).
    [[nodiscard]] QString ziel() const;
    // The subject: the text after the first "--", trimmed; empty without one.
    [[nodiscard]] QString betreff() const;

    // For diagnostics: kind, argument and duration.
    [[nodiscard]] QString toString() const;

    friend bool operator==(const ChatCommand &, const ChatCommand &) = default;

private:
    ChatCommandKind _kind;
    QString _argument;
    std::optional<Duration> _duration;
};

// The longest mute "/still" asks for: ten thousand years. It reaches past the end of every kept
// mute ("for ever" ends in the year 9999), so a longer count means the same to the user, and it
// stays far inside what can be added to a time.
inline constexpr ChatCommand::Duration longestMuteDuration = std::chrono::days(3'652'425);

// The command in `text`, or none when the text is an ordinary message. Never fails.
[[nodiscard]] std::optional<ChatCommand> parseChatCommand(const QString &text);

// The mute length written after "/still": none for "", "aus", "off", "0" and anything unreadable.
// A count longer than longestMuteDuration, even one whose digits no 64-bit number holds, gives
// longestMuteDuration.
[[nodiscard]] std::optional<ChatCommand::Duration> parseMuteDuration(const QString &argument);

} // namespace korvelin::ui
