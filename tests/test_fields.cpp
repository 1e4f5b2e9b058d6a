// The checker and the player read every field alike: for a table of odd values (blanks and case
// in choices, numbers where text is expected, nulls, values out of range, missing media), a
// value the checker accepts mounts as what it means, and a value it reports mounts exactly as
// the finding says: ignored (as if absent), read as the value the finding names, reported, or
// the component failing. "Mounts as" compares the whole mounted node tree and what each
// component tells of itself.

#include "Components.h"
#include "GradientNode.h"
#include "SceneCheck.h"
#include "ShapeNode.h"
#include "Sprite.h"
#include "TestSupport.h"
#include "TextNode.h"
#include "VideoNode.h"

using namespace panoply;
using namespace panoply::scene;

namespace {

QJsonArray point(QPointF p) {
    return {p.x(), p.y()};
}

// The two optional parts get a key only when the style has them, so a style with no outline never
// compares equal to one whose outline is merely thin or faint.
QJsonObject dumpStyle(const stage::TextStyle& s) {
    QJsonObject o{{"families", QJsonArray::fromStringList(s.families)},
                  {"size", s.size},
                  {"fill", s.fill.name(QColor::HexArgb)},
                  {"weight", s.weight},
                  {"align", int(s.align)},
                  {"line_height", s.lineHeight},
                  {"wrap", s.wrap},
                  {"wrap_width", s.wrapWidth}};
    if (s.outline)
        o["outline"] = QJsonArray{s.outline->colour.name(QColor::HexArgb), s.outline->width};
    if (s.shadow)
        o["shadow"] = QJsonArray{s.shadow->colour.name(QColor::HexArgb), s.shadow->blur, s.shadow->distance,
                                 s.shadow->angle};
    return o;
}

// Everything a node and its subtree show.
QJsonObject dump(const stage::Node& n) {
    // A mask is told by its presence alone: two nodes with different masks dump alike. The numbers
    // go in as they are, without rounding, so two documents agree only if they lead to the very
    // same values.
    QJsonObject o{{"at", point(n.position())}, {"rotation", n.rotation()},     {"scale", n.scale()},
                  {"pivot", point(n.pivot())}, {"opacity", n.opacity()},       {"visible", n.visible()},
                  {"taps", n.interactive()},   {"masked", n.mask() != nullptr}};
    // The first type that matches decides which extra key is written. A node that matches none of
    // them is still told by the common fields above and by its children, so a new node type needs
    // a branch here before its own content takes part in the comparison.
    if (const auto* s = dynamic_cast<const stage::Sprite*>(&n)) {
        // A sprite may have no texture; its width and height then read 0 and the pixel hash is
        // left out.
        const stage::TexturePtr& t = s->texture();
        QJsonArray sprite{s->size().width(), s->size().height(), point(s->anchor()), t ? t->width() : 0,
                          t ? t->height() : 0};
        // A drawn texture (a gradient, a text) by its pixels; a picture lets its pixels go once
        // uploaded, and is told by its size.
        if (t && !t->isPicture() && !t->image().isNull())
            sprite.append(
                QString::number(qHashBits(t->image().constBits(), size_t(t->image().sizeInBytes()))));
        o["sprite"] = sprite;
    } else if (const auto* shape = dynamic_cast<const stage::ShapeNode*>(&n)) {
        // Each op goes in with its geometry, colour and line width, in the order the shape holds
        // them. The same ops in another order make a different dump.
        QJsonArray ops;
        for (const auto& op : shape->ops())
            ops.append(QJsonArray{op.rect.x(), op.rect.y(), op.rect.width(), op.rect.height(), op.radius,
                                  op.colour.name(QColor::HexArgb), op.lineWidth});
        o["shape"] = QJsonObject{{"ops", ops}, {"blur", shape->blur()}};
    } else if (const auto* text = dynamic_cast<const stage::TextNode*>(&n)) {
        // The measured size goes in beside the string and the style, so a field that changes the
        // layout shows even where the style looks the same.
        o["text"] = QJsonObject{{"string", text->text()},
                                {"style", dumpStyle(text->style())},
                                {"size", QJsonArray{text->width(), text->height()}}};
    } else if (const auto* gradient = dynamic_cast<const stage::GradientNode*>(&n)) {
        QJsonArray corners;
        for (const QColor& c : gradient->corners())
            corners.append(c.name(QColor::HexArgb));
        const QRectF r = gradient->rect();
        o["gradient"] = QJsonObject{{"rect", QJsonArray{r.x(), r.y(), r.width(), r.height()}}, {"corners", corners}};
    } else if (const auto* video = dynamic_cast<const stage::VideoNode*>(&n)) {
        // Just the frame size is told here. Anything else a video is set to, such as its sound,
        // takes part in the comparison if the component's inspect tells it in mount().
        o["video"] = QJsonArray{video->frameSize().width(), video->frameSize().height()};
    }
    QJsonArray children;
    // Children are dumped in their order in the parent, so a tree with the same nodes stacked
    // differently does not compare equal.
    for (int i = 0; i < n.childCount(); ++i)
        children.append(dump(*n.childAt(i)));
    o["children"] = children;
    return o;
}

// What one document came to, as plain JSON and strings. It holds no pointer into the scene, so it
// stays valid after the scene is destroyed and the next document is mounted.
struct Mounted {
    QJsonArray entries; // each entry's kind, id, node tree and what it tells of itself
    QStringList reports;
};

} // namespace

