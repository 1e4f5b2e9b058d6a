/*
 * Serves single files of one folder over HTTPS. The constructor registers the only route, whose
 * handler checks each requested name against the folder before it reads and sends the file whole.
 * Nothing is reachable until listen() has loaded the certificate and key and bound a port;
 * endpoint() builds its URL from that port, so it is meaningful only after listen() succeeded.
 */
#include "ReleaseServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerResponse>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

namespace panoply::devserver {

ReleaseServer::ReleaseServer(ReleaseOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    http_.route("/panoply/<arg>", [this](const QString& name, const QHttpServerRequest& request) {
        // One plain file name of the folder, nothing above or below it.
        const QFileInfo file(QDir(options_.folder).filePath(name));
        // Both sides of the last test are canonical, so the folder may itself be reached through a
        // link, while a link inside it that leads to another folder's file is refused. A subfolder
        // fails isFile().
        const bool plain = !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') &&
                           !name.contains(u'\\') && file.isFile() &&
                           file.canonicalPath() == QFileInfo(options_.folder).canonicalFilePath();
        QFile f(file.filePath());
        if (request.method() != QHttpServerRequest::Method::Get || !plain || !f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "[devserver] release: %s not found\n", qPrintable(name));
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        }
        std::fprintf(stderr, "[devserver] release: sending %s\n", qPrintable(name));
        const QByteArray type =
            name.endsWith(QLatin1String(".json")) ? "application/json" : "application/octet-stream";
        return QHttpServerResponse(type, f.readAll());
    });
}

quint16 ReleaseServer::listen(QString* error) {
    QFile cert(options_.certificateFile), key(options_.keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the TLS certificate or key");
        return 0;
    }
    const QSslCertificate certificate(cert.readAll());
    const QByteArray keyText = key.readAll();
    // QSslKey has to be told the algorithm and is null when the PEM text holds another kind, so
    // RSA is tried first and then EC.
    QSslKey privateKey(keyText, QSsl::Rsa);
    if (privateKey.isNull())
        privateKey = QSslKey(keyText, QSsl::Ec);
    if (certificate.isNull() || privateKey.isNull()) {
        *error = QStringLiteral("the TLS certificate or key is not PEM");
        return 0;
    }
    // TLS is set up before listening, so that the port never opens without it.
    http_.sslSetup(certificate, privateKey);
    port_ = http_.listen(options_.address, options_.port);
    if (!port_)
        *error = QStringLiteral("cannot listen on %1:%2").arg(options_.address.toString()).arg(options_.port);
    return port_;
}

QString ReleaseServer::endpoint() const {
    QString host = options_.address.toString();
    if (options_.address.protocol() == QAbstractSocket::IPv6Protocol)
        host = u'[' + host + u']';
    return QStringLiteral("https://%1:%2/panoply/latest.json").arg(host).arg(port_);
}

} // namespace panoply::devserver
