#include "config/settings.h"

#include "base/text.h"
#include "config/criteria_fields.h"
#include "config/ini.h"
#include "config/name_templates.h"
#include "platform/paths.h"

namespace pf {
namespace {

enum class Kind {
    Text,
    Check,        // ticked only by "1"
    NumberCheck,  // the criterion check box: ticked when the value read as a number is 1
    Choice,       // the number of the chosen option button
};

// One key of the section and the field of one Settings object it is read into.
struct Key {
    std::string_view key;
    Kind kind;
    std::string* text = nullptr;
    bool* flag = nullptr;
};

// In the order the keys are read and written: the window's own settings (with the conversion
// beside the packing), the criterion fields, and beside the window's keys the two server
// addresses.
std::vector<Key> KeysOf(Settings& s) {
    std::vector<Key> keys = {
        {"DirSource", Kind::Text, &s.dirSource},
        {"DirTarget", Kind::Text, &s.dirTarget},
        {"Extention", Kind::Text, &s.extension},
        {"SourceFormat", Kind::Text, &s.sourceFormat},
        {"SourceTransliterate", Kind::Check, nullptr, &s.sourceTransliterate},
        {"SourceSpaceReplace", Kind::Check, nullptr, &s.sourceSpaceReplace},
        {"TargetFormat", Kind::Text, &s.targetFormat},
        {"TargetTransliterate", Kind::Check, nullptr, &s.targetTransliterate},
        {"TargetSpaceReplace", Kind::Check, nullptr, &s.targetSpaceReplace},
        {"CopyDoubledFiles", Kind::Check, nullptr, &s.copyDoubledFiles},
        {"MoveFiles", Kind::Check, nullptr, &s.moveFiles},
        {"CompressFB2", Kind::Check, nullptr, &s.compressFB2},
        {"ConvertFB2ToEPUB", Kind::Check, nullptr, &s.convertFB2ToEPUB},
        {"FileChoice", Kind::Choice},
    };
    for (const CriterionField& field : CriterionFields()) {
        if (field.kind == FieldKind::Check)
            keys.push_back({field.key, Kind::NumberCheck, nullptr, &(s.criteria.*field.check)});
        else
            keys.push_back({field.key, Kind::Text, &(s.criteria.*field.text)});
    }
    keys.push_back({"LibraryAddress", Kind::Text, &s.libraryAddress});
    keys.push_back({"ConversionServerAddress", Kind::Text, &s.conversionServerAddress});
    return keys;
}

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

std::string DefaultText(const Key& key) {
    return key.kind == Kind::Text ? *key.text : "0";
}

}  // namespace

Settings LoadSettings(std::string_view userIniPath, std::string_view programFolder) {
    Settings defaults = Defaults(programFolder);
    // An unreadable file reads like a missing one: every key takes its default.
    auto loaded = IniDocument::Load(userIniPath);
    const IniDocument doc = loaded ? std::move(loaded).value() : IniDocument{};

    Settings s = defaults;
    const std::vector<Key> keys = KeysOf(s);
    const std::vector<Key> defaultKeys = KeysOf(defaults);
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key& key = keys[i];
        const std::string fallback = DefaultText(defaultKeys[i]);
        const std::string value = key.kind == Kind::Text
                                      ? doc.GetWhole(kSettingsSection, key.key, fallback)
                                      : doc.Get(kSettingsSection, key.key, fallback);
        switch (key.kind) {
            case Kind::Text:
                *key.text = value;
                break;
            case Kind::Check:
                *key.flag = value == "1";
                break;
            case Kind::NumberCheck:
                *key.flag = NumberValue(value) == 1.0;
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
    Settings s = settings;  // KeysOf hands out mutable fields
    std::vector<SettingValue> values;
    for (const Key& key : KeysOf(s)) {
        switch (key.kind) {
            case Kind::Text:
                values.push_back({key.key, *key.text});
                break;
            case Kind::Check:
            case Kind::NumberCheck:
                values.push_back({key.key, *key.flag ? "1" : "0"});
                break;
            case Kind::Choice:
                // With no button chosen the key is left as it is.
                if (s.fileChoice >= 0 && s.fileChoice <= 3)
                    values.push_back({key.key, std::to_string(s.fileChoice)});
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
