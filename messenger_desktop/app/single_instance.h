#pragma once
// One program per profile. Two programs on one profile would share one message store and one
// key store, each writing sessions and ratchet states over the other's, and messages could no
// longer be decrypted.
//
// The first program on a profile holds a lock file in the profile's data folder and listens on a
// local socket of this user (in the runtime folder, named after the data folder). A later start
// on the same profile finds the lock held, asks the running program through that socket to
// bring its window forward, and ends; where the running program cannot be reached it says so.
// A lock left by a program that ended without releasing it (a crash) is taken over.
//
// On Unix the lock is the kernel's lock on the open file: held while the program runs and let go
// when it ends, however it ends. What the file says (the holder's process id, for a later start's
// message) decides nothing and is not waited for to reach the disk before the window opens.
// The socket there is a plain one of the system, so a start does not load the network library's
// local sockets for it; it speaks the same lines as the local sockets of other platforms.
//
// GUI thread. The lock and the socket live as long as the object.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace korvelin {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // dataFolder: the profile's application-support folder (made when missing).
    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        first,     // this program now runs the profile and listens for later starts
        forwarded, // another program runs it and was asked to bring its window forward
        inUse,     // another program holds it and did not answer
    };
    // Takes the profile, or finds who has it. A later start waits at most `answerWait` for the
    // running program (which may still be starting) to answer.
    [[nodiscard]] Claim claim(std::chrono::milliseconds answerWait = std::chrono::seconds(3));

    // The process that holds the profile, after claim() answered forwarded or inUse; 0 if unknown.
    [[nodiscard]] qint64 holderPid() const { return _holderPid; }
    [[nodiscard]] QString lockFilePath() const;
    [[nodiscard]] QString socketName() const;

signals:
    // A later start on this profile asked for the window.
    void raiseRequested();

private:
    class ProfileLock;
    class Listener;
    void listen();

    QString _dataFolder;
    std::unique_ptr<ProfileLock> _lock;
    std::unique_ptr<Listener> _listener; // after the lock: closed before the lock is let go
    qint64 _holderPid = 0;
};

} // namespace korvelin
