// panoply-render: renders a scene document on the player's own GPU path and writes a PNG.
//
//   panoply-render --scene FILE --media FILE [--size WxH] [--dpr N] [--at SECONDS] [--seed N]
//                  --out FILE.png [--layout FILE.json]
//   panoply-render --check --scene FILE [--media FILE] [--format text|json]
//   panoply-render --timeline YYYY-MM-DD --scene FILE
//
// A whole configuration with a schedule renders what shows at --when (a local date and time
// in the schedule's zone), and --timeline lists one day's changes.
//
// The ticker runs in fixed steps of 1/60 s and every random draw is seeded, so a render is
// reproducible.

#include "Components.h"
#include "FrameTicker.h"
#include "LocalServices.h"
#include "Node.h"
#include "Rules.h"
#include "Scene.h"
#include "SceneCheck.h"
#include "Schedule.h"
#include "StageItem.h"
#include "TextureCache.h"

#include <algorithm>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

using namespace panoply;

namespace {

// Filled by parseArgs() and only read afterwards. An empty string, or an invalid timeline date,
// means the option was not given; the numbers start at the values a run without options uses.
struct Options {
    QString scene, media, out, layout;
    QString when;  // a local date and time in the schedule's zone
    QDate timeline;
    bool check = false;
    bool json = false; // findings as JSON
    // Logical pixels. The PNG has these times dpr: 1920x1080 with --dpr 2 gives 3840x2160 on a
    // display whose own scale is 1.
    int width = 1920, height = 1080;
    double dpr = 1, at = 0;
    uint32_t seed = 1;
};

constexpr const char* kUsage =
    "usage: panoply-render --scene FILE [--media FILE] [--size WxH] [--dpr N] [--at SECONDS] [--seed N]\n"
    "                      --out FILE.png [--layout FILE.json]\n"
    "                      [--when YYYY-MM-DDTHH:MM[:SS]]\n"
    "       panoply-render --check --scene FILE [--media FILE] [--format text|json]\n"
    "       panoply-render --timeline YYYY-MM-DD --scene FILE\n"
    "  --when: what a scheduled configuration shows at that local time of its schedule's zone\n"
    "          (--at stays the seconds into that scene); --timeline: that day's changes\n"
    "  --check: checks the scene document (kinds, fields, types, ranges, media ids) without rendering;\n"
    "           each finding as file:line:column: path: message, exit status 1 when there is any\n"
    "           but warnings (\"warning: \" before the message: the screen shows it as meant), 2 when\n"
    "           the file is not JSON; \"ok\" when it is fine. Media ids are checked against --media,\n"
    "           or else the media/ folder beside the scene (what the development server serves)\n";

// Callers rely on this not returning: they use it as a guard and go on without a return of their
// own. Unreadable and malformed input files end here as well, so they also give status 2.
[[noreturn]] void usageError(const QString& message) {
    std::fprintf(stderr, "panoply-render: %s\n%s", qPrintable(message), kUsage);
    std::exit(2);
}

// Works in two passes: the loop gathers the raw values by option name, then they are converted and
// checked in turn. It reads argv itself because it runs before there is an application object. An
// option given twice keeps its last value.
Options parseArgs(int argc, char** argv) {
    Options o;
    std::map<QString, QString> values;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        static const QStringList known = {"--scene", "--media", "--size",   "--dpr",   "--at",
                                          "--seed",  "--out",   "--layout", "--format", "--when", "--timeline"};
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == QLatin1String("--check")) {
            o.check = true;
            continue;
        }
        if (!known.contains(arg))
            usageError(QStringLiteral("unknown argument: %1").arg(arg));
        // The next argument is the value whatever it looks like, so "--at -1" gets as far as the
        // range check below instead of failing as an unknown option.
        if (i + 1 >= argc)
            usageError(QStringLiteral("%1 needs a value").arg(arg));
        values[arg] = QString::fromLocal8Bit(argv[++i]);
    }
    auto get = [&](const char* k) {
        return values.count(QLatin1String(k)) ? values[QLatin1String(k)] : QString();
    };
    o.scene = get("--scene");
    o.media = get("--media");
    o.out = get("--out");
    o.layout = get("--layout");
    if (o.scene.isEmpty())
        usageError(QStringLiteral("--scene is required"));
    o.when = get("--when");
    if (const QString t = get("--timeline"); !t.isEmpty()) {
        o.timeline = QDate::fromString(t, Qt::ISODate);
        if (!o.timeline.isValid())
            usageError(QStringLiteral("--timeline must be a date YYYY-MM-DD"));
    }
    if (o.out.isEmpty() && !o.check && !o.timeline.isValid())
        usageError(QStringLiteral("--out is required"));
    if (const QString f = get("--format"); !f.isEmpty()) {
        if (f != QLatin1String("text") && f != QLatin1String("json"))
            usageError(QStringLiteral("--format must be text or json"));
        o.json = f == QLatin1String("json");
    }
    if (const QString s = get("--size"); !s.isEmpty()) {
        // Five digits at most keep toInt() from overflowing. A zero, as in "0x1080", fits the
        // pattern and is refused by the tests after it.
        static const QRegularExpression re(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
        const auto m = re.match(s);
        if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(2).toInt() < 1)
            usageError(QStringLiteral("--size must be WxH, for example 1920x1080"));
        o.width = m.captured(1).toInt();
        o.height = m.captured(2).toInt();
    }
    bool ok = true;
    // The value is assigned inside the condition, so that a failed conversion and a value out of
    // range share one message. Without --dpr the first test stops the rest and the default of 1
    // stays.
    if (const QString s = get("--dpr");
        !s.isEmpty() && (!(o.dpr = s.toDouble(&ok)) || !ok || o.dpr <= 0 || o.dpr > 8))
        usageError(QStringLiteral("--dpr must be a number above 0 and at most 8"));
    if (const QString s = get("--at"); !s.isEmpty()) {
        // The upper limit bounds the work: 3600 seconds are 216000 ticks in main().
        o.at = s.toDouble(&ok);
        if (!ok || o.at < 0 || o.at > 3600)
            usageError(QStringLiteral("--at must be a number of seconds from 0 to 3600"));
    }
    if (const QString s = get("--seed"); !s.isEmpty()) {
        o.seed = s.toUInt(&ok);
        if (!ok)
            usageError(QStringLiteral("--seed must be a whole number"));
    }
    return o;
}

