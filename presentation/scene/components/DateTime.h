#pragma once
// The "datetime" kind's clock and format, for tests and renders that need a fixed time.

#include <QDateTime>
#include <QString>

#include <functional>

namespace panoply::scene {

QString formatDateTime(const QDateTime& when, const QString& format, bool hour12);
// The clock "datetime" reads; replaceable so that tests and renders are reproducible.
void setDateTimeSource(std::function<QDateTime()> now);

} // namespace panoply::scene
