#include "naming/source_path.h"

#include "base/text.h"
#include "naming/cleanup.h"
#include "naming/templates.h"
#include "naming/transliterate.h"
#include "platform/paths.h"

namespace pf {
namespace {

// A folder typed with or without a final separator ends in exactly one.
std::string FolderWithSeparator(std::string_view typed) {
    std::string folder = InternalPath(typed);
    folder.push_back('\\');
    return ReplaceAll(folder, "\\\\", "\\");
}

std::string NameOf(Catalogue& catalogue, const Settings& settings, size_t row,
                   std::string_view nameTemplate, bool transliterate, TransliterationRules rules,
                   bool replaceSpaces) {
    std::string name = ExpandTemplate(catalogue, settings, row, nameTemplate, true);
    if (transliterate) {
        Transliterate(name, catalogue.transliterate, rules);
        // A hand-edited transliteration table may bring them in again.
        ReplaceControlCharacters(name);
    }
    if (replaceSpaces)
        ReplaceAll(name, " ", "_");
    NeutraliseDotParts(name);
    return name;
}

}  // namespace

bool IsServerSource(std::string_view dirSource) {
    return dirSource.starts_with("http://");
}

SourceTarget ResolveSourcePath(Catalogue& catalogue, const Settings& settings, size_t row) {
    SourceTarget paths;
    if (IsServerSource(settings.dirSource)) {
        paths.source = settings.dirSource;
        if (paths.source.back() != '/')
            paths.source.push_back('/');
        paths.source += "text/";
        if (row < catalogue.works.Rows())
            paths.source += TrimSpaces(catalogue.works.Text(row, Column::Id));
    } else {
        paths.source = FolderWithSeparator(settings.dirSource);
        // The mirror's names were made by the pairs alone, by the library or by copies made
        // before the rules: looked up under the rules, its files would go missing.
        paths.source +=
            NameOf(catalogue, settings, row, settings.sourceFormat, settings.sourceTransliterate,
                   TransliterationRules::TableOnly, settings.sourceSpaceReplace);
    }
    paths.source += settings.extension;

    const std::string targetFolder = CutPathParts(FolderWithSeparator(settings.dirTarget));
    paths.target = CutPathParts(targetFolder +
                                NameOf(catalogue, settings, row, settings.targetFormat,
                                       settings.targetTransliterate, catalogue.transliterateRules,
                                       settings.targetSpaceReplace));
    AppendSuffixFitted(paths.target, settings.extension);
    return paths;
}

}  // namespace pf