// Returns a parsed document or does not return: a file that cannot be opened or parsed ends the
// program. The document may hold an object or a list, so callers test which; `what` just names the
// file's role in the messages.
QJsonDocument readJson(const QString& path, const char* what) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        usageError(QStringLiteral("cannot read %1 file %2").arg(QLatin1String(what), path));
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError)
        usageError(
            QStringLiteral("%1 file %2 is not JSON: %3").arg(QLatin1String(what), path, err.errorString()));
    return doc;
}

// Turns the --media file, a list of objects with "id" and "src", into the map from media id to
// source. No path gives an empty map; an entry that is not an object or has no src ends the
// program.
scene::SrcMap readMedia(const QString& path) {
    scene::SrcMap map;
    if (path.isEmpty())
        return map;
    const QJsonDocument doc = readJson(path, "media");
    if (!doc.isArray())
        usageError(QStringLiteral("media file %1 must hold a JSON list").arg(path));
    // Relative sources count from the media file's folder, not from the working directory:
    // "pics/a.jpg" in /demo/media.json becomes /demo/pics/a.jpg. http and https sources are kept
    // as written.
    const QDir base = QFileInfo(path).absoluteDir();
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        const QString src = o.value(QLatin1String("src")).toString();
        if (!v.isObject() || src.isEmpty())
            usageError(QStringLiteral("media file entries need an id and a src"));
        const bool remote =
            src.startsWith(QLatin1String("http://")) || src.startsWith(QLatin1String("https://"));
        map.insert(o.value(QLatin1String("id")), remote ? src : QDir::cleanPath(base.absoluteFilePath(src)));
    }
    return map;
}

// Runs the event loop until `done` holds or the time runs out. A tool, not the player:
// waiting in place is fine here.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Handles about 20 ms of events at most per round, so that the time limit is looked at
        // again; the sleep after it keeps an idle wait from taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QStringList warnings;

// Passes each message on to standard error, and keeps those above info level that start with "["
// for the layout file. Check and timeline runs return before main() installs it.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && type != QtInfoMsg && msg.startsWith(QLatin1Char('[')))
        warnings << msg;
    std::fprintf(stderr, "%s\n", qPrintable(msg));
}

