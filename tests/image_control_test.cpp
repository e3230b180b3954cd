// The image control's decode mode with the system's decoder: pictures written as real PNG, JPEG and BMP
// files, cropped to the control's aspect ratio, resampled, masked, and drawn (pixels read back).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/pictures.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "support/test_support.h"
#include "ui/Canvas.h"
#include "ui/Control.h"
#include "ui/PictureSize.h"
#include "ui/Toolkit.h"
#include "ui/ToolkitStartup.h"
#include "ui/WJImageControl.h"
#include "ui/Window.h"

namespace {

// The pos attribute gives left, top, right and bottom: 106 - 10 and 116 - 20 make a square of 96
// at (10, 20). kOrigin and kSide repeat these numbers and must change with them. The container's
// opaque black is what shows wherever the control draws nothing.
const wchar_t kLayout[] = LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="200,200">
  <Container bkcolor="#FF000000">
    <WJImageControl name="icon" float="true" pos="10,20,106,116" bkimage="icon.png"/>
  </Container>
</Window>)";
const POINT kOrigin = {10, 20};
const int kSide = 96;

class HostWindow : public ui::Window {
public:
    std::wstring GetWindowClassName() const override { return L"QXImageControlHost"; }
};

// A picture of width x height whose pixel (x, y) is color(x, y) (0xAARRGGBB), written as a file.
std::wstring writePicture(const qxtest::TempDir& dir, const wchar_t* name, int width, int height,
                          const std::function<DWORD(int, int)>& color, const wchar_t* mime = L"image/png") {
    // The cast comes before the multiplication, so the count is computed as size_t and not as int.
    std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = color(x, y);
    }
    std::wstring path = dir.file(name);
    // A failed save gives an empty path, which callers can check before they hand it to the
    // control.
    return qxtest::saveImage(pixels, width, height, path, true, mime) ? path : std::wstring();
}

class ImageControl : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: creating the window builds the layout, and its WJImageControl element
        // needs the factory registered by the line after this one.
        ASSERT_TRUE(qxtest::openProductSkin());
        ui::finishWindowToolkit();  // the "WJImageControl" factory
        ASSERT_TRUE(m_host.create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW, kLayout));
        m_control = m_host.find<ui::WJImageControl>(L"icon");
        ASSERT_NE(m_control, nullptr);
    }
    // The control's pixels after a paint, as premultiplied 0xAARRGGBB, row by row.
    std::vector<DWORD> shown() {
        // The canvas is read only after a paint, so the pixels reflect the latest setImage or
        // setMask.
        m_host.paintNow();
        std::vector<DWORD> pixels;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) pixels.push_back(m_host.canvas().pixel(kOrigin.x + x, kOrigin.y + y));
        }
        return pixels;
    }
    // Every pixel of the control against the expected colour of its place; the first miss is told.
    void expectPixels(const std::vector<DWORD>& pixels, const std::function<DWORD(int, int)>& expected,
                      const char* what, int tolerance = 0) {
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                DWORD got = pixels[static_cast<size_t>(y) * kSide + x], want = expected(x, y);
                // Compares blue, green, red and alpha in turn, each within the tolerance. The
                // bytes are converted to int first, because an unsigned difference such as 3 - 5
                // would wrap to a huge number.
                for (int shift = 0; shift < 32; shift += 8) {
                    int difference = static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
                    if (difference > tolerance || difference < -tolerance) {
                        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << got << ", not "
                                      << want;
                        // Stops at the first miss, since a wrong picture could otherwise report up
                        // to 9216 pixels.
                        return;
                    }
                }
            }
        }
    }

    // Declared before the window and so destroyed after it: the picture files outlast the control
    // that was given them.
    qxtest::TempDir m_dir;
    HostWindow m_host;
    ui::WJImageControl* m_control = nullptr;
};

// All four are opaque, so their premultiplied values, which the canvas returns, equal the plain
// ones.
const DWORD kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

