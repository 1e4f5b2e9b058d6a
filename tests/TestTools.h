#pragma once
// Pieces shared by tests with or without a window: an environment variable changed for one
// scope only, and loopback ports that no other socket can take while a test relies on them.

#include <QByteArray>
#include <QHostAddress>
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

} // namespace testtools
