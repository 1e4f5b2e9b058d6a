// Colour parsing, all three entry points, with text and with any JSON value: every result is
// a colour in range, and nothing takes long (libFuzzer's -timeout catches a slow input).

#include "Colour.h"
#include "FuzzSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace panoply::scene;

namespace {
void check(const std::optional<Colour>& c) {
    if (c) {
        FUZZ_CHECK(c->color <= 0xffffff);
        FUZZ_CHECK(c->alpha >= 0 && c->alpha <= 1);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in = fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(in);
    check(readColour(QJsonValue(text)));
    check(readColourStrict(QJsonValue(text)));
    const Colour parsed = parseColour(QJsonValue(text), QStringLiteral("#102030"));
    check(parsed);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + in + "]", &err);
    if (err.error == QJsonParseError::NoError && doc.array().size() == 1) {
        const QJsonValue v = doc.array().at(0);
        check(readColour(v));
        check(readColourStrict(v));
        check(parseColour(v));
    }
    return 0;
}
