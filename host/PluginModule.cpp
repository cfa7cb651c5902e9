#include "PluginModule.h"

#include "HostError.h"

#include <system_error>

namespace clothhost {

namespace {

// Longest identity text we read; the real one is eight units, so anything
// longer without a NUL is not ours and must not be read forever.
constexpr std::size_t MaxIdentityUnits = 256;

// Appends code point c to out, encoded as UTF-8.
void EncodeUtf8(char32_t c, std::string &out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::u16string ToUtf16(const std::string &utf8)
{
    std::u16string out;
    const auto fail = [&]() -> HostError {
        return HostError("the path " + utf8 + " is not valid UTF-8, which the module needs for its texts");
    };
    for (std::size_t k = 0; k < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[k]);
        char32_t c = 0;
        std::size_t extra = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            extra = 1;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            extra = 2;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            extra = 3;
            least = 0x10000;
        } else {
            throw fail();
        }
        if (k + extra >= utf8.size()) {
            throw fail(); // a sequence cut off by the end of the text
        }
        for (std::size_t e = 1; e <= extra; ++e) {
            const auto next = static_cast<unsigned char>(utf8[k + e]);
            if ((next & 0xC0) != 0x80) {
                throw fail();
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            throw fail();
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        k += 1 + extra;
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16)
{
    std::string out;
    for (std::size_t k = 0; k < utf16.size(); ++k) {
        const char16_t unit = utf16[k];
        if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < utf16.size() && utf16[k + 1] >= 0xDC00 &&
            utf16[k + 1] <= 0xDFFF) {
            EncodeUtf8(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[k + 1] - 0xDC00), out);
            ++k;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            EncodeUtf8(0xFFFD, out);
        } else {
            EncodeUtf8(unit, out);
        }
    }
    return out;
}

PluginModule::PluginModule(const std::filesystem::path &path)
{
    std::error_code error;
    // dlopen searches the library path for a bare name; an absolute path
    // makes it load exactly the file the user named.
    path_ = std::filesystem::absolute(path, error);
    if (error) {
        path_ = path;
    }
    const std::string shown = path.string();
    if (!std::filesystem::exists(path_, error)) {
        throw HostError("module " + shown + " does not exist (build the project, or choose one with --module)");
    }
    if (std::filesystem::is_directory(path_, error)) {
        throw HostError("module " + shown + " is a folder, not a Cloth.kzm file");
    }

    try {
        module_.emplace(path_.string());
    } catch (const hostkit::LoadError &failure) {
        if (failure.Reason() == hostkit::LoadError::Kind::MissingEntryPoint) {
            throw HostError("module " + shown + " is not the Cloth plug-in: it does not export " + failure.Detail());
        }
        throw HostError("cannot load module " + shown + ": " + failure.Detail());
    }

    const char16_t *text = module_->Name();
    std::u16string_view identity;
    if (text != nullptr) {
        std::size_t n = 0;
        while (n < MaxIdentityUnits && text[n] != u'\0') {
            ++n;
        }
        identity = std::u16string_view(text, n);
    }
    identity_ = ToUtf8(identity);
    if (identity_ != CLOTH_PLUGIN_IDENTITY) {
        // Not ours: unloaded as the exception leaves the constructor.
        throw HostError("module " + shown + " is not the Cloth plug-in: it answers \"" + identity_ +
                        "\" instead of \"" CLOTH_PLUGIN_IDENTITY "\"");
    }
}

void PluginModule::LoadSettings(const std::filesystem::path &path, ClothSettings &settings) const
{
    const std::u16string text = path.empty() ? std::u16string() : ToUtf16(path.string());
    const char16_t *variable = path.empty() ? nullptr : text.c_str();
    module_->LoadSettings(&variable, nullptr, nullptr, &settings);
}

void PluginModule::Step(const hostkit::ParticleArray &particles, const ClothSettings &settings) const
{
    module_->Step(nullptr, particles.Variable(), &settings);
}

void PluginModule::WriteGrid(hostkit::GridRecord &grid, const hostkit::ParticleArray &particles) const
{
    module_->WriteGrid(grid.Record(), particles.Variable());
}

} // namespace clothhost
