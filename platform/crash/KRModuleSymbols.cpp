/*
 * Reads the function symbols of a 64-bit little-endian ELF file through a read-only map of the
 * file, and turns a file offset into the function that holds it. fromFile keeps each PT_LOAD
 * segment's file offset, file size and virtual address. It also keeps the defined function symbols
 * of the static table, or of the dynamic one when the static table gives none, sorted by address.
 * symbolAt uses the segments to turn an offset into an address, then searches the sorted symbols
 * for one that holds it. Each read of the file goes through elfAt, which gives null rather than a
 * pointer past the mapped size.
 */
#include "KRModuleSymbols.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <elf.h>

namespace {

// A structure of the file, when the file holds all of it.
template<typename T>
const T *elfAt(const uchar *data, quint64 size, quint64 offset, quint64 index = 0)
{
    const quint64 start = offset + index * sizeof(T);
    // The first two tests keep offset and index * sizeof(T) each within size, so start cannot
    // wrap. The last test is written as a difference, so start + sizeof(T) is never formed. E.g.
    // size 100 and a 24-byte Elf64_Sym at offset 80 leave 20 bytes, so the result is null.
    if (offset > size || index > size / sizeof(T) || start > size || size - start < sizeof(T))
        return nullptr;
    return reinterpret_cast<const T *>(data + start);
}

} // namespace

KRModuleSymbols KRModuleSymbols::fromFile(const QString &path)
{
    KRModuleSymbols module;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return module;
    const quint64 size = static_cast<quint64>(file.size());
    // The pointer is valid only while file stays open, so every structure is read and each name
    // copied into a QByteArray before returning.
    const uchar *data = file.map(0, file.size());
    if (!data)
        return module;
    const auto *header = elfAt<Elf64_Ehdr>(data, size, 0);
    // Only files whose entry sizes match the structs are read, so elfAt's sizeof stride matches
    // the file's own.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_ident[EI_DATA] != ELFDATA2LSB || header->e_phentsize != sizeof(Elf64_Phdr)
        || header->e_shentsize != sizeof(Elf64_Shdr))
        return module;

    for (quint64 i = 0; i < header->e_phnum; ++i) {
        const auto *segment = elfAt<Elf64_Phdr>(data, size, header->e_phoff, i);
        // A truncated program header table gives up with no symbols at all.
        if (!segment)
            return module;
        if (segment->p_type == PT_LOAD)
            module.m_segments.append({segment->p_offset, segment->p_filesz, segment->p_vaddr});
    }

    // The static table names local functions too; a stripped module keeps the dynamic one only.
    for (const Elf64_Word wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
        // The isEmpty test stops once one table has given symbols, so the dynamic table is read
        // only when no static table gives a function symbol.
        for (quint64 i = 0; i < header->e_shnum && module.m_symbols.isEmpty(); ++i) {
            const auto *table = elfAt<Elf64_Shdr>(data, size, header->e_shoff, i);
            if (!table || table->sh_type != wanted || table->sh_entsize != sizeof(Elf64_Sym))
                continue;
            const auto *strings = elfAt<Elf64_Shdr>(data, size, header->e_shoff, table->sh_link);
            // sh_link names the table's string section; its whole range must lie in the file
            // before any name is read from it.
            if (!strings || table->sh_link >= header->e_shnum || strings->sh_offset > size
                || strings->sh_size > size - strings->sh_offset)
                continue;
            const char *names = reinterpret_cast<const char *>(data + strings->sh_offset);
            for (quint64 j = 0; j < table->sh_size / sizeof(Elf64_Sym); ++j) {
                const auto *symbol = elfAt<Elf64_Sym>(data, size, table->sh_offset, j);
                if (!symbol)
                    break;
                const int type = ELF64_ST_TYPE(symbol->st_info);
                // Keeps only defined functions, plain or indirect, with a nonzero address and a
                // name offset inside the string section.
                if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol->st_shndx == SHN_UNDEF || symbol->st_value == 0
                    || symbol->st_name >= strings->sh_size)
                    continue;
                const char *name = names + symbol->st_name;
                // strnlen stops at the section end when a name has no terminator inside it.
                const auto length = static_cast<qsizetype>(strnlen(name, strings->sh_size - symbol->st_name));
                module.m_symbols.append({symbol->st_value, symbol->st_size, QByteArray(name, length)});
            }
        }
    }
    // symbolAt's binary search needs this order; aliases at one address end up next to each other,
    // in no set order.
    std::sort(module.m_symbols.begin(), module.m_symbols.end(),
              [](const Symbol &a, const Symbol &b) { return a.address < b.address; });
    return module;
}

std::optional<KRModuleSymbols::Match> KRModuleSymbols::symbolAt(quint64 fileOffset, bool returnAddress) const
{
    for (const Segment &segment : m_segments) {
        if (fileOffset < segment.offset || fileOffset - segment.offset >= segment.size)
            continue;
        // E.g. a segment at file offset 0x1000 loaded at 0x201000 turns offset 0x1234 into address
        // 0x201234.
        const quint64 address = fileOffset - segment.offset + segment.address;
        // Only the lookup moves back a byte; the reported offset is still measured from the real
        // address.
        const quint64 probe = returnAddress && address > 0 ? address - 1 : address;
        // The last symbol starting at or before the probe that holds it (one without a size
        // holds what follows it up to the next symbol).
        auto after = std::upper_bound(m_symbols.begin(), m_symbols.end(), probe,
                                      [](quint64 value, const Symbol &symbol) { return value < symbol.address; });
        while (after != m_symbols.begin()) {
            const Symbol &symbol = *--after;
            // upper_bound leaves only symbols at or below probe, so the subtraction cannot wrap.
            // E.g. a symbol at 0x100 of size 0x20 holds probe 0x11f but not 0x120.
            if (symbol.size == 0 || probe - symbol.address < symbol.size)
                return Match {symbol.name, address - symbol.address};
            if (after == m_symbols.begin() || (after - 1)->address != symbol.address)
                break; // aliases share an address; a symbol further back does not hold the probe
        }
        // The first segment holding the offset decides; a later segment is not tried.
        return std::nullopt;
    }
    return std::nullopt;
}
