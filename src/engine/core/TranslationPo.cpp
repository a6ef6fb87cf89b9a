// PO reading: a line-based pass over the raw bytes, then conversion of every
// string from the header's character set.
#include "engine/core/TranslationPo.h"

#include <cerrno>
#include <iconv.h>

#include "engine/core/TranslationReport.h"

namespace Translation {

namespace {

// Turns the bytes of a catalogue into converted entries in two stages. Reader splits the data into
// lines and builds one entry at a time, with target_ remembering which string a continuation line
// extends. Begin and Finish bracket each entry, and Finish keeps it, sets it aside as the header
// or drops it. ParsePo then takes the character set and plural rule from that header and passes
// the other strings through a Converter. The header is known only once Reader has run, so strings
// stay raw bytes until then.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}
// Gives -1 for a character that is not a hexadecimal digit, which QuotedString uses to find the
// end of an escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An entry as read, before conversion.
struct RawEntry {
    PoEntry entry;
    // Copied from pendingFuzzy_ by Begin. Reader keeps flagged entries and ParsePo drops them, so
    // a flagged header still supplies its fields.
    bool fuzzy = false;
    bool hasId = false;
    bool hasString = false; // some msgstr seen
    // Set by Error. The entry's remaining lines are still parsed, but Finish then drops it without
    // a second message.
    bool broken = false;
};

class Reader {
public:
    Reader(Str::StringRef data, Str::StringRef fileName) : data_(data), fileName_(fileName.str()) {}

    // Call once per Reader: line_ and hasHeader_ are not reset, and the results are moved out at
    // the end.
    void Run(std::vector<RawEntry>& entries, bool& hasHeader, std::string& header) {
        size_t pos = 0;
        // A byte-order mark is allowed before the first line.
        if (data_.size() >= 3 && data_.substr(0, 3) == Str::StringRef("\xEF\xBB\xBF", 3)) pos = 3;
        while (pos < data_.size()) {
            // The last line needs no newline: end then stops at the size, and pos becomes one more
            // than it, which ends the outer loop.
            size_t end = pos;
            while (end < data_.size() && data_[end] != '\n') end++;
            line_++;
            Line(data_.substr(pos, end - pos));
            pos = end + 1;
        }
        // No later keyword closes the last entry, so it would be lost without this call.
        Finish();
        entries = std::move(entries_);
        hasHeader = hasHeader_;
        header = std::move(header_);
    }

private:
    // Outside an entry this only reports; inside one it also condemns the entry, so callers need
    // only stop working on the line.
    void Error(const std::string& why) {
        ReportError(Str::Format("%s:%d: %s", fileName_, line_, why));
        if (inEntry_) current_.broken = true;
    }

    // Closes the open entry, if there is one, and decides what becomes of it. State is reset
    // before the checks, so every early return leaves the reader ready for the next entry.
    void Finish() {
        if (!inEntry_) return;
        inEntry_ = false;
        // target_ may point into current_, which is moved away next.
        target_ = nullptr;
        RawEntry entry = std::move(current_);
        current_ = RawEntry();
        if (entry.broken) return;
        if (!entry.hasId) {
            ReportError(Str::Format("%s:%d: msgctxt without msgid", fileName_, entry.entry.line));
            return;
        }
        if (!entry.hasString) {
            ReportError(Str::Format("%s:%d: msgid without msgstr", fileName_, entry.entry.line));
            return;
        }
        if (entry.entry.hasPlural) {
            for (size_t i = 0; i < entry.entry.strings.size(); i++) {
                // Forms may arrive in any order, so a gap shows up only here. With msgstr[0] and
                // msgstr[2] alone, strings has three elements and seenForms_[1] is still false.
                if (!seenForms_[i]) {
                    ReportError(Str::Format("%s:%d: plural entry lacks msgstr[%u]", fileName_, entry.entry.line,
                                            static_cast<unsigned>(i)));
                    return;
                }
            }
        }
        // An empty msgid with no msgctxt is the header. With a context, even an empty one, it is
        // an ordinary message.
        if (!entry.entry.hasContext && entry.entry.id.empty()) {
            if (hasHeader_) {
                ReportError(Str::Format("%s:%d: second header entry ignored", fileName_, entry.entry.line));
                return;
            }
            hasHeader_ = true;
            header_ = entry.entry.strings.empty() ? std::string() : entry.entry.strings[0];
            return;
        }
        entries_.push_back(std::move(entry));
    }

