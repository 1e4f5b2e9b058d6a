#pragma once
// The program's settings: a small map of JSON values kept in memory and written through to
// settings.json after every change. The screen password and session token are written in the
// platform's protected form and held plain in memory.

#include "HostServices.h"
#include "Lifetime.h"
#include "StoredKeys.h"
#include "Timers.h"

#include <QJsonObject>
#include <QJsonValue>

#include <memory>
#include <utility>
#include <vector>

namespace panoply {

class SettingsStore {
public:
    static constexpr int kReadAttempts = 4;
    static constexpr int kReadRetryMs = 500;
    // The copy of a damaged or unreadable file that the first save keeps beside the new one.
    static inline const QString kDamagedSuffix = QStringLiteral(".bad");

    // `timers` paces the read retries (real timers when none).
    SettingsStore(std::shared_ptr<StoreFile> file, SecretProtector* secrets, Timers* timers = nullptr);
    // A change still waiting for the write under way is written now: the file writes in order,
    // so it lands after that one, before the process ends or a next store reads the file.
    ~SettingsStore();

    // Reads the file; a missing or damaged file gives an empty store. A read that fails (a
    // sharing violation, an I/O error) is tried again a few times first. What was damaged or
    // unreadable is kept as settings.json.bad before the first save replaces it.
    void load(std::function<void()> done);
    bool loaded() const { return loaded_; }

    // The stored value, or null when absent.
    QJsonValue get(const QString& key) const;
    QJsonValue get(stored::ObjectKey key) const { return get(QString(key.name)); }
    // The stored flag, or its default when absent or not true or false.
    bool flag(const stored::FlagKey& key) const;
    // Changes the map, then saves. A failed save is reported while the change stays in memory.
    // One write at a time: changes made while one runs are written together after it, as the
    // map then stands (a slow or hung disk holds one pending state, not one text per change).
    // `done` is answered by the write that holds the change; a change that a later one of the
    // same key replaces before it is written is answered at once, as done: what gets written is
    // the newer value.
    void set(const QString& key, const QJsonValue& value, Callback<Done> done = {});
    void remove(const QString& key, Callback<Done> done = {});
    // Writes started on the file, for tests and benchmarks.
    int writesStarted() const { return writesStarted_; }

    // The file's text for the current map, secrets protected.
    Result<QByteArray> fileText() const;
    // Applied to the loaded document: protected members unprotected (exposed for tests).
    QJsonObject readDocument(const QByteArray& bytes) const;

private:
    void read(int attempt, std::function<void()> done);
    void save(const QString& key, Callback<Done> done);
    void writeNow();

    std::shared_ptr<StoreFile> file_;
    SecretProtector* secrets_;
    std::unique_ptr<RealTimers> ownTimers_;
    TimerSlot retryTimer_;
    QJsonObject map_;
    bool loaded_ = false;
    bool keepAside_ = false; // the file on disk holds something the map does not
    bool writing_ = false;   // a write is under way
    bool dirty_ = false;     // the map changed since the write under way began
    std::vector<std::pair<QString, Callback<Done>>> waiting_; // for the next write, by key
    int writesStarted_ = 0;
    Lifetime lifetime_;
};

} // namespace panoply
