#pragma once
// Pieces shared by tests with or without a window: an environment variable changed for one
// scope only, loopback ports that no other socket can take while a test relies on them, and a
// loopback server of media files.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>

#include <optional>

namespace testtools {

// Sets or unsets a variable and puts the old value back when the scope ends, however it ends (a
// failed check returns early), so that later test functions see the environment they started in.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

// A loopback port held for the object's life. Bound but not listening, it refuses every
// connection; unlike a port that was listened on and closed, no outgoing connection's local end
// (the program under test's own included) can take it meanwhile. With `shareable`, a server
// that reuses addresses (Qt's servers do on Unix) can still listen on it, close and listen again
// on the same number.
class HeldPort {
public:
    explicit HeldPort(bool shareable = false) {
        if (!socket_.bind(QHostAddress::LocalHost, 0,
                          shareable ? QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint
                                    : QAbstractSocket::DontShareAddress))
            qFatal("cannot hold a loopback port: %s", qPrintable(socket_.errorString()));
    }
    quint16 port() const { return socket_.localPort(); }

private:
    QTcpSocket socket_;
};

// Serves canned answers by request target; can stall after the headers or part of the body.
class MediaServer : public QObject {
public:
    struct Route {
        int status = 200;
        QByteArray type;
        QByteArray body;
        int stallAfter = -1; // body bytes sent before going silent; -1: send everything
        bool cut = false;    // with stallAfter: the connection is closed there instead
    };
    QHash<QByteArray, Route> routes;
    QHash<QByteArray, int> hits;

    MediaServer() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            auto buf = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::readyRead, s, [this, s, buf] {
                *buf += s->readAll();
                if (!buf->contains("\r\n\r\n"))
                    return;
                const QByteArray target = buf->split(' ').value(1);
                buf->clear();
                hits[target]++;
                const Route r = routes.value(target, Route{404, "text/plain", "missing"});
                QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n";
                if (!r.type.isEmpty())
                    head += "Content-Type: " + r.type + "\r\n";
                if (r.status != 204)
                    head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
                head += "Connection: close\r\n\r\n";
                s->write(head);
                if (r.stallAfter >= 0) {
                    s->write(r.body.left(r.stallAfter));
                    if (r.cut)
                        s->disconnectFromHost(); // lost mid-body
                    return;                      // else silent from here on
                }
                s->write(r.body);
                s->disconnectFromHost();
            });
        });
    }
    QString url(const QByteArray& target) const {
        return QString("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QString::fromLatin1(target));
    }

private:
    QTcpServer server;
};

} // namespace testtools
