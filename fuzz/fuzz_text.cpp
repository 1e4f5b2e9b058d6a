// Text layout and drawing under a pixel budget: the first bytes choose the style, the rest is
// the text. A text is either refused or drawn within its budget.

#include "FuzzSupport.h"
#include "TextNode.h"

#include <cmath>

using namespace panoply::stage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApp(true);
    if (size < 6)
        return 0;
    TextStyle s;
    s.size = 8 + data[0] % 120;
    s.lineHeight = s.size * (data[1] % 40) / 10.0 - s.size;
    s.align = TextAlign(data[2] % 4);
    s.wrap = data[3] & 1;
    s.breakWords = data[3] & 2;
    s.wrapWidth = 8 + (data[3] >> 2) * 16;
    if (data[4] & 1)
        s.outline = TextStyle::Outline{Qt::black, 1.0 + (data[4] >> 1) % 12};
    if (data[5])
        s.shadow = TextStyle::Shadow{QColor(0, 0, 0, 128), double(data[5] % 30), double(data[5] % 13),
                                     data[5] * 0.1};
    s.families = defaultFamilies();
    const QString text = QString::fromUtf8(fuzz::bytes(data + 6, size - 6));
    TextBudget budget;
    budget.maxChars = 4000;
    budget.maxSide = 4096;
    budget.maxPixels = 4e6;
    const double dpr = 1 + (data[2] >> 2) % 3 * 0.5;
    auto node = TextNode::create(s, text, dpr, budget);
    if (node.ok()) {
        const QImage& img = node.value()->texture()->image();
        FUZZ_CHECK(img.width() <= budget.maxSide + 1 && img.height() <= budget.maxSide + 1);
        FUZZ_CHECK(std::isfinite(node.value()->width()) && std::isfinite(node.value()->height()));
    }
    return 0;
}
