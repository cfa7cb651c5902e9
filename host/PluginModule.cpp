// SPDX-License-Identifier: MIT
#include "PluginModule.h"

#include "HostError.h"
#include "Utf.h"

#include <system_error>

namespace clothhost {

namespace {

// Longest identity text we read; the real one is eight units, so anything
// longer without a NUL is not ours and must not be read forever.
constexpr std::size_t MaxIdentityUnits = 256;

} // namespace

std::u16string ToUtf16(const std::string &utf8)
{
    std::u16string out;
    for (std::string_view rest(utf8); !rest.empty();) {
        const cloth::text::Decoded c = cloth::text::DecodeUtf8(rest);
        if (!c.Valid) {
            throw HostError("the path " + utf8 + " is not valid UTF-8, which the module needs for its texts");
        }
        // Each decoded code point is appended as the units EncodeUtf16 returns for it.
        out += cloth::text::EncodeUtf16(c.Char).View();
        rest.remove_prefix(c.Length);
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16)
{
    std::string out;
    for (std::u16string_view rest = utf16; !rest.empty();) {
        const cloth::text::Decoded c = cloth::text::DecodeUtf16(rest);
        // An invalid unit becomes U+FFFD and is skipped by its Length, so this conversion never
        // fails.
        out += cloth::text::EncodeUtf8(c.Valid ? c.Char : 0xFFFD).View();
        rest.remove_prefix(c.Length);
    }
    return out;
}

PluginModule::PluginModule(const std::filesystem::path &path)
{
    // The error_code overloads report errors instead of throwing.
    std::error_code error;
    // dlopen searches the library path for a bare name; an absolute path
    // makes it load exactly the file the user named.
    path_ = std::filesystem::absolute(path, error);
    // If absolute fails, the path is used as given.
    if (error) {
        path_ = path;
    }
    // Messages show the path as the user wrote it, not the absolute form.
    const std::string shown = path.string();
    if (!std::filesystem::exists(path_, error)) {
        throw HostError("module " + shown + " does not exist (build the project, or choose one with --module)");
    }
    if (std::filesystem::is_directory(path_, error)) {
        throw HostError("module " + shown + " is a folder, not a Cloth.kzm file");
    }

    try {
        // Loading happens inside try so that each LoadError kind becomes its own HostError
        // message.
        module_.emplace(path_.string());
    } catch (const hostkit::LoadError &failure) {
        if (failure.Reason() == hostkit::LoadError::Kind::MissingEntryPoint) {
            throw HostError("module " + shown + " is not the Cloth plug-in: it does not export " + failure.Detail());
        }
        if (failure.Reason() == hostkit::LoadError::Kind::Incomplete) {
            throw HostError("module " + shown + " is incomplete (a partial copy or download?): " + failure.Detail());
        }
        throw HostError("cannot load module " + shown + ": " + failure.Detail());
    }

    const char16_t *text = module_->Name();
    std::u16string_view identity;
    if (text != nullptr) {
        std::size_t n = 0;
        // The scan stops at MaxIdentityUnits, so text with no NUL within 256 units is cut there
        // for the message.
        while (n < MaxIdentityUnits && text[n] != u'\0') {
            ++n;
        }
        identity = std::u16string_view(text, n);
    }
    identity_ = ToUtf8(identity);
    // The check takes the raw pointer, so a null identity is judged there, not here.
    if (!hostkit::IsClothIdentity(text)) {
        // Not ours: unloaded as the exception leaves the constructor.
        throw HostError("module " + shown + " is not the Cloth plug-in: it answers \"" + identity_ +
                        "\" instead of \"" CLOTH_PLUGIN_IDENTITY "\"");
    }
}

void PluginModule::LoadSettings(const std::filesystem::path &path, ClothSettings &settings) const
{
    // The UTF-16 copy lives in this local string for the whole call, so the pointer in variable
    // stays valid.
    const std::u16string text = path.empty() ? std::u16string() : ToUtf16(path.string());
    const char16_t *variable = path.empty() ? nullptr : text.c_str();
    // The module takes the address of the variable holding the text, not the text pointer itself.
    module_->LoadSettings(&variable, nullptr, nullptr, &settings);
}

void PluginModule::Step(const hostkit::ParticleArray &particles, const ClothSettings &settings) const
{
    // The particles go in as the address of the variable holding element 0, which Variable
    // returns.
    module_->Step(nullptr, particles.Variable(), &settings);
}

void PluginModule::WriteGrid(hostkit::GridRecord &grid, const hostkit::ParticleArray &particles) const
{
    module_->WriteGrid(grid.Record(), particles.Variable());
}

} // namespace clothhost