TEST_F(ImageControl, CropsToTheControlsAspectKeepingTheFullWidth) {
    struct Case {
        const char* what;
        int width, height;
        std::function<DWORD(int, int)> picture;
        std::function<DWORD(int, int)> expected;
    };
    // Picks the colour by integer division: row 150 in bands of 100 gives index 1, green. The
    // position must stay below the band size times the number of colours.
    auto bands = [](int position, int band, std::vector<DWORD> colors) { return colors[position / band]; };
    // The control is square, so a picture taller than wide loses equal parts at top and bottom:
    // 100 x 300 keeps (300 - 100) / 2 = 100 up to row 199. A wider one is not cropped but
    // squeezed, so a column of 50 in 200 becomes 24 in 96.
    const Case cases[] = {
        // Rows 0-99 red, 100-199 green, 200-299 blue: only the middle hundred rows are shown.
        {"100 x 300", 100, 300, [&](int, int y) { return bands(y, 100, {kRed, kGreen, kBlue}); },
         [](int, int) { return kGreen; }},
        // Four columns of 50: all four stay, each a quarter of the control; every row is shown.
        {"200 x 100", 200, 100, [&](int x, int) { return bands(x, 50, {kRed, kGreen, kBlue, kWhite}); },
         [&](int x, int) { return bands(x, 24, {kRed, kGreen, kBlue, kWhite}); }},
        // A tall picture's top and bottom 20 rows fall away: rows 20-119 of 140 remain.
        {"100 x 140", 100, 140, [](int, int y) { return y < 20 || y >= 120 ? kRed : kBlue; },
         [](int, int) { return kBlue; }},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so a picture remembered by its path alone would show
        // the colours of the case before.
        std::wstring file = writePicture(m_dir, L"picture.png", c.width, c.height, c.picture);
        ASSERT_FALSE(file.empty()) << c.what;
        m_control->setDecodeMode(true);
        m_control->setImage(file);
        ASSERT_TRUE(m_control->hasPicture()) << c.what;
        expectPixels(shown(), c.expected, c.what);
    }
}

TEST_F(ImageControl, DecodesTheSystemsFormatsAndDrawsASameSizePictureAsItIs) {
    // Red follows x and green follows y, so a shifted, mirrored or transposed picture is noticed:
    // pixel (10, 20) is 0xFF142840. The largest value is 95 * 2 = 190, which fits its byte.
    auto gradient = [](int x, int y) { return 0xFF000000u | (static_cast<DWORD>(x * 2) << 16) | (static_cast<DWORD>(y * 2) << 8) | 0x40u; };
    struct Case {
        const wchar_t* name;
        const wchar_t* mime;
        int tolerance;  // JPEG is lossy
    };
    // The pictures have the control's own size, so nothing is resampled, and the two lossless
    // formats must match exactly.
    const Case cases[] = {{L"same.png", L"image/png", 0}, {L"same.bmp", L"image/bmp", 0}, {L"same.jpg", L"image/jpeg", 12}};
    for (const Case& c : cases) {
        // The file's name does not tell the format: the decoder finds it in the bytes.
        std::wstring written = writePicture(m_dir, c.name, kSide, kSide, gradient, c.mime);
        ASSERT_FALSE(written.empty());
        std::wstring file = m_dir.file(std::wstring(L"renamed_") + c.name + L".dat");
        ASSERT_TRUE(::MoveFileW(written.c_str(), file.c_str()));
        m_control->setDecodeMode(true);
        m_control->setImage(file);
        ASSERT_TRUE(m_control->hasPicture()) << qxtest::readFile(file).size();
        expectPixels(shown(), gradient, "same size", c.tolerance);
    }
}

TEST_F(ImageControl, MaskAlphaIsLaidOverThePicture) {
    // A square picture is not cropped, and one colour makes the scaling from 200 to 96 invisible,
    // so only the mask can change a pixel.
    std::wstring picture = writePicture(m_dir, L"red.png", 200, 200, [](int, int) { return kRed; });
    // Left half opaque, right half clear: stretched from 48 to 96 it splits the control at 48.
    std::wstring mask = writePicture(m_dir, L"mask.png", 48, 48, [](int x, int) { return x < 24 ? 0xFFFFFFFFu : 0u; });
    m_control->setDecodeMode(true);
    m_control->setImage(picture);
    m_control->setMask(mask);
    // Where the mask is clear, the container's black background has to show through.
    expectPixels(shown(), [](int x, int) { return x < 48 ? kRed : 0xFF000000u; }, "masked");
    // The whole picture must come back without another setImage, so applying a mask must not lose
    // what lies under it.
    m_control->setMask(L"");
    expectPixels(shown(), [](int, int) { return kRed; }, "mask removed");
}

