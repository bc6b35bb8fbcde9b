// Downloads and HTTP as reader programs use them, against the real server process: the files
// byte for byte, packed and converted, compression, validators, HEAD and ranges.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "e2e/serve_library.h"
#include "support/epubcheck.h"
#include "support/opds_crawl.h"

namespace pf::test {
namespace {

// Unpacks one gzip body in memory, 64 KiB of output a round. 15 + 16 asks zlib for its largest
// window and for the gzip wrapper alone, so a bare deflate or zlib stream is refused. A failure
// comes back as a short text in brackets, which then shows up in the comparison with the feed.
std::string Gunzip(const std::string& packed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return "(no zlib)";
    std::string out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int result = Z_OK;
    // inflate gives Z_OK while there is more to do. Z_STREAM_END or an error ends the loop, and so
    // does input cut short: a round without progress gives Z_BUF_ERROR, so a truncated body is
    // reported as not gzip.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is what the round left unused. A 70000-byte feed arrives as 65536 bytes and
        // then 4464.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "(not gzip)";
}

// The entries of a zip archive, name to bytes; empty when it is none.
std::map<std::string, std::string> Unzipped(const std::string& bytes) {
    std::map<std::string, std::string> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which must stay
    // unchanged until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        // Only a successful open hands the source over to the archive. After a failed one it still
        // belongs to this function and has to be freed here.
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file || zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            continue;
        std::string content(stat.size, '\0');
        zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        // The key is a copy, because stat.name points into memory of the archive that zip_close
        // frees. Two entries of the same name would count as one.
        entries[stat.name] = content;
    }
    zip_close(archive);
    zip_error_fini(&error);
    return entries;
}

// The fixture is built anew for each test. FileOf reads from the complete mirror while the servers
// here run on the partial one, so the expected bytes do not come from the folder being served.
class ServeDownloads : public ::testing::Test {
  protected:
    ServeLibrary library;
    std::string FileOf(size_t work) const {
        return library.Folder().Dir().Read("complete/" + WorkFileInMirror(work));
    }
};

// Works 1, 12 and 250 are not multiples of 7, so the partial mirror has their files. Each is
// fetched plain, zipped and as EPUB; the EPUBs are gathered on disk and checked together at the
// end.
TEST_F(ServeDownloads, TheBookIsTheMirrorsFilePackedOrConverted) {
    const ServeProcess server(library, library.PartialMirror());
    TempDir out;
    std::vector<std::string> epubs;
    for (size_t work : {1u, 12u, 250u}) {
        SCOPED_TRACE(work);
        const std::string file = FileOf(work);
        // Makes sure the expected bytes are a real book, so that the comparisons below cannot pass
        // on two empty strings.
        ASSERT_NE(file.find("FictionBook"), std::string::npos);
        const std::string base = "/opds/book/" + std::to_string(work);

        const HttpReply plain = server.Get(base + ".fb2");
        ASSERT_EQ(plain.status, 200);
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
        // books.
        EXPECT_TRUE(plain.body == file) << "the download differs from the mirror's file";
        EXPECT_EQ(plain.Header("Content-Length"), std::to_string(file.size()));
        const std::string disposition = plain.Header("Content-Disposition");
        EXPECT_TRUE(disposition.starts_with("attachment")) << disposition;
        EXPECT_NE(disposition.find("filename=\""), std::string::npos) << disposition;
        // The starred form carries a name in percent-encoded UTF-8, which a Cyrillic title needs;
        // the quoted form serves clients that do not know it.
        EXPECT_NE(disposition.find("filename*=UTF-8''"), std::string::npos) << disposition;

        const HttpReply packed = server.Get(base + ".fb2.zip");
        ASSERT_EQ(packed.status, 200);
        const std::map<std::string, std::string> entries = Unzipped(packed.body);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries.begin()->first.ends_with(".fb2")) << entries.begin()->first;
        EXPECT_TRUE(entries.begin()->second == file) << "the packed book differs from the file";

        const HttpReply epub = server.Get(base + ".epub");
        ASSERT_EQ(epub.status, 200);
        EXPECT_EQ(epub.Header("Content-Type"), "application/epub+zip");
        const std::string name = "book" + std::to_string(work) + ".epub";
        out.Write(name, epub.body);
        // The paths stay valid only while the temporary folder lives, which is why it is declared
        // outside the loop and lasts past the epubcheck run.
        epubs.push_back((out.path() / name).string());
    }
    // A work whose file the mirror lacks has no download.
    EXPECT_EQ(server.Get("/opds/book/7.fb2").status, 404);
    // The conversion starts from the same missing file, so it must give 404 too and not an empty
    // book.
    EXPECT_EQ(server.Get("/opds/book/7.epub").status, 404);