// An entry may have no node; it is then reported as a zero box, not visible, with scale and
// opacity 1.
QJsonObject describeEntry(const scene::Scene::Entry& e) {
    QJsonObject o;
    o[QLatin1String("type")] = e.type;
    // Assigning an undefined value to a QJsonObject key removes the key, so a missing id is
    // written as null.
    o[QLatin1String("id")] = e.id.isUndefined() ? QJsonValue(QJsonValue::Null) : e.id;
    const stage::Node* n = e.node;
    // The bounds start from the parent's world transform, so x and y are in the stage's
    // coordinates and not the parent's; a node without a parent starts from the identity. The box
    // covers the node's whole subtree.
    QRectF box;
    if (n)
        box = n->subtreeBounds(n->parent() ? n->parent()->worldTransform() : QTransform());
    o[QLatin1String("x")] = box.x();
    o[QLatin1String("y")] = box.y();
    o[QLatin1String("width")] = box.width();
    o[QLatin1String("height")] = box.height();
    o[QLatin1String("rotation")] = n ? n->rotation() * 180 / M_PI : 0;
    o[QLatin1String("scale")] = n ? n->scale() : 1;
    o[QLatin1String("opacity")] = n ? n->opacity() : 1;
    o[QLatin1String("visible")] = n ? n->visible() : false;
    if (e.component.inspect) {
        const QJsonObject extra = e.component.inspect();
        // The component's own values are written last, so one with the same name as a key above
        // replaces it.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o[it.key()] = it.value();
    }
    return o;
}

// Checks the scene document and prints the findings: status 1 when there is any but warnings,
// 2 when the file is not JSON at all; "ok" on success, with what was not checked.
int check(const Options& opt) {
    QFile f(opt.scene);
    if (!f.open(QIODevice::ReadOnly))
        usageError(QStringLiteral("cannot read scene file %1").arg(opt.scene));
    scene::CheckOptions options;
    QString unchecked;
    if (!opt.media.isEmpty()) {
        const scene::SrcMap media = readMedia(opt.media);
        // The map is captured by value, because `media` is gone by the time checkScene() uses
        // this.
        options.hasMedia = [media](const QJsonValue& id) { return media.find(id).has_value(); };
    } else if (const QDir folder(QFileInfo(opt.scene).absoluteDir().filePath(QStringLiteral("media")));
               folder.exists()) {
        // What the development server would serve for this scene: the files of media/ beside it.
        const QStringList files = folder.entryList(QDir::Files);
        options.hasMedia = [files](const QJsonValue& id) { return id.isString() && files.contains(id.toString()); };
        options.mediaListName = QDir::toNativeSeparators(folder.path()) + QDir::separator();
    } else {
        // hasMedia stays unset in this case, and the text goes behind "ok", so that success does
        // not claim more than was checked.
        unchecked = QStringLiteral(" (its media ids were not checked: no media/ folder beside it, and no --media)");
    }
    const QByteArray text = f.readAll();
    const auto findings = scene::checkScene(text, options);
    // Broken JSON is recognised by its shape: a single finding, without a path, whose message
    // starts with "not JSON". If checkScene() changes that wording, this has to follow, or the
    // exit status turns from 2 to 1.
    const bool notJson = findings.size() == 1 && findings[0].path.isEmpty() &&
                         findings[0].message.startsWith(QLatin1String("not JSON"));
    if (opt.json) {
        QJsonArray list;
        for (const auto& finding : findings)
            list.append(finding.toJson());
        const QJsonObject out{{QStringLiteral("file"), opt.scene}, {QStringLiteral("findings"), list}};
        std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
    } else {
        for (const auto& finding : findings)
            std::printf("%s\n", qPrintable(finding.toText(opt.scene)));
    }
    if (notJson)
        return 2;
    // Warnings (the screen shows what the value says all the same) are printed and fail nothing.
    const bool ok = std::all_of(findings.begin(), findings.end(), [](const scene::Finding& f) { return f.warning; });
    // In JSON form nothing but the object may go to standard output, so the "ok" line is for text.
    // No findings at all counts as ok, because all_of() holds for an empty list.
    if (ok && !opt.json)
        std::printf("%s: ok%s\n", qPrintable(opt.scene), qPrintable(unchecked));
    return ok ? 0 : 1;
}

// The schedule of a whole configuration; none (and a usage error) when the file has none.
schedule::Schedule scheduleOf(const QJsonDocument& doc, const char* option) {
    const QJsonValue json = doc.object().value(QLatin1String("schedule"));
    if (!json.isObject())
        usageError(QStringLiteral("%1 needs a whole configuration with a \"schedule\"").arg(QLatin1String(option)));
    QStringList errors;
    schedule::Schedule s = schedule::Schedule::parse(json.toObject(), &errors);
    // Errors in the schedule are shown but do not end the run; it goes on with what parse()
    // returned.
    for (const QString& e : errors)
        std::fprintf(stderr, "panoply-render: schedule: %s\n", qPrintable(e));
    return s;
}

