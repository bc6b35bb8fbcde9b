// The phone page in a real browser: headless Chromium, driven over its DevTools pipe by
// phone_browser.py, against an HTTP server on 127.0.0.1 that answers with the page.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "serve/http_server.h"
#include "serve/page_library.h"

namespace pf {
namespace {

// Tries the paths in order and returns the first that may be executed; an empty result makes the
// test skip itself.
std::string Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// A PNG of one colour: enough of a cover for a browser to draw.
std::string Png(uint32_t width, uint32_t height, uint32_t rgb) {
    const auto be32 = [](std::string& out, uint32_t v) {
        // PNG numbers are big-endian, so the highest byte goes out first: 360 becomes 00 00 01 68.
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
    };
    const auto chunk = [&](std::string& out, std::string_view type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        // The length before a chunk counts its data alone, while the CRC after it covers type and
        // data, so those two are joined first.
        const std::string body = std::string(type) + data;
        out += body;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
    };
    std::string header;
    be32(header, width);
    be32(header, height);
    // The length 5 is given because the literal holds zero bytes; without it the string would end
    // after \x02 and the header would be too short.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string pixels;
    for (uint32_t y = 0; y < height; ++y) {
        // Each row opens with its filter byte, 0 for unfiltered, so a row takes 1 + 3 * width
        // bytes: 193 for a width of 64.
        pixels += '\0';
        for (uint32_t x = 0; x < width; ++x)
            for (int shift : {16, 8, 0})
                pixels += static_cast<char>((rgb >> shift) & 0xFF);
    }
    // compressBound gives the largest size the packed data can take; compress then sets size to
    // what it wrote, and the resize below cuts the unused tail.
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

// Puts the parsed query back into text, since PageLibrary::Get takes a whole href. Keys and values
// are encoded again, so a "&" or "=" inside a value can't split it.
std::string QueryText(const serve::HttpRequest& request) {
    std::string query;
    for (const auto& [key, value] : request.query)
        query += (query.empty() ? "" : "&") + UrlEncoded(key) + "=" + UrlEncoded(value);
    return query;
}

// What the catalogue server answers, as far as the page needs it: the page, the thumbnails of
// the works the lookup gives a cover, and the FB2 files of present works.
serve::HttpResponse Answer(const test::PageLibrary& library, const serve::HttpRequest& request) {
    const std::string& path = request.path;
    if (IsPagePath(path)) {
        // The "?" is added even when the query is empty; Get then passes on an empty query, just
        // as for an href with no "?".
        const OpdsReply reply = library.Get(path + "?" + QueryText(request));
        serve::HttpResponse response;
        response.status = reply.status;
        response.headers.emplace_back("Content-Type", reply.contentType);
        response.body = reply.body;
        return response;
    }
    // Turns the id in a path into a row of the catalogue, or 0 when it is no number or its work
    // has no file. Rows start at 1, so 0 is free to mean "none". The binary search relies on
    // index.present being in ascending order.
    const auto rowOf = [&](std::string_view id) -> uint32_t {
        const std::optional<int64_t> n = WholeNumber(id);
        if (!n || !std::binary_search(library.index.present.begin(), library.index.present.end(),
                                      static_cast<uint32_t>(*n)))
            return 0;
        return static_cast<uint32_t>(*n);
    };
    const std::string thumb = "/opds/thumb/", cover = "/opds/cover/", book = "/opds/book/";
    for (const std::string& kind : {thumb, cover}) {
        if (!path.starts_with(kind))
            continue;
        const uint32_t row = rowOf(path.substr(kind.size()));
        if (row == 0 || !library.extras(row).hasCover)
            return serve::ErrorResponse(404);
        serve::HttpResponse response;
        response.headers.emplace_back("Content-Type", "image/png");
        // A thumbnail is 64 by 96 and a cover 192 by 288, the same proportions.
        const uint32_t scale = kind == thumb ? 1 : 3;
        // The colour depends on the row, so neighbouring works look different: row 1 gives
        // 0x3A4763.
        response.body = Png(64 * scale, 96 * scale, 0x304060 + row * 0x0A0703);
        return response;
    }
    if (path.starts_with(book) && path.ends_with(".fb2")) {
        // Cuts the prefix and the four characters of ".fb2": "/opds/book/42.fb2" leaves "42". A
        // path ending in ".fb2.zip" or ".epub" doesn't enter this branch and gets the 404 at the
        // end.
        const std::string id = path.substr(book.size(), path.size() - book.size() - 4);
        const uint32_t row = rowOf(id);
        if (row == 0)
            return serve::ErrorResponse(404);
        serve::HttpResponse response;
        response.headers.emplace_back("Content-Type", "application/x-fictionbook+xml");
        response.headers.emplace_back("Content-Disposition",
                                      "attachment; filename=\"" + id + ".fb2\"");
        // The reply names the file by its path and leaves the body empty.
        response.file = (library.dir.path() / test::PageLibrary::FileName(row)).string();
        return response;
    }
    return serve::ErrorResponse(404);
}

// The size a PNG's header gives.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
    // 24 bytes are the 8 of the signature, 4 of length, 4 of type, then width and height, which is
    // why these are read at 16 and 20. Anything else gives {0, 0}, which can't equal the expected
    // size.
    if (png.size() < 24 || png.substr(1, 3) != "PNG")
        return {0, 0};
    const auto be32 = [&](size_t at) {
        uint32_t v = 0;
        // The cast keeps a byte of 0x80 or more from being sign-extended over the bytes already
        // read.
        for (size_t i = 0; i < 4; ++i)
            v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// Starts the server, lets the Python script play the reader, and then checks the JSON the script
// printed along with the files it left behind.
TEST(PhonePageInChromium, AReaderSearchesAnAuthorOpensAWorkAndDownloadsIt) {
    const std::string chromium = Chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it)";
    std::vector<test::Work> works = test::PageWorks();
    // Row 1 is by Боян Марков and Ива Стоева, so it is among the works the search for "стоева"
    // should find.
    works[0].title = "Сребърният залив";
    test::PageLibrary library(works);
    library.extras = [](uint32_t row) {
        BookExtras extras;
        // Every third row goes without a cover, so the browser meets works of both kinds.
        extras.hasCover = row % 3 != 0;
        extras.annotation = "Кратко описание на творбата.";
        return extras;
    };
    // The handler below holds a reference to library, so the server is declared after it and
    // destroyed before it.
    serve::HttpServer server;
    serve::HttpServerOptions options;
    options.log = [](const std::string&) {};
    std::string error;
    ASSERT_TRUE(server.Start(
        options, [&](const serve::HttpRequest& request) { return Answer(library, request); },
        error))
        << error;

    test::TempDir out;
    std::filesystem::create_directories(out.path() / "downloads");
    std::filesystem::create_directories(out.path() / "shots");
    const std::string start = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    // The script gets the browser, the start address, the words to search for and the two
    // directories, in that order. After 240 seconds timeout ends it with a status other than 0, so
    // a hanging browser fails the test at the check below.
    const std::string command = "timeout 240 /usr/bin/python3 '" + std::string(PF_SOURCE_DIR) +
                                "/tests/serve/phone_browser.py' '" + chromium + "' '" + start +
                                "' 'стоева' '" + (out.path() / "downloads").string() + "' '" +
                                (out.path() / "shots").string() + "' > '" +
                                (out.path() / "seen.json").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const nlohmann::json seen = nlohmann::json::parse(out.Read("seen.json"));
    // Adds all the script saw to the message of any later failure.
    SCOPED_TRACE(seen.dump(2));

    // The start page: Bulgarian, no script, as wide as the phone.
    EXPECT_EQ(seen["start"]["lang"], "bg");
    EXPECT_EQ(seen["start"]["scripts"], 0);
    EXPECT_LE(seen["start"]["width"].get<int>(), 360);
    EXPECT_EQ(seen["start"]["links"].size(), 7u);
    // The link's text is its label with the number of authors straight after it, no space between.
    EXPECT_EQ(seen["start"]["links"][0], "По автор" + std::to_string(library.index.authors.size()));

    // The search the field sent, its author first and the works after.
    EXPECT_EQ(seen["search"]["url"], start + "b/search?q=" + UrlEncoded("стоева"));
    EXPECT_EQ(seen["search"]["heading"], "Търсене: стоева");
    EXPECT_EQ(seen["search"]["authors"][0], "Ива Стоева");
    // More works match than one page holds, so the first page is full.
    EXPECT_EQ(seen["search"]["works"].size(), kOpdsPageSize);
    EXPECT_LE(seen["search"]["width"].get<int>(), 360);

    // The first work found, tapped.
    const std::string first = seen["search"]["works"][0];
    EXPECT_EQ(seen["work"]["heading"], first);
    const std::string url = seen["work"]["url"];
    // The id in the address is the work's row; looking its title up in the catalogue shows that
    // the tapped link led to the work it named.
    const std::string id = url.substr(url.find("id=") + 3);
    EXPECT_EQ(library.catalogue.works.Text(std::stoul(id), Title), first);
    EXPECT_EQ(seen["work"]["buttons"], nlohmann::json::array({"FB2", "FB2.ZIP", "EPUB"}));

    // Its file arrived whole, under the server's name.
    EXPECT_EQ(seen["download"]["state"], "completed");
    // This is the name Answer puts in Content-Disposition.
    EXPECT_EQ(seen["download"]["name"], id + ".fb2");
    const std::filesystem::path file = out.path() / "downloads" / (id + ".fb2");
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), library.dir.Read(test::PageLibrary::FileName(std::stoul(id))));

    // Each shot must have the phone's size. To look at them, set PF_PAGE_SCREENSHOTS to an
    // existing directory; the copies are written there.
    for (const char* shot : {"start.png", "search.png", "work.png"}) {
        const std::string png = out.Read(std::string("shots/") + shot);
        EXPECT_EQ(PngSize(png), std::make_pair(360u, 740u)) << shot;
        if (const char* keep = std::getenv("PF_PAGE_SCREENSHOTS"))
            std::ofstream(std::filesystem::path(keep) / shot, std::ios::binary) << png;
    }
}

}  // namespace
}  // namespace pf
