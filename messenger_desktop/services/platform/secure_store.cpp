#include "services/platform/secure_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace korvelin {
namespace {

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template <typename JobType>
std::unique_ptr<JobType, JobDeleter> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<JobType, JobDeleter> job(new JobType(service));
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

QCoro::Task<void> finish(QKeychain::Job *job)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const char *what, QKeychain::Job *job)
{
    throw SecureStoreError(std::string(what) + ": " + job->errorString().toStdString());
}

} // namespace

QCoro::Task<std::optional<QByteArray>> KeychainSecureStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await finish(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail("secure store read failed", job.get());
    co_return job->binaryData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QByteArray value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setBinaryData(value);
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError)
        fail("secure store write failed", job.get());
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await finish(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail("secure store delete failed", job.get());
}

QCoro::Task<std::optional<QByteArray>> InMemorySecureStore::read(QString key)
{
    ++reads;
    if (failing)
        throw SecureStoreError("secure store unavailable");
    auto it = entries.find(key);
    if (it == entries.end())
        co_return std::nullopt;
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty the
    // entry.
    std::optional<QByteArray> value = it->second;
    co_return value;
}

QCoro::Task<void> InMemorySecureStore::write(QString key, QByteArray value)
{
    if (failing)
        throw SecureStoreError("secure store unavailable");
    entries[key] = value;
    co_return;
}

QCoro::Task<void> InMemorySecureStore::remove(QString key)
{
    if (failing)
        throw SecureStoreError("secure store unavailable");
    entries.erase(key);
    co_return;
}

} // namespace korvelin
