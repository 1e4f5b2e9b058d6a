// The authors' guide stays true: every JSON example in docs/scenes.md passes the checker and
// renders without a report, and its field tables list exactly the fields each kind declares,
// with their choices and defaults.

#include "Background.h"
#include "JsonText.h"
#include "SceneCheck.h"
#include "TestSupport.h"
#include "TextBox.h"

#include <QRegularExpression>

using namespace panoply;
using namespace panoply::scene;

namespace {

QString guide() {
    QFile doc(QStringLiteral(PANOPLY_DOCS "/scenes.md"));
    if (!doc.open(QIODevice::ReadOnly))
        qFatal("no guide");
    return QString::fromUtf8(doc.readAll());
}

// The names in backticks of a piece of text: "`w`, `h`" and "`{x, y}`" alike.
QStringList namesIn(const QString& text) {
    static const QRegularExpression span(QStringLiteral("`([^`]*)`"));
    static const QRegularExpression name(QStringLiteral("[a-z_][a-z0-9_]*"));
    QStringList out;
    for (auto s = span.globalMatch(text); s.hasNext();) {
        const QString inside = s.next().captured(1);
        for (auto n = name.globalMatch(inside); n.hasNext();)
            out << n.next().captured(0);
    }
    return out;
}

struct Row {
    QStringList fields; // the first cell's names
    QString defaults;   // the "default" cell
    QString text;       // the whole row
};

// A field table of the guide: the rows of a table whose first column is "field".
struct Table {
    QString object; // "box" for a table after "Fields of `box`:"; empty for a section's own
    std::vector<Row> rows;
    QStringList names() const {
        QStringList out;
        for (const Row& r : rows)
            out << r.fields;
        return out;
    }
};

// The field tables of each section ("## name", or "### name" within "## The document").
std::map<QString, std::vector<Table>> tablesBySection(const QString& text) {
    std::map<QString, std::vector<Table>> out;
    QString section, before;
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QLatin1String("## ")) || line.startsWith(QLatin1String("### "))) {
            section = line.section(' ', 1).trimmed();
            continue;
        }
        if (!line.startsWith(QLatin1String("| field |"))) {
            if (!line.trimmed().isEmpty())
                before = line;
            continue;
        }
        const QStringList header = line.split('|');
        const int defaultColumn = int(header.indexOf(QStringLiteral(" default ")));
        Table table;
        static const QRegularExpression fieldsOf(QStringLiteral("^Fields of `([a-z_]+)`"));
        if (const auto m = fieldsOf.match(before); m.hasMatch())
            table.object = m.captured(1);
        for (i += 2; i < lines.size() && lines[i].startsWith('|'); ++i) {
            const QStringList cells = lines[i].split('|');
            Row row{namesIn(cells.value(1)), defaultColumn > 0 ? cells.value(defaultColumn) : QString(),
                    lines[i]};
            table.rows.push_back(row);
        }
        out[section].push_back(table);
        before.clear();
    }
    return out;
}

bool contains(const std::vector<const Field*>& fields, const Field* f) {
    return std::find(fields.begin(), fields.end(), f) != fields.end();
}

} // namespace

