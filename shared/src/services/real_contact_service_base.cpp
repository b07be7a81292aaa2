/*
 * Runs the contact, pairing and shake requests over one ApiClient, maps their answers to values
 * and builds the gesture token that shakeConnect submits. The clock given to setClock is kept as a
 * pointer and must outlive the service and a running loadContacts, the only request that uses it.
 * The static generateGestureHash takes its clock as an argument instead. Failures show differently
 * by call: most requests return none, while pairWithCode puts them into its result.
 */
#include "services/real_contact_service_base.h"

#include "api/json_read.h"

#include <QRandomGenerator>

#include <algorithm>
#include <stdexcept>

namespace korvelin {

// An exception from one entry leaves the loop in loadContacts, so a single unreadable entry fails
// the whole list.
RealContact RealContact::fromJson(const Json &object, const Clock &clock)
{
    if (!object.is_object())
        throw std::runtime_error("real contact entry is not an object");
    RealContact c;
    c.contactUsername = json::qStringMember(object, "contact_username").value_or(QString());
    // Looking the member up with find keeps "absent" apart from "present but unusable": a null or
    // a number throws and does not quietly become the current time.
    if (auto it = object.find("verified_at"); it != object.end()) {
        const auto parsed = it->is_string() ? Timestamp::parse(it->get<std::string>()) : std::nullopt;
        if (!parsed)
            throw std::runtime_error("verified_at is not an ISO-8601 time");
        c.verifiedAt = *parsed;
    } else {
        c.verifiedAt = clock.now().toLocal();
    }
    c.approximateLocation = json::qStringMember(object, "approximate_location");
    if (const auto minutes = json::intMember(object, "duration_minutes"))
        c.durationMinutes = static_cast<int>(*minutes);
    c.verificationMethod = json::qStringMember(object, "verification_method").value_or(QStringLiteral("qr"));
    return c;
}

QString RealContact::formattedDate() const
{
    static const char *const months[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                         "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    // Months count from 1 and the table from 0, so March (3) reads months[2]. The day is padded to
    // two digits, 5 to "05".
    const auto f = verifiedAt.fields();
    return QStringLiteral("%1. %2 %3")
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(QString::fromUtf8(months[f.month - 1]))
        .arg(f.year);
}

// Both members are read independently, so a contact name does not prove a match; test matched
// first.
ShakeResult ShakeResult::fromJson(const Json &object)
{
    return ShakeResult{json::isTrue(object, "matched"), json::qStringMember(object, "contact_username")};
}

RealContactServiceBase::RealContactServiceBase() { _api.setTimeout(defaultTimeout); }

QCoro::Task<std::optional<QList<RealContact>>> RealContactServiceBase::loadContacts()
{
    if (!hasServerInfo())
        co_return std::nullopt;
    // Read before the wait: the layer may be gone when the answer comes.
    const Clock &clock = *_clock;
    const ApiResponse response = co_await _api.getJson(QStringLiteral("/api/real-contact/list"));
    if (response.statusCode() != 200)
        co_return std::nullopt;
    QList<RealContact> contacts;
    // A 200 answer without a "contacts" array gives an empty list, which differs from none, the
    // sign that nothing could be loaded.
    if (auto it = response.data().find("contacts"); it != response.data().end() && it->is_array())
        for (const auto &element : *it)
            contacts.append(RealContact::fromJson(element, clock));
    // The stable sort keeps entries with equal times in the order the server sent them.
    std::stable_sort(contacts.begin(), contacts.end(),
                     [](const RealContact &a, const RealContact &b) { return a.verifiedAt > b.verifiedAt; });
    co_return contacts;
}

QCoro::Task<std::optional<QString>> RealContactServiceBase::generatePairingCode()
{
    if (!hasServerInfo())
        co_return std::nullopt;
    const ApiResponse response = co_await _api.postJson(QStringLiteral("/api/real-contact/pairing-code"), Json::object());
    if (response.statusCode() != 200)
        co_return std::nullopt;
    // A 200 answer without a "code" text also gives none.
    co_return json::qStringMember(response.data(), "code");
}

QCoro::Task<PairingResult> RealContactServiceBase::pairWithCode(QString code)
{
    // This result has success false and no error text, so callers must test success and not the
    // presence of an error.
    if (!hasServerInfo())
        co_return PairingResult{};
    Json body = {{"code", code.toStdString()}};
    const ApiResponse response = co_await _api.postJson(QStringLiteral("/api/real-contact/pair"), std::move(body));
    const Json &data = response.data();
    if (response.statusCode() == 200) {
        const bool success = json::isTrue(data, "success");
        // An error text sent along with a success is dropped. A refusal may come without a text,
        // and then error stays unset.
        co_return PairingResult{success ? std::nullopt : json::qStringMember(data, "error"), success,
                                json::qStringMember(data, "contact_username")};
    }
    // Unlike a refusal with status 200, any other status yields an error text: the server's own or
    // the general one.
    auto error = data.empty() ? std::nullopt : json::qStringMember(data, "error");
    co_return PairingResult{error.value_or(QStringLiteral("Fehler beim Koppeln")), false, std::nullopt};
}

// None means that no usable answer came; an answer without a match is a result with matched false.
QCoro::Task<std::optional<ShakeResult>> RealContactServiceBase::shakeConnect(QString gestureHash)
{
    if (!hasServerInfo())
        co_return std::nullopt;
    Json body = {{"gestureHash", gestureHash.toStdString()}};
    const ApiResponse response = co_await _api.postJson(QStringLiteral("/api/real-contact/shake"), std::move(body));
    if (response.statusCode() != 200)
        co_return std::nullopt;
    co_return ShakeResult::fromJson(response.data());
}

// The digits are the text's UTF-8 bytes in hex, two for each byte, not a digest. "abc" gives 26
// zeros and "616263"; a text of 20 ASCII characters has 40 digits and loses the first 8, its first
// four characters.
QString RealContactServiceBase::gestureHashOf(const QString &text)
{
    QString hex = QString::fromLatin1(text.toUtf8().toHex());
    if (hex.size() <= 32)
        return hex.rightJustified(32, QLatin1Char('0'));
    return hex.right(32);
}

QString RealContactServiceBase::generateGestureHash(const Clock &clock)
{
    // The token is matched against the partner's by the service; predictable numbers would let
    // someone else's shake be guessed, so they come from the system's secure generator.
    QRandomGenerator *random = QRandomGenerator::system();
    // generateDouble lies in [0, 1), which this maps onto -10 to 10: 0.75 becomes "5.0000".
    auto axis = [random] { return QString::number(random->generateDouble() * 20.0 - 10.0, 'f', 4); };
    const QString x = axis();
    const QString y = axis();
    const QString z = axis();
    // The bound is exclusive, so n runs from 0 to 999998.
    const quint32 n = random->bounded(999999u);
    // The order matters: gestureHashOf keeps the last 16 bytes, so the random parts must stay
    // behind the time.
    const QString text = QString::number(clock.now().millis()) + QLatin1Char(':') + x + QLatin1Char(':') + y
                         + QLatin1Char(':') + z + QLatin1Char(':') + QString::number(n);
    return gestureHashOf(text);
}

} // namespace korvelin
