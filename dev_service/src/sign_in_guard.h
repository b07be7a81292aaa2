#pragma once
// Bounds password guessing per account: after `attempts` wrong passwords for an account
// within `windowMs`, every sign-in of that account is refused, the right password included and
// whichever connection asks, for a lock that starts at `firstLockMs` and doubles with each lock
// that follows, up to `maxLockMs`. A right password (once no lock holds) ends the row and the
// doubling. Only accounts that exist are counted, so names made up cost nothing.

#include <QHash>
#include <QString>

#include <deque>

namespace korvelin::devservice {

class SignInGuard {
public:
    struct Timing {
        int attempts = 5;
        qint64 windowMs = 60 * 1000;
        qint64 firstLockMs = 1000;
        qint64 maxLockMs = 5 * 60 * 1000;
    };

    void setTiming(Timing timing) { _timing = timing; }
    [[nodiscard]] const Timing &timing() const { return _timing; }

    // How much longer the account's sign-ins are refused at `nowMs` (monotonic); 0 when not.
    [[nodiscard]] qint64 lockedFor(const QString &user, qint64 nowMs) const;
    // Counts a checked password; gives the lock it started (0: none).
    qint64 count(const QString &user, bool right, qint64 nowMs);

private:
    struct Row {
        std::deque<qint64> wrong; // times of the wrong passwords within the window
        qint64 lockedUntil = 0;
        qint64 nextLockMs = 0; // 0: the first lock's
    };

    Timing _timing;
    QHash<QString, Row> _rows;
};

} // namespace korvelin::devservice