    // Finish must come first, because it still reads the previous entry's seenForms_. The fuzzy
    // flag gathered from preceding comments is used up here, so it marks one entry only.
    void Begin() {
        Finish();
        inEntry_ = true;
        current_.entry.line = line_;
        current_.fuzzy = pendingFuzzy_;
        pendingFuzzy_ = false;
        seenForms_.assign(MAX_PLURAL_FORMS, false);
    }

    void Comment(Str::StringRef text) {
        // Obsolete entries ("#~") and the rest are for translators only; a comment
        // after a complete entry closes it so its flags belong to the next one.
        if (inEntry_ && current_.hasString) Finish();
        target_ = nullptr;
        if (text.size() < 2 || text[1] != ',') return;
        size_t i = 2;
        while (i < text.size()) {
            while (i < text.size() && (IsBlank(text[i]) || text[i] == ',')) i++;
            size_t start = i;
            while (i < text.size() && !IsBlank(text[i]) && text[i] != ',') i++;
            // Words are compared whole: "#, c-format, fuzzy" sets the flag, while a longer word
            // containing "fuzzy" does not.
            if (text.substr(start, i - start) == "fuzzy") pendingFuzzy_ = true;
        }
    }

    // Reads a quoted string starting at text[i] == '"' and appends its value.
    bool QuotedString(Str::StringRef text, size_t& i, std::string& out) {
        // On success i ends just past the closing quote, so the caller can check what follows. On
        // failure the error is already reported and out may hold part of the text.
        i++;
        while (i < text.size()) {
            char c = text[i++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (i == text.size()) break;
            char e = text[i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '"': case '\\': case '\'': case '?': out += e; break;
            case 'x': {
                int value = 0, digits = 0;
                // At most two digits are taken, so the value fits a byte: \x414 gives the byte
                // 0x41 followed by an ordinary '4'.
                while (i < text.size() && digits < 2 && HexValue(text[i]) >= 0) {
                    value = value * 16 + HexValue(text[i++]);
                    digits++;
                }
                if (digits == 0) {
                    Error("\\x without hexadecimal digits");
                    return false;
                }
                out += static_cast<char>(value);
                break;
            }
            default:
                // One to three octal digits, the first already in e. \101 gives 1*64 + 0*8 + 1 =
                // 65, while \777 gives 511, which the mask below cuts to 255.
                if (IsOctal(e)) {
                    int value = e - '0', digits = 1;
                    while (i < text.size() && digits < 3 && IsOctal(text[i])) {
                        value = value * 8 + (text[i++] - '0');
                        digits++;
                    }
                    out += static_cast<char>(value & 0xFF);
                    break;
                }
                Error(Str::Format("unknown escape sequence '\\%c'", e));
                return false;
            }
        }
        Error("unterminated string");
        return false;
    }

    // The string value after a keyword, or after nothing on a continuation line.
    void StringValue(Str::StringRef text, size_t i, std::string* into) {
        // Growing the msgstr[] list may have moved the previous target; a line
        // that fails here must not leave a continuation pointing at it.
        target_ = nullptr;
        while (i < text.size() && IsBlank(text[i])) i++;
        if (i == text.size() || text[i] != '"') {
            Error("expected a quoted string");
            return;
        }
        // Read into a local first, so a line that fails adds nothing to the entry's string.
        std::string value;
        if (!QuotedString(text, i, value)) return;
        while (i < text.size() && IsBlank(text[i])) i++;
        if (i != text.size()) {
            Error("unexpected text after string");
            return;
        }
        if (into) {
            *into += value;
            // Set only after the whole line was accepted. The pointer holds until the string's
            // owner is moved or its list grows, and the paths doing either clear it first or soon
            // after.
            target_ = into;
        }
    }

    void Keyword(Str::StringRef text) {
        size_t i = 0;
        while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) i++;
        Str::StringRef word = text.substr(0, i);
        if (word == "msgctxt") {
            // A context always opens a new entry; the msgid that follows joins it, because hasId
            // is still false then.
            Begin();
            current_.entry.hasContext = true;
            StringValue(text, i, &current_.entry.context);
            return;
        }
        if (word == "msgid") {
            // A broken entry does not swallow the next message.
            if (!inEntry_ || current_.hasId || current_.broken) Begin();
            // Set before the value is read, so after a bad msgid the following msgstr lines are
            // not reported as lacking one.
            current_.hasId = true;
            StringValue(text, i, &current_.entry.id);
            return;
        }
        // From here on a keyword needs an open entry with a msgid. The failing branches below
        // clear target_, so continuation lines cannot extend an earlier string.
        if (!inEntry_ || !current_.hasId) {
            Error(Str::Format("'%s' without msgid", word.str()));
            target_ = nullptr;
            return;
        }
        if (word == "msgid_plural") {
            // The plural id is accepted once and only before the first msgstr, since the msgstr
            // branches choose their form by hasPlural.
            if (current_.entry.hasPlural || current_.hasString) {
                Error("misplaced msgid_plural");
                target_ = nullptr;
                return;
            }
            current_.entry.hasPlural = true;
            StringValue(text, i, &current_.entry.idPlural);
            return;
        }
        if (word != "msgstr") {
            Error(Str::Format("unknown keyword '%s'", word.str()));
            target_ = nullptr;
            return;
        }
        if (i < text.size() && text[i] == '[') {
            i++;
            // For msgstr[999] the index goes 9, 99 and then stays at 99, which is enough for the
            // range check to refuse it.
            unsigned index = 0;
            size_t digits = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                // Past the cap the entry is refused anyway; stop growing so it cannot wrap.
                if (index < MAX_PLURAL_FORMS) index = index * 10 + (text[i] - '0');
                i++;
                digits++;
            }
            if (digits == 0 || i == text.size() || text[i] != ']') {
                Error("malformed msgstr index");
                target_ = nullptr;
                return;
            }
            i++;
            if (!current_.entry.hasPlural) {
                Error("msgstr[] in an entry without msgid_plural");
                target_ = nullptr;
                return;
            }
            // Must precede the lookup below, as seenForms_ has exactly MAX_PLURAL_FORMS elements.
            if (index >= MAX_PLURAL_FORMS) {
                Error(Str::Format("msgstr index above %u", MAX_PLURAL_FORMS - 1));
                target_ = nullptr;
                return;
            }
            if (seenForms_[index]) {
                Error(Str::Format("duplicate msgstr[%u]", index));
                target_ = nullptr;
                return;
            }
            seenForms_[index] = true;
            // Grows only, so a lower index arriving later keeps the higher forms. Skipped
            // positions stay empty and unseen until their own line comes.
            if (current_.entry.strings.size() <= index) current_.entry.strings.resize(index + 1);
            current_.hasString = true;
            StringValue(text, i, &current_.entry.strings[index]);
            return;
        }
        if (current_.entry.hasPlural) {
            Error("plain msgstr in an entry with msgid_plural");
            target_ = nullptr;
            return;
        }
        if (current_.hasString) {
            Error("duplicate msgstr");
            target_ = nullptr;
            return;
        }
        current_.hasString = true;
        current_.entry.strings.resize(1);
        StringValue(text, i, &current_.entry.strings[0]);
    }

