// The keychain module: KeychainBackend (services/platform/keychain_backend.h) over QtKeychain.

#include "services/platform/keychain_backend.h"

#include <QPromise>
#include <qt6keychain/keychain.h>

#include <memory>

namespace korvelin {
namespace {

// Starts `job` and fulfils the answer once it has finished; the job deletes itself then.
QFuture<KeychainAnswer> run(QKeychain::Job *job)
{
    auto promise = std::make_shared<QPromise<KeychainAnswer>>();
    promise->start();
    QFuture<KeychainAnswer> future = promise->future();
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *done) {
        KeychainAnswer answer;
        switch (done->error()) {
        case QKeychain::NoError:
            answer.outcome = KeychainAnswer::Outcome::done;
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
                answer.data = read->binaryData();
            break;
        case QKeychain::EntryNotFound:
            answer.outcome = KeychainAnswer::Outcome::notFound;
            break;
        default:
            answer.outcome = KeychainAnswer::Outcome::failed;
            answer.error = done->errorString();
            break;
        }
        promise->addResult(answer);
        promise->finish();
    });
    job->start();
    return future;
}

class QtKeychainBackend final : public KeychainBackend {
public:
    QFuture<KeychainAnswer> read(const QString &service, const QString &key) override
    {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(key);
        return run(job);
    }
    QFuture<KeychainAnswer> write(const QString &service, const QString &key,
                                  const QByteArray &value) override
    {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setBinaryData(value);
        return run(job);
    }
    QFuture<KeychainAnswer> remove(const QString &service, const QString &key) override
    {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        return run(job);
    }
};

} // namespace
} // namespace korvelin

extern "C" Q_DECL_EXPORT korvelin::KeychainBackend *korvelin_keychain_backend_v1()
{
    // Lives as long as the process: jobs still running refer to nothing of it, but the program
    // holds its pointer until the end.
    static korvelin::QtKeychainBackend *const backend = new korvelin::QtKeychainBackend;
    return backend;
}
