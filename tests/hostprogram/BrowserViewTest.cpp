// SPDX-License-Identifier: MIT
// cloth-host's web view opened as a person opens it: the HTML file loaded
// from file:// in headless Chromium, drawn with WebGL (SwiftShader), with
// the network cut off. For every scene the first and the last frame are
// photographed, and the page's own report of what it drew and of any error
// is read from its document.
#include "HostProgramRun.h"
#include "TempFiles.h"

#include <cloth/ClothPlugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using clothtest::TempFolder;
using hosttest::Describe;
using hosttest::Image;
using hosttest::Outcome;

constexpr int ShotWidth = 800;
constexpr int ShotHeight = 600;

// A fresh profile per start, so no earlier run can help or hinder; WebGL
// through SwiftShader, as a machine without a graphics card has it; and no
// traffic of Chromium's own.
const std::vector<std::string> &ChromiumFlags()
{
    static const std::vector<std::string> flags = {
        "--headless",
        "--use-angle=swiftshader",
        "--enable-unsafe-swiftshader",
        "--no-sandbox", // the tests may run as root
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--disable-dev-shm-usage",
        "--hide-scrollbars",
        "--mute-audio",
        "--enable-logging=stderr",
        "--v=0",
        "--window-size=" + std::to_string(ShotWidth) + "," + std::to_string(ShotHeight),
    };
    return flags;
}

// Whether this process may give a child a network namespace of its own,
// which has no way out. Without one the test still runs; the other test
// program checks that the page names no address to load from.
bool CanCutTheNetwork()
{
    static const bool can = [] {
        const TempFolder folder;
        return hosttest::Wait(hosttest::Start(CLOTH_UNSHARE, {"-n", "--", CLOTH_TIMEOUT, "1", "true"}, folder.Path()),
                              folder.Path())
                   .ExitCode == 0;
    }();
    return can;
}

// The value of an attribute of the <html> element in a dumped document.
std::optional<std::string> RootAttribute(const std::string &dom, const std::string &name)
{
    const std::size_t open = dom.find("<html");
    const std::size_t close = dom.find('>', open);
    if (open == std::string::npos || close == std::string::npos) {
        return std::nullopt;
    }
    const std::string tag = dom.substr(open, close - open);
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t begin = at + key.size();
    return tag.substr(begin, tag.find('"', begin) - begin);
}

// An attribute's text as the page set it: the serialiser's escapes undone.
std::string Unescaped(std::string text)
{
    for (const auto &[escape, plain] : {std::pair{"&quot;", "\""}, std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                        std::pair{"&#39;", "'"}, std::pair{"&amp;", "&"}}) {
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1)) {
            text.replace(at, std::string(escape).size(), plain);
        }
    }
    return text;
}

// One field of the flat JSON object that the page's note:NAME action writes
// into <html data-note-NAME>: a string's text, or a number or null as written.
std::string NoteField(const std::string &dom, const std::string &note, const std::string &key)
{
    const std::string json = Unescaped(RootAttribute(dom, "data-note-" + note).value_or(""));
    const std::string name = "\"" + key + "\":";
    std::size_t at = json.find(name);
    if (at == std::string::npos) {
        return "(no " + key + " in note " + note + ")";
    }
    at += name.size();
    if (json[at] != '"') {
        return json.substr(at, json.find_first_of(",}", at) - at);
    }
    std::string text;
    for (++at; at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\') {
            ++at;
        }
        text += json[at];
    }
    return text;
}

// What Chromium logged from the page itself: the page logs nothing while
// all is well.
std::string PageConsoleLines(const std::string &log)
{
    std::istringstream lines(log);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.find("CONSOLE") != std::string::npos && line.find("file://") != std::string::npos) {
            found += line + "\n";
        }
    }
    return found;
}

struct Shot {
    Outcome Browser; // the document on standard output, the log on standard error
    std::optional<Image> Picture;
    std::optional<std::string> Drawn;  // the frame the page says it drew
    std::optional<std::string> Errors; // how many errors the page met
    std::string ErrorText;
    std::optional<std::string> Step; // the step on show
    bool Done = false;               // whether the page clicked every control asked for
};

