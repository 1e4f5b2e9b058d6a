#include "BodyFetch.h"

namespace panoply {

BodyFetch::BodyFetch(Timers* timers, FetchLimits limits, Handlers handlers, Body body)
    : limits_(limits), handlers_(std::move(handlers)), mode_(body), statusTimer_(timers),
      silenceTimer_(timers), wholeTimer_(timers) {}

std::shared_ptr<BodyFetch> BodyFetch::start(HttpReply* reply, Timers* timers, FetchLimits limits,
                                            Handlers handlers, Body body) {
    auto f = std::make_shared<BodyFetch>(timers, limits, std::move(handlers), body);
    f->connectTo(reply);
    return f;
}

void BodyFetch::connectTo(HttpReply* reply) {
    reply_ = reply;
    // Only the reply's connections hold the fetch: a reply deleted by its owner takes the fetch
    // with it, untold (the owner went), and its timers with that.
    auto self = shared_from_this();
    std::weak_ptr<BodyFetch> weak = self;
    using Why = FetchEnd::Why;
    if (limits_.statusMs > 0)
        statusTimer_.start(limits_.statusMs, [weak] {
            if (auto f = weak.lock())
                f->end({Why::NoStatus, 0, {}, {}});
        });
    if (limits_.wholeMs > 0)
        wholeTimer_.start(limits_.wholeMs, [weak] {
            if (auto f = weak.lock())
                f->end({Why::Overtime, f->status(), {}, {}});
        });
    rearmSilence();
    QObject::connect(reply, &HttpReply::headersReceived, reply, [self](int status) {
        self->statusTimer_.cancel();
        self->rearmSilence();
        // The caller's judgement of the status first: a refused answer is that, whatever its size.
        if (self->handlers_.headers)
            if (const QString no = self->handlers_.headers(status); !no.isEmpty()) {
                self->refuse(no);
                return;
            }
        const qint64 declared = self->reply_ ? self->reply_->declaredLength() : -1;
        if (self->limits_.maxBytes >= 0 && declared > self->limits_.maxBytes)
            self->end({Why::TooLarge, status, {}, {}});
    });
    QObject::connect(reply, &HttpReply::chunk, reply, [self](const QByteArray& b) { self->onPiece(b); });
    QObject::connect(reply, &HttpReply::finished, reply, [self] { self->onFinished(); });
    QObject::connect(reply, &HttpReply::failed, reply, [self](const QString& e) {
        self->end({Why::Failed, self->status(), {}, e});
    });
}

void BodyFetch::rearmSilence() {
    if (limits_.silenceMs <= 0 || over_)
        return;
    std::weak_ptr<BodyFetch> weak = weak_from_this();
    silenceTimer_.start(limits_.silenceMs, [weak] {
        if (auto self = weak.lock())
            self->end({FetchEnd::Why::Silent, self->status(), {}, {}});
    });
}

void BodyFetch::onPiece(const QByteArray& bytes) {
    if (over_ || bytes.isEmpty())
        return;
    received_ += bytes.size();
    if (limits_.maxBytes >= 0 && received_ > limits_.maxBytes) {
        end({FetchEnd::Why::TooLarge, status(), {}, {}});
        return;
    }
    rearmSilence();
    if (mode_ == Body::Gathered)
        body_ += bytes;
    if (handlers_.piece)
        handlers_.piece(bytes);
}

void BodyFetch::onFinished() {
    if (over_)
        return;
    if (mode_ == Body::Gathered || !handlers_.complete) {
        end({FetchEnd::Why::Done, status(), {}, {}});
        return;
    }
    // The caller finishes with the body (a file to commit): no limit of the transfer applies now.
    statusTimer_.cancel();
    silenceTimer_.cancel();
    wholeTimer_.cancel();
    handlers_.complete();
}

void BodyFetch::end(FetchEnd e) {
    if (over_)
        return;
    over_ = true;
    statusTimer_.cancel();
    silenceTimer_.cancel();
    wholeTimer_.cancel();
    if (e.body.isEmpty())
        e.body = std::move(body_);
    body_.clear();
    // The reply's connections held this fetch: it lives on to the end of this call through `keep`.
    auto keep = shared_from_this();
    if (HttpReply* r = reply_.data()) {
        QObject::disconnect(r, nullptr, nullptr, nullptr);
        r->abort();
        r->deleteLater();
    }
    // The other handlers stay until the fetch goes: this is often called from inside one of them
    // (a write that failed, a status refused), which must not be destroyed while it runs.
    auto ended = std::move(handlers_.ended);
    if (ended)
        ended(std::move(e));
}

void fetchBody(HttpReply* reply, Timers* timers, FetchLimits limits, std::function<void(FetchEnd)> done,
               std::function<QString(int status)> headers) {
    BodyFetch::Handlers h;
    h.headers = std::move(headers);
    h.ended = std::move(done);
    BodyFetch::start(reply, timers, limits, std::move(h));
}

} // namespace panoply
