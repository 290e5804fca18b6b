#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The function symbols of one ELF module file (its static symbol table, else its dynamic one),
// read when a crash report is read: the crash handler records frames as module + file offset
// only. Names are given as the module stores them (mangled).
class KRModuleSymbols
{
public:
    // The module's symbols; empty when the file cannot be read or is not a 64-bit ELF file.
    static KRModuleSymbols fromFile(const QString &path);

    struct Match
    {
        QByteArray name;
        quint64 offset; // from the symbol's start
    };
    // The function holding the byte at this file offset. A return address (a frame after the
    // first) is looked up one byte back: a call that never returns may end its function.
    std::optional<Match> symbolAt(quint64 fileOffset, bool returnAddress) const;

private:
    struct Segment { quint64 offset, size, address; };
    struct Symbol { quint64 address, size; QByteArray name; };
    QList<Segment> m_segments;
    QList<Symbol> m_symbols; // by address
};