// The page opened at #address; name tells the pictures apart.
Shot Photograph(const fs::path &page, const std::string &address, const fs::path &folder, const std::string &name)
{
    const fs::path picture = folder / ("shot-" + name + ".png");
    std::vector<std::string> args = {"--kill-after=10", "180"};
    if (CanCutTheNetwork()) {
        args.insert(args.end(), {CLOTH_UNSHARE, "-n", "--"});
    }
    args.emplace_back(CLOTH_CHROMIUM);
    args.insert(args.end(), ChromiumFlags().begin(), ChromiumFlags().end());
    // The page unpacks three.js before it draws; virtual time lets the
    // screenshot wait for that, and for nothing longer. On a busy machine the
    // start alone can take most of 15 s of virtual time, so a page asked to
    // click controls or step live afterwards gets 45 s: time that passes
    // quickly once the page is idle.
    const bool acts = address.find("do=") != std::string::npos || address.find("live-test=") != std::string::npos;
    args.emplace_back(acts ? "--virtual-time-budget=45000" : "--virtual-time-budget=15000");
    // Downloads (Save PNG) go to a folder of the test's own, not the home folder.
    const fs::path profile = folder / ("profile-" + name);
    fs::create_directories(profile / "Default");
    // A page may save several files at once (Save settings, Save pins).
    std::ofstream(profile / "Default" / "Preferences")
        << R"({"download":{"prompt_for_download":false,"default_directory":")" << (folder / ("saved-" + name)).string()
        << R"("},"profile":{"default_content_setting_values":{"automatic_downloads":1}}})";
    args.push_back("--user-data-dir=" + profile.string());
    args.push_back("--screenshot=" + picture.string());
    args.emplace_back("--dump-dom");
    args.push_back("file://" + fs::absolute(page).string() + "#" + address);

    Shot shot;
    shot.Browser = hosttest::Wait(hosttest::Start(CLOTH_TIMEOUT, args, folder), folder);
    shot.Picture = hosttest::ReadPng(picture);
    shot.Drawn = RootAttribute(shot.Browser.Out, "data-drawn");
    shot.Errors = RootAttribute(shot.Browser.Out, "data-errors");
    shot.ErrorText = RootAttribute(shot.Browser.Out, "data-error-text").value_or("");
    shot.Step = RootAttribute(shot.Browser.Out, "data-step");
    shot.Done = RootAttribute(shot.Browser.Out, "data-done").has_value();
    return shot;
}

Shot Photograph(const fs::path &page, const std::string &frame, const fs::path &folder)
{
    return Photograph(page, "frame=" + frame, folder, frame);
}

// The cloth's pixels: the only strongly coloured ones. Sky, floor, shadow,
// text and controls are all nearly grey, and the pins are a few dots.
std::vector<bool> ClothPixels(const Image &image)
{
    std::vector<bool> cloth;
    cloth.reserve(image.Pixels.size());
    for (const std::uint32_t pixel : image.Pixels) {
        const int r = static_cast<int>((pixel >> 16) & 0xFF);
        const int g = static_cast<int>((pixel >> 8) & 0xFF);
        const int b = static_cast<int>(pixel & 0xFF);
        cloth.push_back(std::max({r, g, b}) - std::min({r, g, b}) > 30);
    }
    return cloth;
}

double Share(const std::vector<bool> &pixels)
{
    return static_cast<double>(std::count(pixels.begin(), pixels.end(), true)) /
           static_cast<double>(std::max<std::size_t>(1, pixels.size()));
}

// The share of pixels that differ clearly between two pictures of one size.
double Changed(const Image &a, const Image &b)
{
    std::size_t changed = 0;
    for (std::size_t k = 0; k < std::min(a.Pixels.size(), b.Pixels.size()); ++k) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int x = static_cast<int>((a.Pixels[k] >> shift) & 0xFF);
            const int y = static_cast<int>((b.Pixels[k] >> shift) & 0xFF);
            if (std::abs(x - y) > 24) {
                ++changed;
                break;
            }
        }
    }
    return static_cast<double>(changed) / static_cast<double>(std::max<std::size_t>(1, a.Pixels.size()));
}

