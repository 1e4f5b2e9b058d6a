#pragma once
// One screen-password prompt: a masked entry checked by a verify action (a real login), its
// error line, and "确定" disabled while the check runs. A new one is made for each opening and
// removed by "取消", Escape or a successful check.

#include "Lifetime.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace panoply::overlay {

class PasswordPrompt : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay layer")
    Q_PROPERTY(QString password MEMBER password_ NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
public:
    // Answers none when the password is accepted, else the message to show; returns whether the
    // prompt was still waiting for the answer (false once cancelled).
    using Verdict = std::function<bool(std::optional<QString> error)>;
    using Verify = std::function<void(const QString& password, Verdict)>;

    explicit PasswordPrompt(Verify verify, QObject* parent = nullptr);

    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancel();
    QString password() const { return password_; }
    QString error() const { return error_; }
    bool checking() const { return checking_; }
    bool finished() const { return finished_; }

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item) { item_ = item; }

signals:
    void changed();
    // Cancelled or accepted: the prompt is to be removed.
    void done();

private:
    void finish();

    Verify verify_;
    QPointer<QQuickItem> item_;
    QString password_;
    QString error_;
    bool checking_ = false;
    bool finished_ = false;
    Lifetime lifetime_;
};

} // namespace panoply::overlay