TEST_F(ImageControl, UndecodableFileLeavesTheLayoutsImage) {
    const std::vector<DWORD> layoutImage = shown();
    // If the layout drew nothing, comparing the images below would prove nothing, so the middle
    // pixel must differ from the background.
    ASSERT_NE(layoutImage[48 * kSide + 48], 0xFF000000u) << "the layout's icon.png is drawn";
    std::wstring garbage = m_dir.file(L"broken.png");
    ASSERT_TRUE(qxtest::writeFile(garbage, std::string("\x89PNG\r\n\x1a\n not really a picture")));
    std::wstring huge = m_dir.file(L"huge.png");
    ASSERT_TRUE(qxtest::writeFile(huge, qxtest::withClaimedSize(qxtest::testPicture(), 65537, 65537)));
    // Three ways to fail: a PNG signature followed by other bytes, a picture whose header claims
    // too large a size, and a file that does not exist. Each must end in the same state and the
    // same log line.
    for (const std::wstring& file : {garbage, huge, m_dir.file(L"missing.png")}) {
        qxtest::LogCapture log;
        // A failed setImage switches decode mode off, as checked below, so it is set again for
        // each file.
        m_control->setDecodeMode(true);
        m_control->setImage(file);
        EXPECT_FALSE(m_control->hasPicture());
        EXPECT_FALSE(m_control->decodeMode());
        EXPECT_TRUE(log.has(L"WJImageControl::setImage|Ximage load png error!  " + file));
        EXPECT_EQ(shown(), layoutImage);
    }
}

// A control holds the pictures it draws: a large one without corners as the copy fitted to the size it is drawn at,
// the others as they are. Either way it draws what the whole picture stretched into its place gives.
TEST(HeldPictures, AControlDrawsWhatTheWholePictureGivesWhicheverCopyItHolds) {
    ASSERT_TRUE(qxtest::openProductSkin());
    qxtest::TempDir dir;
    // Detail in every pixel: a copy sampled differently from the stretch shows.
    auto pattern = [](int x, int y) {
        return 0xFF000000u | (static_cast<DWORD>((x * 7 + y * 3) & 0xFF) << 16) |
               (static_cast<DWORD>((x ^ y) & 0xFF) << 8) | static_cast<DWORD>((x * y) & 0xFF);
    };
    std::wstring file = writePicture(dir, L"campaign.png", 400, 300, pattern);
    ASSERT_FALSE(file.empty());
    struct Case {
        const char* what;
        const wchar_t* corners;  // the image attribute's corner, empty: none
        RECT place;              // the control's rectangle
    };
    const Case cases[] = {
        {"smaller, no corners: held fitted", L"", {10, 10, 110, 85}},
        {"smaller, odd ratio, no corners", L"", {0, 0, 37, 150}},
        {"smaller with corners: held whole", L"6,6,6,6", {10, 10, 110, 85}},
        {"larger than the picture", L"", {0, 0, 200, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int width = c.place.right - c.place.left, height = c.place.bottom - c.place.top;
        std::wstring layout = L"<?xml version=\"1.0\" encoding=\"utf-8\"?><Window size=\"200,200\"><Container bkcolor=\"#FF000000\">"
                              L"<Control name=\"picture\" float=\"true\" pos=\"" +
                              std::to_wstring(c.place.left) + L"," + std::to_wstring(c.place.top) + L"," +
                              std::to_wstring(c.place.right) + L"," + std::to_wstring(c.place.bottom) +
                              L"\"/></Container></Window>";
        HostWindow host;
        ASSERT_TRUE(host.create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW, layout));
        ui::Control* control = host.findControl(L"picture");
        ASSERT_NE(control, nullptr);
        std::wstring described = L"file='" + file + L"'";
        if (*c.corners != 0) described += std::wstring(L" corner='") + c.corners + L"'";
        control->setBkImage(described);
        host.paintNow();
        EXPECT_EQ(control->heldPictures(), 1u);
        // The whole picture stretched into the same place on a canvas of its own.
        std::shared_ptr<ui::Image> whole = ui::Toolkit::image(file);
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->width, 400);
        ui::Canvas expected;
        ASSERT_TRUE(expected.resize(200, 200));
        expected.clear();
        expected.drawImage(*whole, c.place, ui::parseImageSpec(described).corners, 1.0f);
        int misses = 0;
        for (int y = c.place.top; y < c.place.top + height && misses == 0; ++y) {
            for (int x = c.place.left; x < c.place.left + width; ++x) {
                if (host.canvas().pixel(x, y) != expected.pixel(x, y)) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << host.canvas().pixel(x, y)
                                  << ", not " << expected.pixel(x, y);
                    ++misses;
                    break;
                }
            }
        }
        // A new picture given to the control replaces what it held.
        control->setBkImage(L"icon.png");
        EXPECT_EQ(control->heldPictures(), 0u);
    }
}

