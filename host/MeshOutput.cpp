#include "MeshOutput.h"

#include "HostError.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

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

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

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
    for (std::int32_t i = 0; i + 1 < frame.CountI; ++i) {
        for (std::int32_t j = 0; j + 1 < frame.CountJ; ++j) {
            text += "f ";
            AppendInteger(text, ObjVertex(frame.CountJ, i, j));
            text += ' ';
            AppendInteger(text, ObjVertex(frame.CountJ, i + 1, j));
            text += ' ';
            AppendInteger(text, ObjVertex(frame.CountJ, i + 1, j + 1));
            text += ' ';
            AppendInteger(text, ObjVertex(frame.CountJ, i, j + 1));
            text += '\n';
        }
    }

    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        throw HostError("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
        throw HostError("cannot write " + path.string() + ": " + std::strerror(errno));
    }
}

} // namespace clothhost
