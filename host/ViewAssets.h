// SPDX-License-Identifier: MIT
// The files the interactive view is made of, built into cloth-host from
// host/view/ClothView.html and Debian's libjs-three (see
// host/view/EmbedViewAssets.cmake), so that a run needs nothing beside it.
#pragma once

#include <span>
#include <string_view>

namespace clothhost {

// The page, with @@NAME@@ marks where a run's text and data go.
std::string_view ViewPageTemplate();
// three.js and its OrbitControls as one script, gzip-compressed.
std::span<const unsigned char> ViewLibraryGzip();
// Where that script comes from and its licence, as plain text.
std::string_view ViewLibraryNotice();
// hostkit/ClothWasm.js, the WebAssembly module's loader, as a plain script.
std::string_view ViewWasmLoader();
// host/view/ClothViewLogic.js, the page's logic that needs no browser.
std::string_view ViewLogic();

} // namespace clothhost