void ExpectClean(const Shot &shot, const std::string &which)
{
    ASSERT_EQ(shot.Browser.ExitCode, 0) << which << "\n" << Describe(shot.Browser);
    ASSERT_TRUE(shot.Picture.has_value()) << which << ": no screenshot\n" << shot.Browser.Err;
    EXPECT_EQ(shot.Errors, "0") << which << ": " << shot.ErrorText;
    EXPECT_EQ(PageConsoleLines(shot.Browser.Err), "") << which;
}

struct ViewCase {
    const char *Scene;
    const char *Size;
};

std::ostream &operator<<(std::ostream &out, const ViewCase &c)
{
    return out << c.Scene << " " << c.Size;
}

class BrowserView : public ::testing::TestWithParam<ViewCase> {};

constexpr int Steps = 1600; // every scene has settled by then
constexpr int Every = 400;
constexpr int LastFrame = Steps / Every;

TEST_P(BrowserView, DrawsTheFirstAndTheLastFrameWithoutError)
{
    if (std::string(CLOTH_CHROMIUM).empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    }
    const ViewCase &c = GetParam();
    const TempFolder folder;
    const Outcome host = hosttest::RunHost({"--scene", c.Scene, "--size", c.Size, "--steps", std::to_string(Steps),
                                            "--every", std::to_string(Every), "--out", "result"},
                                           folder.Path());
    ASSERT_EQ(host.ExitCode, 0) << Describe(host);
    const fs::path page = folder.Path() / "result" / (std::string(c.Scene) + ".html");
    if (!CanCutTheNetwork()) {
        std::cout << "unshare -n is not permitted here: the page is loaded with the network in reach\n";
    }

    const Shot first = Photograph(page, "0", folder.Path());
    const Shot last = Photograph(page, "last", folder.Path());
    for (const Shot *shot : {&first, &last}) {
        const std::string which = shot == &first ? "first frame" : "last frame";
        ASSERT_EQ(shot->Browser.ExitCode, 0) << which << "\n" << Describe(shot->Browser);
        ASSERT_TRUE(shot->Picture.has_value()) << which << ": no screenshot\n" << shot->Browser.Err;
        EXPECT_EQ(shot->Picture->Width, ShotWidth) << which;
        EXPECT_EQ(shot->Picture->Height, ShotHeight) << which;
        EXPECT_EQ(shot->Errors, "0") << which << ": " << shot->ErrorText;
        EXPECT_EQ(PageConsoleLines(shot->Browser.Err), "") << which;
    }
    EXPECT_EQ(first.Drawn, "0") << "the page did not report drawing the first frame";
    EXPECT_EQ(last.Drawn, std::to_string(LastFrame)) << "the page did not report drawing the last frame";

    // The cloth fills a fair part of the view, and moved between the frames.
    const std::vector<bool> before = ClothPixels(*first.Picture);
    const std::vector<bool> after = ClothPixels(*last.Picture);
    for (const double share : {Share(before), Share(after)}) {
        EXPECT_GT(share, 0.03) << "the cloth is missing or tiny";
        EXPECT_LT(share, 0.6) << "the cloth covers the view";
    }
    std::vector<bool> moved(before.size());
    std::transform(before.begin(), before.end(), after.begin(), moved.begin(), [](bool a, bool b) { return a != b; });
    std::cout << "cloth pixels: " << Share(before) << " of the first frame, " << Share(after)
              << " of the last; they differ in " << Share(moved) << "\n";
    EXPECT_GT(Share(moved), 0.005) << "the first and the last frame show the cloth in the same place";
}

