/*
 * Keeps the times of recent wrong passwords per account and turns too many of them into a lock;
 * count() does not look at a running lock, so lockedFor() has to be asked first.
 */
#include "sign_in_guard.h"

#include <algorithm>

namespace korvelin::devservice {

qint64 SignInGuard::lockedFor(const QString &user, qint64 nowMs) const
{
    const auto it = _rows.constFind(user);
    return it == _rows.constEnd() ? 0 : std::max<qint64>(0, it->lockedUntil - nowMs);
}

qint64 SignInGuard::count(const QString &user, bool right, qint64 nowMs)
{
    if (right) {
        _rows.remove(user);
        return 0;
    }
    Row &row = _rows[user];
    row.wrong.push_back(nowMs);
    while (!row.wrong.empty() && row.wrong.front() <= nowMs - _timing.windowMs)
        row.wrong.pop_front();
    if (qsizetype(row.wrong.size()) < _timing.attempts)
        return 0;
    const qint64 lock = row.nextLockMs > 0 ? row.nextLockMs : _timing.firstLockMs;
    row.lockedUntil = nowMs + lock;
    // With the default timing the locks last 1, 2, 4 and so on up to 256 seconds, then 300.
    row.nextLockMs = std::min(lock * 2, std::max(_timing.maxLockMs, _timing.firstLockMs));
    row.wrong.clear();
    return lock;
}

} // namespace korvelin::devservice
