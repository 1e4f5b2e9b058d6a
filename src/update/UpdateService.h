#pragma once
// The host's update service: asks the update endpoints for the release manifest, decides
// whether the release is newer, downloads the installer into memory with its progress, and
// checks its minisign signature against the key built into the program. Installing is the
// platform's part (Installer.h).

#include "HostServices.h"
#include "Lifetime.h"
#include "Manifest.h"
#include "Timers.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <variant>
#include <optional>

namespace panoply::update {

struct UpdateSettings {
    QStringList endpoints; // URL templates, tried in order; https only
    QByteArray publicKey;  // base64 of the minisign public key file
    QString currentVersion;
    QString target;     // "windows", "linux"
    QString arch;       // "x86_64"
    QString bundleType; // "nsis", "msi", "deb", …, or "unknown"
    // Trusted for the update host beside the system's authorities (a development host's own
    // certificate); empty in a release build.
    QByteArray extraCertificatesPem;
    // The clock of the inactivity limits (none: real time).
    Timers* timers = nullptr;
    // The largest installer taken (the root helper's own limit by default; tests set less).
    qint64 maxInstallerBytes = qint64(512) << 20;
};

struct UpdateInfo {
    QString currentVersion;
    QString version;
    QString date;
    QString notes;
    QJsonObject manifest;
    PlatformEntry entry;
};

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Progress;
    std::optional<qint64> total; // Started only
    qint64 length = 0;           // Progress only: this piece
};

namespace updatetext {
inline const QString kInsecure =
    QStringLiteral("The configured updater endpoint must use a secure protocol like `https`.");
inline const QString kNoRelease = QStringLiteral("Could not fetch a valid release JSON from the remote");
inline const QString kDownloadStatus = QStringLiteral("Download request failed with status: ");
inline const QString kInsecureInstaller = QStringLiteral("the installer address must use https");
inline const QString kStalled = QStringLiteral("the update host sent nothing for 60 s");
inline const QString kManifestTooLarge = QStringLiteral("the release manifest is larger than 1 MiB");
inline const QString kInstallerTooLarge = QStringLiteral("the installer is larger than 512 MiB");
} // namespace updatetext

// The installer kind the program was packaged as: the packaging records it in "bundle-type" beside
// the program (the Windows installer) or in "<prefix>/share/panoply/bundle-type" (the Debian
// package); without either, `builtIn` (a build setting), and "unknown" when that is no known kind.
QString bundleTypeFor(const QString& executable, const QString& builtIn);

// An endpoint with its placeholders filled in.
QString endpointAddress(const QString& endpoint, const UpdateSettings& settings);

class UpdateService : public QObject {
    Q_OBJECT
public:
    // A hostile or broken host must not grow the player until it dies, nor hold it for ever.
    static constexpr qint64 kMaxManifestBytes = 1 << 20;
    static constexpr int kInactivityMs = 60000;

    // Fails with the set-up error when an endpoint is not https.
    static Result<std::unique_ptr<UpdateService>> create(UpdateSettings settings, QObject* parent = nullptr);

    // None: no newer release.
    void check(Callback<std::optional<UpdateInfo>> done);
    // The installer's bytes once downloaded whole and verified.
    void download(const UpdateInfo& update, std::function<void(const DownloadEvent&)> events,
                  Callback<QByteArray> done);
    const UpdateSettings& settings() const { return settings_; }

private:
    explicit UpdateService(UpdateSettings settings, QObject* parent);
    void tryEndpoint(int index, std::optional<QString> remembered, Callback<std::optional<UpdateInfo>> done);
    // What an endpoint's manifest (a successful answer's whole body) means: the next endpoint is
    // tried (for the reason given, or none), or it is the check's answer.
    struct TryNext {
        std::optional<QString> reason;
    };
    std::variant<TryNext, Result<std::optional<UpdateInfo>>> judgeManifest(const QByteArray& body) const;
    QNetworkRequest request(const QUrl& url, const char* accept) const;
    // A GET on this service's manager as the host's reply, its read buffer at most `readBuffer`.
    HttpReply* get(const QUrl& url, const char* accept, qint64 readBuffer);

    UpdateSettings settings_;
    std::unique_ptr<RealTimers> ownTimers_;
    std::unique_ptr<QNetworkAccessManager> net_;
    Lifetime lifetime_;
};

} // namespace panoply::update
