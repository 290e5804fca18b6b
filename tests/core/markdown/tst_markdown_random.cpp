// Seeded random documents through the renderer under the sanitizers: no crash, no hang, no
// leak, and the same document always renders the same way. Fixed seed, so every run checks the
// same 100,000 documents.

#include <core/markdown/buffer.h>
#include <core/markdown/html.h>
#include <core/markdown/parser.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

const std::string_view tokens[] = {
    "*", "_", "**", "__", "***", "`", "``", "[", "]", "[[", "]]", "(", ")", "![", "](", "][", "<", ">",
    "</", "<div>", "</div>", "<ins>", "</ins>", "<!--", "-->", "<hr>", "<b>", "<a@b.c>", "<http://x>",
    "&", "&amp;", "&#", "&#169;", ";", "\\", "\\*", "\\[", "\n", "\n\n", "\r", "\r\n", " ", "  ", "    ",
    "\t", "#", "###", "-", "- ", "+ ", "* ", "1. ", "> ", ">", "=", "===", "---", "\"", "'", ":", "@",
    "http://", "mailto:", "a", "word ", "text", "[x]: /u\n", "[x]", "[X][]", " \"t\"", "\xC3\xA9",
    "\xFF", std::string_view("\0", 1), "<p.html>", "](./p.html#x)", "\t- ", "<a href=p.html>",
};
const size_t tokenCount = sizeof tokens / sizeof tokens[0];

std::string makeDocument(std::mt19937 &rng)
{
    std::string doc;
    std::uniform_int_distribution<size_t> pick(0, tokenCount - 1);
    std::uniform_int_distribution<int> count(0, 24);
    std::uniform_int_distribution<int> percent(0, 99);
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        const std::string_view token = tokens[pick(rng)];
        doc += token;
        // Now and then a long run of one token: long lines, deep brackets, many openers.
        if (percent(rng) == 0) {
            for (int k = 0; k < 60; ++k)
                doc += token;
        }
    }
    return doc;
}

std::string render(const std::string &doc, size_t nesting)
{
    md_callbacks callbacks;
    html_renderopt options;
    html_renderer_setup(&callbacks, &options, 0);
    buf *ob = bufnew(64);
    md_parser *md = md_parser_new(0, nesting, &callbacks, &options);
    md_parser_render(ob, reinterpret_cast<const uint8_t *>(doc.data()), doc.size(), md);
    md_parser_free(md);
    std::string out(reinterpret_cast<const char *>(ob->data), ob->size);
    bufrelease(ob);
    return out;
}

TEST(MarkdownRandom, hundredThousandDocuments)
{
    std::mt19937 rng(20261207);
    size_t totalIn = 0, totalOut = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string doc = makeDocument(rng);
        const size_t nesting = (i % 7 == 0) ? 1 + i % 5 : 16;
        const std::string html = render(doc, nesting);
        totalIn += doc.size();
        totalOut += html.size();
        if (i % 100 == 0) {
            ASSERT_EQ(render(doc, nesting), html) << "document " << i;
        }
    }
    EXPECT_GT(totalIn, 0u);
    EXPECT_GT(totalOut, 0u);
}

// What the reader tells is where the document writes it: each address it places, and each byte
// of raw HTML it places, is the document's at that place, through tabs, line ends, block quotes
// and list items.
TEST(MarkdownRandom, addressesAreReadWhereTheDocumentWritesThem)
{
    struct Reading
    {
        const std::string *doc;
        size_t placed = 0;
        bool wrong = false;
    };
    md_address_callbacks reader;
    reader.address = [](const uint8_t *written, size_t size, size_t offset, md_address_kind, void *opaque) {
        auto *reading = static_cast<Reading *>(opaque);
        if (offset == SIZE_MAX)
            return;
        ++reading->placed;
        reading->wrong |= offset + size > reading->doc->size()
                          || reading->doc->compare(offset, size, reinterpret_cast<const char *>(written), size) != 0;
    };
    reader.html = [](const uint8_t *html, size_t size, const size_t *offsets, void *opaque) {
        auto *reading = static_cast<Reading *>(opaque);
        for (size_t i = 0; i < size; ++i) {
            if (offsets[i] == SIZE_MAX)
                continue;
            ++reading->placed;
            reading->wrong |= offsets[i] >= reading->doc->size() || uint8_t((*reading->doc)[offsets[i]]) != html[i];
        }
    };
    std::mt19937 rng(20261212);
    size_t placed = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string doc = makeDocument(rng);
        md_callbacks callbacks;
        html_renderopt options;
        html_renderer_setup(&callbacks, &options, 0);
        md_parser *md = md_parser_new(0, 16, &callbacks, &options);
        Reading reading{&doc};
        ASSERT_EQ(md_parser_read_addresses(reinterpret_cast<const uint8_t *>(doc.data()), doc.size(), md, &reader, &reading), 0);
        md_parser_free(md);
        ASSERT_FALSE(reading.wrong) << "document " << i << ": " << doc;
        placed += reading.placed;
    }
    EXPECT_GT(placed, 1000u);
}

} // namespace
