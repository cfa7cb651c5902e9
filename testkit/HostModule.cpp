#include "HostModule.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace clothtest {

#ifdef _WIN32
namespace {
std::wstring Widen(const std::string &utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    wide.resize(wide.size() - 1);
    return wide;
}
} // namespace

HostModule::HostModule(const std::string &path)
{
    handle_ = LoadLibraryW(Widen(path).c_str());
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
    }
#else
HostModule::HostModule(const std::string &path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
    }
#endif
    Name = reinterpret_cast<PluginNameQX7Fn>(Symbol(CLOTH_EXPORT_NAME_IDENTITY));
    LoadSettings = reinterpret_cast<PluginExecQX71Fn>(Symbol(CLOTH_EXPORT_NAME_SETTINGS));
    Step = reinterpret_cast<PluginExecQX72Fn>(Symbol(CLOTH_EXPORT_NAME_STEP));
    WriteGrid = reinterpret_cast<PluginExecQX73Fn>(Symbol(CLOTH_EXPORT_NAME_GRID));
    if (Name == nullptr || LoadSettings == nullptr || Step == nullptr || WriteGrid == nullptr) {
        throw std::runtime_error(path + " lacks one of the four entry points");
    }
}

HostModule::~HostModule()
{
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void *HostModule::Symbol(const char *name) const
{
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

std::string ExecutableDir()
{
#ifdef _WIN32
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring wide(buffer.data(), n);
    wide.resize(wide.find_last_of(L"\\/") + 1);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
#else
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    std::string path(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    path.resize(path.find_last_of('/') + 1);
    return path;
#endif
}

std::string HostModule::DefaultPath()
{
    if (const char *chosen = std::getenv("CLOTH_MODULE"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    return ExecutableDir() + "Cloth.kzm";
}

HostModule &HostModule::Shared()
{
    static HostModule module(DefaultPath());
    return module;
}

} // namespace clothtest
