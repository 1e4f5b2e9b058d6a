#pragma once
// Named store files in the app data folder, written whole and durably, in order.

#include "HostServices.h"

#include <QObject>
#include <QThreadPool>

namespace panoply::host {

class LocalStoreService : public QObject, public StoreService {
public:
    explicit LocalStoreService(QString appData, QObject* parent = nullptr);
    ~LocalStoreService() override;
    Result<std::shared_ptr<StoreFile>> open(const QString& name) override;
    // Blocks until every write asked for so far is on the disk (before the process ends).
    void waitForWrites() { writer_.waitForDone(); }

private:
    QString appData_;
    QThreadPool writer_; // one thread: writes land in the order they were asked for
};

} // namespace panoply::host
