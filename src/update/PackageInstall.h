#pragma once
// Installing a verified release on Linux: the package goes to a small root-owned helper, started
// through pkexec, which checks the signature once more with the key built into it and only then
// hands its own copy of the package to dpkg.

#include "Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace panoply::update {

struct PackageInstall {
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    QString helper;     // the installed helper's absolute path
    QString tempFolder; // where the package waits for the helper
};

// The helper's path for a program installed at `executable` (…/bin/panoply →
// …/lib/panoply/panoply-update-helper).
QString helperBeside(const QString& executable);

// Writes the package and its signature file into a new private folder, runs
// `pkexec <helper> <package> <signature>` and answers when it ends; the folder goes with it.
// `context` bounds the answer: gone, no answer.
void installPackage(const QByteArray& bytes, const QByteArray& signatureBase64,
                    const PackageInstall& settings, QObject* context, std::function<void(Result<Done>)> done);

// The helper itself, as a function the helper's executable and the tests call: arguments
// `<package> <signature file>`, regular files of the user pkexec names; checks the signature with
// `publicKeyBase64`, that the file is a Debian package, copies it where only the helper can
// write, checks that the copy is Panoply newer than the installed one, and runs `<dpkg> -i` on it.
// Gives the exit status; `message` gets what went wrong.
struct HelperSettings {
    QByteArray publicKeyBase64;
    QString dpkg = QStringLiteral("/usr/bin/dpkg");
    QString dpkgDeb = QStringLiteral("/usr/bin/dpkg-deb");
    QString dpkgQuery = QStringLiteral("/usr/bin/dpkg-query");
    QString workFolder; // empty: the system's temporary folder
};
int runUpdateHelper(const QStringList& arguments, const HelperSettings& settings, QString* message);

} // namespace panoply::update
