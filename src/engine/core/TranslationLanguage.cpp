// The language table and the match score used to pick a catalogue for a locale.
#include "engine/core/TranslationLanguage.h"

#include <cctype>

namespace Translation {

namespace {

// Turns locale or catalogue names into normalised language values and scores how closely two of
// them agree. A fixed table decides which languages exist: FromSpec accepts a code only if the
// table has a row for it without a country, and EnglishName later depends on that row being there.
// Parsing folds language and country to the case the table uses, so lookups and comparisons can
// work on plain strings. Match then compares the normalised parts and reads the score from a small
// grid.
struct LanguageName {
    const char* language;
    const char* country; // "" for the language as a whole
    const char* name;
};

// ISO 639-1, a few ISO 639-2/3 codes that translation teams use, and the
// country variants that are usually translated apart.
const LanguageName languageNames[] = {
    {"aa", "", "Afar"}, {"ab", "", "Abkhazian"}, {"ae", "", "Avestan"}, {"af", "", "Afrikaans"},
    {"ak", "", "Akan"}, {"am", "", "Amharic"}, {"an", "", "Aragonese"}, {"ar", "", "Arabic"},
    {"as", "", "Assamese"}, {"ast", "", "Asturian"}, {"av", "", "Avaric"}, {"ay", "", "Aymara"},
    {"az", "", "Azerbaijani"}, {"ba", "", "Bashkir"}, {"be", "", "Belarusian"}, {"bg", "", "Bulgarian"},
    {"bi", "", "Bislama"}, {"bm", "", "Bambara"}, {"bn", "", "Bengali"}, {"bo", "", "Tibetan"},
    {"br", "", "Breton"}, {"bs", "", "Bosnian"}, {"ca", "", "Catalan"}, {"ce", "", "Chechen"},
    {"ch", "", "Chamorro"}, {"ckb", "", "Central Kurdish"}, {"co", "", "Corsican"}, {"cr", "", "Cree"},
    {"cs", "", "Czech"}, {"cu", "", "Church Slavic"}, {"cv", "", "Chuvash"}, {"cy", "", "Welsh"},
    {"da", "", "Danish"}, {"de", "", "German"}, {"de", "AT", "German (Austria)"},
    {"de", "CH", "German (Switzerland)"}, {"de", "DE", "German (Germany)"}, {"dv", "", "Divehi"},
    {"dz", "", "Dzongkha"}, {"ee", "", "Ewe"}, {"el", "", "Greek"}, {"en", "", "English"},
    {"en", "AU", "English (Australia)"}, {"en", "CA", "English (Canada)"},
    {"en", "GB", "English (United Kingdom)"}, {"en", "US", "English (United States)"},
    {"eo", "", "Esperanto"}, {"es", "", "Spanish"}, {"es", "AR", "Spanish (Argentina)"},
    {"es", "ES", "Spanish (Spain)"}, {"es", "MX", "Spanish (Mexico)"}, {"et", "", "Estonian"},
    {"eu", "", "Basque"}, {"fa", "", "Persian"}, {"ff", "", "Fulah"}, {"fi", "", "Finnish"},
    {"fil", "", "Filipino"}, {"fj", "", "Fijian"}, {"fo", "", "Faroese"}, {"fr", "", "French"},
    {"fr", "CA", "French (Canada)"}, {"fr", "FR", "French (France)"}, {"fy", "", "Western Frisian"},
    {"ga", "", "Irish"}, {"gd", "", "Scottish Gaelic"}, {"gl", "", "Galician"}, {"gn", "", "Guarani"},
    {"gu", "", "Gujarati"}, {"gv", "", "Manx"}, {"ha", "", "Hausa"}, {"haw", "", "Hawaiian"},
    {"he", "", "Hebrew"}, {"hi", "", "Hindi"}, {"ho", "", "Hiri Motu"}, {"hr", "", "Croatian"},
    {"ht", "", "Haitian"}, {"hu", "", "Hungarian"}, {"hy", "", "Armenian"}, {"hz", "", "Herero"},
    {"ia", "", "Interlingua"}, {"id", "", "Indonesian"}, {"ie", "", "Interlingue"}, {"ig", "", "Igbo"},
    {"ii", "", "Sichuan Yi"}, {"ik", "", "Inupiaq"}, {"io", "", "Ido"}, {"is", "", "Icelandic"},
    {"it", "", "Italian"}, {"iu", "", "Inuktitut"}, {"ja", "", "Japanese"}, {"jbo", "", "Lojban"},
    {"jv", "", "Javanese"}, {"ka", "", "Georgian"}, {"kab", "", "Kabyle"}, {"kg", "", "Kongo"},
    {"ki", "", "Kikuyu"}, {"kj", "", "Kuanyama"}, {"kk", "", "Kazakh"}, {"kl", "", "Kalaallisut"},
    {"km", "", "Khmer"}, {"kn", "", "Kannada"}, {"ko", "", "Korean"}, {"kr", "", "Kanuri"},
    {"ks", "", "Kashmiri"}, {"ku", "", "Kurdish"}, {"kv", "", "Komi"}, {"kw", "", "Cornish"},
    {"ky", "", "Kirghiz"}, {"la", "", "Latin"}, {"lb", "", "Luxembourgish"}, {"lg", "", "Ganda"},
    {"li", "", "Limburgish"}, {"ln", "", "Lingala"}, {"lo", "", "Lao"}, {"lt", "", "Lithuanian"},
    {"lu", "", "Luba-Katanga"}, {"lv", "", "Latvian"}, {"mg", "", "Malagasy"}, {"mh", "", "Marshallese"},
    {"mi", "", "Maori"}, {"mk", "", "Macedonian"}, {"ml", "", "Malayalam"}, {"mn", "", "Mongolian"},
    {"mr", "", "Marathi"}, {"ms", "", "Malay"}, {"mt", "", "Maltese"}, {"my", "", "Burmese"},
    {"na", "", "Nauru"}, {"nb", "", "Norwegian Bokmal"}, {"nd", "", "North Ndebele"}, {"ne", "", "Nepali"},
    {"ng", "", "Ndonga"}, {"nl", "", "Dutch"}, {"nl", "BE", "Dutch (Belgium)"},
    {"nn", "", "Norwegian Nynorsk"}, {"no", "", "Norwegian"}, {"nr", "", "South Ndebele"},
    {"nv", "", "Navajo"}, {"ny", "", "Chichewa"}, {"oc", "", "Occitan"}, {"oj", "", "Ojibwa"},
    {"om", "", "Oromo"}, {"or", "", "Oriya"}, {"os", "", "Ossetian"}, {"pa", "", "Panjabi"},
    {"pi", "", "Pali"}, {"pl", "", "Polish"}, {"ps", "", "Pashto"}, {"pt", "", "Portuguese"},
    {"pt", "BR", "Portuguese (Brazil)"}, {"pt", "PT", "Portuguese (Portugal)"}, {"qu", "", "Quechua"},
    {"rm", "", "Romansh"}, {"rn", "", "Rundi"}, {"ro", "", "Romanian"}, {"ru", "", "Russian"},
    {"rw", "", "Kinyarwanda"}, {"sa", "", "Sanskrit"}, {"sc", "", "Sardinian"}, {"sco", "", "Scots"},
    {"sd", "", "Sindhi"}, {"se", "", "Northern Sami"}, {"sg", "", "Sango"}, {"si", "", "Sinhala"},
    {"sk", "", "Slovak"}, {"sl", "", "Slovenian"}, {"sm", "", "Samoan"}, {"sn", "", "Shona"},
    {"so", "", "Somali"}, {"sq", "", "Albanian"}, {"sr", "", "Serbian"}, {"ss", "", "Swati"},
    {"st", "", "Southern Sotho"}, {"su", "", "Sundanese"}, {"sv", "", "Swedish"}, {"sw", "", "Swahili"},
    {"ta", "", "Tamil"}, {"te", "", "Telugu"}, {"tg", "", "Tajik"}, {"th", "", "Thai"},
    {"ti", "", "Tigrinya"}, {"tk", "", "Turkmen"}, {"tl", "", "Tagalog"}, {"tn", "", "Tswana"},
    {"to", "", "Tonga"}, {"tr", "", "Turkish"}, {"ts", "", "Tsonga"}, {"tt", "", "Tatar"},
    {"tw", "", "Twi"}, {"ty", "", "Tahitian"}, {"ug", "", "Uyghur"}, {"uk", "", "Ukrainian"},
    {"ur", "", "Urdu"}, {"uz", "", "Uzbek"}, {"ve", "", "Venda"}, {"vi", "", "Vietnamese"},
    {"vo", "", "Volapuk"}, {"wa", "", "Walloon"}, {"wo", "", "Wolof"}, {"xh", "", "Xhosa"},
    {"yi", "", "Yiddish"}, {"yo", "", "Yoruba"}, {"yue", "", "Cantonese"}, {"za", "", "Zhuang"},
    {"zh", "", "Chinese"}, {"zh", "CN", "Chinese (simplified)"}, {"zh", "HK", "Chinese (Hong Kong)"},
    {"zh", "TW", "Chinese (traditional)"}, {"zu", "", "Zulu"},
};

// Scans the table for an exact pair, so an empty country finds only the row of the language as a
// whole. ("de", "AT") finds "German (Austria)", while ("de", "FR") gives null even though German
// is known.
const LanguageName* FindName(Str::StringRef language, Str::StringRef country) {
    for (const LanguageName& entry : languageNames) {
        if (language == entry.language && country == entry.country) return &entry;
    }
    return nullptr;
}

// Tests ASCII ranges directly, so the result does not depend on the C locale in force.
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAlnum(char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9');
}

// 0 equal, 1 one of the two empty, 2 both set and different.
int Compare(const std::string& a, const std::string& b) {
    // Equality comes first so that two empty strings count as equal (0) and not as one side empty
    // (1).
    if (a == b) return 0;
    if (a.empty() || b.empty()) return 1;
    return 2;
}

} // namespace

// Reads the parts from left to right with one index; each part after the language is optional, but
// their order is fixed. The result is filled in only after the whole text has been accepted, so a
// refused text never yields a half-set language. For example, "PT-br.UTF-8@latin" gives language
// "pt", country "BR" and modifier "latin", and Code then returns "pt_BR@latin".
Language Language::FromSpec(Str::StringRef spec) {
    size_t i = 0;
    std::string language, country, modifier;
    while (i < spec.size() && IsAlpha(spec[i])) language += static_cast<char>(std::tolower(static_cast<unsigned char>(spec[i++])));
    // The row without a country must exist because EnglishName falls back to it. This also refuses
    // the locale names "C" and "POSIX", whose lowered forms are not in the table.
    if (language.empty() || !FindName(language, "")) return {};
    // The country is not checked against the table: "de_FR" is accepted although no row has that
    // pair.
    if (i < spec.size() && (spec[i] == '_' || spec[i] == '-')) {
        i++;
        while (i < spec.size() && IsAlnum(spec[i])) country += static_cast<char>(std::toupper(static_cast<unsigned char>(spec[i++])));
        // A separator with nothing after it, as in "de_", makes the text malformed.
        if (country.empty()) return {};
    }
    if (i < spec.size() && spec[i] == '.') {
        // The character set names how the locale encodes text; catalogues are converted anyway.
        i++;
        while (i < spec.size() && spec[i] != '@') i++;
    }
    if (i < spec.size() && spec[i] == '@') {
        // Unlike the language and country, the modifier keeps its case, so "sr@Latin" and
        // "sr@latin" are different languages to Match and operator==.
        i++;
        while (i < spec.size() && IsAlnum(spec[i])) modifier += spec[i++];
        if (modifier.empty()) return {};
    }
    // Characters that none of the parts consumed refuse the whole text: "de_AT/x" stops at the
    // slash and gives the empty language.
    if (i != spec.size()) return {};
    Language result;
    result.language_ = std::move(language);
    result.country_ = std::move(country);
    result.modifier_ = std::move(modifier);
    return result;
}

// Joins the parts with the separators FromSpec reads, so parsing the returned code gives an equal
// language. It is also the sort key of operator<.
std::string Language::Code() const {
    std::string code = language_;
    if (!country_.empty()) code += "_" + country_;
    if (!modifier_.empty()) code += "@" + modifier_;
    return code;
}

std::string Language::EnglishName() const {
    // The empty language has no row, so the fallback below would dereference null without this
    // return.
    if (!IsValid()) return "";
    if (const LanguageName* entry = FindName(language_, country_)) return entry->name;
    // Reached when the pair has no row of its own: "de_FR" gives "German". The lookup finds a row
    // because FromSpec, which alone fills in language_, checked for it. The modifier plays no part
    // in the name, so "sr@latin" and "sr" are both "Serbian".
    return FindName(language_, "")->name;
}

// The score does not depend on the order of the arguments, since Compare treats both sides alike.
// Zero is kept for pairs that must not be matched at all; two valid languages with the same code
// score at least 1, however much the rest differs.
int Language::Match(const Language& a, const Language& b) {
    if (!a.IsValid() || !b.IsValid() || a.language_ != b.language_) return 0;
    // Rows: country equal, one empty, different; columns: the same for the modifier.
    static const int scores[3][3] = {
        {9, 8, 5},
        {7, 6, 3},
        {4, 2, 1},
    };
    // "de" against "de_AT" has one empty country and equal modifiers, so it reads row 1, column 0
    // and scores 7; "de_DE" against "de_AT" reads row 2 and scores 4. A plain language therefore
    // stands in for a country better than another country does. Equal countries with two different
    // modifiers score 5, below the 7 of a missing country with equal modifiers.
    return scores[Compare(a.country_, b.country_)][Compare(a.modifier_, b.modifier_)];
}

} // namespace Translation