// The controls, clicked as a person would: the wireframe draws the grid's
// lines instead of the shaded cloth, Pause keeps the cloth where playback
// had taken it, between two written frames, and every other button works
// without error and leaves the frame it should.
TEST(BrowserControls, WireframePauseAndButtons)
{
    if (std::string(CLOTH_CHROMIUM).empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    }
    const TempFolder folder;
    const Outcome host = hosttest::RunHost({"--scene", "sheet", "--size", "9x7", "--steps", std::to_string(Steps),
                                            "--every", std::to_string(Every), "--out", "result"},
                                           folder.Path());
    ASSERT_EQ(host.ExitCode, 0) << Describe(host);
    const fs::path page = folder.Path() / "result" / "sheet.html";

    const Shot shaded = Photograph(page, "frame=1", folder.Path(), "shaded");
    const Shot wire = Photograph(page, "frame=1&do=wireframe", folder.Path(), "wire");
    // Play, 29 more frames, Pause, on the page's own clock (playfor): under
    // virtual time the page's timers and its frames' timestamps keep
    // different clocks, which a busy machine drives far apart. 30 frames of
    // 1/60 s are half a second of model time: step 100, between the first
    // written frame and the next, step 400.
    const Shot paused = Photograph(page, "frame=0&do=playfor:29", folder.Path(), "paused");
    ASSERT_TRUE(paused.Step.has_value()) << paused.ErrorText;
    const int step = std::stoi(*paused.Step);
    const int before = std::min(step / Every, LastFrame - 1);
    const Shot previous = Photograph(page, "frame=" + std::to_string(before), folder.Path(), "previous");
    const Shot next = Photograph(page, "frame=" + std::to_string(before + 1), folder.Path(), "next");
    const Shot buttons =
        Photograph(page, "frame=2&do=first,next,next,last,previous,loop,flat,front,side,top,fit,reset,save",
                   folder.Path(), "buttons");
    for (const Shot *shot : {&shaded, &wire, &paused, &previous, &next, &buttons}) {
        ExpectClean(*shot, "shot " + std::to_string(shot - &shaded));
    }
    for (const Shot *shot : {&wire, &paused, &buttons}) {
        EXPECT_TRUE(shot->Done) << "shot " << (shot - &shaded) << ": the page did not click every control";
    }
    if (HasFailure()) {
        return;
    }

    const double shadedCloth = Share(ClothPixels(*shaded.Picture));
    const double wireCloth = Share(ClothPixels(*wire.Picture));
    std::cout << "cloth pixels: " << shadedCloth << " shaded, " << wireCloth << " as wireframe\n";
    EXPECT_LT(wireCloth, 0.7 * shadedCloth) << "the wireframe hides no part of the shaded cloth";
    EXPECT_GT(Changed(*shaded.Picture, *wire.Picture), 0.01);

    // Paused between two written frames, and shown there.
    EXPECT_EQ(step, 100) << "Pause did not stop playback after half a second of model time";
    EXPECT_NE(step % Every, 0) << "Pause jumped to a written frame";
    std::cout << "paused at step " << step << "; changed from the frame before "
              << Changed(*previous.Picture, *paused.Picture) << ", from the next "
              << Changed(*next.Picture, *paused.Picture) << "\n";
    EXPECT_GT(Changed(*previous.Picture, *paused.Picture), 0.001) << "the paused view is the frame before";
    EXPECT_GT(Changed(*next.Picture, *paused.Picture), 0.001) << "the paused view is the next frame";

    EXPECT_EQ(buttons.Drawn, std::to_string(LastFrame - 1));
    const std::optional<Image> saved = hosttest::ReadPng(
        folder.Path() / "saved-buttons" / ("sheet-run-step-" + std::to_string((LastFrame - 1) * Every) + ".png"));
    ASSERT_TRUE(saved.has_value()) << "Save PNG saved no picture";
    EXPECT_GT(Share(ClothPixels(*saved)), 0.03) << "the saved picture shows no cloth";
}

// What the page's test hook #live-test wrote: the state hash, or an error.
std::string LiveTestResult(const Shot &shot)
{
    return hosttest::ElementText(shot.Browser.Out, R"(<pre id="live-test-result")").value_or("(no result)");
}

struct LiveCase {
    std::vector<std::string> Args; // for cloth-host, beside --steps 60 --every 30
    const char *Address;           // the page's test hook
};

