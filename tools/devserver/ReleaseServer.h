#pragma once
// A release folder served as an update endpoint over HTTPS, so that the panel's update action
// can be tried against this machine: GET /panoply/<file> answers with <folder>/<file>
// (latest.json, the installers and packages scripts/release wrote there).

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QString>

namespace panoply::devserver {

struct ReleaseOptions {
    QString folder;
    QString certificateFile; // PEM
    QString keyFile;         // PEM, RSA or EC
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0: any free port
};

class ReleaseServer : public QObject {
    Q_OBJECT
public:
    explicit ReleaseServer(ReleaseOptions options, QObject* parent = nullptr);
    // The port bound, or 0 with `error` saying why.
    quint16 listen(QString* error);
    // https://<address>:<port>/panoply/latest.json
    QString endpoint() const;

private:
    ReleaseOptions options_;
    QHttpServer http_;
    quint16 port_ = 0;
};

} // namespace panoply::devserver