    // Blanks are cut at both ends, which also removes the '\r' of CRLF files. The first character
    // then selects comment, continuation or keyword.
    void Line(Str::StringRef line) {
        size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) i++;
        Str::StringRef text = line.substr(i);
        while (!text.empty() && IsBlank(text.back())) text = text.substr(0, text.size() - 1);
        if (text.empty()) {
            // An empty line ends a continuation but not the entry, so a msgstr may still follow
            // its msgid after a gap.
            target_ = nullptr;
            return;
        }
        if (text[0] == '#') {
            Comment(text);
            return;
        }
        if (text[0] == '"') {
            if (!target_) {
                Error("string without a keyword");
                return;
            }
            StringValue(text, 0, target_);
            return;
        }
        Keyword(text);
    }

    Str::StringRef data_;
    std::string fileName_;
    int line_ = 0;
    std::vector<RawEntry> entries_;
    RawEntry current_;
    bool inEntry_ = false;
    bool pendingFuzzy_ = false;
    std::vector<bool> seenForms_;
    std::string* target_ = nullptr; // string that a continuation line extends
    bool hasHeader_ = false;
    std::string header_;
};

// The value of "Name:" in the header, up to the end of its line.
bool HeaderField(const std::string& header, Str::StringRef name, std::string& value) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string::npos) end = header.size();
        Str::StringRef line(header.data() + pos, end - pos);
        // The size test guards the index behind it. Requiring the colon right after the name keeps
        // a longer field name with the same start from matching; the first match wins.
        if (line.size() > name.size() && Str::IsIPrefix(name, line) && line[name.size()] == ':') {
            value = line.substr(name.size() + 1).str();
            return true;
        }
        pos = end + 1;
    }
    return false;
}

