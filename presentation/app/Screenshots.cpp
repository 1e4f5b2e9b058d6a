/*
 * Answers requests for a picture of the window, one grabbed frame serving all that wait. A request
 * joins pending_, schedule() arms a timer for the earliest allowed moment, and take() grabs the
 * frame, then passes the encoding to a worker through runThen. The completion callback sends one
 * reply per request and calls schedule() again for those that came meanwhile. encoding_ and next_
 * together keep a second picture from starting while one is due or being encoded.
 */
#include "Screenshots.h"

#include "Async.h"
#include "JsonText.h"
#include "Log.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <map>

namespace panoply {

Screenshots::Screenshots(Parts parts) : parts_(std::move(parts)), window_(parts_.window) {
    next_.setTimers(parts_.timers);
}

// Expires the token that the encoding's completion checks before it touches this object.
Screenshots::~Screenshots() {
    lifetime_.end();
}

void Screenshots::request(const QJsonValue& id, const QJsonValue& maxWidth) {
    Pending p;
    p.id = id;
    // Anything but a number of at least 1 keeps the default width. The cap comes before the cast,
    // since converting a double beyond int's range is undefined.
    if (maxWidth.isDouble() && maxWidth.toDouble() >= 1)
        p.maxWidth = int(std::min(maxWidth.toDouble(), 100000.0));
    // Only requests still waiting are compared: one that repeats a request already being encoded
    // is queued again and gets a later picture.
    for (const Pending& waiting : pending_)
        if (waiting.id == p.id && waiting.maxWidth == p.maxWidth)
            return; // a repeat: answered with the one waiting
    if (int(pending_.size()) >= kMaxWaiting) {
        answer({p}, QStringLiteral("too many requests waiting"));
        return;
    }
    pending_.push_back(p);
    schedule();
}

void Screenshots::schedule() {
    if (encoding_ || next_.active() || pending_.empty())
        return;
    const qint64 now = parts_.timers->now();
    // With the last picture at 10000 and now at 10500 the wait is 1500 ms; before the first
    // picture it is 0.
    const qint64 wait = lastTaken_ < 0 ? 0 : std::max<qint64>(0, lastTaken_ + kMinIntervalMs - now);
    next_.start(int(wait), [this] { take(); });
}

void Screenshots::answer(const std::vector<Pending>& to, const QString& error) {
    for (const Pending& p : to)
        parts_.send(json::compactOrdered({{QStringLiteral("type"), QStringLiteral("screenshot")},
                                          {QStringLiteral("id"), p.id},
                                          {QStringLiteral("error"), error}}));
}

void Screenshots::take() {
    // Taking the whole batch out first lets each early return below answer everyone once. Those
    // returns leave lastTaken_ alone, so a refusal does not delay the next attempt.
    std::vector<Pending> these = std::exchange(pending_, {});
    if (these.empty())
        return;
    // What an operator types is never sent.
    if (parts_.operatorOpen && parts_.operatorOpen()) {
        answer(these, QStringLiteral("the configuration panel is open"));
        return;
    }
    QQuickWindow* window = window_.data();
    if (!window || !window->isVisible() || !window->isExposed()) {
        answer(these, QStringLiteral("the window is not shown"));
        return;
    }
    if (!window->isSceneGraphInitialized()) {
        answer(these, QStringLiteral("the graphics device is being made"));
        return;
    }
    // One frame drawn and read back: the GUI thread's whole share.
    QElapsedTimer held;
    held.start();
    QImage picture = window->grabWindow();
    const qint64 heldMs = held.elapsed();
    if (picture.isNull()) {
        answer(these, QStringLiteral("no frame could be read back"));
        return;
    }
    lastTaken_ = parts_.timers->now();
    // The explicit UTC offset makes the ISO text carry it; a plain local time would be printed
    // without one.
    const QString takenAt = QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                                .toString(Qt::ISODateWithMs);
    encoding_ = true;
    auto alive = lifetime_.token();
    runThen(
        &context_,
        [picture = std::move(picture), these] {
            // Encodes once per distinct width: requests for 960, 960 and 480 cost two encodings.
            // The work captures copies and no `this`, as it runs on a pool thread.
            std::map<int, Encoded> byWidth;
            for (const Pending& p : these)
                if (!byWidth.count(p.maxWidth))
                    byWidth[p.maxWidth] = encode(picture, p.maxWidth);
            return byWidth;
        },
        [this, alive, these, takenAt, heldMs, since = parts_.timers->now()](std::map<int, Encoded> byWidth) {
            if (alive.expired())
                return;
            // Must be cleared before the schedule() call at the end, which does nothing while it
            // is set.
            encoding_ = false;
            if (log::timing().isInfoEnabled())
                for (const auto& [width, e] : byWidth)
                    qCInfo(log::timing).noquote()
                        << QStringLiteral("screenshot gui-ms=%1 reply-ms=%2 width=%3 bytes=%4")
                               .arg(heldMs)
                               .arg(heldMs + parts_.timers->now() - since)
                               .arg(e.width)
                               .arg((e.jpeg.size() + 2) / 3 * 4 + 23);
            for (const Pending& p : these) {
                const Encoded& e = byWidth[p.maxWidth];
                if (e.jpeg.isEmpty()) {
                    answer({p}, QStringLiteral("the picture could not be encoded"));
                    continue;
                }
                parts_.send(json::compactOrdered(
                    {{QStringLiteral("type"), QStringLiteral("screenshot")},
                     {QStringLiteral("id"), p.id},
                     {QStringLiteral("width"), e.width},
                     {QStringLiteral("height"), e.height},
                     {QStringLiteral("taken_at"), takenAt},
                     {QStringLiteral("image"),
                      QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(e.jpeg.toBase64())}}));
            }
            schedule(); // what came meanwhile, after the interval
        });
}

// Tries qualities 80, 60 and 40 at one width, then narrows by a quarter and tries again, until the
// data URL fits. An empty jpeg in the result means failure.
Screenshots::Encoded Screenshots::encode(const QImage& picture, int maxWidth, int maxDataUrlBytes) {
    Encoded out;
    if (picture.isNull() || picture.width() < 1)
        return out;
    int width = std::clamp(maxWidth, 1, picture.width());
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    for (;;) {
        // Keeps the proportions, so 1920x1080 at width 960 gives 540; a very flat picture still
        // gets one row.
        const int height = std::max(1, int(std::lround(double(rgb.height()) * width / rgb.width())));
        const QImage scaled =
            width == rgb.width() ? rgb : rgb.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The 32 bytes allowed for the prefix cover its 23 characters. Under the default bound of
        // 1048576 the largest JPEG that fits is 786408 bytes.
        for (int quality : {80, 60, 40}) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!scaled.save(&buffer, "JPEG", quality))
                return out;
            // base64 is four bytes for every three, and the URL's prefix.
            if ((bytes.size() + 2) / 3 * 4 + 32 <= maxDataUrlBytes) {
                out.jpeg = bytes;
                out.width = scaled.width();
                out.height = scaled.height();
                return out;
            }
        }
        if (width <= 16)
            return out;
        // Integer division always shrinks the width here, so the loop ends: 960, 720, 540 and so
        // on down to 21 and 15, the last one tried. Each size is scaled from the full picture, so
        // losses do not add up.
        width = width * 3 / 4;
    }
}

} // namespace panoply
