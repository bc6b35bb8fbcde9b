#pragma once
// Books for the end-to-end tests of conversion: a well-formed FB2 book of any size, and the
// EPUB that the converter makes of a book file, to compare the program's files with.

#include <sys/stat.h>

#include <random>
#include <string>

#include "book/epub.h"
#include "support/temp_dir.h"

namespace pf::test {

// A book of about `size` bytes: a description and titled sections of paragraphs, told apart by
// `work`. Large ones keep a converter busy long enough to be killed or stopped.
inline std::string Fb2Book(int work, size_t size) {
    static const char* const kWords[] = {"бряг",  "фар",     "залез", "Дунав", "кладенец",
                                         "пътят", "никой",   "помни", "лодка", "вятър",
                                         "нощта", "светлик", "море",  "града", "песен"};
    std::mt19937 random(static_cast<unsigned>(work));
    std::string book =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">\n"
        "<description><title-info><genre>prose</genre><author><first-name>Емил</first-name>"
        "<last-name>Петров</last-name></author><book-title>Книга " +
        std::to_string(work) + "</book-title><lang>bg</lang></title-info><document-info><id>book-" +
        std::to_string(work) + "</id></document-info></description>\n<body>";
    for (int section = 1; book.size() < size; ++section) {
        book += "<section><title><p>Глава " + std::to_string(section) + "</p></title>\n";
        for (int paragraph = 0; paragraph < 40 && book.size() < size; ++paragraph) {
            book += "<p>";
            for (int word = 0; word < 60; ++word)
                book += std::string(word ? " " : "") + kWords[random() % std::size(kWords)];
            book += ".</p>\n";
        }
        book += "</section>\n";
    }
    return book + "</body>\n</FictionBook>\n";
}

// What the converter makes of the book file, dated as the program dates it (by the file's
// modification time); empty when it refuses the book.
inline std::string ReferenceEpub(const std::string& bookPath) {
    struct stat st {};
    if (::stat(bookPath.c_str(), &st) != 0)
        return {};
    TempDir out;
    EpubOptions options;
    options.modified = st.st_mtim.tv_sec;
    if (!ConvertFb2ToEpub(InternalPath(bookPath), out.internal("book.epub"), options)
             .problem.empty())
        return {};
    return out.Read("book.epub");
}

}  // namespace pf::test
