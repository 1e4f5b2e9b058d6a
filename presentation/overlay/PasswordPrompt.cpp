/*
 * Runs one password check at a time and ends at most once, by cancel or by an accepted answer,
 * after which late answers are turned away.
 */
#include "PasswordPrompt.h"

namespace panoply::overlay {

PasswordPrompt::PasswordPrompt(Verify verify, QObject* parent)
    : QObject(parent), verify_(std::move(verify)) {}

void PasswordPrompt::confirm() {
    if (checking_ || finished_)
        return;
    checking_ = true;
    error_.clear();
    emit changed();
    if (!verify_) {
        finish();
        return;
    }
    verify_(password_, [this, alive = lifetime_.token()](std::optional<QString> error) {
        // The token is tested first: once the prompt is destroyed, finished_ can no longer be
        // read.
        if (alive.expired() || finished_)
            return false;
        if (!error) {
            finish();
            return true;
        }
        checking_ = false;
        error_ = error->isEmpty() ? QStringLiteral("Error") : *error;
        emit changed(); // the typed text stays
        return true;
    });
}

void PasswordPrompt::cancel() {
    finish();
}

void PasswordPrompt::finish() {
    if (finished_)
        return;
    finished_ = true;
    emit done();
}

} // namespace panoply::overlay