// Qt Test runs initTestCase() once, then oddValues() once for each row that oddValues_data() adds,
// then cleanupTestCase(). The rows share one harness and one media list, so mount() has to clear
// what the previous document left behind.
class FieldsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::RenderHarness> h;
    // Holds the pictures written in initTestCase() and deletes them when it is destroyed, so it
    // has to last as long as scenes are mounted.
    QTemporaryDir dir;
    // Media ids and where they are found. mount() and check() both look here, so the player and
    // the checker agree on which ids are missing.
    SrcMap media;

    // Mounts one document, lets it run briefly, records it and takes it down again. oddValues()
    // calls this two or three times for a row and compares the results.
    Mounted mount(const QByteArray& json) {
        // The harness is shared, so without this the reports of the document before would be
        // counted as this one's.
        h->reports.clear();
        h->random = std::make_shared<RandomEngine>(7); // the same draws for both documents
        auto s = h->mount(QJsonDocument::fromJson(json).object(), media);
        // Ends the whole test run, not just the row. A component that fails to mount does not come
        // here: the scene itself still mounts, with no entry for that component.
        if (!s)
            qFatal("did not mount: %s", json.constData());
        // Ten steps of 1/60 make about 0.17 s of scene time. A setting that acts later than that,
        // such as a carousel's interval, cannot show in the node tree and has to be told by
        // inspect.
        for (int i = 0; i < 10; ++i) // a few frames, so that what moves shows how it moves
            s->tick(1.0 / 60);
        Mounted m;
        for (const auto& e : s->mounted()) {
            QJsonObject entry{{"type", e.type}, {"id", e.id}, {"node", dump(*e.node)}};
            // Not every component has something to tell; without inspect the key is left out and
            // the node tree alone is compared.
            if (e.component.inspect)
                entry["inspect"] = e.component.inspect();
            m.entries.append(entry);
        }
        // Taken after the frames, so a report made while ticking counts too, and before destroy(),
        // so one made while taking the scene down does not.
        m.reports = QStringList(h->reports.begin(), h->reports.end());
        s->destroy();
        return m;
    }

    // Findings as "path: message".
    QStringList check(const QByteArray& json) {
        // The checker gets the raw bytes and the media lookup, not the mounted scene, so its
        // findings come from the document alone.
        CheckOptions options;
        // The id is passed as the JSON value it was written as, so a number or a null in a media
        // list can be looked up, and found missing, like any string.
        options.hasMedia = [this](const QJsonValue& id) { return media.find(id).has_value(); };
        QStringList out;
        for (const Finding& f : checkScene(json, options))
            out << f.path + QStringLiteral(": ") + f.message;
        return out;
    }

