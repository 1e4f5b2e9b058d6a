#include "ContentPipeline.h"

#include "Log.h"
#include "Scene.h"
#include "SettingsStore.h"

#include <QDateTime>

#include <algorithm>

namespace panoply {

namespace {

scene::SrcMap toSrcMap(const std::vector<std::pair<QJsonValue, QString>>& pairs) {
    scene::SrcMap map;
    for (const auto& [id, src] : pairs)
        map.insert(id, src);
    return map;
}

// How deep a JSON value nests, counted up to `stop`.
int depthOf(const QJsonValue& v, int stop) {
    if (stop <= 0 || !(v.isArray() || v.isObject()))
        return 0;
    int deepest = 0;
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            if ((deepest = std::max(deepest, depthOf(e, stop - 1))) >= stop - 1)
                break;
    } else {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if ((deepest = std::max(deepest, depthOf(it.value(), stop - 1))) >= stop - 1)
                break;
    }
    return 1 + deepest;
}

// About the size of a value in the settings file's layout (a line and its indent per member
// and element), counted until it passes `limit`.
qint64 storedSize(const QJsonValue& v, int indent, qint64 limit) {
    qint64 size = 0;
    auto add = [&](qint64 n) { size += n; };
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray()) {
            add(2 * (indent + 1) + 2 + storedSize(e, indent + 1, limit - size));
            if (size > limit)
                break;
        }
        add(2 * indent + 3);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            add(2 * (indent + 1) + 6 + it.key().size() * 3 +
                storedSize(it.value(), indent + 1, limit - size));
            if (size > limit)
                break;
        }
        add(2 * indent + 3);
    } else if (v.isString()) {
        add(2 + v.toString().size() * 3);
    } else {
        add(24);
    }
    return size;
}

} // namespace

std::optional<QString> refusedContent(const QJsonObject& message) {
    if (depthOf(message, ContentPipeline::kMaxContentDepth + 1) > ContentPipeline::kMaxContentDepth)
        return QStringLiteral("nested deeper than %1 levels").arg(ContentPipeline::kMaxContentDepth);
    if (storedSize(message, 1, ContentPipeline::kMaxStoredBytes) > ContentPipeline::kMaxStoredBytes)
        return QStringLiteral("larger than %1 MiB when stored").arg(ContentPipeline::kMaxStoredBytes >> 20);
    return std::nullopt;
}

// --- ContentConfig ----------------------------------------------------------------------------

std::optional<ContentConfig> ContentConfig::fromJson(const QJsonValue& v) {
    if (!v.isObject())
        return std::nullopt;
    return fromMessage(v.toObject());
}

ContentConfig ContentConfig::fromMessage(const QJsonObject& message) {
    ContentConfig c;
    c.version = message.value(QLatin1String("version")).toDouble(0);
    c.data = message.value(QLatin1String("data")).toObject();
    c.media = message.value(QLatin1String("media")).toArray();
    c.schedule = message.value(QLatin1String("schedule")).toObject();
    return c;
}

QJsonObject ContentConfig::toJson() const {
    QJsonObject o{{QStringLiteral("version"), version},
                  {QStringLiteral("data"), data},
                  {QStringLiteral("media"), media}};
    if (!schedule.isEmpty())
        o.insert(QStringLiteral("schedule"), schedule);
    return o;
}

// --- ContentPipeline ---------------------------------------------------------------------------

ContentPipeline::ContentPipeline(Parts parts)
    : parts_(std::move(parts)), guard_(parts_.onFault), resizeTimer_(parts_.timers), boundaryTimer_(parts_.timers),
      clockTimer_(parts_.timers) {
    const HostServices& s = parts_.services;
    mediaFiles_ = std::make_unique<MediaFiles>(s.files, s.paths, s.mediaUrls);
    mediaCache_ = std::make_unique<MediaCache>(mediaFiles_.get(), s.http, parts_.timers);
}