// A power window is tested first, so it wins over whatever entry the choice holds. A negative
// entry stands for the document's own scene; others are positions in entries().
QString describe(const schedule::Schedule& s, const schedule::Choice& c) {
    if (c.power)
        return QStringLiteral("display off (a power window)");
    if (c.entry < 0)
        return QStringLiteral("the document's own scene");
    return QStringLiteral("entry \"%1\"").arg(s.entries().at(c.entry).id);
}

// The text includes the zone's offset from UTC, which tells apart the two passes through an hour
// that repeats when clocks go back.
QString localText(qint64 ms, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(Qt::ISODate);
}

// One day's changes in the schedule's zone, each with its instant.
int timeline(const Options& opt) {
    const schedule::Schedule s = scheduleOf(readJson(opt.scene, "scene"), "--timeline");
    // From local midnight to the next, both resolved in the zone instead of adding 24 hours, as a
    // day with a clock change can have 23 or 25.
    const qint64 from = schedule::Schedule::resolve(s.zone(), opt.timeline, QTime(0, 0));
    const qint64 to = schedule::Schedule::resolve(s.zone(), opt.timeline.addDays(1), QTime(0, 0));
    std::printf("%s in %s\n", qPrintable(opt.timeline.toString(Qt::ISODate)), s.zone().id().constData());
    for (const schedule::Change& c : s.changes(from, to))
        std::printf("%s  %s\n", qPrintable(localText(c.at, s.zone())), qPrintable(describe(s, c.choice)));
    return 0;
}

// What a scheduled configuration shows at --when: its entry's document, black for a power window.
QJsonValue dataWhen(const Options& opt, const QJsonDocument& doc) {
    const schedule::Schedule s = scheduleOf(doc, "--when");
    static const QRegularExpression form(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d)T(\\d\\d:\\d\\d(?::\\d\\d)?)$"));
    const auto m = form.match(opt.when);
    // Without a match the captures are empty and give an invalid date, so one test below covers
    // both. The date needs its own check because a 30 February fits the pattern.
    const QDate day = QDate::fromString(m.captured(1), Qt::ISODate);
    const QTime time = QTime::fromString(m.captured(2), m.captured(2).size() == 5 ? QStringLiteral("HH:mm")
                                                                                  : QStringLiteral("HH:mm:ss"));
    if (!m.hasMatch() || !day.isValid() || !time.isValid())
        usageError(QStringLiteral("--when must be a local date and time, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS"));
    const qint64 at = schedule::Schedule::resolve(s.zone(), day, time);
    const schedule::Choice c = s.choose(at);
    std::fprintf(stderr, "panoply-render: at %s: %s\n", qPrintable(localText(at, s.zone())),
                 qPrintable(describe(s, c)));
    // The display would be off at this time, so an empty black scene is rendered and a PNG is
    // still written.
    if (c.power)
        return QJsonObject{{QStringLiteral("background"), QJsonObject{{QStringLiteral("type"), QStringLiteral("color")},
                                                                      {QStringLiteral("color"), QStringLiteral("#000000")}}},
                           {QStringLiteral("components"), QJsonArray()}};
    return c.entry < 0 ? doc.object().value(QLatin1String("data")) : QJsonValue(s.entries().at(c.entry).data);
}

} // namespace

// Checks and timelines return before a window or GUI application exists, so they need no display.
// A render goes in a fixed order: window exposed, scene mounted, jobs done, ticks run, frame
// grabbed, layout written. A render that fails gives status 1, a usage error 2, a missing display
// 3.
int main(int argc, char** argv) {
    const Options opt = parseArgs(argc, argv);
    if (opt.check) {
        QCoreApplication app(argc, argv);
        return check(opt);
    }
    if (opt.timeline.isValid()) {
        QCoreApplication app(argc, argv);
        return timeline(opt);
    }
    // Qt reads this variable when the application object is made, so it has to be set before that.
    if (opt.dpr != 1)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(opt.dpr));
    qInstallMessageHandler(captureWarnings);
#if defined(Q_OS_LINUX)
    // Qt would abort without a display; say what to do instead.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "panoply-render: no display to render on: run it under xvfb-run -a -s \"-screen 0 "
                     "1920x1080x24\" or on a desktop session\n");
        return 3;
    }
