// SPDX-License-Identifier: MIT
// The run as one HTML page that any browser opens from the file system: the
// cloth of every written frame, drawn by three.js, to turn, zoom and play
// back. The page carries three.js, the grid's quads, each frame's positions
// as float32 and the pictures' camera and colours; it loads nothing else.
//
// The file is written while the run goes, so that the frames never wait in
// memory: the page's head and the grid at the start, each frame as it is
// recorded, and at the end the view, which needs every frame to be known.
#pragma once

#include "LiveState.h"
#include "Render.h"

#include <cloth/ClothPlugin.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clothhost {

// One key of the settings file as the run took it, for the page to show.
struct WebViewSettingsKey {
    std::string Key;
    std::optional<std::string> Text; // in [Setup], if there
    std::string Used;
    bool Default = true;
};

// What the page's live mode starts from; without it the page has none.
struct WebViewLive {
    std::vector<unsigned char> Module; // Cloth.wasm
    LiveStart Start;                   // the scene at step 0
};

struct WebViewSetup {
    std::string Title; // as on the pictures
    std::string Scene; // the scene's name, for the files the page saves
    GridKind Kind = GridSheet;
    std::int32_t CountI = 0;
    std::int32_t CountJ = 0;
    std::vector<std::int64_t> PinPoints; // the grid vertex that shows each pinned particle
    std::string SettingsFile;            // its name, empty when the run used the defaults
    std::vector<unsigned char> Settings; // the 32-byte record as the run used it
    std::vector<WebViewSettingsKey> SettingsKeys;
    std::vector<std::string> SettingsWarnings; // as cloth-host gave them
    std::string NoLiveReason;                  // why the page has no live mode, when it has none
    std::optional<WebViewLive> Live;           // dropped once written into the page
    // Set (by a signal handler) to stop writing the page's start: on the
    // largest grid its live data take a second or more to write.
    const volatile std::sig_atomic_t *Stop = nullptr;
};

// A run that diverged, for the page's banner: the first step that left the
// bound, the warning cloth-host gave then and the likely cause it named.
struct WebViewDivergence {
    std::int64_t Step = 0;
    std::string Warning;
    std::string Cause;
};

class WebView {
public:
    // Starts the page at path; throws HostError when it cannot be written.
    // When setup.Stop is set on the way, it stops with the page unfinished
    // (Stopped()), to be thrown away.
    WebView(std::filesystem::path path, WebViewSetup setup);
    WebView(const WebView &) = delete;
    WebView &operator=(const WebView &) = delete;
    ~WebView();

    // Adds a frame: the grid's CountI * CountJ points, column after column,
    // and, for live mode, the particles' exact state (StateBytes).
    void AddFrame(std::int64_t step, const std::vector<Dbl3D> &points, std::span<const unsigned char> state);
    // Whether the page has a live mode, so that frames need their state.
    [[nodiscard]] bool Live() const { return live_; }
    // Whether setup.Stop stopped the page's start.
    [[nodiscard]] bool Stopped() const { return stopped_; }
    // Ends the page with the view it opens in and, for a run that diverged,
    // where and why; throws HostError when the file cannot be completed.
    void Finish(const PictureView &view, const std::optional<WebViewDivergence> &diverged = std::nullopt);

private:
    void Write(std::string_view text);
    // Writes bytes as a script element of base64 text, piece by piece,
    // looking at setup.Stop between the pieces; false once it is set.
    bool WriteBinary(std::string_view attributes, std::span<const unsigned char> bytes);

    std::filesystem::path path_;
    WebViewSetup setup_;
    std::string tail_; // the page after the frames
    bool live_ = false;
    bool stopped_ = false;
    std::FILE *file_ = nullptr;
};

// base64 (RFC 4648, with padding) of the bytes.
std::string Base64(std::span<const unsigned char> bytes);

} // namespace clothhost
