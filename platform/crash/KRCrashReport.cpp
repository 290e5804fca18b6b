/*
 * Parses crash reports, completes unfinished ones and renders them as text. fromData checks the
 * magic line, then walks the header, frame and map sections up to End. It then names frames
 * through KRModuleSymbols, cached per module path, and reads the signal from the Signal header.
 * completedData closes off a truncated beginning so that fromData accepts it. textValue adds
 * module-relative offsets from the captured regions.
 */
#include "KRCrashReport.h"

#include "KRModuleSymbols.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// The handler writes a frame as "module(+0xoffset) [0xaddress]"; the procedure's name is put
// before the offset here, from the module's file: "module(name+0xoffset) [0xaddress]", the
// offset then counting from the procedure's start.
QString namedFrame(const QString &frame, bool returnAddress, QHash<QString, KRModuleSymbols> &modules)
{
    static const QRegularExpression unnamed(QStringLiteral("^(/.*)\\(\\+0x([0-9a-f]+)\\)( \\[0x[0-9a-f]+\\])$"));
    const QRegularExpressionMatch match = unnamed.match(frame);
    if (!match.hasMatch())
        return frame;
    const QString path = match.captured(1);
    auto module = modules.find(path);
    if (module == modules.end())
        module = modules.insert(path, KRModuleSymbols::fromFile(path));
    const std::optional<KRModuleSymbols::Match> symbol = module->symbolAt(match.captured(2).toULongLong(nullptr, 16), returnAddress);
    if (!symbol)
        return frame;
    // A symbol "foo" at offset 0x10 gives "/usr/lib/libx.so(foo+0x10) [0x7f001a2b]".
    return QStringLiteral("%1(%2+0x%3)%4").arg(path, QString::fromUtf8(symbol->name)).arg(symbol->offset, 0, 16).arg(match.captured(3));
}

} // namespace

std::optional<KRCrashReport> KRCrashReport::fromData(const QByteArray &data, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<KRCrashReport> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QList<QByteArray> lines = data.split('\n');
    if (lines.isEmpty() || lines.first().trimmed() != "KRCRASH 1")
        return fail(QStringLiteral("Not a crash report"));

    KRCrashReport report;
    enum { Header, Frames, Maps } section = Header;
    bool ended = false;
    // Marker lines switch sections in any order; lines after End are ignored.
    for (qsizetype i = 1; i < lines.size() && !ended; ++i) {
        const QString line = QString::fromUtf8(lines.at(i));
        if (line == QLatin1String("Backtrace:")) {
            section = Frames;
        } else if (line == QLatin1String("Maps:")) {
            section = Maps;
        } else if (line == QLatin1String("End")) {
            ended = true;
        } else if (section == Header) {
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            if (colon <= 0)
                return fail(QStringLiteral("Malformed header line %1").arg(i + 1));
            report.m_header.append({line.left(colon), line.mid(colon + 2)});
        } else if (section == Frames) {
            if (!line.isEmpty())
                report.m_frames.append(line);
        } else {
            // "start-end perms offset dev inode path"
            const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Only executable mappings are kept. "7f00-7f10 r-xp 1000 08:01 42 /lib/x.so" gives
            // start 0x7f00, end 0x7f10, offset 0x1000, and the path rejoined from field six on.
            if (fields.size() < 6 || !fields.at(1).contains(QLatin1Char('x')))
                continue;
            const QStringList range = fields.at(0).split(QLatin1Char('-'));
            if (range.size() != 2)
                continue;
            report.m_regions.append({range.at(0).toULongLong(nullptr, 16), range.at(1).toULongLong(nullptr, 16),
                                     fields.at(2).toULongLong(nullptr, 16), fields.mid(5).join(QLatin1Char(' '))});
        }
    }
    // A report without End fails even if every line parsed.
    if (!ended)
        return fail(QStringLiteral("The crash report is incomplete"));
    QHash<QString, KRModuleSymbols> modules;
    for (qsizetype i = 0; i < report.m_frames.size(); ++i)
        report.m_frames[i] = namedFrame(report.m_frames.at(i), i > 0, modules);
    // "Signal: 11 SIGSEGV" gives 11 and "SIGSEGV". A missing header gives an empty string, which
    // toInt rejects.
    const QStringList signal = report.value(QStringLiteral("Signal")).split(QLatin1Char(' '));
    bool ok = false;
    report.m_signal = signal.value(0).toInt(&ok);
    if (!ok || report.m_signal <= 0)
        return fail(QStringLiteral("The crash report names no signal"));
    report.m_signalName = signal.value(1);
    return report;
}

QByteArray KRCrashReport::completedData(const QByteArray &beginning)
{
    // Keeps only complete lines. Data without any newline becomes empty and fails the prefix
    // check.
    QByteArray data = beginning.left(beginning.lastIndexOf('\n') + 1);
    if (!data.startsWith("KRCRASH 1\n"))
        return {};
    if (data.endsWith("\nEnd\n"))
        return data; // finished, only not made pending
    // When a Backtrace marker exists, the note goes just before it, so it parses as a header line.
    // Otherwise the note and the marker are appended.
    const QByteArray note = "Cut short: the process ended while the report was written\n";
    const qsizetype frames = data.indexOf("\nBacktrace:\n");
    if (frames < 0)
        data += note + "Backtrace:\n";
    else
        data.insert(frames + 1, note);
    if (!data.contains("\nMaps:\n"))
        data += "Maps:\n";
    return data + "End\n";
}

QString KRCrashReport::value(const QString &key) const
{
    for (const auto &[k, v] : m_header) {
        if (k == key)
            return v;
    }
    return {};
}

QString KRCrashReport::textValue(int format) const
{
    Q_UNUSED(format)
    QString text;
    for (const auto &[key, value] : m_header)
        text += key + QStringLiteral(": ") + value + QLatin1Char('\n');
    text += QStringLiteral("\nThread %1 crashed with %2:\n").arg(value(QStringLiteral("Thread")), m_signalName);
    // Frames read "module(symbol+0x…) [0x…]"; addresses move between runs, so each frame also
    // gets its module-relative offset from the captured memory map.
    static const QRegularExpression addressPattern(QStringLiteral("\\[(0x[0-9a-fA-F]+)\\]\\s*$"));
    // The frame index is right-aligned in three columns.
    int index = 0;
    for (const QString &frame : m_frames) {
        QString line = QStringLiteral("%1  %2").arg(index++, 3).arg(frame);
        const QRegularExpressionMatch match = addressPattern.match(frame);
        if (match.hasMatch()) {
            const quint64 address = match.captured(1).toULongLong(nullptr, 16);
            for (const Region &region : m_regions) {
                // The first region containing the address wins. Address 0x7f05 in region
                // 0x7f00–0x7f10 with offset 0x1000 reads "x.so + 0x1005".
                if (address >= region.start && address < region.end) {
                    line += QStringLiteral("  %1 + 0x%2").arg(region.path.section(QLatin1Char('/'), -1))
                                .arg(address - region.start + region.offset, 0, 16);
                    break;
                }
            }
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}