// The live cloth steps in the browser, with the module's WebAssembly build,
// to the same bits as cloth-host natively: the hash of its state after 60
// steps from the scene's start is the hash cloth-host prints after the
// run's 60 steps. (From a frame, and with Heun: the next test.)
TEST(BrowserLive, StepsToTheSameStateHashAsClothHost)
{
    if (std::string(CLOTH_CHROMIUM).empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    }
    if (!fs::exists(CLOTH_WASM_MODULE)) {
        GTEST_SKIP() << "Cloth.wasm is not built (CLOTH_BUILD_WASM is off)";
    }
    const std::vector<LiveCase> cases = {
        {{}, "live-test=60"},                    // the default sheet with its settings: Runge-Kutta 4
        {{"--method", "euler"}, "live-test=60"}, // another method
    };
    const TempFolder folder;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const LiveCase &c = cases[k];
        std::vector<std::string> args = {"--steps", "60", "--every", "30", "--out", "live" + std::to_string(k)};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const Outcome host = hosttest::RunHost(args, folder.Path());
        ASSERT_EQ(host.ExitCode, 0) << Describe(host);
        const std::optional<std::string> printed = hosttest::PrintedHash(host.Out, 60);
        ASSERT_TRUE(printed.has_value()) << host.Out;
        const std::string scene = c.Args.size() > 1 && c.Args[0] == "--scene" ? c.Args[1] : "sheet";
        const Shot shot = Photograph(folder.Path() / ("live" + std::to_string(k)) / (scene + ".html"), c.Address,
                                     folder.Path(), "live" + std::to_string(k));
        ExpectClean(shot, c.Address);
        EXPECT_EQ(LiveTestResult(shot), *printed) << "case " << k << ": " << c.Address;
    }
}

// The first line of text after `from`, or "" when there is none.
std::string LineAfter(const std::string &text, const std::string &from)
{
    const std::size_t at = text.find(from);
    return at == std::string::npos ? std::string()
                                   : text.substr(at + from.size(), text.find('\n', at) - at - from.size());
}

// The settings record that a run's page holds, as the module filled it.
std::optional<ClothSettings> PageSettings(const fs::path &page)
{
    const auto bytes =
        hosttest::FromBase64(hosttest::ElementText(hosttest::ReadText(page), R"(id="cloth-settings")").value_or("?"));
    if (!bytes || bytes->size() != sizeof(ClothSettings)) {
        return std::nullopt;
    }
    ClothSettings settings{};
    std::memcpy(&settings, bytes->data(), sizeof settings);
    return settings;
}

