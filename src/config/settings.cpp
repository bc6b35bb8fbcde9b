#include "config/settings.h"

#include "base/text.h"
#include "config/ini.h"
#include "config/name_templates.h"
#include "platform/paths.h"

namespace pf {
namespace {

enum class Kind {
    Text,
    Check,     // ticked only by "1"
    SerieAll,  // ticked when the value read as a number is 1
    Choice,    // the number of the chosen option button
};

struct KeyEntry {
    std::string_view key;
    Kind kind;
    std::string* (*text)(Settings&) = nullptr;
    bool* (*flag)(Settings&) = nullptr;
};

constexpr KeyEntry Text(std::string_view key, std::string* (*field)(Settings&)) {
    return {key, Kind::Text, field, nullptr};
}
constexpr KeyEntry Check(std::string_view key, bool* (*field)(Settings&)) {
    return {key, Kind::Check, nullptr, field};
}

// In the order the keys are read and written.
constexpr KeyEntry kKeys[] = {
    Text("DirSource", [](Settings& s) { return &s.dirSource; }),
    Text("DirTarget", [](Settings& s) { return &s.dirTarget; }),
    Text("Extention", [](Settings& s) { return &s.extension; }),
    Text("SourceFormat", [](Settings& s) { return &s.sourceFormat; }),
    Check("SourceTransliterate", [](Settings& s) { return &s.sourceTransliterate; }),
    Check("SourceSpaceReplace", [](Settings& s) { return &s.sourceSpaceReplace; }),
    Text("TargetFormat", [](Settings& s) { return &s.targetFormat; }),
    Check("TargetTransliterate", [](Settings& s) { return &s.targetTransliterate; }),
    Check("TargetSpaceReplace", [](Settings& s) { return &s.targetSpaceReplace; }),
    Check("CopyDoubledFiles", [](Settings& s) { return &s.copyDoubledFiles; }),
    Check("MoveFiles", [](Settings& s) { return &s.moveFiles; }),
    Check("CompressFB2", [](Settings& s) { return &s.compressFB2; }),
    {"FileChoice", Kind::Choice},
    Text("Author", [](Settings& s) { return &s.criteria.author; }),
    Text("AuthorNot", [](Settings& s) { return &s.criteria.authorNot; }),
    Text("Country", [](Settings& s) { return &s.criteria.country; }),
    Text("CountryNot", [](Settings& s) { return &s.criteria.countryNot; }),
    Text("Translator", [](Settings& s) { return &s.criteria.translator; }),
    Text("TranslatorNot", [](Settings& s) { return &s.criteria.translatorNot; }),
    Text("Title", [](Settings& s) { return &s.criteria.title; }),
    Text("TitleNot", [](Settings& s) { return &s.criteria.titleNot; }),
    Text("Serie", [](Settings& s) { return &s.criteria.serie; }),
    Text("SerieNot", [](Settings& s) { return &s.criteria.serieNot; }),
    {"SerieAll", Kind::SerieAll, nullptr, [](Settings& s) { return &s.criteria.serieAll; }},
    Text("Label", [](Settings& s) { return &s.criteria.label; }),
    Text("LabelNot", [](Settings& s) { return &s.criteria.labelNot; }),
    Text("Year", [](Settings& s) { return &s.criteria.year; }),
    Text("YearNot", [](Settings& s) { return &s.criteria.yearNot; }),
    Text("DateAddedBegin", [](Settings& s) { return &s.criteria.dateAddedBegin; }),
    Text("DateAddedEnd", [](Settings& s) { return &s.criteria.dateAddedEnd; }),
    Text("Type", [](Settings& s) { return &s.criteria.type; }),
    Text("TypeNot", [](Settings& s) { return &s.criteria.typeNot; }),
    Text("Number", [](Settings& s) { return &s.criteria.number; }),
    Text("NumberNot", [](Settings& s) { return &s.criteria.numberNot; }),
    Text("BookNumber", [](Settings& s) { return &s.criteria.bookNumber; }),
    Text("BookNumberNot", [](Settings& s) { return &s.criteria.bookNumberNot; }),
    Text("Rating", [](Settings& s) { return &s.criteria.rating; }),
    Text("RatingNot", [](Settings& s) { return &s.criteria.ratingNot; }),
    Text("RatingNumber", [](Settings& s) { return &s.criteria.ratingNumber; }),
    // Beside the window's keys: the two server addresses.
    Text("LibraryAddress", [](Settings& s) { return &s.libraryAddress; }),
    Text("ConversionServerAddress", [](Settings& s) { return &s.conversionServerAddress; }),
};

// The program folder as the user would type it, without a closing separator.
std::string FolderAsTyped(std::string_view programFolder) {
    std::string folder = NativePath(programFolder);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

// Each field's default before loading: what a first start shows.
Settings Defaults(std::string_view programFolder) {
    Settings s;
    s.dirSource = FolderAsTyped(programFolder);
    s.dirTarget = s.dirSource + "_filtered";
    s.extension = ".fb2";
    s.libraryAddress = kLibraryAddressDefault;
    s.conversionServerAddress = kConversionServerAddressDefault;
    return s;
}

std::string DefaultText(const KeyEntry& entry, Settings& defaults) {
    return entry.kind == Kind::Text ? *entry.text(defaults) : "0";
}

}  // namespace

Settings LoadSettings(std::string_view userIniPath, std::string_view programFolder) {
    Settings defaults = Defaults(programFolder);
    // An unreadable file reads like a missing one: every key takes its default.
    auto loaded = IniDocument::Load(userIniPath);
    const IniDocument doc = loaded ? std::move(loaded).value() : IniDocument{};

    Settings s = defaults;
    for (const KeyEntry& entry : kKeys) {
        const std::string value =
            entry.kind == Kind::Text
                ? doc.GetWhole(kSettingsSection, entry.key, DefaultText(entry, defaults))
                : doc.Get(kSettingsSection, entry.key, DefaultText(entry, defaults));
        switch (entry.kind) {
            case Kind::Text:
                *entry.text(s) = value;
                break;
            case Kind::Check:
                *entry.flag(s) = value == "1";
                break;
            case Kind::SerieAll:
                *entry.flag(s) = NumberValue(value) == 1.0;
                break;
            case Kind::Choice: {
                // A hand-edited value outside 0 to 3 leaves the first button chosen.
                const auto n = WholeNumber(value);
                s.fileChoice = n && *n >= 0 && *n <= 3 ? static_cast<int>(*n) : 0;
                break;
            }
        }
    }
    if (s.targetFormat.empty())
        s.targetFormat = DefaultNameTemplate;
    return s;
}

std::vector<SettingValue> SavedValues(const Settings& settings) {
    Settings s = settings;  // the accessors hand out mutable fields
    std::vector<SettingValue> values;
    for (const KeyEntry& entry : kKeys) {
        switch (entry.kind) {
            case Kind::Text:
                values.push_back({entry.key, *entry.text(s)});
                break;
            case Kind::Check:
            case Kind::SerieAll:
                values.push_back({entry.key, *entry.flag(s) ? "1" : "0"});
                break;
            case Kind::Choice:
                // With no button chosen the key is left as it is.
                if (s.fileChoice >= 0 && s.fileChoice <= 3)
                    values.push_back({entry.key, std::to_string(s.fileChoice)});
                break;
        }
    }
    return values;
}

Status SaveSettings(std::string_view userIniPath, const Settings& settings) {
    auto doc = IniDocument::Load(userIniPath);
    if (!doc)
        return doc.error();
    // Every text comes back as it was saved, also one Windows-1251 cannot hold.
    for (const SettingValue& v : SavedValues(settings))
        doc->SetWhole(kSettingsSection, v.key, v.value);
    return doc->Save(userIniPath);
}

}  // namespace pf
