#pragma once
// The local diagnostic log. Every line starts with a bracketed area tag such as "[scene]";
// the host routes them to the standard error stream.

#include <QString>

namespace panoply::log {

void info(const QString& line);
void warn(const QString& line);
void error(const QString& line);

// The text with line breaks and other control characters escaped (\n, \u001b, …), so nothing
// it contains can start a line of its own.
QString oneLine(const QString& text);

// A short, non-reversible form of a secret for log lines ("ab…(12)").
QString redact(const QString& secret);

} // namespace panoply::log