// Live mode as a person uses it, in one page load: a settings file opened in
// the page goes through the module's reader, the panel shows each key's
// text and the value taken, and live mode starts with it; then the cloth
// plays live from a frame and moves, without moving a control. A comma is
// taken as decimal separator, a number with both signs refused where it was
// typed. Pins are set and taken back, with the button and Ctrl+Z; the
// slider and the arrow keys go back through the live moments; leaving live
// mode keeps the live cloth, to come back to; stepping from an earlier
// moment drops the later ones. The title names the live settings; Save
// settings, Save pins and Save PNG write files that say what they hold, and
// cloth-host reads the settings (with the native module's reader) and the
// pins back. Meanwhile the test hook steps from the middle frame with Heun to
// the run's last state hash. A page written without the WebAssembly module
// still plays its frames, and says why it has no live mode; so does a
// browser without WebAssembly.
TEST(BrowserLive, SettingsFileLiveWorkKeptAndSavedAndAPageWithoutIt)
{
    if (std::string(CLOTH_CHROMIUM).empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    }
    if (!fs::exists(CLOTH_WASM_MODULE)) {
        GTEST_SKIP() << "Cloth.wasm is not built (CLOTH_BUILD_WASM is off)";
    }
    const TempFolder folder;
    const Outcome host = hosttest::RunHost(
        {"--size", "9x7", "--method", "heun", "--steps", "200", "--every", "100", "--out", "result"}, folder.Path());
    ASSERT_EQ(host.ExitCode, 0) << Describe(host);
    const std::optional<std::string> printed = hosttest::PrintedHash(host.Out, 200);
    ASSERT_TRUE(printed.has_value()) << host.Out;
    const fs::path page = folder.Path() / "result" / "sheet.html";
    const std::string titleLine = LineAfter(hosttest::ReadText(page), "<title>");
    const std::string runTitle = titleLine.substr(0, titleLine.find('<'));
    // "[Setup]\nClothK0=7.5\nClothK1=abc\nClothMethod=1\nClothKO=3\n" as base64.
    const Shot live = Photograph(page,
                                 "frame=1&live-test=100&from=100&settings="
                                 "W1NldHVwXQpDbG90aEswPTcuNQpDbG90aEsxPWFiYwpDbG90aE1ldGhvZD0xCkNsb3RoS089Mwo="
                                 "&do=live-here,live-step,live-step,live-fast,live-play,rects:playing,wait300,"
                                 "live-play,rects:paused,note:played,type:live-k1:0%2C5,type:live-c:1%2C000.5,"
                                 "pin:20,save-pins,live-step,pin:8,note:edited,live-undo,note:undone,key:ctrl-z,"
                                 "note:undone2,save-settings,save,slider:0,note:scrubbed,key:ArrowRight,"
                                 "key:ArrowRight,note:next,live-leave,note:left,live-resume,note:resumed,live-step,"
                                 "note:stepped",
                                 folder.Path(), "live");
    ExpectClean(live, "live");
    EXPECT_TRUE(live.Done) << "the page did not click every control";
    const std::string &dom = live.Browser.Out;
    EXPECT_EQ(RootAttribute(dom, "data-live"), "ready");
    EXPECT_EQ(LiveTestResult(live), *printed) << "from the frame of step 100";
    const std::string rows = dom.substr(std::min(dom.size(), dom.find("<tbody")));
    for (const char *row : {R"(<td>ClothK0</td><td><code>"7.5"</code></td><td>7.5</td>)",
                            R"(<td>ClothK1</td><td><code>"abc"</code></td><td>5 (default)</td>)",
                            R"(<td>ClothMethod</td><td><code>"1"</code></td><td>1 (Heun)</td>)",
                            R"(<td>ClothC</td><td>(not in [Setup])</td><td>1 (default)</td>)"}) {
        EXPECT_NE(rows.find(row), std::string::npos) << row << "\n" << rows.substr(0, 1200);
    }
    EXPECT_NE(dom.find("Unknown key ClothKO ignored."), std::string::npos);
    const auto note = [&](const std::string &name, const std::string &key) { return NoteField(dom, name, key); };

    // Played live from frame 2 (step 100), and Play's change to Pause moved nothing.
    const int steps = std::stoi("0" + note("played", "live"));
    EXPECT_GE(steps, 2) << "the live cloth did not step";
    EXPECT_EQ(note("played", "step"), std::to_string(100 + steps));
    EXPECT_EQ(RootAttribute(dom, "data-rects-playing"), RootAttribute(dom, "data-rects-paused"));
    EXPECT_TRUE(RootAttribute(dom, "data-rects-paused").has_value());

    // "0,5" is 0.5; "1,000.5" is refused where it was typed, and C stays 1.
    EXPECT_NE(dom.find(R"(id="live-c" class="number refused")"), std::string::npos);
    EXPECT_EQ(note("undone2", "title"), "sheet 9 x 7, Heun, K0 7.5, K1 0.5, C 1 (live)");

    // The sheet pins particles 0 and 8; 20 pinned, 8 freed, both taken back.
    EXPECT_EQ(note("played", "pins"), "2");
    EXPECT_EQ(note("edited", "pins"), "2");
    EXPECT_EQ(note("undone", "pins"), "3");
    EXPECT_EQ(note("undone2", "pins"), "2");
    EXPECT_EQ(RootAttribute(dom, "data-live-pins"), "2");

    // Back through the moments kept: the first (the settings file's start
    // at step 100), two on, and out of live mode and back to the same one.
    const int moments = std::stoi("0" + note("undone2", "moments"));
    EXPECT_GE(moments, 5); // 100, 100 again, 101, 102, each playing tick, one more step
    EXPECT_EQ(note("scrubbed", "moment"), "0");
    EXPECT_EQ(note("scrubbed", "step"), "100");
    EXPECT_EQ(note("next", "moment"), "2");
    EXPECT_EQ(note("next", "step"), "101");
    EXPECT_EQ(note("left", "live"), "null");
    EXPECT_EQ(note("left", "drawn"), "1");
    EXPECT_EQ(note("left", "title"), runTitle);
    EXPECT_NE(note("left", "note").find("kept at step 101"), std::string::npos) << note("left", "note");
    EXPECT_EQ(note("resumed", "moment"), "2");
    EXPECT_EQ(note("resumed", "step"), "101");
    EXPECT_EQ(note("resumed", "moments"), std::to_string(moments));
    // A step from there leaves the later moments behind.
    EXPECT_EQ(note("stepped", "step"), "102");
    EXPECT_EQ(note("stepped", "moments"), "4");

    // The saved files, named by what they hold; cloth-host takes them back.
    const fs::path saved = folder.Path() / "saved-live";
    const std::string pins = hosttest::ReadText(saved / "sheet-9x7-pins.txt");
    EXPECT_EQ(pins.substr(pins.find("\n0\n")), "\n0\n8\n20\n") << pins;
    const std::string ini = hosttest::ReadText(saved / "sheet-settings.ini");
    EXPECT_NE(ini.find("[Setup]\nClothC=1\nClothK0=75e-1\nClothK1=5e-1\nClothT0=500\nClothMethod=1\n"),
              std::string::npos)
        << ini;
    const std::optional<Image> picture =
        hosttest::ReadPng(saved / ("sheet-live-step-" + note("undone2", "step") + ".png"));
    ASSERT_TRUE(picture.has_value()) << "Save PNG saved no picture of the live step";
    EXPECT_GT(Share(ClothPixels(*picture)), 0.03) << "the saved picture shows no cloth";
    const Outcome again =
        hosttest::RunHost({"--size", "9x7", "--steps", "2", "--settings", (saved / "sheet-settings.ini").string(),
                           "--pins", (saved / "sheet-9x7-pins.txt").string(), "--out", "again"},
                          folder.Path());
    ASSERT_EQ(again.ExitCode, 0) << Describe(again);
    EXPECT_NE(again.Out.find("63, 3 pinned"), std::string::npos) << again.Out;
    const std::optional<ClothSettings> read = PageSettings(folder.Path() / "again" / "sheet.html");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read->K0), std::bit_cast<std::uint64_t>(7.5));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read->K1), std::bit_cast<std::uint64_t>(0.5));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read->C), std::bit_cast<std::uint64_t>(1.0));
    EXPECT_EQ(read->T0, 500);
    EXPECT_EQ(read->Method, 1);

    const Outcome plain = hosttest::RunHost(
        {"--size", "9x7", "--steps", "20", "--wasm", "Missing.wasm", "--out", "plain"}, folder.Path());
    ASSERT_EQ(plain.ExitCode, 0) << Describe(plain);
    const Shot without = Photograph(folder.Path() / "plain" / "sheet.html", "live-test=5", folder.Path(), "plain");
    ExpectClean(without, "without live mode");
    EXPECT_EQ(without.Drawn, "1");
    EXPECT_EQ(LiveTestResult(without),
              "error: this page has no live mode (when cloth-host wrote it, Missing.wasm does not exist)");

    // A browser without WebAssembly: the page with live mode, as such a browser sees it.
    std::string text = hosttest::ReadText(page);
    text.insert(text.find("<head>") + 6, "<script>delete window.WebAssembly;</script>");
    std::ofstream(folder.Path() / "result" / "no-wasm.html", std::ios::binary) << text;
    const Shot old = Photograph(folder.Path() / "result" / "no-wasm.html", "frame=0&do=live-here,live-play",
                                folder.Path(), "no-wasm");
    ExpectClean(old, "without WebAssembly");
    EXPECT_EQ(old.Drawn, "0");
    EXPECT_EQ(RootAttribute(old.Browser.Out, "data-live"),
              "live mode needs WebAssembly, which this browser does not offer (or has turned off)");
    EXPECT_EQ(RootAttribute(old.Browser.Out, "data-live-step"), std::nullopt);
}