ContentPipeline::~ContentPipeline() {
    guard_.end(); // nothing below may call back into the pipeline
    if (downloadAbort_)
        downloadAbort_->abort();
    resizeTimer_.cancel();
    boundaryTimer_.cancel();
    clockTimer_.cancel();
    for (auto& weak : building_)
        if (auto s = weak.lock())
            s->destroy();
    if (scene_)
        scene_->destroy();
    scene_.reset();
}

void ContentPipeline::handleConfig(const QJsonObject& message) {
    // Whatever is applied is stored, and read again at every start: a document whose stored
    // form would be huge is refused before anything happens, and the content shown stays.
    if (const auto why = refusedContent(message)) {
        log::warn(log::Area::App, QStringLiteral("configuration refused: ") + *why);
        parts_.host->reportError(QStringLiteral("configuration refused: ") + *why);
        return;
    }
    const ContentConfig content = ContentConfig::fromMessage(message);
    if (downloadAbort_)
        downloadAbort_->abort();
    AbortPtr token = AbortToken::make();
    downloadAbort_ = token;
    const std::vector<MediaItem> items = MediaItem::listFrom(content.media);

    downloadingItems_ = items; // their files may arrive before the content is stored
    // Room first: what neither the content shown (or the one being stored) nor this one names
    // goes before the download, so that a disk too small for old and new together still takes
    // the new content.
    std::vector<MediaItem> keep = keptItems();
    keep.insert(keep.end(), items.begin(), items.end());
    if (storing_)
        keep.insert(keep.end(), storing_->items.begin(), storing_->items.end());
    mediaCache_->prune(keep, guard_([this, token, content, items](int) {
        if (token->aborted())
            return;
        downloadMedia(mediaCache_.get(), items, token, parts_.progress, parts_.timers,
                      guard_([this](const QString& text) { parts_.host->reportError(text); }),
                      guard_([this, token, content, items](bool ok) {
                          // Aborted means superseded: nothing of it is stored or shown.
                          if (ok && !token->aborted())
                              storeContent(token, content, items);
                      }));
    }));
}

void ContentPipeline::storeContent(const AbortPtr& token, const ContentConfig& content,
                                   const std::vector<MediaItem>& items) {
    if (downloadAbort_ == token) {
        downloadAbort_.reset();
        downloadingItems_.clear();
    }
    if (!store_) { // only a controller that never opened its settings
        parts_.host->reportUnhandled(QStringLiteral("cannot store the content: the settings are not open"));
        return;
    }
    parts_.host->contentArriving();
    // Only the newest content waits for its write: a slow disk holds one content, not one for
    // every push that arrives meanwhile.
    const quint64 store = ++storeSeq_;
    storing_ = Storing{content, items};
    auto stored = guard_([this, store](Result<Done> r) {
        if (store != storeSeq_ || !storing_)
            return; // a newer content was stored over it
        const Storing s = std::move(*storing_);
        storing_.reset();
        if (!r.ok()) {
            parts_.host->reportUnhandled(QStringLiteral("cannot store the content: ") + r.error());
            return;
        }
        lastConfig_ = s.content;
        if (!s.content.schedule.isEmpty()) {
            // A clock found later to be before this moment has failed (a flat clock battery).
            arrivedAt_ = parts_.timers->wallNow() + clockOffset_;
            storeClock();
        }
        mediaCache_->buildSrcMap(s.items, guard_([this, content = s.content](auto pairs) {
                                     srcMap_ = toSrcMap(pairs);
                                     const quint64 generation = ++generation_;
                                     ++newerBuilding_;
                                     // Pruned once the new scene is on the stage: a build that fails
                                     // leaves the shown scene, which still reads its files.
                                     showContent(content, generation, guard_([this, generation, content](bool attached) {
                                                     --newerBuilding_;
                                                     if (!attached)
                                                         return;
                                                     wentLive(content);
                                                     pruneFor(generation);
                                                 }));
                                 }));
    });
    // Until the new content's scene goes live, the one that did is kept beside it: a start
    // before then (a crash, the watchdog, a reboot) shows it if the new one cannot be built.
    if (liveConfig_ && !(*liveConfig_ == content))
        store_->set(stored::kLastLive.name, liveConfig_->toJson());
    store_->set(stored::kLastConfig.name, content.toJson(), stored);
}