#endif
    QGuiApplication app(argc, argv);

    const QJsonDocument sceneDoc = readJson(opt.scene, "scene");
    // A whole configuration ({"data": ...}) or the scene document itself.
    QJsonValue data = sceneDoc.object();
    // The wrapped form is taken when "data" is an object. object() of a list is an empty object,
    // so a top-level list is passed on as a list and Scene::build() sees what the file holds.
    if (sceneDoc.isObject() && sceneDoc.object().value(QLatin1String("data")).isObject())
        data = sceneDoc.object().value(QLatin1String("data"));
    else if (!sceneDoc.isObject())
        data = sceneDoc.isArray() ? QJsonValue(sceneDoc.array()) : QJsonValue();
    if (!opt.when.isEmpty())
        data = dataWhen(opt, sceneDoc);
    const scene::SrcMap media = readMedia(opt.media);

    QQuickWindow window;
    stage::prepareStageWindow(&window); // as the player's
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setColor(Qt::black);
    window.setGeometry(0, 0, opt.width, opt.height);
    window.show();
    auto* stageItem = new stage::StageItem(window.contentItem());
    stageItem->setSize(QSizeF(opt.width, opt.height));
    stage::FrameTicker ticker;
    // Scene time moves by the advance() calls below and not by the wall clock, so a slow machine
    // does not change the frame.
    ticker.setManual(true);
    stage::TextureCache textures;
    // Sources come from this tool's own command line: local paths stay allowed. Remote ones take
    // the same HTTP service as the player, with a throwaway cookie store.
    QTemporaryDir scratch;
    // Declared after `scratch`, so it is destroyed before its folder is removed.
    host::NetworkHttpService http(scratch.path());
    RealTimers timers;
    textures.setSourceRules({}, &http, &timers);
    // The event loop has to run for the window to become exposed; ten seconds without that is
    // taken as having no usable display.
    if (!waitFor([&] { return window.isExposed(); }, 10000)) {
        std::fprintf(stderr, "panoply-render: the window never became visible (is a display available?)\n");
        return 1;
    }

    QJsonArray reports;
    scene::StageApp stageApp{
        stageItem->root(), &ticker, &textures,
        [&] { return scene::Metrics::of(opt.width, opt.height, window.effectiveDevicePixelRatio()); }};
    scene::SceneDeps deps;
    deps.random = std::make_shared<scene::RandomEngine>(opt.seed);
    deps.srcMap = media;
    deps.reportError = [&](const QString& text) { reports.append(text); };
    std::shared_ptr<scene::Scene> scene;
    bool mounted = false;
    // The callback may come after build() has returned, hence the flag and the wait below. A
    // failed build sets the flag itself, or the wait would last its full two minutes. The run then
    // still goes on to the grab, and the failure is found under "reports" in the layout file.
    auto built =
        scene::Scene::build(stageApp, data, deps, [&](std::shared_ptr<scene::Scene>) { mounted = true; });
    if (!built.ok()) {
        reports.append(QStringLiteral("scene build failed: ") + built.error());
        mounted = true;
    } else {
        scene = built.value();
    }
    if (!waitFor([&] { return mounted; }, 120000)) {
        std::fprintf(stderr, "panoply-render: the scene did not finish mounting\n");
        return 1;
    }
    // The result is not used: after a minute the render goes on with what has arrived.
    waitFor([&] { return stageItem->pendingJobs() == 0; }, 60000);

    // Rounded to whole ticks of 1/60 s: 2.5 gives 150, 0.01 gives 1, and 0 grabs the scene as it
    // was mounted.
    const long steps = std::lround(opt.at * 60);
    for (long i = 0; i < steps; ++i)
        ticker.advance(1000.0 / 60.0);
    // Work started by the ticks themselves (a new picture's blur) lands before the grab.
    waitFor([&] { return stageItem->pendingJobs() == 0; }, 60000);

    const QImage frame = window.grabWindow();
    if (frame.isNull() || !frame.save(opt.out, "PNG")) {
        std::fprintf(stderr, "panoply-render: cannot write %s\n", qPrintable(opt.out));
        return 1;
    }

    // Written after the last tick, so the boxes belong to the frame in the PNG. A scene that
    // failed to build gives an empty component list.
    if (!opt.layout.isEmpty()) {
        QJsonArray components;
        if (scene)
            for (const auto& e : scene->mounted())
                components.append(describeEntry(e));
        QJsonObject layout{{QStringLiteral("components"), components},
                           {QStringLiteral("reports"), reports},
                           {QStringLiteral("warnings"), QJsonArray::fromStringList(warnings)}};
        QFile f(opt.layout);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(QJsonDocument(layout).toJson(QJsonDocument::Indented)) < 0) {
            std::fprintf(stderr, "panoply-render: cannot write %s\n", qPrintable(opt.layout));
            return 1;
        }
    }
    // Torn down while the window, ticker and textures it was built on still exist.
    if (scene)
        scene->destroy();
    return 0;
}
