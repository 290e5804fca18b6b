/*
 * Turns Markdown into HTML, and lists the link addresses and raw HTML the same parse would
 * produce. Each public call checks the size limit first. It then builds a fresh parser with
 * newParser and frees that parser before returning. htmlFromMarkdown renders into a growable
 * buffer and sends every failure through markdownFailure. read runs the parser's address pass,
 * whose two callbacks append to the Reading passed as opaque.
 */
#include "KRMarkdown.h"

#include <core/KRRunLogger.h>
#include <core/markdown/buffer.h>
#include <core/markdown/html.h>
#include <core/markdown/parser.h>
#include <platform/foundation/KRError.h>

namespace {

// Returns the empty string so callers can return its result directly; code 1 marks oversized input
// and code 2 a failed render.
QString markdownFailure(KRError *error, int code, const QString &message)
{
    KR_LOG(message);
    if (error)
        *error = KRError(QStringLiteral("KRMarkdown"), code, message);
    return QString();
}

// A parser of the application's rendering (no extensions, HTML render flags 0, nesting limit 16)
// whose callbacks use the options; null when memory runs out.
md_parser *newParser(html_renderopt &options)
{
    md_callbacks callbacks;
    html_renderer_setup(&callbacks, &options, 0);
    return md_parser_new(0, 16, &callbacks, &options);
}

// The callbacks of KRMarkdown::read.
void readAddress(const uint8_t *written, size_t size, size_t offset, md_address_kind kind, void *opaque)
{
    // Indexed by md_address_kind, whose values 0 to 3 follow this order, so the two orders must
    // stay in step.
    static constexpr KRMarkdown::Address::Kind kinds[] = {KRMarkdown::Address::Link, KRMarkdown::Address::Image,
                                                         KRMarkdown::Address::Autolink, KRMarkdown::Address::Definition};
    // SIZE_MAX, meaning the address is not one run of the text, becomes -1.
    static_cast<KRMarkdown::Reading *>(opaque)->addresses.append(
        {kinds[kind], QByteArray(reinterpret_cast<const char *>(written), qsizetype(size)),
         offset == SIZE_MAX ? -1 : qsizetype(offset)});
}

void readHTML(const uint8_t *html, size_t size, const size_t *offsets, void *opaque)
{
    KRMarkdown::RawHTML raw{QByteArray(reinterpret_cast<const char *>(html), qsizetype(size)), {}};
    // Holds one offset per HTML byte: 5 bytes give 5 entries, with each SIZE_MAX mapped to -1.
    raw.offsets.reserve(qsizetype(size));
    for (size_t i = 0; i < size; ++i)
        raw.offsets.append(offsets[i] == SIZE_MAX ? -1 : qsizetype(offsets[i]));
    static_cast<KRMarkdown::Reading *>(opaque)->html.append(std::move(raw));
}

} // namespace

KRMarkdown::Reading KRMarkdown::read(const QByteArray &utf8)
{
    Reading reading;
    if (utf8.size() > MD_INPUT_MAX_SIZE)
        return reading;
    // The parser's callbacks and opaque pointer refer to options, so it must outlive md.
    html_renderopt options;
    md_parser *md = newParser(options);
    if (!md)
        return reading;
    const md_address_callbacks reader{readAddress, readHTML};
    const int result = md_parser_read_addresses(reinterpret_cast<const uint8_t *>(utf8.constData()),
                                                static_cast<size_t>(utf8.size()), md, &reader, &reading);
    md_parser_free(md);
    // A failed read drops whatever was already collected, so callers never see part of a reading.
    return result == 0 ? reading : Reading();
}

QString KRMarkdown::htmlFromMarkdown(const QString &text, KRError *error)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > MD_INPUT_MAX_SIZE) {
        return markdownFailure(error, 1,
                               QStringLiteral("The Markdown text of %1 bytes is longer than the %2 bytes that can "
                                              "be rendered; nothing rendered")
                                   .arg(utf8.size())
                                   .arg(MD_INPUT_MAX_SIZE));
    }

    // Rendered straight from the UTF-8 bytes: the renderer reads its input without changing it.
    buf *ob = bufnew(64);
    // -1 stands for "not rendered" and covers a failed bufnew, a failed newParser and a failed
    // render, so one check below handles all three.
    int rendered = -1;
    QString html;
    if (ob) {
        html_renderopt options;
        if (md_parser *md = newParser(options)) {
            rendered = md_parser_render(ob, reinterpret_cast<const uint8_t *>(utf8.constData()),
                                        static_cast<size_t>(utf8.size()), md);
            md_parser_free(md);
        }
        // Only a complete rendering is converted, because after a failure ob may hold incomplete
        // output.
        if (rendered == 0)
            html = QString::fromUtf8(reinterpret_cast<const char *>(ob->data), static_cast<qsizetype>(ob->size));
    }
    // Released before the failure check so the buffer is freed on both paths.
    bufrelease(ob);
    if (rendered != 0) {
        return markdownFailure(error, 2,
                               QStringLiteral("The HTML of a Markdown text of %1 bytes would pass the renderer's "
                                              "limit of %2 bytes or did not fit in memory; nothing rendered")
                                   .arg(utf8.size())
                                   .arg(BUFFER_MAX_ALLOC_SIZE));
    }
    return html;
}
