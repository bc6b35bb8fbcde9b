#include "config/shipped_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/cp1251.h"
#include "config/ini.h"

namespace pf {
namespace {

const ShippedTable& TableOf(std::string_view key) {
    for (const ShippedTable& table : ShippedTables()) {
        if (table.key == key)
            return table;
    }
    throw std::logic_error("no such table");
}

std::string Fingerprint(std::string_view text, std::string_view key) {
    return TableFingerprint(text, TableOf(key));
}

// A file's text as the program holds it (UTF-8).
std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return cp1251::Decode(bytes.str());
}

const std::filesystem::path kSource(PF_SOURCE_DIR);

// A shipped file of the program's layout, small enough to spell the results out.
const std::string kTables =
    "; a note\r\n"
    "[Transliterate]\r\nа=a\r\nя=ya\r\n\r\n"
    "[TransliterateRules]\r\nLaw2009=1\r\n\r\n"
    "[Normalize]\r\n:= -\r\n?=\r\n\r\n"
    "[Type]\r\nnovel=роман\r\n\r\n";
const std::string kShipped = kTables +
                             "[Shipped]\r\nTransliterate=" + Fingerprint(kTables, "Transliterate") +
                             "\r\nNormalize=" + Fingerprint(kTables, "Normalize") + "\r\n";
const std::string kNow = Fingerprint(kShipped, "Transliterate");
const std::string kNormalizeNow = Fingerprint(kShipped, "Normalize");
// An older shipped [Transliterate]: "я" was "ja" and there were no rules.
const std::string kOld = "[Transliterate]\r\nа=a\r\nя=ja\r\n\r\n";
const std::string kOldPrint = Fingerprint(kOld, "Transliterate");

// Each table alone: added when missing, followed when unedited, kept when edited; every other
// line stays as it was, and [Shipped] records what was put in.
TEST(ShippedTables, MissingTablesComeUneditedOnesFollowEditedOnesStay) {
    const struct {
        const char* name;
        std::string held;
        std::string expected;
        std::vector<std::string> added, followed, newer;
    } cases[] = {
        {"an empty file takes both, [Shipped] after them",
         "",
         "[Transliterate]\r\nа=a\r\nя=ya\r\n\r\n[TransliterateRules]\r\nLaw2009=1\r\n\r\n"
         "[Normalize]\r\n:= -\r\n?=\r\n\r\n[Shipped]\r\nTransliterate=" +
             kNow + "\r\nNormalize=" + kNormalizeNow + "\r\n",
         {"Transliterate", "Normalize"},
         {},
         {}},
        {"a file without [Normalize] gets it at its end",
         "[Transliterate]\r\nа=a\r\nя=ya\r\n\r\n[TransliterateRules]\r\nLaw2009=1\r\n\r\n"
         "[Label]\r\n1=фантастика",
         "[Transliterate]\r\nа=a\r\nя=ya\r\n\r\n[TransliterateRules]\r\nLaw2009=1\r\n\r\n"
         "[Label]\r\n1=фантастика\r\n\r\n[Normalize]\r\n:= -\r\n?=\r\n\r\n[Shipped]\r\n"
         "Normalize=" +
             kNormalizeNow + "\r\n",
         {"Normalize"},
         {},
         {}},
        {"a header without entries reads as an empty table: it is filled where it stands",
         "[Normalize]\r\n:= -\r\n?=\r\n\r\n[Transliterate]\r\n\r\n[Label]\r\n",
         "[Normalize]\r\n:= -\r\n?=\r\n\r\n[Transliterate]\r\nа=a\r\nя=ya\r\n\r\n"
         "[TransliterateRules]\r\nLaw2009=1\r\n\r\n[Label]\r\n\r\n[Shipped]\r\nTransliterate=" +
             kNow + "\r\n",
         {"Transliterate"},
         {},
         {}},
        {"an unedited older table follows, its switch beside it; lines after it stay",
         kOld + "; mine\r\n[Normalize]\r\n:= -\r\n?=\r\n\r\n[Shipped]\r\nTransliterate=" +
             kOldPrint + "\r\n",
         "[Transliterate]\r\nа=a\r\nя=ya\r\n\r\n; mine\r\n\r\n[TransliterateRules]\r\n"
         "Law2009=1\r\n\r\n[Normalize]\r\n:= -\r\n?=\r\n\r\n[Shipped]\r\nTransliterate=" +
             kNow + "\r\n",
         {},
         {"Transliterate"},
         {}},
        {"an edited older table stays, and the newer one is told of once",
         "[Transliterate]\r\nа=a\r\nя=ia\r\n\r\n[Normalize]\r\n:= -\r\n?=\r\n\r\n[Shipped]\r\n"
         "Transliterate=" +
             kOldPrint + "\r\n",
         "[Transliterate]\r\nа=a\r\nя=ia\r\n\r\n[Normalize]\r\n:= -\r\n?=\r\n\r\n[Shipped]\r\n"
         "Transliterate=" +
             kOldPrint + "\r\nTransliterate.Newer=" + kNow + "\r\n",
         {},
         {},
         {"Transliterate"}},
        {"a table never seeded (no fingerprint) is the user's own",
         "[Transliterate]\r\nа=a\r\n\r\n[Normalize]\r\n:= -\r\n?=\r\n",
         "[Transliterate]\r\nа=a\r\n\r\n[Normalize]\r\n:= -\r\n?=\r\n\r\n[Shipped]\r\n"
         "Transliterate.Newer=" +
             kNow + "\r\n",
         {},
         {},
         {"Transliterate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TablesUpdate update = UpdateShippedTables(c.held, kShipped);
        EXPECT_EQ(update.text, c.expected);
        EXPECT_TRUE(update.changed);
        EXPECT_EQ(update.added, c.added);
        EXPECT_EQ(update.followed, c.followed);
        EXPECT_EQ(update.newer, c.newer);
        // The next start finds nothing to do and nothing to say.
        const TablesUpdate again = UpdateShippedTables(update.text, kShipped);
        EXPECT_FALSE(again.changed) << again.text;
        EXPECT_TRUE(again.newer.empty());
    }
}

// Edits made to the version shipped now, the switch turned off among them, have nothing newer
// to be told of; a file as shipped is left alone.
TEST(ShippedTables, TablesEditedFromTheShippedVersionOrAsShippedAreLeftAlone) {
    std::string off = kShipped;
    off.replace(off.find("Law2009=1"), 9, "Law2009=0");
    std::string added = kShipped;
    added.insert(added.find("я=ya\r\n") + 6, "ь=y\r\n");
    for (const std::string& held : {kShipped, off, added}) {
        const TablesUpdate update = UpdateShippedTables(held, kShipped);
        EXPECT_FALSE(update.changed) << update.text;
        EXPECT_TRUE(update.added.empty() && update.followed.empty() && update.newer.empty());
    }
    EXPECT_EQ(TransliterationRulesOf(IniDocument::FromText(off)), TransliterationRules::TableOnly);
    EXPECT_EQ(TransliterationRulesOf(IniDocument::FromText(kShipped)),
              TransliterationRules::Law2009);
    EXPECT_EQ(TransliterationRulesOf(IniDocument::FromText(kOld)), TransliterationRules::TableOnly);
}

TEST(ShippedTables, MissingTablesAreThoseWithoutAnEntryLine) {
    const struct {
        std::string text;
        std::vector<std::string> missing;
    } cases[] = {
        {"", {"Transliterate", "Normalize"}},
        {"[Transliterate]\r\nа=a\r\n", {"Normalize"}},
        {"[transliterate]\r\nа=a\r\n\r\n[Normalize]\r\n\r\n:=-\r\n", {"Normalize"}},
        {"[Normalize]\r\n:=-\r\n[Transliterate]\r\n[Type]\r\n", {"Transliterate"}},
        {"[Transliterate]\r\nа=a\r\n[Normalize]\r\n:=-", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MissingTables(c.text), c.missing);
    }
}

// The shipped file records its own tables, so that a copy of it made by hand follows the next
// version as a seeded one does; its tables turn the law's rules on.
TEST(ShippedData, TheShippedFileRecordsTheFingerprintsOfItsTables) {
    const std::string shipped = FileText(kSource / "data" / "pavrenta.filter.ini");
    const IniDocument doc = IniDocument::FromText(shipped);
    for (const ShippedTable& table : ShippedTables()) {
        SCOPED_TRACE(table.key);
        EXPECT_EQ(doc.Get(kShippedSection, table.key, ""), TableFingerprint(shipped, table))
            << "update [Shipped] of data/pavrenta.filter.ini";
    }
    EXPECT_EQ(TransliterationRulesOf(doc), TransliterationRules::Law2009);
    EXPECT_TRUE(MissingTables(shipped).empty());
    EXPECT_FALSE(UpdateShippedTables(shipped, shipped).changed);
}

// The files earlier versions shipped, which hold no fingerprints: as they were, their tables
// follow the shipped ones, and every section besides stays line for line.
TEST(ShippedData, TheTablesOfEarlierVersionsFollowTheShippedOnes) {
    const std::string shipped = FileText(kSource / "data" / "pavrenta.filter.ini");
    for (const char* former : {"first.ini", "second.ini"}) {
        SCOPED_TRACE(former);
        const std::string held =
            FileText(kSource / "tests" / "config" / "former_main_ini" / former);
        const TablesUpdate update = UpdateShippedTables(held, shipped);
        EXPECT_TRUE(update.newer.empty());
        EXPECT_TRUE(update.added.empty());
        EXPECT_FALSE(update.followed.empty());
        for (const ShippedTable& table : ShippedTables())
            EXPECT_EQ(TableFingerprint(update.text, table), TableFingerprint(shipped, table));
        const IniDocument before = IniDocument::FromText(held);
        const IniDocument after = IniDocument::FromText(update.text);
        // A section may be followed by an empty line now, before [Shipped].
        auto filled = [](const IniDocument& doc, const char* section) {
            std::vector<std::string_view> lines = doc.SectionLines(section).value();
            while (!lines.empty() && lines.back().empty())
                lines.pop_back();
            return lines;
        };
        for (const char* section : {"Type", "Label", "Country"})
            EXPECT_EQ(filled(after, section), filled(before, section)) << section;
        EXPECT_EQ(TransliterationRulesOf(after), TransliterationRules::Law2009);
        EXPECT_FALSE(UpdateShippedTables(update.text, shipped).changed);

        // Edited, the same file is kept, and told of.
        std::string edited = held;
        edited.insert(edited.find("[Transliterate]\r\n") + 17, "Щ=Sch\r\n");
        const TablesUpdate kept = UpdateShippedTables(edited, shipped);
        EXPECT_EQ(kept.newer, std::vector<std::string>{"Transliterate"});
        EXPECT_EQ(TableFingerprint(kept.text, TableOf("Transliterate")),
                  TableFingerprint(edited, TableOf("Transliterate")));
    }
}

}  // namespace
}  // namespace pf
