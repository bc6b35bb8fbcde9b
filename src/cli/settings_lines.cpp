#include "cli/settings_lines.h"

#include <string_view>

namespace pf::cli {
namespace {

std::string Check(bool ticked) {
    return ticked ? "1" : "0";
}

}  // namespace

std::vector<std::string> SettingsLines(const Settings& s) {
    const Criteria& c = s.criteria;
    const std::pair<std::string_view, std::string> entries[] = {
        {"DirSource", s.dirSource},
        {"DirTarget", s.dirTarget},
        {"Extention", s.extension},
        {"SourceFormat", s.sourceFormat},
        {"SourceTransliterate", Check(s.sourceTransliterate)},
        {"SourceSpaceReplace", Check(s.sourceSpaceReplace)},
        {"TargetFormat", s.targetFormat},
        {"TargetTransliterate", Check(s.targetTransliterate)},
        {"TargetSpaceReplace", Check(s.targetSpaceReplace)},
        {"CopyDoubledFiles", Check(s.copyDoubledFiles)},
        {"MoveFiles", Check(s.moveFiles)},
        {"CompressFB2", Check(s.compressFB2)},
        {"FileChoice", std::to_string(s.fileChoice)},
        {"Author", c.author},
        {"AuthorNot", c.authorNot},
        {"Country", c.country},
        {"CountryNot", c.countryNot},
        {"Translator", c.translator},
        {"TranslatorNot", c.translatorNot},
        {"Title", c.title},
        {"TitleNot", c.titleNot},
        {"Serie", c.serie},
        {"SerieNot", c.serieNot},
        {"SerieAll", Check(c.serieAll)},
        {"Label", c.label},
        {"LabelNot", c.labelNot},
        {"Year", c.year},
        {"YearNot", c.yearNot},
        {"DateAddedBegin", c.dateAddedBegin},
        {"DateAddedEnd", c.dateAddedEnd},
        {"Type", c.type},
        {"TypeNot", c.typeNot},
        {"Number", c.number},
        {"NumberNot", c.numberNot},
        {"BookNumber", c.bookNumber},
        {"BookNumberNot", c.bookNumberNot},
        {"Rating", c.rating},
        {"RatingNot", c.ratingNot},
        {"RatingNumber", c.ratingNumber},
        {"LibraryAddress", s.libraryAddress},
        {"ConversionServerAddress", s.conversionServerAddress},
    };
    std::vector<std::string> lines;
    for (const auto& [key, value] : entries)
        lines.push_back(std::string(key) + "=" + value);
    return lines;
}

}  // namespace pf::cli
