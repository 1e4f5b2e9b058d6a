#pragma once
// One request's body, read within limits of size and time. However it ends (the whole body, a
// failure, a limit, the caller) it ends once, and lets go of its reply then: no late signal
// reaches a caller that has moved on, and nothing more is read.

#include "HostServices.h"
#include "Timers.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace panoply {

struct FetchLimits {
    qint64 maxBytes = -1; // a body past this, or declared past it, ends the fetch (-1: no limit)
    int statusMs = 0;     // no status within this ends it (0: no such limit)
    int silenceMs = 0;    // no byte for this long, from the start on, ends it (0: none)
    int wholeMs = 0;      // the whole request (0: no limit)
};

struct FetchEnd {
    enum class Why {
        Done,     // the whole body is here
        NoStatus, // no status within its limit
        Silent,   // no byte within its limit
        Overtime, // the whole request took too long
        TooLarge, // more than the limit came, or was declared
        Failed,   // the transport failed: `error` says how
        Refused,  // the caller ended it: `error` says why
        Aborted,  // the caller's abort
    };
    Why why = Why::Done;
    int status = 0;  // the HTTP status once it came, else 0
    QByteArray body; // what came, when the body is gathered
    QString error;
    bool done() const { return why == Why::Done; }
};

class BodyFetch : public std::enable_shared_from_this<BodyFetch> {
public:
    struct Handlers {
        // With the status; a text refuses the body (the fetch ends Refused with it).
        std::function<QString(int status)> headers;
        // Each piece as it comes, after the size limit let it through.
        std::function<void(const QByteArray&)> piece;
        // Streamed only: the body is all here; the caller finishes with it, then calls end().
        std::function<void()> complete;
        std::function<void(FetchEnd)> ended;
    };
    enum class Body { Gathered, Streamed };

    // Takes over `reply`: its signals now go here, and it is deleted when the fetch ends.
    static std::shared_ptr<BodyFetch> start(HttpReply* reply, Timers* timers, FetchLimits limits,
                                            Handlers handlers, Body body = Body::Gathered);

    // Ends the fetch, once: the reply is aborted and let go, `ended` is told. Later calls do nothing.
    void end(FetchEnd e);
    // Ends it with the caller's reason.
    void refuse(const QString& why) { end({FetchEnd::Why::Refused, status(), {}, why}); }
    bool over() const { return over_; }
    int status() const { return reply_ ? reply_->status() : 0; }
    qint64 received() const { return received_; }
    // Null once the fetch ended.
    HttpReply* reply() const { return over_ ? nullptr : reply_.data(); }

    BodyFetch(Timers* timers, FetchLimits limits, Handlers handlers, Body body);

private:
    void connectTo(HttpReply* reply);
    void onPiece(const QByteArray& bytes);
    void onFinished();
    void rearmSilence();

    QPointer<HttpReply> reply_;
    FetchLimits limits_;
    Handlers handlers_;
    Body mode_;
    TimerSlot statusTimer_;
    TimerSlot silenceTimer_;
    TimerSlot wholeTimer_;
    QByteArray body_;
    qint64 received_ = 0;
    bool over_ = false;
};

// The body gathered whole, `done` told once.
void fetchBody(HttpReply* reply, Timers* timers, FetchLimits limits, std::function<void(FetchEnd)> done,
               std::function<QString(int status)> headers = {});

} // namespace panoply
