#include "KRContentMarkup.h"

#include <core/markdown/KRMarkdown.h>
#include <platform/dom/DOMHTMLParser.h>

#include <algorithm>

namespace KRContentMarkup {

namespace {

const QByteArray markdownPrefix("markdown:");
const QByteArray htmlPrefix("html:");

// The attributes of HTML (UTF-8); `at` turns a range of it into one of the content, {-1, -1}
// when it is not one run there.
template<typename At>
void addHTMLAttributes(const QByteArray &html, const At &at, QList<Attribute> &attributes)
{
    for (DOMHTMLParser::SourceAttribute &source : DOMHTMLParser::sourceAttributes(html, QStringLiteral("div"))) {
        Attribute attribute{std::move(source.element), std::move(source.name), std::move(source.value)};
        if (source.valueStart >= 0) {
            std::tie(attribute.start, attribute.end) = at(source.valueStart, source.valueEnd);
            attribute.asRead = attribute.start >= 0
                               && html.mid(source.valueStart, source.valueEnd - source.valueStart) == attribute.value.toUtf8();
        }
        attributes.append(std::move(attribute));
    }
}

} // namespace

QList<Attribute> attributes(const QString &content)
{
    QList<Attribute> attributes;
    const QByteArray utf8 = content.toUtf8();
    if (!utf8.startsWith(markdownPrefix)) {
        const qsizetype offset = utf8.startsWith(htmlPrefix) ? htmlPrefix.size() : 0;
        addHTMLAttributes(utf8.mid(offset), [offset](qsizetype from, qsizetype to) { return std::pair(offset + from, offset + to); },
                          attributes);
        return attributes;
    }
    const qsizetype offset = markdownPrefix.size();
    const KRMarkdown::Reading reading = KRMarkdown::read(utf8.mid(offset));
    for (const KRMarkdown::Address &link : reading.addresses) {
        // The renderer undoes backslash escapes and writes the rest as it stands.
        QByteArray read;
        for (qsizetype i = 0; i < link.written.size(); ++i)
            read.append(link.written.at(link.written.at(i) == '\\' && i + 1 < link.written.size() ? ++i : i));
        const bool image = link.kind == KRMarkdown::Address::Image;
        Attribute attribute{image ? QStringLiteral("img") : QStringLiteral("a"), image ? QStringLiteral("src") : QStringLiteral("href"),
                            QString::fromUtf8(read)};
        if (link.start >= 0) {
            attribute.start = offset + link.start;
            attribute.end = attribute.start + link.written.size();
            attribute.asRead = read == link.written;
        }
        attribute.fromMarkdown = true;
        attributes.append(std::move(attribute));
    }
    // The raw HTML is read as one run, as the browser reads it in the page: a tag inside the
    // text of an element written before it (a textarea, a script, a title) is text there, not
    // markup. A space stands for what the renderer writes between two pieces.
    KRMarkdown::RawHTML raw;
    for (const KRMarkdown::RawHTML &piece : reading.html) {
        if (!raw.html.isEmpty()) {
            raw.html.append(' ');
            raw.offsets.append(-1);
        }
        raw.html.append(piece.html);
        raw.offsets.append(piece.offsets);
    }
    const auto at = [&raw, offset](qsizetype from, qsizetype to) -> std::pair<qsizetype, qsizetype> {
        if (to <= from)
            return {-1, -1};
        for (qsizetype i = from; i < to; ++i) {
            if (raw.offsets.at(i) < 0 || raw.offsets.at(i) != raw.offsets.at(from) + (i - from))
                return {-1, -1};
        }
        return {offset + raw.offsets.at(from), offset + raw.offsets.at(from) + (to - from)};
    };
    if (!raw.html.isEmpty())
        addHTMLAttributes(raw.html, at, attributes);
    return attributes;
}

QString rewritten(const QString &content, QList<Rewrite> rewrites)
{
    if (rewrites.isEmpty())
        return content;
    // From the end, so that the places before stay where they are.
    std::sort(rewrites.begin(), rewrites.end(), [](const Rewrite &a, const Rewrite &b) { return a.start > b.start; });
    QByteArray utf8 = content.toUtf8();
    qsizetype limit = utf8.size();
    for (const Rewrite &rewrite : std::as_const(rewrites)) {
        if (rewrite.start < 0 || rewrite.end > limit || rewrite.end < rewrite.start)
            continue;
        utf8.replace(rewrite.start, rewrite.end - rewrite.start, rewrite.text.toUtf8());
        limit = rewrite.start;
    }
    return QString::fromUtf8(utf8);
}

QString attributeText(const QString &value)
{
    return value.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

} // namespace KRContentMarkup