std::vector<MediaItem> ContentPipeline::keptItems() const {
    std::vector<MediaItem> keep;
    for (const auto* content : {&lastConfig_, &liveConfig_})
        if (*content)
            for (const MediaItem& it : MediaItem::listFrom((*content)->media))
                keep.push_back(it);
    keep.insert(keep.end(), shownItems_.begin(), shownItems_.end());
    return keep;
}

void ContentPipeline::wentLive(const ContentConfig& content) {
    if (liveConfig_ && *liveConfig_ == content)
        return;
    liveConfig_ = content;
    // The stored content is the live one now: nothing beside it to keep.
    if (store_ && lastConfig_ && *lastConfig_ == content && !store_->get(stored::kLastLive).isNull())
        store_->remove(stored::kLastLive.name);
}

void ContentPipeline::pruneFor(quint64 generation) {
    // A superseded build prunes nothing: the newer content's files may already be stored.
    if (generation != generation_ || !lastConfig_)
        return;
    // Keep what the stored content and the last live one name, what the scene on the stage
    // reads, and what a download under way has fetched so far.
    std::vector<MediaItem> keep = keptItems();
    keep.insert(keep.end(), downloadingItems_.begin(), downloadingItems_.end());
    mediaCache_->prune(keep, [](int) {});
}

void ContentPipeline::renderStored(quint64 generation) {
    if (!lastConfig_ || generation_ != generation)
        return;
    renderContent(*lastConfig_, generation, true);
}

void ContentPipeline::renderContent(const ContentConfig& content, quint64 generation, bool orLive) {
    const std::vector<MediaItem> items = MediaItem::listFrom(content.media);
    mediaCache_->buildSrcMap(items, guard_([this, generation, content, orLive](auto pairs) {
                                 // A newer configuration may have set its own map meanwhile; it must keep it.
                                 if (generation_ != generation)
                                     return;
                                 srcMap_ = toSrcMap(pairs);
                                 showContent(content, generation,
                                              guard_([this, generation, content, orLive](bool attached) {
                                                  if (attached) {
                                                      wentLive(content);
                                                      return;
                                                  }
                                                  if (!orLive || generation_ != generation || !liveConfig_ ||
                                                      *liveConfig_ == content)
                                                      return;
                                                  log::warn(log::Area::App,
                                                            QStringLiteral("the stored content (version %1) cannot be "
                                                                           "shown: showing the last content that went "
                                                                           "live (version %2)")
                                                                .arg(content.version)
                                                                .arg(liveConfig_->version));
                                                  renderContent(*liveConfig_, generation, false);
                                              }));
                             }));
}

