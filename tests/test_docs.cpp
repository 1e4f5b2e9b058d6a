// The authors' guide stays true: every JSON example in docs/scenes.md passes the checker and
// renders without a report.

#include "SceneCheck.h"
#include "TestSupport.h"

#include <QRegularExpression>

using namespace panoply;

// Each example goes through two stages, the checker on its raw text and then a mount in a fresh
// harness, against one shared table of media. An example that names a new medium needs an entry in
// that table.
class DocsTest : public QObject {
    Q_OBJECT

private slots:
    void examplesCheckAndRender() {
        QFile doc(QStringLiteral(PANOPLY_DOCS "/scenes.md"));
        QVERIFY(doc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(doc.readAll());
        // The dot has to match newlines for blocks of several lines, and the lazy .*? stops at the
        // nearest closing fence. A greedy one would swallow everything from the first example to
        // the last fence.
        static const QRegularExpression block(QStringLiteral("```json\\n(.*?)```"),
                                              QRegularExpression::DotMatchesEverythingOption);

        QTemporaryDir dir;
        scene::SrcMap media;
        const std::pair<const char*, QColor> pictures[] = {{"poster.jpg", QColor("#c2410c")},
                                                           {"logo.png", Qt::white},
                                                           {"a.jpg", Qt::red},
                                                           {"b.jpg", Qt::blue},
                                                           {"c.jpg", Qt::green}};
        for (const auto& [name, colour] : pictures)
            media.insert(QString(name), testsupport::writePicture(dir, name, colour, {320, 200}));
        media.insert(QString("clip.mp4"), QStringLiteral(PANOPLY_FIXTURES "/clip.mp4"));
        scene::CheckOptions check;
        check.hasMedia = [&](const QJsonValue& id) { return media.find(id).has_value(); };

        int examples = 0;
        for (auto it = block.globalMatch(text); it.hasNext();) {
            const QByteArray json = it.next().captured(1).toUtf8();
            // Counted from 1 in document order, so a failure message points to the block at fault.
            ++examples;
            QStringList findings;
            for (const auto& f : scene::checkScene(json, check))
                findings << f.toText(QStringLiteral("example %1").arg(examples));
            QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));

            testsupport::RenderHarness h({640, 360});
            h.videoPlayers = {}; // the real player for the clip
            auto s = h.mount(QJsonDocument::fromJson(json).object(), media);
            QVERIFY2(s, qPrintable(QStringLiteral("example %1 did not mount").arg(examples)));
            QVERIFY2(h.reports.empty(),
                     qPrintable(QStringLiteral("example %1: ").arg(examples) +
                                QStringList(h.reports.begin(), h.reports.end()).join("; ")));
            // mounted() holds one entry more than the component list: three components give four
            // entries, and an example without components gives one.
            QCOMPARE(int(s->mounted().size()) - 1,
                     int(QJsonDocument::fromJson(json)["components"].toArray().size()));
            s->destroy();
        }
        // If the pattern stopped matching, the loop would run zero times and the test would pass
        // without checking anything; this minimum prevents that.
        QVERIFY2(examples >= 10, qPrintable(QString::number(examples)));
    }
};

QTEST_MAIN(DocsTest)
#include "test_docs.moc"
