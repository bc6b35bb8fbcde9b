#pragma once
// The live settings: what the main window's controls hold, and what the command-line program
// fills from the user INI file and its options. Core operations read what they need from here
// at the moment they run.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pf {

// The texts of the filter pages, include and except field of every criterion pair.
struct Criteria {
    std::string author, authorNot;             // txtAuthor, txtAuthorNot
    std::string country, countryNot;           // txtCountry, txtCountryNot
    std::string translator, translatorNot;     // txtTrans, txtTransNot
    std::string title, titleNot;               // txtTitle, txtTitleNot
    std::string serie, serieNot;               // txtSerie, txtSerieNot
    bool serieAll = false;                     // chkSerieAll
    std::string label, labelNot;               // txtLabel, txtLabelNot
    std::string year, yearNot;                 // txtYear, txtYearNot
    std::string dateAddedBegin, dateAddedEnd;  // txtAddedBegin, txtAddedEnd
    std::string type, typeNot;                 // txtType, txtTypeNot
    std::string number, numberNot;             // txtNumber, txtNumberNot
    std::string bookNumber, bookNumberNot;     // txtBookNumber, txtBookNumberNot
    std::string rating, ratingNot;             // txtRating, txtRatingNot
    std::string ratingNumber;                  // txtVotes (no except field)

    bool operator==(const Criteria&) const = default;
};

struct Settings {
    std::string dirSource;             // txtDirSource: a folder, or a server address "http://..."
    std::string dirTarget;             // txtDirTarget
    std::string extension = ".fb2";    // cboFormat ("Extention")
    std::string sourceFormat;          // txtInput: the source name template
    bool sourceTransliterate = false;  // chkInputTransliterate
    bool sourceSpaceReplace = false;   // chkInputSpaceReplace
    std::string targetFormat;          // txtOutput: the target name template
    bool targetTransliterate = false;  // chkOutputTransliterate
    bool targetSpaceReplace = false;   // chkOutputSpaceReplace
    bool copyDoubledFiles = false;     // chkCopyDoubled
    bool moveFiles = false;            // chkMoveFiles
    bool compressFB2 = false;          // chkPackFB2
    // Added beside chkPackFB2: FB2 books written as EPUB (chkConvertEPUB); where both are on,
    // converting wins.
    bool convertFB2ToEPUB = false;
    int fileChoice = 0;  // optChoice 0 to 3
    Criteria criteria;

    // Added beside the window's settings: the library's own server, which the transfer refuses,
    // and the server that converts works to ".mobi".
    std::string libraryAddress;
    std::string conversionServerAddress;

    bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsSection = "Settings";
inline constexpr std::string_view kLibraryAddressDefault = "http://library.example";
inline constexpr std::string_view kConversionServerAddressDefault = "http://convert.example:4801";

// The user's choices from the user INI file, section [Settings]; a key that is absent (or a
// missing file) takes its default. programFolder is in the internal form; the two folder
// defaults come out in the form the user types.
Settings LoadSettings(std::string_view userIniPath, std::string_view programFolder);

// Writes every key back with one atomic replacement of the file; the other lines of the file
// stay as they were.
Status SaveSettings(std::string_view userIniPath, const Settings& settings);

// The keys and texts that SaveSettings writes, in the order it writes them.
struct SettingValue {
    std::string_view key;
    std::string value;
};
std::vector<SettingValue> SavedValues(const Settings& settings);

}  // namespace pf