void ContentPipeline::rebuildScene(const QJsonObject& data, quint64 generation, std::vector<MediaItem> items,
                                   std::function<void(bool attached)> done, qint64 attachAt) {
    // The scene shown stays on the stage, drawing and moving, while the new one mounts off it;
    // the two change places in one frame once the new one is ready. A build still mounting is
    // overtaken: it goes without ever being shown.
    for (auto& weak : building_)
        if (auto b = weak.lock(); b && b->mounting())
            b->destroy();
    building_.clear();

    scene::SceneDeps deps;
    deps.srcMap = srcMap_;
    deps.openPopup = guard_(
        [this](const scene::PopupSpec& popup, const QJsonValue& id) { parts_.host->openPopup(popup, id); });
    deps.timers = parts_.timers;
    deps.openVideoPopup = guard_([this](const QString& source) { parts_.host->openVideoPopup(source); });
    deps.reportError = guard_([this](const QString& text) { parts_.host->reportError(text); });
    deps.readyBoundMs = scene::Scene::readyBoundAfter(scene_.get());
    deps.showAtMs = attachAt;
    if (parts_.tuneScene)
        parts_.tuneScene(deps);

    auto attach = [this, generation, done, items = std::move(items)](std::shared_ptr<scene::Scene> built) {
        bool attached = false;
        if (!built->destroyed()) {
            if (generation_ != generation) {
                built->destroy(); // a newer build started meanwhile
            } else {
                // In the same turn as the new scene went on the stage: no frame without one.
                std::shared_ptr<scene::Scene> shown = std::exchange(scene_, built);
                if (shown)
                    shown->destroy();
                shownItems_ = items;
                attached = true;
                parts_.host->sceneAttached(generation);
            }
        }
        if (done)
            done(attached);
    };
    // A change due at an instant waits for it off the stage (deps.showAtMs), ready.
    auto mounted = guard_(attach);
    auto built = scene::Scene::build(parts_.stage, QJsonValue(data), std::move(deps), mounted);
    if (!built.ok()) {
        parts_.host->reportError(QStringLiteral("scene build failed: ") + built.error());
        log::error(log::Area::App, QStringLiteral("scene build failed: ") + built.error());
        if (done)
            done(false);
        return;
    }
    if (built.value()->mounting())
        building_.push_back(built.value());
}

void ContentPipeline::onResize() {
    resizeTimer_.start(kResizeDebounceMs, guard_([this] {
                           if (!lastConfig_ || parts_.host->holdRebuilds())
                               return;
                           showContent(scheduled_ ? *scheduled_ : *lastConfig_, ++generation_, {});
                       }));
}

// --- the schedule ------------------------------------------------------------------------------

namespace {
// What the stage shows while the display is off.
QJsonObject blackScene() {
    return QJsonObject{{QStringLiteral("background"),
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("color")},
                                    {QStringLiteral("color"), QStringLiteral("#000000")}}},
                       {QStringLiteral("components"), QJsonArray()}};
}

QString instantText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODate);
}
} // namespace

void ContentPipeline::setStored(std::optional<ContentConfig> content, std::optional<ContentConfig> live) {
    lastConfig_ = std::move(content);
    liveConfig_ = live ? std::move(live) : lastConfig_;
    if (!store_)
        return;
    const QJsonObject clock = store_->get(stored::kClock).toObject();
    clockOffset_ = qint64(clock.value(QLatin1String("offset_ms")).toDouble(0));
    arrivedAt_ = qint64(clock.value(QLatin1String("content_arrived_at")).toDouble(0));
}

void ContentPipeline::storeClock() {
    if (!store_)
        return;
    QJsonObject clock;
    if (clockOffset_ != 0)
        clock.insert(QStringLiteral("offset_ms"), double(clockOffset_));
    if (arrivedAt_ > 0)
        clock.insert(QStringLiteral("content_arrived_at"), double(arrivedAt_));
    if (clock == store_->get(stored::kClock).toObject())
        return;
    if (clock.isEmpty())
        store_->remove(stored::kClock.name);
    else
        store_->set(stored::kClock.name, clock);
}

void ContentPipeline::setClockOffset(qint64 ms) {
    const qint64 offset = std::abs(ms) <= kClockAgreesMs ? 0 : ms;
    if (std::abs(offset) > kClockFarOffMs)
        log::warn(log::Area::App, QStringLiteral("this PC's clock is %1 s %2 the server's: the schedule follows the "
                                                 "server's time")
                                      .arg(std::abs(offset) / 1000)
                                      .arg(offset > 0 ? QStringLiteral("behind") : QStringLiteral("ahead of")));
    if (offset == clockOffset_)
        return;
    clockOffset_ = offset;
    storeClock();
    if (scheduled_)
        chooseAgain();
}