// The toolkit decodes a picture once however many draw it, and keeps none that nothing draws any more.
TEST(HeldPictures, APictureIsSharedWhileDrawnAndGoesWhenNothingDrawsIt) {
    ASSERT_TRUE(qxtest::openProductSkin());
    const wchar_t layout[] = LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="200,200">
  <Container bkcolor="#FF000000">
    <Control name="first" float="true" pos="0,0,96,96" bkimage="icon.png"/>
    <Control name="second" float="true" pos="100,0,196,96" bkimage="icon.png"/>
  </Container>
</Window>)";
    std::weak_ptr<ui::Image> drawn;
    {
        HostWindow host;
        ASSERT_TRUE(host.create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW, layout));
        host.paintNow();
        EXPECT_EQ(host.findControl(L"first")->heldPictures(), 1u);
        EXPECT_EQ(host.findControl(L"second")->heldPictures(), 1u);
        drawn = ui::Toolkit::image(L"icon.png");
        ASSERT_FALSE(drawn.expired());
        host.findControl(L"first")->releasePictures();
        EXPECT_FALSE(drawn.expired()) << "the second control still draws it";
        host.paintNow();
        EXPECT_EQ(drawn.lock(), ui::Toolkit::image(L"icon.png")) << "taken again by the first, not decoded again";
        ui::Toolkit::endFrame();
        EXPECT_FALSE(drawn.expired());
    }
    ui::Toolkit::endFrame();
    EXPECT_TRUE(drawn.expired()) << "the window is gone, and its picture with it";
    std::shared_ptr<ui::Image> again = ui::Toolkit::image(L"icon.png");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->width, 96);
}

// Headers alone, with no pixel data: the size check must refuse them before any decoder runs.
std::string pngHeader(unsigned long width, unsigned long height) {
    std::string ihdr = "\x89PNG\r\n\x1a\n";
    // The length is passed because the literal contains zero bytes, at which a plain conversion
    // would stop. 0x0d is the 13 bytes of the IHDR data.
    ihdr += std::string("\0\0\0\x0dIHDR", 8);
    for (unsigned long side : {width, height}) {
        // PNG stores numbers with the high byte first: 65537 becomes 00 01 00 01.
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((side >> shift) & 0xff);
    }
    ihdr += std::string("\x08\x06\0\0\0\0\0\0\0", 9);  // depth, colour type, methods, checksum
    return ihdr;
}