class DocsTest : public QObject {
    Q_OBJECT

private slots:
    void examplesCheckAndRender() {
        const QString text = guide();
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
            ++examples;
            QStringList findings;
            for (const auto& f : scene::checkScene(json, check))
                findings << f.toText(QStringLiteral("example %1").arg(examples));
            QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));

            // A whole configuration: its scene, and each of its schedule's.
            const QJsonObject doc = QJsonDocument::fromJson(json).object();
            QList<QJsonObject> scenes{doc["data"].isObject() ? doc["data"].toObject() : doc};
            for (const QJsonValue& entry : doc["schedule"]["entries"].toArray())
                scenes << entry["data"].toObject();
            for (const QJsonObject& scene : scenes) {
                testsupport::RenderHarness h({640, 360});
                h.videoPlayers = {}; // the real player for the clip
                auto s = h.mount(scene, media);
                QVERIFY2(s, qPrintable(QStringLiteral("example %1 did not mount").arg(examples)));
                QVERIFY2(h.reports.empty(),
                         qPrintable(QStringLiteral("example %1: ").arg(examples) +
                                    QStringList(h.reports.begin(), h.reports.end()).join("; ")));
                QCOMPARE(int(s->mounted().size()) - 1, int(scene["components"].toArray().size()));
                s->destroy();
            }
        }
        QVERIFY2(examples >= 10, qPrintable(QString::number(examples)));
    }

    // Each kind's section lists exactly its fields (those it shares with others where they are
    // told once: the common fields, the text style, the text box); every object's fields are
    // named in its row or in a "Fields of `name`" table; each choice and default is given.
    void fieldTablesMatchTheKinds() {
        const auto sections = tablesBySection(guide());
        auto mainTable = [&](const QString& section) -> const Table* {
            auto it = sections.find(section);
            if (it == sections.end())
                return nullptr;
            for (const Table& t : it->second)
                if (t.object.isEmpty())
                    return &t;
            return nullptr;
        };
        QStringList problems;
        // Where a shared field is told.
        const std::vector<const Field*> common = commonFields().all(), style = textStyleFields().all();
        const Field* box = boxedTextFields().find("box");

        // An object's fields: named in its row, or a table of their own in its section or anywhere.
        std::function<void(const Field*, const Row&, const QString&, const QString&)> nested =
            [&](const Field* f, const Row& row, const QString& section, const QString& where) {
                const Fields* inner = f->nested();
                if (!inner)
                    return;
                const QStringList want = inner->names();
                const QStringList inRow = namesIn(row.text.section('|', 2));
                if (std::all_of(want.begin(), want.end(),
                                [&](const QString& n) { return inRow.contains(n); })) {
                    for (const Field* g : inner->all())
                        nested(g, row, section, where + "." + g->name());
                    return;
                }
                const Table* table = nullptr;
                for (const auto& [name, tables] : sections)
                    for (const Table& t : tables)
                        if (t.object == f->name() && (!table || name == section))
                            table = &t;
                if (!table) {
                    problems << QStringLiteral("%1: the fields of `%2` (%3) are told nowhere")
                                    .arg(where, f->name(), want.join(", "));
                    return;
                }
                QStringList got = table->names();
                std::sort(got.begin(), got.end());
                QStringList sorted = want;
                std::sort(sorted.begin(), sorted.end());
                if (got != sorted)
                    problems << QStringLiteral("%1: the table of `%2` lists %3, not %4")
                                    .arg(where, f->name(), got.join(", "), sorted.join(", "));
                for (const Row& r : table->rows)
                    for (const QString& n : r.fields)
                        if (const Field* g = inner->find(n))
                            nested(g, r, section, where + "." + n);
            };
        // A table's rows against a set of fields: every field there once, with its choices and
        // default; nothing else.
        auto compare = [&](const QString& section, const std::vector<const Field*>& fields,
                           const QString& where, bool objects = true) {
            const Table* table = mainTable(section);
            if (!table) {
                problems << QStringLiteral("%1: no field table under \"%2\"").arg(where, section);
                return;
            }
            QStringList listed = table->names();
            for (const Field* f : fields) {
                if (!listed.contains(f->name())) {
                    problems << QStringLiteral("%1: `%2` is not in the table under \"%3\"")
                                    .arg(where, f->name(), section);
                    continue;
                }
                listed.removeAll(f->name());
                const Row& row = *std::find_if(table->rows.begin(), table->rows.end(),
                                               [&](const Row& r) { return r.fields.contains(f->name()); });
                for (const QString& choice : f->choices())
                    if (!row.text.contains('"' + choice + '"'))
                        problems << QStringLiteral("%1.%2: the choice \"%3\" is not told")
                                        .arg(where, f->name(), choice);
                if (const auto* n = dynamic_cast<const Number*>(f);
                    n && n->fallback() && !row.defaults.contains(json::number(*n->fallback())))
                    problems << QStringLiteral("%1.%2: the default %3 is not told")
                                    .arg(where, f->name(), json::number(*n->fallback()));
                if (objects)
                    nested(f, row, section, where + "." + f->name());
            }
            for (const QString& extra : listed)
                problems << QStringLiteral("%1: the table under \"%2\" lists `%3`, which is no field of it")
                                .arg(where, section, extra);
        };

        // The background's fields have a section of their own.
        compare(QStringLiteral("The document"), documentFields().all(), QStringLiteral("document"), false);
        compare(QStringLiteral("Fields of every component"), common, QStringLiteral("common"));
        compare(QStringLiteral("Backgrounds"), backgroundFields().all(), QStringLiteral("background"));
        compare(QStringLiteral("Text style"), style, QStringLiteral("text style"));
        const auto kinds = builtinComponents();
        for (const QString& name : kinds->names()) {
            std::vector<const Field*> own;
            for (const Field* f : kinds->find(name)->fields->all())
                if (!contains(common, f) && !contains(style, f) &&
                    (f != box || name == QLatin1String("text")))
                    own.push_back(f);
            compare(name, own, name);
        }
        for (const QString& p : problems)
            qWarning("%s", qPrintable(p));
        QVERIFY2(problems.isEmpty(), "the guide's field tables and the kinds' fields part ways");
    }
};

QTEST_MAIN(DocsTest)
#include "test_docs.moc"
