#include "PackageInstall.h"

#include "Minisign.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    using Folder = std::shared_ptr<QTemporaryDir>;
    // The files are written on a worker thread: a package is megabytes, the GUI thread keeps
    // drawing. The folder lives as long as its holder, so it goes when the install is over.
    auto written = QtConcurrent::run([bytes, signatureBase64, settings]() -> Result<Folder> {
        auto folder = std::make_shared<QTemporaryDir>(
            QDir(settings.tempFolder.isEmpty() ? QDir::tempPath() : settings.tempFolder)
                .filePath(QStringLiteral("panoply-updater-XXXXXX")));
        if (!folder->isValid())
            return fail(QStringLiteral("cannot make a folder for the update: ") + folder->errorString());
        const QString package = folder->filePath(QStringLiteral("panoply-update.deb"));
        if (!writeWhole(package, bytes) ||
            !writeWhole(package + QStringLiteral(".minisig"), QByteArray::fromBase64(signatureBase64)))
            return fail(QStringLiteral("cannot write the update into ") + folder->path());
        return folder;
    });
    auto* watcher = new QFutureWatcher<Result<Folder>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, settings, context, done] {
        watcher->deleteLater();
        Result<Folder> folder = watcher->result();
        if (!folder.ok())
            return done(fail(folder.error()));
        const QString package = folder.value()->filePath(QStringLiteral("panoply-update.deb"));
        auto* process = new QProcess(context);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process, &QProcess::finished, context,
                         [process, folder = folder.value(), done](int code, QProcess::ExitStatus status) {
                             const QString said = lastLine(process->readAll());
                             process->deleteLater();
                             if (status == QProcess::NormalExit && code == 0)
                                 return done(Done{});
                             QString error =
                                 QStringLiteral("the update helper failed (exit code %1)").arg(code);
                             if (status != QProcess::NormalExit)
                                 error = QStringLiteral("the update helper crashed");
                             if (!said.isEmpty())
                                 error += QStringLiteral(": ") + said;
                             done(fail(error));
                         });
        QObject::connect(process, &QProcess::errorOccurred, context,
                         [process, done](QProcess::ProcessError e) {
                             if (e != QProcess::FailedToStart)
                                 return;
                             const QString error = QStringLiteral("cannot start ") + process->program() +
                                                   QStringLiteral(": ") + process->errorString();
                             process->deleteLater();
                             done(fail(error));
                         });
        process->start(settings.pkexec, {settings.helper, package, package + QStringLiteral(".minisig")});
    });
    watcher->setFuture(written);
}

namespace {
// A release package is a few megabytes; the cap only keeps a hostile argument from filling memory.
constexpr qint64 kPackageBytes = qint64(512) << 20;

// Reads a file handed to the helper: a regular file (no link, device or pipe) of at most `limit`
// bytes and, when pkexec started the helper, one belonging to the user who asked. The name is
// looked at before anything is opened (opening a device node or a pipe as root has effects of
// its own: a watchdog resets the machine, a serial port toggles its lines), and every refusal
// reads the same, so that the helper tells no caller which root-only files exist.
Result<QByteArray> readCallerFile(const QString& path, qint64 limit, std::optional<uid_t> caller) {
    const auto refused = [&path] {
        return fail(path + QStringLiteral(" is not a file of yours that the helper may read"));
    };
    const int at = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0)
        return refused();
    struct stat st {};
    if (::fstat(at, &st) != 0 || !S_ISREG(st.st_mode) || (caller && st.st_uid != *caller) || st.st_size > limit) {
        ::close(at);
        return refused();
    }
    // The contents of exactly the file checked: reopened through its descriptor, not its name.
    const int fd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(at)).constData(), O_RDONLY | O_CLOEXEC);
    ::close(at);
    struct stat again {};
    if (fd < 0)
        return refused();
    if (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
        ::close(fd);
        return refused();
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused();
    }
    // As long as it was when checked; a file that grows meanwhile is not the one checked.
    const QByteArray bytes = file.read(qint64(st.st_size) + 1);
    if (bytes.size() != qint64(st.st_size))
        return refused();
    return bytes;
}

// The user pkexec ran the helper for; none when it was started otherwise.
std::optional<uid_t> pkexecCaller() {
    bool ok = false;
    const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    return ok ? std::optional<uid_t>(uid_t(uid)) : std::nullopt;
}

