// SPDX-License-Identifier: MIT
// WebAssembly: no file system and no locale. A path names no file; the
// settings text comes as bytes in the module's memory and goes through the
// same INI scanner as a file read on Linux, and values take the full stop
// as decimal separator.
#include "platform/IniText.h"
#include "platform/Platform.h"

#include <string_view>

namespace cloth::platform {

bool ReadProfileValues(const char16_t * /*path*/, const ProfileLookup & /*lookup*/) noexcept
{
    return true; // names no file: nothing to read
}

bool ReadProfileText(std::string_view bytes, const ProfileLookup &lookup) noexcept
{
    // All of the file in one piece, as Linux feeds the pieces that it reads:
    // once the scanner says that the rest can change nothing, the end of
    // the file no longer matters.
    IniScanner scanner(lookup);
    if (scanner.Feed(bytes)) {
        scanner.Finish();
    }
    return true;
}

char16_t DecimalSeparator() noexcept
{
    return u'.';
}

} // namespace cloth::platform
