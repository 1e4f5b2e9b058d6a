#include "LocalStoreService.h"

#include "Async.h"
#include "DurableWrite.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace panoply::host {

namespace {
class LocalStoreFile : public StoreFile {
public:
    LocalStoreFile(QString path, QThreadPool* pool, QObject* context)
        : path_(std::move(path)), pool_(pool), ctx_(context) {}

    void read(Callback<QByteArray> done) override {
        runThen(ctx_, [path = path_]() -> Result<QByteArray> {
            QFile f(path);
            if (!f.exists())
                return QByteArray();
            if (!f.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
            return f.readAll();
        }, std::move(done), pool_);
    }

    // Written to a temporary file and renamed over the old one, so a crash or power loss never
    // leaves a torn file.
    void write(const QByteArray& bytes, Callback<Done> done) override {
        runThen(ctx_, [path = path_, bytes]() -> Result<Done> {
            QDir().mkpath(QFileInfo(path).absolutePath());
            return writeFileAtomically(path, bytes, false);
        }, std::move(done), pool_);
    }

    void keepAside(const QString& suffix, Callback<Done> done) override {
        runThen(ctx_, [path = path_, suffix]() -> Result<Done> {
            QFile f(path);
            if (!f.exists())
                return Done{};
            if (QFileInfo(path).isDir()) // not a damaged file: nothing of ours to keep
                return fail(QStringLiteral("%1 is a folder").arg(path));
            const QString aside = path + suffix;
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = f.readAll();
                if (f.error() == QFileDevice::NoError)
                    return writeFileAtomically(aside, bytes, false);
            }
            // What cannot be read can still be moved out of the way whole.
            if (auto moved = replaceFile(path, aside); !moved.ok())
                return fail(QStringLiteral("cannot keep %1 aside: %2").arg(path, moved.error()));
            syncFolder(QFileInfo(path).absolutePath());
            return Done{};
        }, std::move(done), pool_);
    }

private:
    QString path_;
    QThreadPool* pool_;
    QPointer<QObject> ctx_;
};
} // namespace

LocalStoreService::LocalStoreService(QString appData, QObject* parent)
    : QObject(parent), appData_(std::move(appData)) {
    writer_.setMaxThreadCount(1);
}

LocalStoreService::~LocalStoreService() {
    writer_.waitForDone();
}

Result<std::shared_ptr<StoreFile>> LocalStoreService::open(const QString& name) {
    // A store is a file directly in the app-data folder; a name cannot point anywhere else.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String("..") || name == QLatin1String(".") || name.contains(QChar(0)))
        return fail(QStringLiteral("store name refused: ") + name);
    return std::shared_ptr<StoreFile>(
        std::make_shared<LocalStoreFile>(appData_ + QLatin1Char('/') + name, &writer_, this));
}

} // namespace panoply::host