std::optional<qint64> ContentPipeline::trustedNow() {
    const qint64 now = parts_.timers->wallNow() + clockOffset_;
    if (arrivedAt_ > 0 && now < arrivedAt_ - kArrivalSlackMs) {
        if (!distrustLogged_)
            log::warn(log::Area::App, QStringLiteral("the clock says %1, before the stored content arrived (%2): it "
                                                     "cannot be trusted, and the content's own scene shows until it "
                                                     "is plausible again or the server's time arrives")
                                          .arg(instantText(now), instantText(arrivedAt_)));
        distrustLogged_ = true;
        return std::nullopt;
    }
    distrustLogged_ = false;
    return now;
}

QJsonObject ContentPipeline::dataFor(const ContentConfig& content, qint64 at, schedule::Choice* choice) {
    *choice = {};
    if (content.schedule.isEmpty())
        return content.data;
    QStringList errors;
    const QTimeZone own(parts_.timers->zoneId());
    const schedule::Schedule plan =
        schedule::Schedule::parse(content.schedule, &errors, nullptr, own.isValid() ? own : QTimeZone::utc());
    if (!errors.isEmpty() && at < 0 && !scheduled_)
        log::warn(log::Area::App, QStringLiteral("the schedule has errors (the rest of it applies): ") +
                                      errors.join(QStringLiteral("; ")));
    std::optional<qint64> when = at >= 0 ? std::optional<qint64>(at) : trustedNow();
    if (!when)
        return content.data;
    *choice = plan.choose(*when);
    if (choice->power && wakeUntil_ > *when) {
        choice->power = false; // lit by a touch
        if (choice->next < 0 || wakeUntil_ < choice->next)
            choice->next = wakeUntil_;
    }
    if (choice->power)
        return blackScene();
    return choice->entry < 0 ? content.data : plan.entries().at(choice->entry).data;
}

void ContentPipeline::showContent(const ContentConfig& content, quint64 generation,
                                  std::function<void(bool attached)> done, qint64 at) {
    schedule::Choice choice;
    const QJsonObject data = dataFor(content, at, &choice);
    qint64 attachAt = -1;
    if (at >= 0)
        if (const auto now = trustedNow())
            attachAt = parts_.timers->now() + (at - *now);
    rebuildScene(data, generation, MediaItem::listFrom(content.media),
                 [this, content, choice, done, generation](bool attached) {
                     if (!attached && scheduled_ && generation == generation_ && !content.schedule.isEmpty()) {
                         // The scene due could not be built: the one shown stays, and the schedule
                         // goes on from the change after it.
                         shown_.next = choice.next;
                         armSchedule();
                     }
                     if (attached) {
                         if (content.schedule.isEmpty()) {
                             scheduled_.reset();
                         } else {
                             if (!scheduled_ || !choice.sameShow(shown_))
                                 log::info(log::Area::App,
                                           choice.power ? QStringLiteral("schedule: display off (a power window)")
                                           : choice.entry < 0
                                               ? QStringLiteral("schedule: showing the content's own scene")
                                               : QStringLiteral("schedule: showing entry \"%1\"").arg(choice.entryId));
                             scheduled_ = content;
                         }
                         shown_ = choice;
                         if (choice.power != displayOff_) {
                             displayOff_ = choice.power;
                             parts_.host->displayPower(!displayOff_);
                         }
                         armSchedule();
                     }
                     if (done)
                         done(attached);
                 },
                 attachAt);
}

schedule::Choice ContentPipeline::choiceAt(qint64 at) {
    schedule::Choice c;
    if (scheduled_)
        dataFor(*scheduled_, at, &c);
    return c;
}

void ContentPipeline::armSchedule() {
    boundaryTimer_.cancel();
    if (!scheduled_) {
        clockTimer_.cancel();
        return;
    }
    if (!clockTimer_.active()) {
        wallSkew_ = parts_.timers->wallNow() - parts_.timers->now();
        zone_ = parts_.timers->zoneId();
        clockTimer_.start(kClockCheckMs, guard_([this] { watchClock(); }));
    }
    const auto now = trustedNow();
    if (!now) {
        // Chosen again when the clock moves or the server's time arrives, or when it has come
        // back to the content's arrival by itself.
        const qint64 until = arrivedAt_ - kArrivalSlackMs - (parts_.timers->wallNow() + clockOffset_);
        boundaryTimer_.start(int(std::clamp<qint64>(until, 1000, kRecheckMs)), guard_([this] { chooseAgain(); }));
        return;
    }
    const qint64 next = shown_.next;
    const qint64 wait = next < 0 ? kRecheckMs : std::clamp<qint64>(next - *now - kBuildAheadMs, 0, kRecheckMs);
    boundaryTimer_.start(int(wait), guard_([this, next] { boundaryDue(next); }));
}