struct ToolRun {
    int code = -1; // -1: did not start or crashed
    QByteArray output;
};

// A dpkg tool with nothing of the caller's environment but a fixed PATH.
ToolRun runTool(const QString& program, const QStringList& arguments, bool forwardOutput = false) {
    QProcess tool;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    tool.setProcessEnvironment(environment);
    if (forwardOutput)
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted(-1))
        return {};
    tool.waitForFinished(-1);
    if (tool.exitStatus() != QProcess::NormalExit)
        return {};
    return {tool.exitCode(), tool.readAllStandardOutput().trimmed()};
}
} // namespace

int runUpdateHelper(const QStringList& arguments, const HelperSettings& settings, QString* message) {
    auto refuse = [message](const QString& why, int status = 1) {
        *message = why;
        return status;
    };
    if (arguments.size() != 2)
        return refuse(QStringLiteral("usage: panoply-update-helper PACKAGE SIGNATURE-FILE"), 2);
    if (settings.publicKeyBase64.isEmpty())
        return refuse(QStringLiteral("no release key is built into this helper: nothing can be installed"));

    // Read once: the bytes checked are the bytes installed, whatever happens to the file now.
    const auto caller = pkexecCaller();
    const auto package = readCallerFile(arguments[0], kPackageBytes, caller);
    if (!package.ok())
        return refuse(package.error());
    const auto signature = readCallerFile(arguments[1], kSignatureFileBytes, caller);
    if (!signature.ok())
        return refuse(signature.error());

    if (auto verified =
            verifyMinisign(settings.publicKeyBase64, signature.value().toBase64(), package.value());
        !verified.ok())
        return refuse(verified.error());
    if (!package.value().startsWith("!<arch>\ndebian-binary"))
        return refuse(QStringLiteral("the update is not a Debian package"));

    // dpkg reads the helper's own copy in a folder only the helper's user can enter, so the
    // caller cannot swap the file between the check and the install.
    QTemporaryDir folder(QDir(settings.workFolder.isEmpty() ? QDir::tempPath() : settings.workFolder)
                             .filePath(QStringLiteral("panoply-update-XXXXXX")));
    if (!folder.isValid())
        return refuse(QStringLiteral("cannot make a private folder: ") + folder.errorString());
    const QString copy = folder.filePath(QStringLiteral("panoply.deb"));
    if (!writeWhole(copy, package.value()))
        return refuse(QStringLiteral("cannot write ") + copy);

    // Only this program, and never an older release than the one installed: a signed old
    // package is still an old package.
    const ToolRun name =
        runTool(settings.dpkgDeb, {QStringLiteral("--field"), copy, QStringLiteral("Package")});
    const ToolRun version =
        runTool(settings.dpkgDeb, {QStringLiteral("--field"), copy, QStringLiteral("Version")});
    if (name.code != 0 || version.code != 0 || version.output.isEmpty())
        return refuse(QStringLiteral("cannot read the package's name and version"));
    if (name.output != "panoply")
        return refuse(QStringLiteral("the update is not a Panoply package"));
    const ToolRun installed =
        runTool(settings.dpkgQuery, {QStringLiteral("--show"), QStringLiteral("--showformat=${Version}"),
                                     QStringLiteral("panoply")});
    if (installed.code == 0 && !installed.output.isEmpty()) {
        const ToolRun newer =
            runTool(settings.dpkg, {QStringLiteral("--compare-versions"), QString::fromUtf8(version.output),
                                    QStringLiteral("gt"), QString::fromUtf8(installed.output)});
        if (newer.code != 0)
            return refuse(QStringLiteral("the package's version %1 is not newer than the installed %2")
                              .arg(QString::fromUtf8(version.output), QString::fromUtf8(installed.output)));
    }

    const ToolRun install = runTool(settings.dpkg, {QStringLiteral("-i"), copy}, true);
    if (install.code < 0)
        return refuse(QStringLiteral("cannot run ") + settings.dpkg);
    if (install.code != 0)
        return refuse(QStringLiteral("dpkg -i failed with exit code %1").arg(install.code), install.code);
    return 0;
}

} // namespace panoply::update
