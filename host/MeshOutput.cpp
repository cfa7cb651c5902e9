// SPDX-License-Identifier: MIT
#include "MeshOutput.h"

#include "HostError.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace clothhost {

namespace {

// Shortest text that reads back as the same double, independent of locale.
void AppendNumber(std::string &out, double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendInteger(std::string &out, std::int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

void WriteObj(const std::filesystem::path &path, const MeshFrame &frame)
{
    std::string text;
    text.reserve(frame.Points->size() * 64);
    text += "# ";
    text += frame.Comment;
    text += "\n# Grid of ";
    AppendInteger(text, frame.CountI);
    text += " x ";
    AppendInteger(text, frame.CountJ);
    text += " points; vertex 1 + i*";
    AppendInteger(text, frame.CountJ);
    text += " + j is point (i, j). Z is up.\no ";
    text += frame.Object;
    text += '\n';
    for (const Dbl3D &p : *frame.Points) {
        text += "v ";
        AppendNumber(text, p.X);
        text += ' ';
        AppendNumber(text, p.Y);
        text += ' ';
        AppendNumber(text, p.Z);
        text += '\n';
    }
    // OBJ counts vertices from 1.
    ForEachQuad(frame.CountI, frame.CountJ, [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        text += "f ";
        AppendInteger(text, a + 1);
        text += ' ';
        AppendInteger(text, b + 1);
        text += ' ';
        AppendInteger(text, c + 1);
        text += ' ';
        AppendInteger(text, d + 1);
        text += '\n';
    });

    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw HostError("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    // Nothing can throw between opening and closing; a full disk shows at
    // the write or at the close.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int why = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw HostError("cannot write " + path.string() + ": " + std::strerror(written ? errno : why));
    }
}

} // namespace clothhost
