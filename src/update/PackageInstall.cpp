#include "PackageInstall.h"

#include "Minisign.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>

namespace panoply::update {

namespace {
// A release signature file is a few hundred bytes; anything far larger is not one.
constexpr qint64 kSignatureFileBytes = 4096;

bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QString lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}
} // namespace

QString helperBeside(const QString& executable) {
    const QDir bin = QFileInfo(executable).absoluteDir();
    return QDir::cleanPath(bin.filePath(QStringLiteral("../lib/panoply/panoply-update-helper")));
}

void installPackage(const QByteArray& bytes, const QByteArray& signatureBase64,
                    const PackageInstall& settings, QObject* context,
                    std::function<void(Result<Done>)> done) {
    const QByteArray signature = QByteArray::fromBase64(signatureBase64);
    auto folder = std::make_shared<QTemporaryDir>(
        QDir(settings.tempFolder.isEmpty() ? QDir::tempPath() : settings.tempFolder)
            .filePath(QStringLiteral("panoply-updater-XXXXXX")));
    if (!folder->isValid())
        return done(fail(QStringLiteral("cannot make a folder for the update: ") + folder->errorString()));
    const QString package = folder->filePath(QStringLiteral("panoply-update.deb"));
    const QString signatureFile = package + QStringLiteral(".minisig");
    if (!writeWhole(package, bytes) || !writeWhole(signatureFile, signature))
        return done(fail(QStringLiteral("cannot write the update into ") + folder->path()));

    auto* process = new QProcess(context);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::finished, context,
                     [process, folder, done](int code, QProcess::ExitStatus status) {
                         const QString said = lastLine(process->readAll());
                         process->deleteLater();
                         if (status == QProcess::NormalExit && code == 0)
                             return done(Done{});
                         QString error = QStringLiteral("the update helper failed (exit code %1)").arg(code);
                         if (status != QProcess::NormalExit)
                             error = QStringLiteral("the update helper crashed");
                         if (!said.isEmpty())
                             error += QStringLiteral(": ") + said;
                         done(fail(error));
                     });
    QObject::connect(process, &QProcess::errorOccurred, context, [process, done](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        const QString error = QStringLiteral("cannot start ") + process->program() + QStringLiteral(": ") +
                              process->errorString();
        process->deleteLater();
        done(fail(error));
    });
    process->start(settings.pkexec, {settings.helper, package, signatureFile});
}

int runUpdateHelper(const QStringList& arguments, const HelperSettings& settings, QString* message) {
    auto refuse = [message](const QString& why, int status = 1) {
        *message = why;
        return status;
    };
    if (arguments.size() != 2)
        return refuse(QStringLiteral("usage: panoply-update-helper PACKAGE SIGNATURE-FILE"), 2);
    if (settings.publicKeyBase64.isEmpty())
        return refuse(QStringLiteral("no release key is built into this helper: nothing can be installed"));

    QFile packageFile(arguments[0]);
    if (!packageFile.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read ") + arguments[0] + QStringLiteral(": ") +
                      packageFile.errorString());
    // Read once: the bytes checked are the bytes installed, whatever happens to the file now.
    const QByteArray package = packageFile.readAll();
    QFile signatureFile(arguments[1]);
    if (!signatureFile.open(QIODevice::ReadOnly) || signatureFile.size() > kSignatureFileBytes)
        return refuse(QStringLiteral("cannot read the signature file ") + arguments[1]);
    const QByteArray signature = signatureFile.readAll();

    if (auto verified = verifyMinisign(settings.publicKeyBase64, signature.toBase64(), package);
        !verified.ok())
        return refuse(verified.error());
    if (!package.startsWith("!<arch>\ndebian-binary"))
        return refuse(QStringLiteral("the update is not a Debian package"));

    // dpkg reads the helper's own copy in a folder only the helper's user can enter, so the
    // caller cannot swap the file between the check and the install.
    QTemporaryDir folder(QDir(settings.workFolder.isEmpty() ? QDir::tempPath() : settings.workFolder)
                             .filePath(QStringLiteral("panoply-update-XXXXXX")));
    if (!folder.isValid())
        return refuse(QStringLiteral("cannot make a private folder: ") + folder.errorString());
    const QString copy = folder.filePath(QStringLiteral("panoply.deb"));
    if (!writeWhole(copy, package))
        return refuse(QStringLiteral("cannot write ") + copy);

    QProcess dpkg;
    dpkg.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    dpkg.setProcessEnvironment(environment);
    dpkg.start(settings.dpkg, {QStringLiteral("-i"), copy});
    if (!dpkg.waitForStarted(-1))
        return refuse(QStringLiteral("cannot start ") + settings.dpkg + QStringLiteral(": ") +
                      dpkg.errorString());
    dpkg.waitForFinished(-1);
    if (dpkg.exitStatus() != QProcess::NormalExit)
        return refuse(settings.dpkg + QStringLiteral(" crashed"));
    if (dpkg.exitCode() != 0)
        return refuse(QStringLiteral("dpkg -i failed with exit code %1").arg(dpkg.exitCode()),
                      dpkg.exitCode());
    return 0;
}

} // namespace panoply::update