void ContentPipeline::boundaryDue(qint64 at) {
    const auto now = trustedNow();
    if (!scheduled_ || !now)
        return;
    if (newerBuilding_ > 0) {
        // A newer content is being built: it takes its own schedule when it goes live. Until
        // then nothing is built over it.
        boundaryTimer_.start(500, guard_([this, at] { boundaryDue(at); }));
        return;
    }
    // No change near (the long wait's look), or long past (a resume from sleep): what is due now.
    if (at < 0 || at - *now > kBuildAheadMs + 1000 || *now - at > 1000) {
        chooseAgain();
        return;
    }
    schedule::Choice next;
    dataFor(*scheduled_, at, &next);
    if (next.sameShow(shown_)) {
        shown_.next = next.next;
        // Past the instant before the timer is armed again, so that it is not found twice.
        boundaryTimer_.start(int(std::max<qint64>(0, at - *now) + 1), guard_([this] { armSchedule(); }));
        return;
    }
    showContent(*scheduled_, ++generation_, {}, at);
}

void ContentPipeline::chooseAgain() {
    if (!scheduled_)
        return;
    if (newerBuilding_ > 0) {
        boundaryTimer_.start(500, guard_([this] { chooseAgain(); }));
        return;
    }
    schedule::Choice now;
    dataFor(*scheduled_, -1, &now);
    if (!now.sameShow(shown_)) {
        showContent(*scheduled_, ++generation_, {});
        return;
    }
    shown_.next = now.next;
    armSchedule();
}

void ContentPipeline::watchClock() {
    const qint64 skew = parts_.timers->wallNow() - parts_.timers->now();
    const QByteArray zone = parts_.timers->zoneId();
    if (std::abs(skew - wallSkew_) > kClockJumpMs || zone != zone_) {
        // A clock that was off the server's and jumps towards it is being set right (a time
        // sync): the offset shrinks by the jump, and the schedule's time stays where it was.
        const qint64 jump = skew - wallSkew_;
        if (clockOffset_ != 0 && std::abs(clockOffset_ - jump) < std::abs(clockOffset_)) {
            clockOffset_ = std::abs(clockOffset_ - jump) <= kClockAgreesMs ? 0 : clockOffset_ - jump;
            storeClock();
        }
        log::info(log::Area::App,
                  zone != zone_ ? QStringLiteral("the time zone changed to %1: choosing the scheduled scene again")
                                      .arg(QString::fromUtf8(zone))
                                : QStringLiteral("the clock moved by %1 s: choosing the scheduled scene again")
                                      .arg(double(skew - wallSkew_) / 1000.0, 0, 'f', 1));
        wallSkew_ = skew;
        zone_ = zone;
        clockTimer_.start(kClockCheckMs, guard_([this] { watchClock(); }));
        chooseAgain();
        return;
    }
    clockTimer_.start(kClockCheckMs, guard_([this] { watchClock(); }));
}

void ContentPipeline::wake() {
    const auto now = trustedNow();
    if (!now || (!displayOff_ && wakeUntil_ <= *now))
        return; // not in a power window, nor lit in one
    if (!displayOff_) {
        wakeUntil_ = *now + kWakeMs; // used: lit for another while
        chooseAgain();
        return;
    }
    wakeUntil_ = *now + kWakeMs;
    log::info(log::Area::App, QStringLiteral("a touch lit the screen for %1 minutes").arg(kWakeMs / 60000));
    chooseAgain();
}

} // namespace panoply
