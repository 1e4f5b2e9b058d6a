#pragma once
// Writing a file so that a power cut leaves either the old file or the whole new one.

#include "Result.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace panoply::host {

// Flushes an open file to the disk itself; false when that fails.
bool syncFile(QFileDevice& file);
// Makes a rename or a new entry in a folder durable (nothing to do on NTFS, which journals it).
void syncFolder(const QString& path);

// Writes `bytes` to `path` through a temporary file that reaches the disk before it replaces
// the old one; `privateFile` makes it readable by this account only from the first byte on.
Result<Done> writeFileAtomically(const QString& path, const QByteArray& bytes, bool privateFile);

// Renames `from` to `to`, replacing a file there in one step. The names go to the system as
// they are: UTF-16 on Windows (a user name in Chinese makes every path non-ASCII), the file
// system's encoding elsewhere.
Result<Done> replaceFile(const QString& from, const QString& to);

} // namespace panoply::host
