// The phone page in a real browser: headless Chromium, driven over its DevTools pipe by
// phone_browser.py, against the catalogue server on 127.0.0.1 over a mirror of FB2 books.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "catalogue/work_table.h"
#include "serve/catalogue_server.h"
#include "serve/page_library.h"
#include "support/fb2_books.h"

namespace pf {
namespace {

std::string Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// A PNG of one colour: enough of a cover for a browser to draw.
std::string Png(uint32_t width, uint32_t height, uint32_t rgb) {
    const auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
    };
    const auto chunk = [&](std::string& out, std::string_view type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        const std::string body = std::string(type) + data;
        out += body;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
    };
    std::string header;
    be32(header, width);
    be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string pixels;
    for (uint32_t y = 0; y < height; ++y) {
        pixels += '\0';
        for (uint32_t x = 0; x < width; ++x)
            for (int shift : {16, 8, 0})
                pixels += static_cast<char>((rgb >> shift) & 0xFF);
    }
    uLongf size = compressBound(static_cast<uLong>(pixels.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(pixels.data()), static_cast<uLong>(pixels.size()));
    packed.resize(size);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

// The size a PNG's header gives.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
    if (png.size() < 24 || png.substr(1, 3) != "PNG")
        return {0, 0};
    const auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

TEST(PhonePageInChromium, AReaderSearchesAnAuthorOpensAWorkAndDownloadsIt) {
    const std::string chromium = Chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
    std::vector<test::Work> works = test::PageWorks();
    works[0].title = "Сребърният залив";
    // The same works in a program folder, each present one an FB2 book, two in three with a
    // cover, for the server the CLI and the desktop run.
    test::TempDir folder;
    folder.Write(std::string(kIndexFileName), test::IndexBytes(works));
    for (size_t row = 1; row <= works.size(); ++row) {
        if (!works[row - 1].inSource)
            continue;
        test::Fb2Book book;
        book.title = *works[row - 1].title;
        book.annotation = "<p>Кратко описание на творба " + std::to_string(row) + ".</p>";
        book.bodies = {"<body><section><p>Текст.</p></section></body>"};
        if (row % 3 != 0) {
            book.cover = "cover.png";
            book.binaries = {{"cover.png", "image/png", Png(120, 180, 0x304060 + row * 0x0A0703)}};
        }
        folder.Write(test::PageLibrary::FileName(row), test::FileBytes(book));
    }
    CatalogueServerOptions options;
    options.programFolder = folder.internal();
    options.settings.dirSource = folder.internal("mirror");
    options.settings.sourceFormat = "<ID5>";
    options.settings.targetFormat = "<TITLE>";
    options.settings.extension = ".fb2";
    options.cacheFolder = folder.internal("cache");
    options.http.log = [](const std::string&) {};
    CatalogueServer server;
    std::string error;
    ASSERT_TRUE(server.Start(options, error)) << error;

    test::TempDir out;
    std::filesystem::create_directories(out.path() / "downloads");
    std::filesystem::create_directories(out.path() / "shots");
    const std::string start = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const std::string command = "timeout 240 /usr/bin/python3 '" + std::string(PF_SOURCE_DIR) +
                                "/tests/serve/phone_browser.py' '" + chromium + "' '" + start +
                                "' 'стоева' '" + (out.path() / "downloads").string() + "' '" +
                                (out.path() / "shots").string() + "' > '" +
                                (out.path() / "seen.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const nlohmann::json seen = nlohmann::json::parse(out.Read("seen.json"));
    SCOPED_TRACE(seen.dump(2));

    // The start page: Bulgarian, no script, as wide as the phone.
    EXPECT_EQ(seen["start"]["lang"], "bg");
    EXPECT_EQ(seen["start"]["scripts"], 0);
    EXPECT_LE(seen["start"]["width"].get<int>(), 360);
    EXPECT_EQ(seen["start"]["links"].size(), 7u);
    EXPECT_EQ(seen["start"]["links"][0], "По автор" + std::to_string(server.PresentWorks()));

    // The search the field sent, its author first and the works after.
    EXPECT_EQ(seen["search"]["url"], start + "b/search?q=" + UrlEncoded("стоева"));
    EXPECT_EQ(seen["search"]["heading"], "Търсене: стоева");
    EXPECT_EQ(seen["search"]["authors"][0], "Ива Стоева");
    EXPECT_EQ(seen["search"]["works"].size(), kOpdsPageSize);
    EXPECT_LE(seen["search"]["width"].get<int>(), 360);

    // The first work found, tapped.
    const std::string first = seen["search"]["works"][0];
    EXPECT_EQ(seen["work"]["heading"], first);
    const std::string url = seen["work"]["url"];
    const std::string id = url.substr(url.find("id=") + 3);
    EXPECT_EQ(id, "1");
    EXPECT_EQ(first, "Сребърният залив");
    EXPECT_EQ(seen["work"]["buttons"], nlohmann::json::array({"FB2", "FB2.ZIP", "EPUB"}));

    // Its file arrived whole, under the name the target template gives.
    EXPECT_EQ(seen["download"]["state"], "completed");
    EXPECT_EQ(seen["download"]["name"], "Сребърният залив.fb2");
    EXPECT_EQ(server.DownloadsServed(), 1u);
    const std::filesystem::path file = out.path() / "downloads" / "Сребърният залив.fb2";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), folder.Read(test::PageLibrary::FileName(1)));

    for (const char* shot : {"start.png", "search.png", "work.png"}) {
        const std::string png = out.Read(std::string("shots/") + shot);
        EXPECT_EQ(PngSize(png), std::make_pair(360u, 740u)) << shot;
        if (const char* keep = std::getenv("PF_PAGE_SCREENSHOTS"))
            std::ofstream(std::filesystem::path(keep) / shot, std::ios::binary) << png;
    }
}

}  // namespace
}  // namespace pf
