#pragma once
// What the fuzz targets share: one application object for the whole run (offscreen, no log
// output), the input as bytes and text, and a hard stop that libFuzzer reports as a crash.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHashSeed>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void ensureApp(bool gui) {
    if (QCoreApplication::instance())
        return;
    // The same hashes, and so the same coverage, in every run.
    QHashSeed::setDeterministicGlobalSeed();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (gui)
        new QGuiApplication(argc, argv);
    else
        new QCoreApplication(argc, argv);
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

[[noreturn]] inline void failed(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            fuzz::failed(#cond);                                                                             \
    } while (0)

} // namespace fuzz
