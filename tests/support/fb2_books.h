#pragma once
// FB2 books built in code, each small and each showing one thing a converter must get right
// (an element, notes, pictures whose declared type lies, deep or many sections, an encoding, a
// packed file, a part of the description), and broken ones that must be refused. Also what a
// book holds, read back by the tests' own parser, so that a test can compare a conversion
// against the book itself, whether it comes from this table or from a mirror.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace pf::test {

// Tiny real pictures (1×1), and their media types.
extern const std::string kPng1x1;
extern const std::string kJpeg1x1;
extern const std::string kGif1x1;
// The media type of a picture's bytes ("image/png", "image/jpeg", "image/gif"), "" for others.
std::string PictureType(std::string_view bytes);

// Base64 folded at 76 columns, as books carry their pictures; and back (blanks skipped).
std::string Base64(std::string_view bytes);
std::string DecodeBase64(std::string_view text);

struct Fb2Person {
    std::string first, middle, last, nickname;
    bool operator==(const Fb2Person&) const = default;
};

struct Fb2Binary {
    std::string id, contentType, bytes;
};

enum class Fb2Encoding { Utf8, Windows1251, Koi8r, Utf16le };
enum class Fb2Packing {
    None,
    SevenZip,    // a .fb2.zip made by the real 7-Zip, as the copy's packing makes them
    TwoEntries,  // another zip program's archive: a note first, then the book
};

struct Fb2Book {
    std::string title = "Мостът над мъглата";
    std::vector<Fb2Person> authors = {{"Радослава", "", "Пенчева", ""}};
    std::vector<Fb2Person> translators;
    std::vector<std::string> genres = {"prose_contemporary"};
    std::string lang = "bg";                             // empty: no <lang>
    std::string id = "pf-test-6f1c2a04-book";            // the document-info id; empty: none
    std::string series;                                  // empty: no <sequence>
    int seriesNumber = 0;                                // 0: none given
    std::string cover;                                   // coverpage image's href, without "#"
    std::string annotation = "<p>Кратко описание.</p>";  // its paragraphs; empty: none
    std::vector<std::string> bodies;                     // each a whole <body>…</body>
    std::vector<Fb2Binary> binaries;
    Fb2Encoding encoding = Fb2Encoding::Utf8;
    Fb2Packing packing = Fb2Packing::None;

    // The document in UTF-8; its declaration names the encoding it is written in.
    std::string Xml() const;
};

// The file as it lies in a mirror: Xml() in its encoding, packed as asked (with the real 7-Zip
// or python3's zipfile, in a temporary folder). Throws std::runtime_error when a packer fails.
std::string FileBytes(const Fb2Book& book);
// A file packed alone by the real 7-Zip under the name given.
std::string SevenZipOf(std::string_view name, std::string_view bytes);

struct Fb2TableRow {
    std::string name;   // short and unique, also good as a file name
    std::string shows;  // what the book shows
    std::string bytes;  // the file
    std::string xml;    // the document in UTF-8 (for reading it back); empty for a broken one
    // For a broken book, the problem the converter must give when it has a message of its own
    // for the fault; empty: any message.
    std::string_view problem;
};

// The good books: every one converts.
std::vector<Fb2TableRow> GoodFb2Books();
// The broken books: every one is refused with a message.
std::vector<Fb2TableRow> BrokenFb2Books();

// What a book holds, as the tests' own parser reads it.
struct Fb2Facts {
    std::string problem;  // why the document could not be read; empty when it was
    std::string title, lang, id, series, seriesNumber;
    std::vector<Fb2Person> authors, translators;
    std::vector<std::string> genres;
    std::vector<std::string> annotationWords;
    std::string coverId;                          // the coverpage image's binary id
    std::map<std::string, std::string> binaries;  // id to decoded bytes
    std::vector<std::string> imageIds;            // of every image in the bodies, in order, "#" cut
    std::vector<std::string> words;               // of the bodies, the main body first
    std::set<std::string> ids;                    // of every element in the bodies
    std::vector<std::string> internalLinks;       // targets (without "#") of the links in the text
    std::vector<std::string> noteLinks;           // targets of the links of type "note"
    std::vector<std::string> externalLinks;
    // Of the main body's sections: the deepest nesting of titled ones, whether every one has
    // a title, and the words of their titles in order.
    size_t titledDepth = 0;
    bool allTitled = true;
    std::vector<std::string> titleWords;
};
Fb2Facts ReadFb2Facts(std::string_view utf8Xml);

// The FB2 elements whose text runs on inside a word (emphasis, strong...; not links, as for
// XHTML).
bool IsFb2Inline(std::string_view name);

}  // namespace pf::test
