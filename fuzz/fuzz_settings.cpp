// The settings file: what is accepted for storing reads back as the same data, and its written
// size stays within a constant factor of what was received.

#include "ContentPipeline.h"
#include "FuzzSupport.h"
#include "JsonText.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in = fuzz::bytes(data, size);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(in, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return 0;
    const QJsonObject message = doc.object();
    if (panoply::refusedContent(message))
        return 0;
    const QByteArray text = panoply::json::settingsText(message);
    FUZZ_CHECK(text.size() <= 80 * in.size() + 64);
    const QJsonDocument again = QJsonDocument::fromJson(text, &err);
    FUZZ_CHECK(err.error == QJsonParseError::NoError);
    FUZZ_CHECK(again.object() == message);
    FUZZ_CHECK(panoply::json::settingsText(again.object()) == text);
    return 0;
}
