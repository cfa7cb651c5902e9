// SPDX-License-Identifier: MIT
#include "ImageCheck.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hostkit {

namespace {

// Little-endian unsigned value of n bytes at offset; the caller has checked
// that they lie within bytes.
std::uint64_t Read(std::span<const unsigned char> bytes, std::uint64_t offset, unsigned n)
{
    // Bytes are taken from the highest address down, each shifted in below the previous ones:
    // {0x34, 0x12} with n = 2 gives 0x1234.
    std::uint64_t value = 0;
    for (unsigned k = n; k > 0; --k) {
        value = (value << 8U) | bytes[static_cast<std::size_t>(offset) + k - 1];
    }
    return value;
}

// Whether [offset, offset + length) lies within a file of size bytes,
// without overflow.
bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // Testing offset <= size first keeps size - offset from wrapping: offset 10, length 5, size 12
    // gives 5 <= 2, so false.
    return offset <= size && length <= size - offset;
}

// Callers pass `what` ending in "should", so the message reads "its ... should end at byte N".
std::string Short(std::string_view what, std::uint64_t end, std::uint64_t size)
{
    return "truncated: its " + std::string(what) + " end at byte " + std::to_string(end) + " but the file has " +
           std::to_string(size) + " bytes";
}

std::string ElfProblem(std::span<const unsigned char> bytes)
{
    const std::uint64_t size = bytes.size();
    // Bytes 4 and 5, class and byte order, are read next, so at least six are needed.
    if (size < 6) {
        return "truncated: " + std::to_string(size) + " bytes cannot hold an ELF header";
    }
    const bool wide = bytes[4] == 2; // ELFCLASS64
    // Only class 1 or 2 with byte order 1 (little-endian) is read further; anything else is
    // reported without further checks.
    if ((bytes[4] != 1 && !wide) || bytes[5] != 1) {
        return "an ELF file of another class or byte order than a little-endian x86 module";
    }
    // Every later field read from the header lies within these 52 or 64 bytes, which the next test
    // guarantees.
    const std::uint64_t header = wide ? 64 : 52;
    if (size < header) {
        return Short("ELF header should", header, size);
    }
    const unsigned word = wide ? 8 : 4;
    const std::uint64_t phoff = Read(bytes, wide ? 32 : 28, word);
    const std::uint64_t shoff = Read(bytes, wide ? 40 : 32, word);
    const std::uint64_t phentsize = Read(bytes, wide ? 54 : 42, 2);
    const std::uint64_t phnum = Read(bytes, wide ? 56 : 44, 2);
    const std::uint64_t shentsize = Read(bytes, wide ? 58 : 46, 2);
    const std::uint64_t shnum = Read(bytes, wide ? 60 : 48, 2);
    // Entries shorter than 56 (64-bit) or 32 (32-bit) bytes could not hold the p_offset and
    // p_filesz fields read below; 0 entries means nothing to map.
    const std::uint64_t minimumEntry = wide ? 56 : 32;
    if (phnum == 0 || phentsize < minimumEntry) {
        return "an ELF file without program headers, which no loader can map";
    }
    // Both factors are 16-bit, so the product cannot overflow.
    if (!Within(phoff, phnum * phentsize, size)) {
        return Short("program headers should", phoff + phnum * phentsize, size);
    }
    for (std::uint64_t k = 0; k < phnum; ++k) {
        const std::uint64_t entry = phoff + k * phentsize;
        const std::uint64_t offset = Read(bytes, entry + (wide ? 8 : 4), word);
        const std::uint64_t filesz = Read(bytes, entry + (wide ? 32 : 16), word);
        // Each segment's file bytes must lie inside the file, since those are what the loader
        // maps.
        if (!Within(offset, filesz, size)) {
            return Short("segment " + std::to_string(k) + " should", offset + filesz, size);
        }
    }
    // A zero shoff means no section headers, so nothing is checked; shnum 0 also passes.
    if (shoff != 0 && !Within(shoff, shnum * shentsize, size)) {
        return Short("section headers should", shoff + shnum * shentsize, size);
    }
    return {};
}

