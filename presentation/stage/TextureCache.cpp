#include "TextureCache.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

namespace panoply::stage {

namespace {
constexpr qint64 kMaxRemoteBytes = 256ll * 1024 * 1024;
constexpr int kRemoteTimeoutMs = 30000;

bool isRemote(const QString& source) {
    return source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString localPath(const QString& source) {
    if (source.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(source).toLocalFile();
    if (source.startsWith(QLatin1String("qrc:"), Qt::CaseInsensitive))
        return QLatin1Char(':') + QUrl(source).path();
    return source;
}
} // namespace

Result<QImage> decodeImage(const QByteArray& bytes, const QString& path, const QString& source) {
    QBuffer buffer;
    QImageReader reader;
    if (bytes.isEmpty()) {
        reader.setFileName(path);
    } else {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    }
    // Judge by content, not by name: cached media carry whatever extension the server implied.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > TextureCache::kMaxSide)
        reader.setScaledSize(
            size.scaled(TextureCache::kMaxSide, TextureCache::kMaxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return fail(QStringLiteral("cannot decode image %1: %2").arg(source, reader.errorString()));
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

TextureCache::TextureCache(QObject* parent) : QObject(parent) {}

TextureCache::~TextureCache() = default;

void TextureCache::setSourceRules(std::function<bool(const QString&)> allowed, HttpService* http) {
    allowed_ = std::move(allowed);
    http_ = http;
}

void TextureCache::load(const QString& source, Done done) {
    Entry& e = entries_[source];
    if (e.texture) {
        QTimer::singleShot(0, this, [done = std::move(done), t = e.texture] { done(t); });
        return;
    }
    e.waiting.push_back(std::move(done));
    if (e.loading)
        return;
    e.loading = true;

    if (allowed_ && !allowed_(source)) {
        QTimer::singleShot(0, this, [this, source] {
            finish(source, fail(QStringLiteral("cannot load image %1: source not allowed").arg(source)));
        });
        return;
    }
    if (isRemote(source)) {
        fetch(source);
        return;
    }
    const QString path = localPath(source);
    QtConcurrent::run([path, source]() -> Result<QImage> {
        if (!QFile::exists(path))
            return fail(QStringLiteral("cannot load image %1: no such file").arg(source));
        return decodeImage({}, path, source);
    }).then(this, [this, source](Result<QImage> r) { finish(source, std::move(r)); });
}

void TextureCache::fetch(const QString& source) {
    auto failLater = [this, source](const QString& why) {
        QTimer::singleShot(0, this, [this, source, why] {
            finish(source, fail(QStringLiteral("cannot load image %1: %2").arg(source, why)));
        });
    };
    if (!http_) {
        failLater(QStringLiteral("no network access"));
        return;
    }
    HttpRequest req;
    req.url = source;
    auto r = http_->request(req);
    if (!r.ok()) {
        failLater(r.error());
        return;
    }
    // Owned by this cache: it goes with the cache, and with it every late signal.
    QPointer<HttpReply> reply = r.value();
    reply->setParent(this);
    struct State {
        QByteArray body;
        bool over = false;
    };
    auto st = std::make_shared<State>();
    auto end = [this, reply, st, source](Result<QByteArray> out) {
        if (st->over)
            return;
        st->over = true;
        if (reply) {
            QObject::disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            reply->deleteLater();
        }
        if (!out.ok()) {
            finish(source, fail(QStringLiteral("cannot load image %1: %2").arg(source, out.error())));
            return;
        }
        QtConcurrent::run([bytes = std::move(out).value(), source] {
            return decodeImage(bytes, {}, source);
        }).then(this, [this, source](Result<QImage> img) { finish(source, std::move(img)); });
    };
    auto* timeout = new QTimer(reply);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [end] { end(fail(QStringLiteral("timed out"))); });
    timeout->start(kRemoteTimeoutMs);
    connect(reply, &HttpReply::headersReceived, this, [end](int status) {
        if (status >= 400)
            end(fail(QStringLiteral("HTTP %1").arg(status)));
    });
    connect(reply, &HttpReply::chunk, this, [end, st, timeout](const QByteArray& b) {
        timeout->start(kRemoteTimeoutMs);
        if (st->body.size() + b.size() > kMaxRemoteBytes) {
            end(fail(QStringLiteral("larger than %1 MiB").arg(kMaxRemoteBytes >> 20)));
            return;
        }
        st->body += b;
    });
    connect(reply, &HttpReply::failed, this, [end](const QString& e) { end(fail(e)); });
    connect(reply, &HttpReply::finished, this, [end, st] {
        if (st->body.isEmpty())
            end(fail(QStringLiteral("empty body")));
        else
            end(st->body);
    });
}

void TextureCache::finish(const QString& source, Result<QImage> image) {
    auto it = entries_.find(source);
    if (it == entries_.end())
        return;
    std::vector<Done> waiting = std::move(it->second.waiting);
    it->second.loading = false;
    if (!image.ok()) {
        entries_.erase(it);
        for (auto& d : waiting)
            d(Error{image.error()});
        return;
    }
    auto texture = std::make_shared<Texture>(std::move(image).value());
    it->second.texture = texture;
    for (auto& d : waiting)
        d(texture);
    // Nobody took a use: the cache keeps nothing it does not need.
    it = entries_.find(source);
    if (it != entries_.end() && it->second.uses == 0 && !it->second.loading)
        entries_.erase(it);
}

void TextureCache::acquire(const QString& source, const TexturePtr& texture) {
    Entry& e = entries_[source];
    if (!e.texture)
        e.texture = texture;
    ++e.uses;
}

void TextureCache::release(const QString& source) {
    auto it = entries_.find(source);
    if (it == entries_.end())
        return;
    if (--it->second.uses <= 0 && !it->second.loading)
        entries_.erase(it);
}

int TextureCache::uses(const QString& source) const {
    auto it = entries_.find(source);
    return it == entries_.end() ? 0 : it->second.uses;
}

} // namespace panoply::stage