std::string Trim(Str::StringRef text) {
    size_t a = 0, b = text.size();
    while (a < b && IsBlank(text[a])) a++;
    while (b > a && IsBlank(text[b - 1])) b--;
    return text.substr(a, b - a).str();
}

// Searches a lower-case copy but cuts from the original at the same offset, keeping the name's
// spelling. " text/plain; charset=ISO-8859-1" has the match at 13, so the name starts at 21. Empty
// when the field or the parameter is absent.
std::string CharsetOf(const std::string& header) {
    std::string contentType;
    if (!HeaderField(header, "Content-Type", contentType)) return "";
    std::string lower = Str::ToLower(contentType);
    size_t at = lower.find("charset=");
    if (at == std::string::npos) return "";
    size_t start = at + 8, end = start;
    while (end < contentType.size() && contentType[end] != ';' && !IsBlank(contentType[end])) end++;
    return contentType.substr(start, end - start);
}

bool IsUTF8Name(Str::StringRef name) {
    return Str::IsIEqual(name, "UTF-8") || Str::IsIEqual(name, "UTF8");
}

// Converts with an open descriptor; false on bytes that are invalid in the source set.
bool Convert(iconv_t cd, const std::string& in, std::string& out) {
    // Returns the descriptor to its initial state, since it is shared by all strings and an
    // earlier one may have failed midway.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[1024];
    for (;;) {
        char* dst = buffer;
        size_t dstLeft = sizeof(buffer);
        // Once the input is used up, the call without a source writes whatever closing sequence a
        // stateful target set needs.
        size_t r = srcLeft ? iconv(cd, &src, &srcLeft, &dst, &dstLeft) : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        out.append(buffer, dst - buffer);
        if (r != static_cast<size_t>(-1)) {
            // Finished only when no input is left and a round wrote nothing. For "abc" the first
            // round writes three bytes and the second, a flush, writes none.
            if (srcLeft == 0 && dst == buffer) return true;
            continue;
        }
        // E2BIG means only that the buffer is full, so the next round goes on with an empty one.
        // Other errors mean an invalid or cut-off sequence.
        if (errno != E2BIG) return false;
    }
}

