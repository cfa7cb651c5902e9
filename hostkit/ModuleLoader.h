// SPDX-License-Identifier: MIT
// Cloth.kzm loaded the way a host loads it: by path, at run time, through
// the platform's loader, with the four entry points looked up by name; and
// the check of the identity that it answers.
#pragma once

#include <cloth/ClothPlugin.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace hostkit {

// Why a module could not be loaded.
class LoadError : public std::runtime_error {
public:
    enum class Kind {
        CannotLoad,        // the loader refused the file
        MissingEntryPoint, // loaded, but one of the four names is not exported
        Incomplete         // an ELF or PE file cut short, never handed to the loader
    };
    LoadError(Kind kind, const std::string &message, std::string detail)
        : std::runtime_error(message), kind_(kind), detail_(std::move(detail))
    {
    }

    [[nodiscard]] Kind Reason() const { return kind_; }
    // The loader's own explanation, the name of the missing entry point, or
    // what part of an incomplete image lies past the file's end.
    [[nodiscard]] const std::string &Detail() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

class Module {
public:
    // Checks that the file at path (UTF-8) is a whole ELF or PE image, loads
    // it and resolves the four entry points; throws LoadError when it is
    // incomplete, cannot be loaded or lacks one of them, and then leaves
    // nothing loaded.
    explicit Module(const std::string &path);
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    Module(Module &&) = delete;
    Module &operator=(Module &&) = delete;
    ~Module();

    // Address of any exported symbol, or null.
    [[nodiscard]] void *Symbol(const char *name) const;

    PluginNameQX7Fn Name = nullptr;
    PluginExecQX71Fn LoadSettings = nullptr;
    PluginExecQX72Fn Step = nullptr;
    PluginExecQX73Fn WriteGrid = nullptr;

private:
    void *handle_ = nullptr;
};

// Whether text, as PluginNameQX7 answers it, is Cloth's identity
// CLOTH_PLUGIN_IDENTITY, whole: a text that only starts with it ("Cloth,510")
// names another plug-in, and so does a shorter one. Reads no further than
// the unit after the identity's last.
[[nodiscard]] bool IsClothIdentity(const char16_t *text) noexcept;

// Folder of the running executable (UTF-8), with a trailing separator; empty
// if the system does not tell.
std::string ExecutableDir();

} // namespace hostkit
