// SPDX-License-Identifier: MIT
#include "ModuleLoader.h"

#include "ImageCheck.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace hostkit {

namespace {

#ifdef _WIN32
// The first call measures the length including the terminator; on failure n is 0, the buffer is
// one character, and the result ends up empty.
std::wstring Widen(const std::string &utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    // Drops the terminator that the -1 length made the conversion write.
    wide.resize(wide.size() - 1);
    return wide;
}
#endif

void Close(void *handle)
{
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

} // namespace

Module::Module(const std::string &path)
{
    // The loader maps segments past a truncated file's end, and the first
    // touch of them faults (SIGBUS) instead of failing the load.
    if (const std::string problem = FileImageProblem(path); !problem.empty()) {
        // Thrown before anything is loaded, so there is no handle to release.
        throw LoadError(LoadError::Kind::Incomplete, path + " is not a whole module: " + problem, problem);
    }
#ifdef _WIN32
    handle_ = LoadLibraryW(Widen(path).c_str());
    if (handle_ == nullptr) {
        const std::string why = "error " + std::to_string(GetLastError());
        throw LoadError(LoadError::Kind::CannotLoad, "cannot load " + path + " (" + why + ")", why);
    }
#else
    // RTLD_NOW binds all of the module's symbols during dlopen, so unresolved dependencies fail
    // here rather than at a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror is read at once, since a later loader call can replace its message.
        const char *reason = dlerror();
        const std::string why = reason != nullptr ? reason : "unknown loader error";
        throw LoadError(LoadError::Kind::CannotLoad, "cannot load " + path + ": " + why, why);
    }
#endif
    // In the order a host needs them; the first one missing is named.
    const auto resolve = [&](const char *name) {
        void *address = Symbol(name);
        if (address == nullptr) {
            // The constructor is about to throw, so the destructor will not run; the handle is
            // released here or it would stay loaded.
            Close(handle_);
            handle_ = nullptr;
            throw LoadError(LoadError::Kind::MissingEntryPoint, path + " lacks the entry point " + name, name);
        }
        return address;
    };
    // Resolution order is identity, settings, step, then grid, so the message names the first of
    // these that is missing.
    Name = reinterpret_cast<PluginNameQX7Fn>(resolve(CLOTH_EXPORT_NAME_IDENTITY));
    LoadSettings = reinterpret_cast<PluginExecQX71Fn>(resolve(CLOTH_EXPORT_NAME_SETTINGS));
    Step = reinterpret_cast<PluginExecQX72Fn>(resolve(CLOTH_EXPORT_NAME_STEP));
    WriteGrid = reinterpret_cast<PluginExecQX73Fn>(resolve(CLOTH_EXPORT_NAME_GRID));
}

Module::~Module()
{
    if (handle_ != nullptr) {
        Close(handle_);
    }
}

void *Module::Symbol(const char *name) const
{
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

bool IsClothIdentity(const char16_t *text) noexcept
{
    if (text == nullptr) {
        return false;
    }
    // Each UTF-16 unit must equal the corresponding identity character widened; the first mismatch
    // stops the scan, so at most Identity.size() + 1 units are read.
    constexpr std::string_view Identity = CLOTH_PLUGIN_IDENTITY;
    for (std::size_t k = 0; k < Identity.size(); ++k) {
        if (text[k] != static_cast<char16_t>(Identity[k])) {
            return false; // a NUL before its end included
        }
    }
    // Requiring the terminator right after rejects text that merely starts with the identity.
    return text[Identity.size()] == u'\0';
}

std::string ExecutableDir()
{
#ifdef _WIN32
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring wide(buffer.data(), n);
    // Keeps the trailing separator; with none, find_last_of gives npos and npos + 1 wraps to 0,
    // leaving an empty string.
    wide.resize(wide.find_last_of(L"\\/") + 1);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
#else
    std::vector<char> buffer(4096);
    // readlink does not terminate the buffer; the length it returns is used instead.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::string path(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    // "/opt/app/bin/host" becomes "/opt/app/bin/"; a failed readlink (n = -1) already left the
    // path empty.
    path.resize(path.find_last_of('/') + 1);
    return path;
#endif
}

} // namespace hostkit
