#include "PluginModule.h"

#include "HostError.h"
#include "Utf.h"

#include <dlfcn.h>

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
        out += cloth::text::EncodeUtf8(c.Valid ? c.Char : 0xFFFD).View();
        rest.remove_prefix(c.Length);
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

    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw HostError("cannot load module " + shown + ": " + (why != nullptr ? why : "unknown loader error"));
    }

    const auto resolve = [&](const char *name) {
        void *address = dlsym(handle_, name);
        if (address == nullptr) {
            dlclose(handle_);
            handle_ = nullptr;
            throw HostError("module " + shown + " is not the Cloth plug-in: it does not export " + name);
        }
        return address;
    };
    name_ = reinterpret_cast<PluginNameQX7Fn>(resolve(CLOTH_EXPORT_NAME_IDENTITY));
    loadSettings_ = reinterpret_cast<PluginExecQX71Fn>(resolve(CLOTH_EXPORT_NAME_SETTINGS));
    step_ = reinterpret_cast<PluginExecQX72Fn>(resolve(CLOTH_EXPORT_NAME_STEP));
    writeGrid_ = reinterpret_cast<PluginExecQX73Fn>(resolve(CLOTH_EXPORT_NAME_GRID));

    const char16_t *text = name_();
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
        dlclose(handle_);
        handle_ = nullptr;
        throw HostError("module " + shown + " is not the Cloth plug-in: it answers \"" + identity_ +
                        "\" instead of \"" CLOTH_PLUGIN_IDENTITY "\"");
    }
}

PluginModule::~PluginModule()
{
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

void PluginModule::LoadSettings(const std::filesystem::path &path, ClothSettings &settings) const
{
    const std::u16string text = path.empty() ? std::u16string() : ToUtf16(path.string());
    const char16_t *variable = path.empty() ? nullptr : text.c_str();
    loadSettings_(&variable, nullptr, nullptr, &settings);
}

void PluginModule::Step(const ParticleArray &particles, const ClothSettings &settings) const
{
    step_(nullptr, particles.Variable(), &settings);
}

void PluginModule::WriteGrid(GridRecord &grid, const ParticleArray &particles) const
{
    writeGrid_(grid.Record(), particles.Variable());
}

} // namespace clothhost
