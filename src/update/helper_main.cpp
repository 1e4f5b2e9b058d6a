// panoply-update-helper: run as root through pkexec by the player to install a downloaded
// release package. It trusts nothing it is given: the signature is checked again here with the
// key built into this program.

#include "Identity.h"
#include "PackageInstall.h"

#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    panoply::update::HelperSettings settings;
    settings.publicKeyBase64 = QByteArray(panoply::identity::kUpdatePublicKey);
    QString message;
    const int status = panoply::update::runUpdateHelper(arguments, settings, &message);
    if (!message.isEmpty())
        std::fprintf(stderr, "panoply-update-helper: %s\n", qPrintable(message));
    return status;
}
