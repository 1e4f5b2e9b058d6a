#pragma once
// Linux: libsodium's secret box with a per-user key kept private (0600) in the local data folder.

#include "HostServices.h"

#include <QByteArray>
#include <QString>

namespace panoply::host {

class SodiumSecretProtector : public SecretProtector {
public:
    explicit SodiumSecretProtector(QString keyPath) : keyPath_(std::move(keyPath)) {}
    Result<QString> protect(const QString& plain) override;
    bool isProtected(const QString& stored) const override;
    Result<QString> unprotect(const QString& stored) override;

private:
    Result<QByteArray> key(bool create);
    QString keyPath_;
    QByteArray key_;
};

} // namespace panoply::host