std::string PeProblem(std::span<const unsigned char> bytes)
{
    const std::uint64_t size = bytes.size();
    constexpr std::uint64_t DosHeader = 64;
    // The DOS header holds at 0x3C the offset of the PE headers, read next.
    if (size < DosHeader) {
        return Short("DOS header should", DosHeader, size);
    }
    const std::uint64_t pe = Read(bytes, 0x3C, 4);
    constexpr std::uint64_t FileHeader = 24; // "PE\0\0" and the COFF header
    if (!Within(pe, FileHeader, size)) {
        return Short("PE headers should", pe + FileHeader, size);
    }
    // 0x4550 is the little-endian value of the signature bytes "PE\0\0".
    if (Read(bytes, pe, 4) != 0x4550) {
        return {}; // An MZ program without a PE image: the loader's to judge.
    }
    const std::uint64_t sections = Read(bytes, pe + 6, 2);
    const std::uint64_t symbols = Read(bytes, pe + 12, 4);
    const std::uint64_t symbolCount = Read(bytes, pe + 16, 4);
    const std::uint64_t optional = Read(bytes, pe + 20, 2);
    // The section table starts right after the optional header, whose length the COFF header
    // gives.
    const std::uint64_t table = pe + FileHeader + optional;
    constexpr std::uint64_t SectionEntry = 40;
    if (!Within(table, sections * SectionEntry, size)) {
        return Short("section table should", table + sections * SectionEntry, size);
    }
    constexpr std::uint64_t SizeOfHeadersAt = 60; // the same in PE32 and PE32+
    // SizeOfHeaders is read only when the optional header is long enough to contain it.
    if (optional >= SizeOfHeadersAt + 4) {
        const std::uint64_t headers = Read(bytes, pe + FileHeader + SizeOfHeadersAt, 4);
        if (headers > size) {
            return Short("headers should", headers, size);
        }
    }
    for (std::uint64_t k = 0; k < sections; ++k) {
        const std::uint64_t entry = table + k * SectionEntry;
        const std::uint64_t rawSize = Read(bytes, entry + 16, 4);
        const std::uint64_t rawAt = Read(bytes, entry + 20, 4);
        // Sections with no raw data, such as uninitialised data, occupy no file bytes and are
        // skipped.
        if (rawSize != 0 && !Within(rawAt, rawSize, size)) {
            std::string name;
            // Up to 8 name bytes, stopping at the first NUL; they lie inside the section table,
            // already checked.
            for (std::uint64_t c = 0; c < 8 && bytes[static_cast<std::size_t>(entry + c)] != 0; ++c) {
                name += static_cast<char>(bytes[static_cast<std::size_t>(entry + c)]);
            }
            return Short("section " + name + " should", rawAt + rawSize, size);
        }
    }
    constexpr std::uint64_t SymbolEntry = 18;
    if (symbols != 0) {
        // The COFF symbol table, then its string table, which starts with
        // its own length in bytes.
        const std::uint64_t strings = symbols + symbolCount * SymbolEntry;
        // The extra 4 bytes are the string table's length field, read right after.
        if (!Within(symbols, symbolCount * SymbolEntry + 4, size)) {
            return Short("symbol table should", strings + 4, size);
        }
        const std::uint64_t stringBytes = Read(bytes, strings, 4);
        if (!Within(strings, stringBytes, size)) {
            return Short("symbol names should", strings + stringBytes, size);
        }
    }
    return {};
}

} // namespace

std::string ImageProblem(std::span<const unsigned char> bytes)
{
    if (bytes.empty()) {
        return "empty: 0 bytes";
    }
    constexpr std::string_view Elf("\177ELF", 4);
    constexpr std::string_view Mz("MZ", 2);
    // Up to the first four bytes, enough to compare against both signatures.
    const std::string_view head(reinterpret_cast<const char *>(bytes.data()), bytes.size() < 4 ? bytes.size() : 4);
    // A file of 1 to 3 bytes that begins the ELF signature, such as "\177EL", is reported as
    // truncated here instead of being left to the loader.
    if (head.size() < Elf.size() && Elf.starts_with(head)) {
        return "truncated: " + std::to_string(bytes.size()) + " bytes cannot hold an ELF header";
    }
    // Only a single byte "M" reaches this; two or three bytes starting with "MZ" go to PeProblem,
    // which reports the short DOS header.
    if (head.size() < Mz.size() && Mz.starts_with(head)) {
        return "truncated: " + std::to_string(bytes.size()) + " byte cannot hold a DOS header";
    }
    if (head.starts_with(Elf)) {
        return ElfProblem(bytes);
    }
    if (head.starts_with(Mz)) {
        return PeProblem(bytes);
    }
    return {};
}

std::string FileImageProblem(const std::string &path)
{
    // The bytes are reinterpreted as UTF-8 so the path converts the same way on every platform.
    const std::u8string utf8(path.begin(), path.end());
    const std::filesystem::path file_path(utf8);
    std::error_code error;
    // Missing files, directories and errors all give empty, leaving the report to the loader.
    if (!std::filesystem::is_regular_file(file_path, error)) {
        return {};
    }
    std::ifstream file(file_path, std::ios::binary);
    if (!file) {
        return {};
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A read error gives empty rather than judging partial content.
    if (file.bad()) {
        return {};
    }
    return ImageProblem(bytes);
}

} // namespace hostkit
