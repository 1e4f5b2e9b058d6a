// File names and paths from outside: a relative path against a folder with symbolic links in
// and out of it, a medium's hash, its address and content type, and the media URL service.
// Whatever is accepted stays inside its folder.

#include "AppFolderGuard.h"
#include "FuzzSupport.h"
#include "LocalServices.h"
#include "MediaCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using namespace panoply;

namespace {
struct Tree {
    QTemporaryDir dir;
    QString root, outside;
    Tree() {
        root = QDir(dir.path()).filePath("app");
        outside = QDir(dir.path()).filePath("outside");
        QDir().mkpath(root + "/media/sub");
        QDir().mkpath(outside);
        QFile::link(outside, root + "/out");              // leads out
        QFile::link(root + "/media", root + "/in");       // stays in
        QFile::link("../../outside", root + "/media/up"); // relative, out
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApp(false);
    static Tree tree;
    static host::FolderGuard guard(tree.root);
    static host::LocalMediaUrls urls(tree.root);
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    const QString second = text.section(QLatin1Char('\n'), 1);

    if (auto r = guard.resolve(first); r.ok()) {
        const QString abs = QDir::cleanPath(r.value());
        FUZZ_CHECK(abs == tree.root || abs.startsWith(tree.root + QLatin1Char('/')));
        FUZZ_CHECK(!host::FolderGuard::inside(tree.outside, abs) && abs != tree.outside);
    }
    if (isFileNameHash(first)) {
        for (QChar c : first)
            FUZZ_CHECK(c.isLetterOrNumber() || c == u'_' || c == u'-');
        FUZZ_CHECK(!first.isEmpty() && first != QLatin1String(".") && first != QLatin1String(".."));
    }
    const QString ext = extensionFor(first, second);
    static const QStringList known = {".jpg", ".png", ".webp", ".gif", ".mp4", ".webm", ".bin"};
    FUZZ_CHECK(known.contains(ext));
    FUZZ_CHECK(first.startsWith(baseName(first)));
    if (auto u = urls.mediaUrl(QDir(tree.root).absoluteFilePath(first)); u.ok()) {
        const QString local = QUrl(u.value()).toLocalFile();
        FUZZ_CHECK(host::FolderGuard::inside(tree.root + "/media", local));
    }
    return 0;
}