std::string littleEndian(uint32_t value, int bytes) {
    std::string out;
    // Low byte first, as BMP stores its numbers: 54 in four bytes becomes 36 00 00 00.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Ends after the bit count, 30 bytes in, although the offset field says that pixels start at 54,
// which is 14 + 40. A negative height means that rows run from the top; the cast to unsigned keeps
// its bit pattern.
std::string bmpHeader(int32_t width, int32_t height) {
    return "BM" + littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(54, 4) + littleEndian(40, 4) +
           littleEndian(static_cast<uint32_t>(width), 4) + littleEndian(static_cast<uint32_t>(height), 4) +
           littleEndian(1, 2) + littleEndian(32, 2);
}

std::string jpegHeader(unsigned width, unsigned height) {
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    jpeg += std::string("\xFF\xC0\x00\x11\x08", 5);
    // A JPEG frame header gives the height before the width, the reverse of the PNG and BMP
    // headers above.
    for (unsigned side : {height, width}) {
        jpeg += static_cast<char>((side >> 8) & 0xff);
        jpeg += static_cast<char>(side & 0xff);
    }
    return jpeg + std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
}

TEST(PictureSize, PixelsAreAllocatedOnlyWithinTheLimits) {
    struct Case {
        uint64_t width, height;
        bool allowed;
    };
    // The number of rows of the longest permitted side that fit into the byte limit, at four bytes
    // a pixel.
    const uint64_t side = ui::kMaxPictureSide, rows = ui::kMaxPicturePixelBytes / 4 / ui::kMaxPictureSide;
    // Both the sides and the byte total have to be checked. UINT64_MAX times itself wraps to 1 in
    // 64 bits, so a test of the product alone would let the last case through.
    const Case cases[] = {
        {1, 1, true},
        {side, rows, true},            // the side and the byte total at their limits
        {rows, side, true},
        {side + 1, 1, false},          // one side too long
        {1, side + 1, false},
        {side, rows + 1, false},       // the byte total one row over
        {40000, 40000, false},         // std::length_error in a 32-bit vector
        {65537, 65537, false},         // wraps to 131073 pixels in 32 bits
        {65536, 65536, false},         // wraps to 0
        {0, 100, false},
        {100, 0, false},
        {0, 0, false},
        {1ull << 32, 1, false},
        {UINT64_MAX, UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::pictureSizeAllowed(c.width, c.height), c.allowed) << c.width << " x " << c.height;
    }
}

TEST(PictureSize, HeadersAreReadAndHugeClaimsRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        std::string bytes;
        bool declared;
        uint64_t width, height;
        bool decodes;
        bool refused;  // by the size check, which logs it
    };
    const std::string picture = qxtest::testPicture();
    const Case cases[] = {
        {"a real picture", picture, true, 64, 40, true, false},
        {"a real picture claiming 65537 x 65537", qxtest::withClaimedSize(picture, 65537, 65537), true, 65537, 65537,
         false, true},
        {"PNG header 65537 x 65537", pngHeader(65537, 65537), true, 65537, 65537, false, true},
        {"PNG header 40000 x 40000", pngHeader(40000, 40000), true, 40000, 40000, false, true},
        {"PNG header 0 x 5", pngHeader(0, 5), true, 0, 5, false, true},
        {"PNG header 4294967295 x 1", pngHeader(4294967295ul, 1), true, 4294967295ull, 1, false, true},
        {"GIF header 65535 x 65535", std::string("GIF89a\xff\xff\xff\xff\0\0\0", 13), true, 65535, 65535, false, true},
        {"BMP header 100 x 70000 rows from the top", bmpHeader(100, -70000), true, 100, 70000, false, true},
        {"BMP header of negative width", bmpHeader(-5, 5), true, 0, 5, false, true},
        {"JPEG header 40000 x 30000", jpegHeader(40000, 30000), true, 40000, 30000, false, true},
        {"PNG signature cut short", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), false, 0, 0, false, false},
        {"JPEG without a frame", std::string("\xFF\xD8\xFF\xD9", 4), false, 0, 0, false, false},
        {"no picture", "<html>not a picture</html>", false, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t width = 0, height = 0;
        ASSERT_EQ(ui::declaredPictureSize(c.bytes, &width, &height), c.declared);
        if (c.declared) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
        qxtest::LogCapture log;
        std::shared_ptr<ui::Image> image;
        EXPECT_NO_THROW(image = ui::decodeImage(c.bytes));
        EXPECT_EQ(image != nullptr, c.decodes);
        if (image) {
            EXPECT_EQ(image->pixels.size(), static_cast<size_t>(c.width * c.height));
        }
        // The refusal comes from the size check, not from a decoder that happens to give up.
        const std::wstring line = L"decodeImage|picture size refused: " + std::to_wstring(c.width) + L" x " +
                                  std::to_wstring(c.height);
        EXPECT_EQ(log.has(line), c.refused);
    }
}

}  // namespace
