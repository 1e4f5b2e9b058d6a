// A scene document built on a stage without a window (the node tree is plain C++), with a few
// media ids mapped to a small picture: every document mounts or fails with a report, and the
// scene tears down cleanly. With PANOPLY_FUZZ_DICTIONARY=FILE it writes its dictionary (every
// field, kind and choice the kinds declare) there and ends, before fuzzing.

#include "Components.h"
#include "Fields.h"
#include "FrameTicker.h"
#include "FuzzSupport.h"
#include "Node.h"
#include "Scene.h"
#include "TextureCache.h"
#include "VideoPlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace panoply;
using namespace panoply::scene;

namespace {
struct Fixture {
    QTemporaryDir dir;
    QString picture;
    stage::Node root;
    stage::FrameTicker ticker;
    stage::TextureCache textures;
    Fixture() {
        ticker.setManual(true);
        picture = dir.filePath("p.png");
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::red);
        img.save(picture);
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* out = std::getenv("PANOPLY_FUZZ_DICTIONARY")) {
        QFile file(QString::fromLocal8Bit(out));
        const QByteArray dictionary = fuzzDictionary(*builtinComponents());
        const bool written = file.open(QIODevice::WriteOnly) && file.write(dictionary) == dictionary.size() &&
                             file.flush();
        file.close(); // exit() below closes nothing
        std::exit(written && !dictionary.isEmpty() ? 0 : 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApp(true);
    static Fixture fx;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytes(data, size), &err);
    if (err.error != QJsonParseError::NoError)
        return 0;
    SceneDeps deps;
    deps.random = std::make_shared<RandomEngine>(1); // a crash found is repeated
    for (const QJsonValue id : {QJsonValue(1), QJsonValue(2), QJsonValue("a"), QJsonValue("b")})
        deps.srcMap.insert(id, fx.picture);
    deps.reportError = [](const QString&) {};
    deps.openPopup = [](const PopupSpec&, const QJsonValue&) {};
    deps.openVideoPopup = [](const QString&) {};
    deps.videoPlayers = [](stage::VideoNode*) { return stage::makeSilentVideoPlayer(); };
    bool mounted = false;
    const StageApp app{&fx.root, &fx.ticker, &fx.textures, [] { return Metrics::of(640, 360, 1); }};
    const QJsonValue document = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    auto built = Scene::build(app, document, deps, [&](auto) { mounted = true; });
    if (!built.ok())
        return 0;
    QElapsedTimer t;
    t.start();
    while (!mounted && t.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    FUZZ_CHECK(mounted);
    for (int i = 0; i < 3; ++i)
        fx.ticker.advance(16);
    built.value()->destroy();
    FUZZ_CHECK(fx.root.childCount() == 0);
    QCoreApplication::processEvents();
    return 0;
}
