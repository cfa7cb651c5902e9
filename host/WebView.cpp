// SPDX-License-Identifier: MIT
#include "WebView.h"

#include "HostError.h"
#include "MeshOutput.h"
#include "NumberText.h"
#include "ViewAssets.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace clothhost {

namespace {

// Little-endian bytes of 32-bit values, as the page reads them.
void AppendLittleEndian(std::vector<unsigned char> &bytes, std::uint32_t value)
{
    // Lowest byte first: 0x01020304 becomes the bytes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// The text with every mark replaced; throws if a mark is missing, which
// would leave the page without its data.
std::string Filled(std::string text, std::string_view mark, std::string_view value)
{
    // The first search only decides whether the mark exists. A page without it is an error even
    // when value is empty.
    std::size_t at = text.find(mark);
    if (at == std::string::npos) {
        throw HostError("the built-in page lacks its mark " + std::string(mark));
    }
    while (at != std::string::npos) {
        text.replace(at, mark.size(), value);
        // Searching on from past the inserted value keeps a value that itself holds the mark from
        // being replaced again, which would otherwise never end.
        at = text.find(mark, at + value.size());
    }
    return text;
}

// Makes text fit an element's content or a double-quoted attribute. Each character is mapped on
// its own, so an existing "&amp;" becomes "&amp;amp;".
std::string EscapedHtml(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The nearest float; beyond the float range, infinity of the same sign
// (a plain conversion would be undefined there).
float ToFloat(double value)
{
    constexpr double Largest = std::numeric_limits<float>::max();
    // NaN fails both comparisons and goes to the plain conversion; a value such as 1e39 becomes
    // +infinity.
    if (value > Largest || value < -Largest) {
        return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

std::string BinaryScript(std::string_view attributes, std::span<const unsigned char> bytes)
{
    // Base64 holds only letters, digits, '+', '/' and '=', so the bytes can stand inside a script
    // element without escaping.
    return "<script type=\"application/octet-stream\" " + std::string(attributes) + ">" + Base64(bytes) + "</script>\n";
}

// ---- The run's description, as JSON -----------------------------------------

// Appends JSON text: numbers as their shortest exact text, vectors and
// colours as arrays of three.
class JsonText {
public:
    JsonText &operator<<(std::string_view text)
    {
        text_ += text;
        return *this;
    }
    JsonText &operator<<(double value)
    {
        text_ += hostkit::Shortest(value);
        return *this;
    }
    // Whole numbers take this overload. An int32 must first be widened with std::int64_t{...}, as
    // RunJson does, since it converts equally well to double and to std::int64_t, which would make
    // the call ambiguous.
    JsonText &operator<<(std::int64_t value)
    {
        text_ += std::to_string(value);
        return *this;
    }
    JsonText &operator<<(const Dbl3D &p) { return *this << "[" << p.X << "," << p.Y << "," << p.Z << "]"; }
    JsonText &operator<<(const Rgb &c) { return *this << "[" << c.R << "," << c.G << "," << c.B << "]"; }
    [[nodiscard]] const std::string &Text() const { return text_; }

private:
    std::string text_;
};

// A JSON string that may stand inside a script element: quotes, backslashes,
// control characters and '<' escaped.
std::string JsonString(std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            quoted += "\\u00";
            quoted += Hex[byte >> 4];
            quoted += Hex[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string RunJson(const WebViewSetup &setup, bool live, const PictureView &view,
                    const std::optional<WebViewDivergence> &diverged)
{
    // Builds one JSON object: the setup's fields, the divergence or null, then the camera, floor,
    // colours and shading. Each list puts a comma before every element but the first.
    JsonText json;
    json << "{\"scene\":" << JsonString(setup.Scene) << ",\"countI\":" << std::int64_t{setup.CountI}
         << ",\"countJ\":" << std::int64_t{setup.CountJ} << ",\"kind\":" << std::int64_t{setup.Kind}
         << ",\"live\":" << (live ? "true" : "false") << ",\"noLive\":" << JsonString(setup.NoLiveReason)
         << ",\"settingsFile\":" << JsonString(setup.SettingsFile) << ",\"settingsKeys\":[";
    for (std::size_t k = 0; k < setup.SettingsKeys.size(); ++k) {
        const WebViewSettingsKey &key = setup.SettingsKeys[k];
        json << (k == 0 ? "" : ",") << "{\"key\":" << JsonString(key.Key)
             << ",\"text\":" << (key.Text ? JsonString(*key.Text) : std::string("null"))
             << ",\"used\":" << JsonString(key.Used) << ",\"default\":" << (key.Default ? "true" : "false") << "}";
    }
    json << "],\"settingsWarnings\":[";
    for (std::size_t k = 0; k < setup.SettingsWarnings.size(); ++k) {
        json << (k == 0 ? "" : ",") << JsonString(setup.SettingsWarnings[k]);
    }
    json << "],\n\"diverged\":";
    if (diverged) {
        // Step is std::int64_t, so it is written as a whole number rather than through Shortest.
        json << "{\"step\":" << diverged->Step << ",\"warning\":" << JsonString(diverged->Warning)
             << ",\"cause\":" << JsonString(diverged->Cause) << "}";
    } else {
        json << "null";
    }
    json << ",\n\"timeStep\":" << CLOTH_TIME_STEP << ",\"pins\":[";
    for (std::size_t k = 0; k < setup.PinPoints.size(); ++k) {
        json << (k == 0 ? "" : ",") << setup.PinPoints[k];
    }
    json << "],\n\"view\":{\"eye\":" << view.Eye << ",\"right\":" << view.Right << ",\"up\":" << view.Up
         << ",\"light\":" << view.Light << ",\"centre\":" << view.Centre << ",\"width\":" << view.Width
         << ",\"height\":" << view.Height << ",\"depth\":" << view.Depth << ",\"fill\":" << view.Fill << "}";
    json << ",\n\"floor\":{\"z\":" << view.FloorZ << ",\"corners\":[";
    for (std::size_t k = 0; k < std::size(view.FloorCorner); ++k) {
        json << (k == 0 ? "" : ",") << view.FloorCorner[k];
    }
    json << "]},\n\"colours\":{\"front\":" << FrontColour << ",\"back\":" << BackColour << ",\"floor\":" << FloorColour
         << ",\"pin\":" << PinColour << ",\"skyTop\":" << SkyTop << ",\"skyBottom\":" << SkyBottom << "}";
    json << ",\n\"shading\":{\"ambient\":" << Ambient << ",\"diffuse\":" << Diffuse << ",\"shadow\":" << ShadowDarkening
         << ",\"shadowFade\":" << ShadowFade << ",\"shadowSoftness\":" << ShadowSoftness
         << ",\"gridLines\":" << GridLineOpacity << "}}";
    return json.Text();
}

} // namespace

std::string Base64(std::span<const unsigned char> bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // This is the exact length: four characters per started group of three bytes, so 4 bytes give
    // 8.
    text.reserve(((bytes.size() + 2) / 3) * 4);
    std::size_t k = 0;
    for (; k + 3 <= bytes.size(); k += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[k]} << 16) | (std::uint32_t{bytes[k + 1]} << 8) | bytes[k + 2];
        text += Alphabet[(group >> 18) & 63];
        text += Alphabet[(group >> 12) & 63];
        text += Alphabet[(group >> 6) & 63];
        text += Alphabet[group & 63];
    }
    // One or two bytes may remain: "M" (0x4d) gives "TQ==", and "Ma" gives "TWE=". The missing
    // bytes count as zero, and their characters become '='.
    const std::size_t left = bytes.size() - k;
    if (left > 0) {
        const std::uint32_t group =
            (std::uint32_t{bytes[k]} << 16) | (left == 2 ? std::uint32_t{bytes[k + 1]} << 8 : std::uint32_t{0});
        text += Alphabet[(group >> 18) & 63];
        text += Alphabet[(group >> 12) & 63];
        text += left == 2 ? Alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

WebView::WebView(std::filesystem::path path, WebViewSetup setup) : path_(std::move(path)), setup_(std::move(setup))
{
    const std::string_view page = ViewPageTemplate();
    const std::string_view framesMark = "@@FRAMES@@";
    // The page is split at @@FRAMES@@. What comes before is written now, and the frames are added
    // after it. tail_ is kept until Finish fills and writes it.
    const std::size_t frames = page.find(framesMark);
    if (frames == std::string_view::npos) {
        throw HostError("the built-in page lacks its mark @@FRAMES@@");
    }
    tail_ = std::string(page.substr(frames + framesMark.size()));

    // The notice stays readable in the file; a comment may not hold "--".
    std::string notice(ViewLibraryNotice());
    // The search resumes at the replacement's start, which begins "- " and so cannot match there.
    // Thus "---" becomes "- --" and then "- - -".
    for (std::size_t at = notice.find("--"); at != std::string::npos; at = notice.find("--", at)) {
        notice.replace(at, 2, "- -");
    }
    std::vector<unsigned char> quads;
    // Each quad takes four 32-bit vertex indices, 16 bytes; the reserve is sized for CountI *
    // CountJ quads.
    quads.reserve(static_cast<std::size_t>(setup_.CountI) * static_cast<std::size_t>(setup_.CountJ) * 16);
    ForEachQuad(setup_.CountI, setup_.CountJ, [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        for (const std::int64_t vertex : {a, b, c, d}) {
            AppendLittleEndian(quads, static_cast<std::uint32_t>(vertex));
        }
    });

    std::string head(page.substr(0, frames));
    // Only the title is HTML-escaped; the other fills are built-in text or base64.
    head = Filled(std::move(head), "@@TITLE@@", EscapedHtml(setup_.Title));
    head = Filled(std::move(head), "@@LIBRARY@@",
                  "<!--\n" + notice + "-->\n" + BinaryScript("id=\"cloth-library\"", ViewLibraryGzip()));
    head = Filled(std::move(head), "@@QUADS@@", BinaryScript("id=\"cloth-quads\"", quads));
    for (const auto &[mark, script] :
         {std::pair{"@@LOADER@@", ViewWasmLoader()}, std::pair{"@@LOGIC@@", ViewLogic()}}) {
        // A "</" inside a script's text could close the element early, so such a built-in script
        // is refused rather than altered.
        if (script.find("</") != std::string_view::npos) {
            throw HostError(std::string("the built-in script for ") + mark +
                            " holds \"</\" and cannot stand in the page");
        }
        head = Filled(std::move(head), mark, "<script>\n" + std::string(script) + "</script>");
    }
    // @@LIVE@@ is looked up after every fill, since the fills move the offsets. The head is then
    // written in two parts around it.
    const std::size_t liveAt = head.find("@@LIVE@@");
    if (liveAt == std::string::npos) {
        throw HostError("the built-in page lacks its mark @@LIVE@@");
    }

    // The file is opened only after all marks are checked, so a broken built-in page throws
    // without making a file.
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
        throw HostError("cannot write " + path_.string() + ": " + std::strerror(errno));
    }
    Write(std::string_view(head).substr(0, liveAt));
    Write(BinaryScript("id=\"cloth-settings\"", setup_.Settings));
    // The live mode's data, written piece by piece: on the largest grid
    // its links alone take tens of megabytes.
    if (setup_.Live) {
        live_ = true;
        const WebViewLive &live = *setup_.Live;
        // The && chain stops at the first false, and the elements after it are not started.
        stopped_ = !(WriteBinary("id=\"cloth-wasm\"", live.Module) &&
                     WriteBinary("id=\"cloth-start-state\"", live.Start.State) &&
                     WriteBinary("id=\"cloth-start-pinned\"", live.Start.Pinned) &&
                     WriteBinary("id=\"cloth-link-counts\"", live.Start.LinkCounts) &&
                     WriteBinary("id=\"cloth-link-index\"", live.Start.LinkIndex) &&
                     WriteBinary("id=\"cloth-rest-length\"", live.Start.RestLength));
        // The module and start data are freed once written, whether or not writing stopped;
        // nothing reads them again.
        setup_.Live.reset();
        if (stopped_) {
            // A stopped page keeps its file open and lacks its end; the destructor closes it.
            return;
        }
    }
    Write(std::string_view(head).substr(liveAt + std::string_view("@@LIVE@@").size()));
}

WebView::~WebView()
{
    // Finish sets file_ to null, so the file is closed only once.
    if (file_ != nullptr) {
        // An unfinished page is taken back with the staging folder; how it
        // closes does not matter.
        (void)std::fclose(file_);
    }
}

void WebView::Write(std::string_view text)
{
    // When called after Finish, with file_ null, it throws as a failed write does.
    if (file_ == nullptr || std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        throw HostError("cannot write " + path_.string() + ": " + std::strerror(errno));
    }
}

bool WebView::WriteBinary(std::string_view attributes, std::span<const unsigned char> bytes)
{
    // 3 MiB of bytes, 4 MiB of text: a few milliseconds per piece.
    constexpr std::size_t Piece = std::size_t{3} << 20;
    Write("<script type=\"application/octet-stream\" " + std::string(attributes) + ">");
    for (std::size_t at = 0; at < bytes.size(); at += Piece) {
        // Stop is read before each piece, so an empty span writes just the empty element.
        if (setup_.Stop != nullptr && *setup_.Stop != 0) {
            return false;
        }
        // Whole groups of three bytes but for the last piece: the pieces'
        // texts joined are the text of all the bytes.
        Write(Base64(bytes.subspan(at, std::min(Piece, bytes.size() - at))));
    }
    Write("</script>\n");
    // Stop is checked once more after the last piece: a stop during that piece still reports
    // false, though the element is complete.
    return setup_.Stop == nullptr || *setup_.Stop == 0;
}

void WebView::AddFrame(std::int64_t step, const std::vector<Dbl3D> &points, std::span<const unsigned char> state)
{
    std::vector<unsigned char> bytes;
    // Each point takes three float32 values, 12 bytes, in the order X, Y, Z. bit_cast passes the
    // float's bits unchanged as the 32-bit value.
    bytes.reserve(points.size() * 12);
    for (const Dbl3D &p : points) {
        for (const double value : {p.X, p.Y, p.Z}) {
            AppendLittleEndian(bytes, std::bit_cast<std::uint32_t>(ToFloat(value)));
        }
    }
    // The step goes into a data-step attribute beside the positions.
    Write(BinaryScript(R"(class="cloth-frame" data-step=")" + std::to_string(step) + R"(")", bytes));
    if (live_) {
        // The state goes in only when the page has a live mode; otherwise the state argument is
        // ignored.
        Write(BinaryScript(R"(class="cloth-state" data-step=")" + std::to_string(step) + R"(")", state));
    }
}

void WebView::Finish(const PictureView &view, const std::optional<WebViewDivergence> &diverged)
{
    // The tail must hold @@RUN@@, or Filled throws before any of the end is written.
    Write(Filled(tail_, "@@RUN@@",
                 R"(<script type="application/json" id="cloth-run">)" + RunJson(setup_, live_, view, diverged) +
                     "</script>"));
    std::FILE *file = file_;
    // file_ is cleared before fclose, so neither a failed close nor the destructor closes the
    // stream a second time.
    file_ = nullptr;
    if (std::fclose(file) != 0) {
        throw HostError("cannot write " + path_.string() + ": " + std::strerror(errno));
    }
}

} // namespace clothhost