    // GTEST_SKIP leaves the test at once, so it stands after all checks that need no epubcheck. A
    // failure recorded above still counts.
    if (const std::string why = EpubcheckUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    for (const EpubcheckReport& report : RunEpubcheck(epubs))
        EXPECT_TRUE(report.Clean()) << report.Describe();
}

TEST_F(ServeDownloads, CompressionValidatorsHeadAndRanges) {
    const ServeProcess server(library, library.PartialMirror());
    // gzip when the client takes it, identity when it does not; the same feed either way.
    const HttpReply identity = server.Get("/opds/new");
    ASSERT_EQ(identity.status, 200);
    EXPECT_EQ(identity.Header("Content-Encoding"), "");
    EXPECT_EQ(ParseXml(identity.body).problem, "");
    const HttpReply gzipped = server.Get("/opds/new", "Accept-Encoding: gzip, deflate\r\n");
    ASSERT_EQ(gzipped.status, 200);
    EXPECT_EQ(gzipped.Header("Content-Encoding"), "gzip");
    // A smaller body shows that the header is not merely set on unpacked bytes; the next check
    // shows that nothing was lost.
    EXPECT_LT(gzipped.body.size(), identity.body.size());
    EXPECT_EQ(Gunzip(gzipped.body), identity.body);

    const std::string file = FileOf(12);
    // One target is a generated feed and the other a file from the mirror, and both must follow
    // the same rules for validators and HEAD.
    for (const std::string& target : {std::string("/opds/new"), std::string("/opds/book/12.fb2")}) {
        SCOPED_TRACE(target);
        const HttpReply first = server.Get(target);
        ASSERT_EQ(first.status, 200);
        const std::string etag = first.Header("ETag");
        ASSERT_FALSE(etag.empty());
        EXPECT_FALSE(first.Header("Last-Modified").empty());
        // The tag goes back exactly as received, quotes included, since If-None-Match compares the
        // quoted form.
        const HttpReply again = server.Get(target, "If-None-Match: " + etag + "\r\n");
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        // A tag that does not match must bring the full reply, otherwise a client would keep an
        // outdated copy.
        EXPECT_EQ(server.Get(target, "If-None-Match: \"other\"\r\n").status, 200);

        const HttpReply head = Fetch(server.Port(), target, "", "HEAD");
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.body, "");
        // HEAD announces the length that GET would send although its own body is empty.
        EXPECT_EQ(head.Header("Content-Length"), std::to_string(first.body.size()));
        EXPECT_EQ(head.Header("Content-Type"), first.Header("Content-Type"));
    }

    // Ranges of a download: a part, the end, a suffix; past the end 416.
    const size_t size = file.size();
    // from and length describe the expected slice of the file; the 416 rows leave them at 0 and
    // they are not read.
    struct Case {
        std::string range;
        int status;
        size_t from, length;
    };
    // With a file of 1000 bytes the valid offsets are 0 to 999. "bytes=-25" then starts at 975,
    // "bytes=999-1500" is cut to the one byte 999, and "bytes=1000-" already begins past the end.
    const Case cases[] = {
        {"bytes=0-99", 206, 0, 100},
        {"bytes=100-", 206, 100, size - 100},
        {"bytes=-25", 206, size - 25, 25},
        {"bytes=" + std::to_string(size - 1) + "-" + std::to_string(size + 500), 206, size - 1, 1},
        {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
        {"bytes=" + std::to_string(size + 1000) + "-" + std::to_string(size + 2000), 416, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const HttpReply reply = server.Get("/opds/book/12.fb2", "Range: " + c.range + "\r\n");
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 206) {
            EXPECT_TRUE(reply.body == file.substr(c.from, c.length));
            // The last position in Content-Range is inclusive, hence the - 1: from 0 with length
            // 100 gives "bytes 0-99/" and the size.
            EXPECT_EQ(reply.Header("Content-Range"), "bytes " + std::to_string(c.from) + "-" +
                                                         std::to_string(c.from + c.length - 1) +
                                                         "/" + std::to_string(size));
            EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.length));
        } else {
            // A refused range names no positions, only a star and the full size, from which the
            // client can ask again.
            EXPECT_EQ(reply.Header("Content-Range"), "bytes */" + std::to_string(size));
            EXPECT_EQ(reply.body.find("FictionBook"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace pf::test
