/*
 * Keeps, reads and deletes one password per user ID, host and port in the system keyring, and
 * turns each asynchronous QtKeychain job into a call that returns when the job is done. The
 * functions build their job on the stack, set a key made the same way, and hand it to Run, which
 * spins a nested event loop until the job finishes. Other events are handled during that wait, so
 * the caller can be entered again.
 */
#include "password_store.hpp"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace hostlink {
namespace {

const QString kService = QStringLiteral("Tidings TALVO000");

QString Key(const Profile& p) { return p.userId + QLatin1Char('@') + p.host + QLatin1Char(':') + QString::number(p.port); }

// The keyring answers asynchronously; the window goes on meanwhile.
void Run(QKeychain::Job& job) {
    // The job lives on the caller's stack, so it must not delete itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    // A job that finishes inside start() has already called quit(), which has no effect before
    // exec(); entering the loop then would wait for ever.
    if (!done) loop.exec();
}

}  // namespace

std::optional<QString> ReadKeptPassword(const Profile& profile) {
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(Key(profile));
    Run(job);
    if (job.error() != QKeychain::NoError) return std::nullopt;
    return job.textData();
}

QString KeepPassword(const Profile& profile, const QString& password) {
    QKeychain::WritePasswordJob job(kService);
    job.setKey(Key(profile));
    job.setTextData(password);
    Run(job);
    switch (job.error()) {
    case QKeychain::NoError: return {};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return QStringLiteral("no system keyring is available");
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied: return QStringLiteral("the keyring refused it");
    default: break;
    }
    // Without a session bus the library knows no better than "Unknown error".
    return job.errorString() == QLatin1String("Unknown error") ? QStringLiteral("no system keyring is available")
                                                              : job.errorString();
}

void ForgetPassword(const Profile& profile) {
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(Key(profile));
    Run(job);
}

}  // namespace hostlink