// A run that blew up: the page opens at the first frame that shows it,
// under a banner with cloth-host's step, warning and likely cause; the
// frames before it frame the view, so the cloth of the first frame fills a
// fair part of it. Live mode from the scene's start diverges at the same
// step, pauses and says what cloth-host said. The banner and the status
// line move no control.
TEST(BrowserLive, ADivergedRunIsMarkedAndLiveModePausesWithTheSameWarning)
{
    if (std::string(CLOTH_CHROMIUM).empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
    }
    if (!fs::exists(CLOTH_WASM_MODULE)) {
        GTEST_SKIP() << "Cloth.wasm is not built (CLOTH_BUILD_WASM is off)";
    }
    const TempFolder folder;
    std::ofstream(folder.Path() / "run.ini") << "[Setup]\nClothC=1000\n";
    const Outcome host = hosttest::RunHost(
        {"--size", "9x7", "--steps", "200", "--every", "20", "--settings", "run.ini", "--out", "result"},
        folder.Path());
    ASSERT_EQ(host.ExitCode, 3) << Describe(host);
    const std::string warning = LineAfter(host.Err, "cloth-host: warning: ");
    const std::string cause = LineAfter(host.Out, "likely cause: ");
    const std::string step = LineAfter(warning, "the cloth diverged at step ").substr(0, 2);
    ASSERT_EQ(step, "13") << warning; // with 9 x 7 particles and C = 1000, as the run found
    const std::string ending = "; the run goes on to its end";
    ASSERT_TRUE(warning.ends_with(ending)) << warning;
    const std::string title = LineAfter(hosttest::ReadText(folder.Path() / "result" / "sheet.html"), "<title>");

    const Shot shot =
        Photograph(folder.Path() / "result" / "sheet.html",
                   "do=note:open,rects:before,type:speed:4,live-scene,live-step,live-step,live-step,live-step,"
                   "live-step,live-step,live-step,live-step,live-step,live-step,live-step,live-step,"
                   "note:before,live-play,until:data-live-diverged:10000,note:live,"
                   "rects:after,live-leave,first,note:first",
                   folder.Path(), "diverged");
    ExpectClean(shot, "diverged");
    EXPECT_TRUE(shot.Done) << "the page did not click every control";
    const std::string &dom = shot.Browser.Out;
    const auto note = [&](const std::string &name, const std::string &key) { return NoteField(dom, name, key); };
    EXPECT_EQ(RootAttribute(dom, "data-diverged"), step);
    EXPECT_EQ(note("open", "drawn"), "1");
    EXPECT_EQ(note("open", "banner"),
              "The cloth diverged at step 13 (frame 2 is the first to show it); likely cause: " + cause + ".");
    const std::string paused = "T" + warning.substr(1, warning.size() - ending.size() - 1) +
                               "; live mode paused. Likely cause: " + cause + ".";
    // Twelve steps, then playing: the next step diverges and pauses.
    EXPECT_EQ(note("before", "live"), "12");
    EXPECT_EQ(note("before", "banner"), "");
    EXPECT_EQ(note("live", "live"), step);
    EXPECT_EQ(note("live", "playing"), "false");
    EXPECT_EQ(note("live", "banner"), paused);
    EXPECT_EQ(Unescaped(RootAttribute(dom, "data-live-diverged").value_or("")), paused);
    EXPECT_EQ(note("live", "title"), title.substr(0, title.find('<')) + " (live)");
    EXPECT_EQ(RootAttribute(dom, "data-rects-before"), RootAttribute(dom, "data-rects-after"));
    EXPECT_EQ(note("first", "banner"), "");
    EXPECT_EQ(shot.Drawn, "0");
    const double cloth = Share(ClothPixels(*shot.Picture));
    std::cout << "cloth pixels of the first frame: " << cloth << "\n";
    EXPECT_GT(cloth, 0.03) << "the view is not framed by the frames before the cloth blew up";
}

// Small grids of every kind.
INSTANTIATE_TEST_SUITE_P(EveryScene, BrowserView,
                         ::testing::Values(ViewCase{"sheet", "9x7"}, ViewCase{"cylinder", "13x6"},
                                           ViewCase{"sphere", "13x9"}, ViewCase{"torus", "25x10"}),
                         [](const ::testing::TestParamInfo<ViewCase> &info) { return std::string(info.param.Scene); });

} // namespace