private slots:
    void initTestCase() {
        // One harness serves all rows. It must exist before the first call of mount(), and the
        // player factory is set on it before any video is mounted.
        h = std::make_unique<testsupport::RenderHarness>(QSize(640, 360));
        h->videoPlayers = [](stage::VideoNode*) { return stage::makeSilentVideoPlayer(); };
        // The two pictures differ in size on purpose of the dump: a picture is told by its size
        // and not by its pixels, so 64x32 and 40x40 can be told apart where two equal sizes could
        // not.
        media.insert(QString("a.png"), testsupport::writePicture(dir, "a.png", Qt::red, {64, 32}));
        media.insert(QString("b.png"), testsupport::writePicture(dir, "b.png", Qt::blue, {40, 40}));
        media.insert(QString("clip.mp4"), QStringLiteral(PANOPLY_FIXTURES "/clip.mp4"));
    }
    // Members are destroyed in reverse order, which would delete the picture directory before the
    // harness. Resetting the harness here lets it go first.
    void cleanupTestCase() { h.reset(); }

    void oddValues_data() {
        // The names and types of these columns must match the QFETCH lines in oddValues(), and
        // their order must match the values streamed into each row by `add`.
        QTest::addColumn<QByteArray>("odd");
        QTest::addColumn<QByteArray>("same");    // what `odd` mounts as; empty: the component fails
        QTest::addColumn<QString>("finding");    // where the findings are, ", " between; empty: none
        QTest::addColumn<QString>("says");       // what the first finding says it is read as, if anything
        QTest::addColumn<QString>("report");     // a report `odd` makes that `same` does not
        QTest::addColumn<QByteArray>("differs"); // a document `odd` must not mount as (it is shown)

        // A component alone stands for a document of it. `effect`: what the odd value does beside
        // mounting as `same`: a report to the server, or, starting "read as", how its finding
        // ends (a value read as something other than the default says so).
        auto add = [](const char* name, const char* odd, const char* same, const char* finding,
                      const char* effect = "", const char* differs = "") {
            // Turns the short form into a document: {"type": "text"} becomes {"components":
            // [{"type": "text"}]}, which is why most finding paths start with components[0]. An
            // empty text stays empty, since that marks a failing component, and a text that starts
            // with exactly {"background" is taken as a whole document.
            auto doc = [](const char* c) {
                const QByteArray s(c);
                if (s.isEmpty() || s.startsWith("{\"background\""))
                    return s;
                return QByteArray("{\"components\": [") + s + "]}";
            };
            const QString e = QString::fromUtf8(effect);
            // One argument fills either of two columns: `read as true` goes to `says` and leaves
            // `report` empty, while `carousel media missing: zz` goes to `report` and leaves
            // `says` empty. A row cannot ask for both.
            const bool says = e.startsWith(QLatin1String("read as "));
            QTest::newRow(name) << doc(odd) << doc(same) << QString(finding) << (says ? e : QString())
                                << (says ? QString() : e) << doc(differs);
        };
        // Choices are matched exactly: blanks and case count, and any other word is the default.
        add("align with a blank", R"({"type": "text", "content": "Hi", "align": " center"})",
            R"({"type": "text", "content": "Hi"})", "components[0].align", "",
            R"({"type": "text", "content": "Hi", "align": "center"})");
        add("align in capitals", R"({"type": "text", "content": "Hi", "align": "Center"})",
            R"({"type": "text", "content": "Hi"})", "components[0].align");
        add("video fit in capitals", R"({"type": "video", "media_ids": ["clip.mp4"], "fit": "Contain"})",
            R"({"type": "video", "media_ids": ["clip.mp4"]})", "components[0].fit");
        add("carousel mode misspelt",
            R"({"type": "carousel", "media_ids": ["a.png", "b.png"], "mode": "fad"})",
            R"({"type": "carousel", "media_ids": ["a.png", "b.png"]})", "components[0].mode");
        add("marquee direction in capitals", R"({"type": "marquee", "texts": ["go"], "direction": "Right"})",
            R"({"type": "marquee", "texts": ["go"]})", "components[0].direction");
        // The expected document keeps an empty motion: an unknown mode falls back inside the
        // motion and does not take the motion away.
        add("motion mode in capitals",
            R"({"type": "image", "media_id": "a.png", "motion": {"mode": "Floating"}})",
            R"({"type": "image", "media_id": "a.png", "motion": {}})", "components[0].motion.mode");
        add("box size mode in capitals",
            R"({"type": "text", "content": "Hi", "box": {"type": "color", "size_mode": "Fixed"}})",
            R"({"type": "text", "content": "Hi", "box": {"type": "color"}})", "components[0].box.size_mode");
        // The expected document drops the type and keeps the colour, so the colour must still be
        // read when the type is not recognised.
        add("background type in capitals", R"({"background": {"type": "Color", "color": "red"}})",
            R"({"background": {"color": "red"}})", "background.type");
        // A word with a meaning of its own for every other value: the finding says which.
        add("floating motion mode misspelt",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "motion_mode": "drfit"})",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "motion_mode": "straight"})",
            "components[0].motion_mode", "read as \"straight\")",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}]})");
        // An unknown fill and an absent one part ways here: "Stretch" must mount as cover, and
        // must not mount as the same box without the field.
        add("box fill in capitals",
            R"({"type": "text", "content": "Hello there", "box": {"type": "image", "media_id": "b.png", "fill": "Stretch"}})",
            R"({"type": "text", "content": "Hello there", "box": {"type": "image", "media_id": "b.png", "fill": "cover"}})",
            "components[0].box.fill", "read as \"cover\")",
            R"({"type": "text", "content": "Hello there", "box": {"type": "image", "media_id": "b.png"}})");
        // A weight is read without regard to case and blanks, and held to 100..900.
        add("weight with blanks and capitals", R"({"type": "text", "content": "Hi", "weight": " Bold"})",
            R"({"type": "text", "content": "Hi", "weight": "bold"})", "", "",
            R"({"type": "text", "content": "Hi"})");
        // Ties the word to its number: "BOLD" and 700 must give the same weight, and the checker
        // must stay silent.
        add("weight as a word in capitals", R"({"type": "text", "content": "Hi", "weight": "BOLD"})",
            R"({"type": "text", "content": "Hi", "weight": 700})", "");
        add("weight out of range", R"({"type": "text", "content": "Hi", "weight": 1000})",
            R"({"type": "text", "content": "Hi", "weight": 900})", "components[0].weight");
        // Two steps in one: the text "50" is first read as the number 50, then raised to the lower
        // end, 100. It is not treated as an unknown word.
        add("weight out of range as text", R"({"type": "text", "content": "Hi", "weight": "50"})",
            R"({"type": "text", "content": "Hi", "weight": 100})", "components[0].weight");
        // A word that is neither a weight name nor a number has no nearest end, so it falls back
        // to the default and is not held to a range.
        add("weight no weight", R"({"type": "text", "content": "Hi", "weight": "heavy"})",
            R"({"type": "text", "content": "Hi"})", "components[0].weight");
        // Numbers and true/false where text is shown are shown as written; lists are not text.
        add("content a number", R"({"type": "text", "content": 5})", R"({"type": "text", "content": "5"})",
            "", "", R"({"type": "text"})");
        add("content true", R"({"type": "text", "content": true})", R"({"type": "text", "content": "true"})",
            "");
        // A list is dropped as a whole, its numbers included: the component mounts as a text with
        // no content at all, and does not fail.
        add("content a list", R"({"type": "text", "content": [1, 2]})", R"({"type": "text"})",
            "components[0].content");
        // Stricter than content above: a number among the marquee's texts is left out and not
        // shown as "5". The other entries stay, and the finding names the entry by its index, 1.
        add("marquee text a number", R"({"type": "marquee", "texts": ["go", 5]})",
            R"({"type": "marquee", "texts": ["go"]})", "components[0].texts[1]");
        // A word where a number belongs counts as absent and gives the default size. It does not
        // become 0, unlike the negative size further down.
        add("font size as text", R"({"type": "text", "content": "Hi", "font_size": "big"})",
            R"({"type": "text", "content": "Hi"})", "components[0].font_size");
        // The two documents are mounted one after the other, so a shown time of day could change
        // between them. Both ask for a date, which changes only at midnight.
        add("format a number", R"({"type": "datetime", "format": 5, "mode": "date"})",
            R"({"type": "datetime", "mode": "date"})", "components[0].format");
        // Out of range: the nearest end of the range.
        add("opacity above 1", R"({"type": "text", "content": "Hi", "opacity": 1.5})",
            R"({"type": "text", "content": "Hi", "opacity": 1})", "components[0].opacity");
        add("opacity below 0", R"({"type": "text", "content": "Hi", "opacity": -1})",
            R"({"type": "text", "content": "Hi", "opacity": 0})", "components[0].opacity");
        // Held to 0, the end of the range, and not replaced by the default size, however close to
        // the range the value is.
        add("font size below 0", R"({"type": "text", "content": "Hi", "font_size": -0.1})",
            R"({"type": "text", "content": "Hi", "font_size": 0})", "components[0].font_size");
        // The content has two lines, so the line height has something to act on.
        add("line height below 0", R"({"type": "text", "content": "Hi\nthere", "line_height": -1})",
            R"({"type": "text", "content": "Hi\nthere", "line_height": 0})", "components[0].line_height");
        // A negative width of a fixed box is held to 0 and reported, while a negative image width
        // further down counts as absent and is not.
        add("fixed box narrower than nothing",
            R"({"type": "text", "content": "Hi", "box": {"type": "color", "size_mode": "fixed", "w": -1}})",
            R"({"type": "text", "content": "Hi", "box": {"type": "color", "size_mode": "fixed", "w": 0}})",
            "components[0].box.w");
        add("box border opacity above 1",
            R"({"type": "text", "content": "Hi", "box": {"type": "frame", "border": {"width": 0.01, "color": "#ff000080", "opacity": 2}}})",
            R"({"type": "text", "content": "Hi", "box": {"type": "frame", "border": {"width": 0.01, "color": "#ff000080", "opacity": 1}}})",
            "components[0].box.border.opacity");
        add("motion period above 20",
            R"({"type": "image", "media_id": "a.png", "motion": {"mode": "floating", "period": 30}})",
            R"({"type": "image", "media_id": "a.png", "motion": {"mode": "floating", "period": 20}})",
            "components[0].motion.period");
        // The lowest amplitude is 0.001, so a 0 does not switch the motion off and does not bring
        // back the default either.
        add("motion amplitude 0",
            R"({"type": "image", "media_id": "a.png", "motion": {"mode": "floating", "amplitude": 0}})",
            R"({"type": "image", "media_id": "a.png", "motion": {"mode": "floating", "amplitude": 0.001}})",
            "components[0].motion.amplitude");
        add("carousel interval below 2",
            R"({"type": "carousel", "media_ids": ["a.png", "b.png"], "interval": 1})",
            R"({"type": "carousel", "media_ids": ["a.png", "b.png"], "interval": 2})",
            "components[0].interval");
        add("marquee bar opacity above 1", R"({"type": "marquee", "texts": ["go"], "bar": {"opacity": 1.5}})",
            R"({"type": "marquee", "texts": ["go"], "bar": {"opacity": 1}})", "components[0].bar.opacity");
        // An explicit 0 does not empty the component: the count is raised to 1, so one picture
        // still floats.
        add("floating count 0",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "count": 0})",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "count": 1})",
            "components[0].count");
        add("zone narrower than nothing",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "zone": {"w": -1}})",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "zone": {"w": 0}})",
            "components[0].zone.w");
        // Held to 2, the same lower end as the carousel's interval above.
        add("slideshow interval 0",
            R"({"background": {"type": "slideshow", "slideshow": {"media_ids": ["a.png", "b.png"], "interval": 0}}})",
            R"({"background": {"type": "slideshow", "slideshow": {"media_ids": ["a.png", "b.png"], "interval": 2}}})",
            "background.slideshow.interval");
        add("focus beyond the picture",
            R"({"background": {"type": "image", "image": {"media_id": "a.png", "focus": {"x": 2}}}})",
            R"({"background": {"type": "image", "image": {"media_id": "a.png", "focus": {"x": 1}}}})",
            "background.image.focus.x");
        // Values that are defined to mean something else are no findings.
        add("image width 0 or less counts as absent", R"({"type": "image", "media_id": "a.png", "w": -0.2})",
            R"({"type": "image", "media_id": "a.png"})", "");
        // Both documents draw from the same seed, so equal ranges give equal pictures. The third
        // document, without the field, shows that the swapped pair is really used and not just
        // ignored.
        add("pair in either order",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "scale": [0.2, 0.1]})",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "scale": [0.1, 0.2]})", "", "",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}]})");
        add("empty box colour counts as absent",
            R"({"type": "text", "content": "Hi", "box": {"type": "color", "color": ""}})",
            R"({"type": "text", "content": "Hi", "box": {"type": "color"}})", "");
        // A 0 as box colour is passed over without a finding, whereas a number as gradient stop
        // further down is reported.
        add("box colour 0 counts as absent",
            R"({"type": "text", "content": "Hi", "box": {"type": "color", "color": 0}})",
            R"({"type": "text", "content": "Hi", "box": {"type": "color"}})", "");
        // Two nulls at once, and neither may be reported: null is a way to leave a field out, not
        // a wrong value.
        add("null is absent", R"({"type": "text", "content": "Hi", "opacity": null, "font_size": null})",
            R"({"type": "text", "content": "Hi"})", "");
        // Flags: only true and false count, except where any true value switches a thing on.
        add("visible as text", R"({"type": "text", "content": "Hi", "visible": "false"})",
            R"({"type": "text", "content": "Hi"})", "components[0].visible");
        // For this flag 0 is not false: the text stays visible and the value is reported.
        // popup_enabled below reads the same 0 as false.
        add("visible 0", R"({"type": "text", "content": "Hi", "visible": 0})",
            R"({"type": "text", "content": "Hi"})", "components[0].visible");
        // The word "no" must leave the default in place. The third document has muted switched off
        // for real and must mount differently, which shows that the comparison notices this flag.
        add("muted as text", R"({"type": "video", "media_ids": ["clip.mp4"], "muted": "no"})",
            R"({"type": "video", "media_ids": ["clip.mp4"]})", "components[0].muted", "",
            R"({"type": "video", "media_ids": ["clip.mp4"], "muted": false})");
        add("bounce as text",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "bounce": "false"})",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}]})", "components[0].bounce");
        // Here any non-empty word switches the popup on, so even "no" means true. The finding says
        // so, as a writer would expect the opposite.
        add("popup enabled by a word", R"({"type": "image", "media_id": "a.png", "popup_enabled": "no"})",
            R"({"type": "image", "media_id": "a.png", "popup_enabled": true})", "components[0].popup_enabled",
            "read as true", R"({"type": "image", "media_id": "a.png"})");
        add("popup enabled 0", R"({"type": "carousel", "media_ids": ["a.png"], "popup_enabled": 0})",
            R"({"type": "carousel", "media_ids": ["a.png"], "popup_enabled": false})",
            "components[0].popup_enabled", "read as false");
        // Colours: a text colour that cannot be read fails the component; others fall back.
        add("text colour no colour", R"({"type": "text", "id": "t", "content": "Hi", "color": "bleu"})", "",
            "components[0].color", "component mount failed: text/t: invalid color: \"bleu\"");
        // The row gives an id because the report names the failing component by kind and id, here
        // marquee/m.
        add("outline colour no colour",
            R"({"type": "marquee", "id": "m", "texts": ["go"], "stroke": {"width": 0.01, "color": "12x"}})",
            "", "components[0].stroke.color",
            "component mount failed: marquee/m: invalid stroke color: \"12x\"");
        // The shadow itself stays and only its colour falls back, so the expected document has an
        // empty shadow and not none.
        add("shadow colour no colour", R"({"type": "text", "content": "Hi", "shadow": {"color": "bleu"}})",
            R"({"type": "text", "content": "Hi", "shadow": {}})", "components[0].shadow.color");
        add("background colour no colour", R"({"background": {"type": "color", "color": "nope"}})",
            R"({"background": {"type": "color"}})", "background.color");
        // Only the bad stop is dropped: the other stop and the angle still count. The third
        // document makes sure that 255 is not taken for red.
        add("gradient stop not a string",
            R"({"background": {"type": "gradient", "gradient": {"from": 255, "to": "blue", "angle": 90}}})",
            R"({"background": {"type": "gradient", "gradient": {"to": "blue", "angle": 90}}})",
            "background.gradient.from", "",
            R"({"background": {"type": "gradient", "gradient": {"from": "red", "to": "blue", "angle": 90}}})");
        // Media: an id the media list lacks is reported and skipped, or skipped silently.
        add("carousel picture missing", R"({"type": "carousel", "media_ids": ["a.png", "zz"]})",
            R"({"type": "carousel", "media_ids": ["a.png"]})", "components[0].media_ids[1]",
            "carousel media missing: zz");
        // A null in a list is not the same as a null field: it stands for an entry, is looked up
        // like an id, and is reported as missing under the name null.
        add("video entry null", R"({"type": "video", "media_ids": ["clip.mp4", null]})",
            R"({"type": "video", "media_ids": ["clip.mp4"]})", "components[0].media_ids[1]",
            "video media missing: null");
        // Two findings, listed in the order the checker gives them, and no report: a slideshow
        // passes over missing pictures without telling the server, unlike the carousel.
        add("slideshow picture missing",
            R"({"background": {"type": "slideshow", "slideshow": {"media_ids": ["a.png", "zz", null]}}})",
            R"({"background": {"type": "slideshow", "slideshow": {"media_ids": ["a.png"]}}})",
            "background.slideshow.media_ids[1], background.slideshow.media_ids[2]");
        // The expected document has to spell out a count of 2: the odd one lists two items, and
        // still floats two pictures when only one of the items can be found.
        add("floating picture missing",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}, {"media_id": 3}]})",
            R"({"type": "floating_images", "items": [{"media_id": "a.png"}], "count": 2})",
            "components[0].items[1].media_id", "floating_images media missing: 3");
        // Unknown names: ignored.
        add("unknown field", R"({"type": "text", "content": "Hi", "colour": "red"})",
            R"({"type": "text", "content": "Hi"})", "components[0].colour");
        // Nothing is mounted and nothing is reported, unlike a component of a known kind that
        // fails. The null background is there so that `doc` takes the text as a whole document.
        add("unknown kind", R"({"type": "txet", "content": "Hi"})",
            R"({"background": null, "components": []})", "components[0].type");
    }
    void oddValues() {
        QFETCH(QByteArray, odd);
        QFETCH(QByteArray, same);
        QFETCH(QString, finding);
        QFETCH(QString, says);
        QFETCH(QString, report);
        QFETCH(QByteArray, differs);

        // The checker is asked first, so a row whose findings are wrong stops before anything is
        // mounted.
        const QStringList findings = check(odd);
        // Splitting an empty string gives one empty entry, not an empty list, so a row without
        // findings needs its own case.
        const QStringList where = finding.isEmpty() ? QStringList() : finding.split(", ");
        // The number must match exactly, so an extra finding fails the row too. It also keeps the
        // indexes in the loop below within the list.
        QVERIFY2(findings.size() == where.size(), qPrintable(findings.join("; ")));
        // The added ": " makes the whole path count: components[0].box does not pass for a finding
        // on components[0].box.w.
        for (int i = 0; i < where.size(); ++i)
            QVERIFY2(findings[i].startsWith(where[i] + ": "), qPrintable(findings[i]));
        // Looks at the first finding, so a row that fills `says` must name at least one path.
        if (!says.isEmpty())
            QVERIFY2(findings[0].endsWith(says), qPrintable(findings[0]));

        const Mounted got = mount(odd);
        if (same.isEmpty()) { // the component failed: no entry, one report
            QCOMPARE(got.entries.size(), 0);
            QCOMPARE(got.reports, QStringList{report});
            return;
        }
        // mount() clears the harness's reports again; those of the odd document are already copied
        // into `got`.
        const Mounted want = mount(same);
        // Compared as text, which is reliable because Qt writes the keys of an object in sorted
        // order. Numbers must agree exactly, with no tolerance.
        QCOMPARE(QJsonDocument(got.entries).toJson(), QJsonDocument(want.entries).toJson());
        // The reports of `same` are expected from `odd` as well, in the same order, with the extra
        // one last.
        QStringList reports = want.reports;
        if (!report.isEmpty())
            reports << report;
        QCOMPARE(got.reports, reports);
        // Guards against a match that proves nothing: if the field did not show in the dump at
        // all, `odd` and `same` would agree whatever the player did with the value.
        if (!differs.isEmpty())
            QVERIFY(QJsonDocument(mount(differs).entries).toJson() != QJsonDocument(got.entries).toJson());
    }
};

// The class has Q_OBJECT and is defined in this source file, so the moc output has to be included
// here, after the class.
QTEST_MAIN(FieldsTest)
#include "test_fields.moc"
