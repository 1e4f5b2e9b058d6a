#pragma once
// The program's settings: a small map of JSON values kept in memory and written through to
// settings.json after every change. The screen password and session token are written in the
// platform's protected form and held plain in memory.

#include "HostServices.h"

#include <QJsonObject>
#include <QJsonValue>

namespace panoply {

class SettingsStore {
public:
    SettingsStore(std::shared_ptr<StoreFile> file, SecretProtector* secrets);

    // Reads the file; a missing or damaged file gives an empty store, silently.
    void load(std::function<void()> done);
    bool loaded() const { return loaded_; }

    // The stored value, or null when absent.
    QJsonValue get(const QString& key) const;
    // Changes the map, then saves. A failed save is reported while the change stays in memory.
    void set(const QString& key, const QJsonValue& value, Callback<Done> done = {});
    void remove(const QString& key, Callback<Done> done = {});

    // The file's text for the current map, secrets protected.
    Result<QByteArray> fileText() const;
    // Applied to the loaded document: protected members unprotected (exposed for tests).
    QJsonObject readDocument(const QByteArray& bytes) const;

private:
    void save(Callback<Done> done);

    std::shared_ptr<StoreFile> file_;
    SecretProtector* secrets_;
    QJsonObject map_;
    bool loaded_ = false;
};

} // namespace panoply