// Owns the iconv descriptor and closes it, hence no copying. With UTF-8 on both sides none is
// opened and Run only validates. Check Usable before calling Run.
class Converter {
public:
    Converter(const std::string& from, Str::StringRef to) : to_(to.str()) {
        same_ = IsUTF8Name(from) && IsUTF8Name(to);
        if (!same_) cd_ = iconv_open(to_.c_str(), from.c_str());
    }
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Usable() const { return same_ || cd_ != reinterpret_cast<iconv_t>(-1); }
    // On false the text is left as it was.
    bool Run(std::string& text) {
        if (same_) return IsValidUTF8(text);
        std::string out;
        if (!Convert(cd_, text, out)) return false;
        // A UTF-8 target is checked too, so the engine only ever sees valid text.
        if (IsUTF8Name(to_) && !IsValidUTF8(out)) return false;
        text = std::move(out);
        return true;
    }

private:
    std::string to_;
    bool same_;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

} // namespace

bool IsValidUTF8(Str::StringRef text) {
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = text[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        int extra;
        // min is the smallest code point that needs this length; anything below it is an overlong
        // form. C0 80 decodes to 0, which is less than 0x80, and is refused.
        char32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // The sequence needs extra + 1 bytes: with two bytes left and extra = 2 it is cut off.
        if (n - i <= static_cast<size_t>(extra)) return false;
        for (int k = 1; k <= extra; k++) {
            unsigned char d = text[i + k];
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool ParsePo(Str::StringRef data, Str::StringRef fileName, PoCatalogue& out, Str::StringRef targetCharset) {
    // Cleared first, so a failing return leaves no entries from an earlier use of out.
    out = PoCatalogue();
    std::vector<RawEntry> raw;
    bool hasHeader;
    std::string header;
    Reader(data, fileName).Run(raw, hasHeader, header);

    std::string charset;
    if (hasHeader) {
        charset = CharsetOf(header);
        std::string plural;
        if (HeaderField(header, "Plural-Forms", plural)) {
            std::string error;
            // A failed parse leaves out.pluralForms at its default, which is the rule the message
            // names.
            if (PluralForms::Parse(plural, out.pluralForms, error)) {
                out.hasPluralForms = true;
            } else {
                ReportError(Str::Format("%s: bad Plural-Forms (%s), using nplurals=2; plural=(n != 1)", fileName.str(),
                                        error));
            }
        }
    }
    out.charset = charset;
    // Templates say "CHARSET"; files without a header are taken as UTF-8 too.
    std::string source = charset.empty() || charset == "CHARSET" ? std::string("UTF-8") : Trim(charset);
    Converter converter(source, targetCharset);
    if (!converter.Usable()) {
        ReportError(Str::Format("%s: cannot convert from character set '%s' to '%s'", fileName.str(), source,
                                targetCharset.str()));
        return false;
    }

    for (RawEntry& r : raw) {
        // Fuzzy entries are guesses awaiting review; like msgfmt, leave them out.
        if (r.fuzzy) continue;
        PoEntry& e = r.entry;
        bool translated = false;
        // One non-empty form is enough to keep a plural entry; its other forms may stay empty.
        for (const std::string& s : e.strings) translated |= !s.empty();
        if (!translated) continue;
        // Strings are converted in place and conversion stops at the first failure. An entry can
        // then be half converted, which is why it is skipped whole.
        bool ok = converter.Run(e.id) && (!e.hasContext || converter.Run(e.context)) &&
                  (!e.hasPlural || converter.Run(e.idPlural));
        for (std::string& s : e.strings) ok = ok && converter.Run(s);
        if (!ok) {
            ReportError(Str::Format("%s:%d: text not valid in character set '%s', entry skipped", fileName.str(), e.line,
                                    source));
            continue;
        }
        out.entries.push_back(std::move(e));
    }
    return true;
}

} // namespace Translation
