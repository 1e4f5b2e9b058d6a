#pragma once
// Paths under the app data folder, and the addresses the view loads cached media from.

#include "HostServices.h"

namespace panoply::host {

class LocalPathService : public PathService {
public:
    explicit LocalPathService(QString appData) : appData_(std::move(appData)) {}
    QString appDataFolder() const override { return appData_; }
    QString join(const QStringList& parts) const override;

private:
    QString appData_;
};

class LocalMediaUrls : public MediaUrlService {
public:
    explicit LocalMediaUrls(QString appData) : media_(appData + QStringLiteral("/media")) {}
    Result<QString> mediaUrl(const QString& absolutePath) const override;

private:
    QString media_;
};

} // namespace panoply::host
