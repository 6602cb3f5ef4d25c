/*
 * Parses a whole UTF-8 byte buffer into a tree of elements with their names, attributes, text and
 * children, or returns nullopt with a message prefixed by the line number. Parse runs one Parser,
 * which moves a single forward cursor (m_pos, with m_line kept by Advance) through the input. Only
 * the first failure is recorded in m_error, and every step checks Ok() so it stops after that
 * failure. The parser enforces limits on document size, nesting depth, element count, name length
 * and attributes per element. Child, Attribute and FindPath search the finished tree linearly.
 */
#include "xml_reader.h"

#include <cstdint>

namespace xml {

// Returns the first child with that name, so later children sharing the name cannot be reached
// through this call.
const Element* Element::Child(std::u16string_view childName) const {
    for (const auto& child : children) {
        if (child->name == childName) return child.get();
    }
    return nullptr;
}

// ReadElement rejects a repeated attribute name, so a parsed element has at most one match.
const std::u16string* Element::Attribute(std::u16string_view attributeName) const {
    for (const auto& [key, value] : attributes) {
        if (key == attributeName) return &value;
    }
    return nullptr;
}

namespace {

class Parser {
public:
    explicit Parser(std::string_view bytes) : m_in(bytes) {}

    std::optional<Document> Run(std::string* error) {
        Document document;
        if (m_in.size() > kMaxDocumentBytes) {
            Fail("document too large");
        } else {
            // A UTF-8 byte-order mark holds no newline, so m_pos is set directly without Advance.
            if (m_in.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
            // The declaration counts only when a blank follows "<?xml". Any other "<?" is still
            // skipped later by SkipMisc as an instruction.
            if (Starts("<?xml") && m_pos + 5 < m_in.size() && IsSpace(m_in[m_pos + 5])) {
                SkipInstruction();
            }
            SkipMisc();
            if (Ok() && !Starts("<")) Fail("no root element");
            // When ReadElement fails, root stays null, but the Ok() check below returns nullopt,
            // so no partial tree escapes.
            if (Ok()) document.root = ReadElement(1);
            SkipMisc();
            if (Ok() && m_pos < m_in.size()) Fail("content after the root element");
        }
        if (!Ok()) {
            if (error != nullptr) *error = "line " + std::to_string(m_line) + ": " + m_error;
            return std::nullopt;
        }
        return document;
    }

private:
    bool Ok() const { return m_error.empty(); }
    // Later calls leave the first message in place, so the reported error and line belong to the
    // earliest failure.
    void Fail(const char* why) {
        if (m_error.empty()) m_error = why;
    }
    bool Starts(std::string_view text) const { return m_in.substr(m_pos, text.size()) == text; }
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // Stepping byte by byte lets m_line count newlines, and the loop stops at the end of input
    // even when n is larger.
    void Advance(std::size_t n) {
        for (std::size_t i = 0; i < n && m_pos < m_in.size(); ++i) {
            if (m_in[m_pos] == '\n') ++m_line;
            ++m_pos;
        }
    }
    void SkipSpace() {
        while (m_pos < m_in.size() && IsSpace(m_in[m_pos])) Advance(1);
    }

    // Skips up to and past `end`; fails when it never comes.
    void SkipPast(std::string_view end, const char* why) {
        // The skipped content is checked for valid characters before the cursor moves. For
        // example, with m_pos at 10 and "?>" found at 20, the cursor advances 12 bytes to 22.
        const std::size_t at = m_in.find(end, m_pos);
        if (at == std::string_view::npos) {
            Fail(why);
            return;
        }
        if (!CheckChars(m_in.substr(m_pos, at - m_pos))) return;
        Advance(at + end.size() - m_pos);
    }
    void SkipInstruction() { SkipPast("?>", "unclosed processing instruction"); }
    // Advance(4) steps over "<!--". The first "--" found must be followed by '>', so a body such
    // as "a -- b" is rejected.
    void SkipComment() {
        Advance(4);
        const std::size_t at = m_in.find("--", m_pos);
        // The at + 2 bound keeps the '>' look-up inside the input.
        if (at == std::string_view::npos || at + 2 >= m_in.size() || m_in[at + 2] != '>') {
            Fail("bad comment");
            return;
        }
        if (!CheckChars(m_in.substr(m_pos, at - m_pos))) return;
        Advance(at + 3 - m_pos);
    }

    // Blanks, comments and processing instructions between elements.
    void SkipMisc() {
        // The loop stops on failure, so a rejected DOCTYPE or a bad comment ends it.
        while (Ok()) {
            SkipSpace();
            if (Starts("<!--")) {
                SkipComment();
            } else if (Starts("<!DOCTYPE") || Starts("<!doctype")) {
                Fail("document type declarations are not accepted");
            } else if (Starts("<?")) {
                SkipInstruction();
            } else {
                return;
            }
        }
    }

    // Decodes one UTF-8 character at text[*i]; false for invalid UTF-8 or a character XML
    // does not allow.
    static bool DecodeOne(std::string_view text, std::size_t* i, char32_t* out) {
        // Lead bytes C0, C1 and F5 to FF are rejected at once, because they could only start
        // overlong or out-of-range sequences.
        const unsigned char c = static_cast<unsigned char>(text[*i]);
        char32_t cp = 0;
        int more = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            more = 3;
        } else {
            return false;
        }
        // Every continuation byte must lie inside text. For a 2-byte sequence at i = 3 in a 5-byte
        // text, 3 + 1 = 4 < 5 passes.
        if (more > 0 && *i + static_cast<std::size_t>(more) >= text.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char t =
                static_cast<unsigned char>(text[*i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // This rejects overlong 3- and 4-byte forms, surrogates, values above 0x10FFFF, and U+FFFE
        // and U+FFFF. For example, E0 80 80 decodes to 0, which is below 0x800 and so fails.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
            return false;
        }
        // The only control characters allowed are tab, LF and CR.
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
        *i += static_cast<std::size_t>(more) + 1;
        *out = cp;
        return true;
    }

    // CheckChars only validates and discards its input. Comments and instructions are checked this
    // way because their content is never stored.
    bool CheckChars(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            char32_t cp = 0;
            if (!DecodeOne(text, &i, &cp)) {
                Fail("invalid character");
                return false;
            }
        }
        return true;
    }

    // Code points above the BMP become a surrogate pair. For U+1F600, subtracting 0x10000 gives
    // 0xF600, which yields D83D (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200).
    static void Append(std::u16string* out, char32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
    }

    static bool IsNameChar(unsigned char c, bool first) {
        // Any byte of 0x80 or above passes here. Decode then checks that the multibyte sequence is
        // valid UTF-8.
        if (c >= 0x80) return true;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') return true;
        if (first) return false;
        return (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    // The cursor moves with ++ rather than Advance because name bytes never include a newline. The
    // byte-length limit is checked before decoding.
    bool ReadName(std::u16string* name) {
        const std::size_t start = m_pos;
        while (m_pos < m_in.size() &&
               IsNameChar(static_cast<unsigned char>(m_in[m_pos]), m_pos == start)) {
            ++m_pos;
        }
        if (m_pos == start) {
            Fail("name expected");
            return false;
        }
        if (m_pos - start > kMaxNameBytes) {
            Fail("name too long");
            return false;
        }
        return Decode(m_in.substr(start, m_pos - start), name, false);
    }

    // Decodes text with its references into out; `references` false takes it as it is.
    bool Decode(std::string_view text, std::u16string* out, bool references) {
        for (std::size_t i = 0; i < text.size();) {
            if (references && text[i] == '&') {
                // The ';' must come within 12 bytes of the '&'.
                const std::size_t semi = text.find(';', i);
                if (semi == std::string_view::npos || semi - i > 12) {
                    Fail("bad reference");
                    return false;
                }
                const std::string_view ref = text.substr(i + 1, semi - i - 1);
                char32_t cp = 0;
                if (ref == "lt")
                    cp = '<';
                else if (ref == "gt")
                    cp = '>';
                else if (ref == "amp")
                    cp = '&';
                else if (ref == "quot")
                    cp = '"';
                else if (ref == "apos")
                    cp = '\'';
                else if (ref.size() >= 2 && ref[0] == '#') {
                    // Only a lowercase 'x' selects hex. "&#x41;" and "&#65;" both give 'A'.
                    const bool hex = ref[1] == 'x';
                    const std::string_view digits = ref.substr(hex ? 2 : 1);
                    if (digits.empty()) {
                        Fail("bad character reference");
                        return false;
                    }
                    for (char d : digits) {
                        int v = -1;
                        if (d >= '0' && d <= '9')
                            v = d - '0';
                        else if (hex && d >= 'a' && d <= 'f')
                            v = d - 'a' + 10;
                        else if (hex && d >= 'A' && d <= 'F')
                            v = d - 'A' + 10;
                        if (v < 0) {
                            Fail("bad character reference");
                            return false;
                        }
                        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
                        // Checking after each digit stops the value before it can exceed 0x10FFFF
                        // or wrap.
                        if (cp > 0x10FFFF) {
                            Fail("bad character reference");
                            return false;
                        }
                    }
                    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') ||
                        (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
                        Fail("bad character reference");
                        return false;
                    }
                } else {
                    Fail("unknown entity");
                    return false;
                }
                Append(out, cp);
                i = semi + 1;
                continue;
            }
            // A raw '<' can only reach here from an attribute value, because a text run always
            // ends before the next '<'.
            if (references && text[i] == '<') {
                Fail("'<' in a value");
                return false;
            }
            char32_t cp = 0;
            if (!DecodeOne(text, &i, &cp)) {
                Fail("invalid character");
                return false;
            }
            Append(out, cp);
        }
        return true;
    }

    // At "<name": reads the element, its content and its end tag.
    std::unique_ptr<Element> ReadElement(int depth) {
        // m_elements counts every element started across the whole document, including one that
        // fails later.
        if (depth > kMaxDepth) {
            Fail("elements nested too deep");
            return nullptr;
        }
        if (++m_elements > kMaxElements) {
            Fail("too many elements");
            return nullptr;
        }
        auto element = std::make_unique<Element>();
        Advance(1);
        if (!ReadName(&element->name)) return nullptr;
        // Attributes.
        for (;;) {
            // `before` catches an attribute glued to the previous token, so `<a b="1"c="2">`
            // fails.
            const std::size_t before = m_pos;
            SkipSpace();
            if (m_pos >= m_in.size()) {
                Fail("unclosed tag");
                return nullptr;
            }
            if (Starts("/>")) {
                Advance(2);
                return element;
            }
            if (m_in[m_pos] == '>') {
                Advance(1);
                break;
            }
            if (m_pos == before) {
                Fail("blank expected before an attribute");
                return nullptr;
            }
            std::u16string name;
            if (!ReadName(&name)) return nullptr;
            SkipSpace();
            if (m_pos >= m_in.size() || m_in[m_pos] != '=') {
                Fail("'=' expected");
                return nullptr;
            }
            Advance(1);
            SkipSpace();
            if (m_pos >= m_in.size() || (m_in[m_pos] != '"' && m_in[m_pos] != '\'')) {
                Fail("quoted value expected");
                return nullptr;
            }
            const char quote = m_in[m_pos];
            // The value ends at the first matching quote, so the other kind of quote may appear
            // inside it.
            const std::size_t end = m_in.find(quote, m_pos + 1);
            if (end == std::string_view::npos) {
                Fail("unclosed value");
                return nullptr;
            }
            std::u16string value;
            if (!Decode(m_in.substr(m_pos + 1, end - m_pos - 1), &value, true)) return nullptr;
            Advance(end + 1 - m_pos);
            // The duplicate check runs on the decoded name after the value is parsed. Its only
            // effect is failing the whole parse.
            if (element->Attribute(name) != nullptr) {
                Fail("attribute given twice");
                return nullptr;
            }
            if (element->attributes.size() >= kMaxAttributes) {
                Fail("too many attributes");
                return nullptr;
            }
            element->attributes.emplace_back(std::move(name), std::move(value));
        }
        // Content.
        for (;;) {
            // Text runs and CDATA sections are all appended to the same text string, so
            // "<a>x<b/>y</a>" gives the text "xy". Blanks between children are kept as well.
            if (m_pos >= m_in.size()) {
                Fail("unclosed element");
                return nullptr;
            }
            if (Starts("</")) {
                Advance(2);
                std::u16string name;
                if (!ReadName(&name)) return nullptr;
                // The end-tag name must equal the start-tag name exactly. Blanks are allowed
                // before its '>'.
                if (name != element->name) {
                    Fail("mismatched end tag");
                    return nullptr;
                }
                SkipSpace();
                if (m_pos >= m_in.size() || m_in[m_pos] != '>') {
                    Fail("unclosed end tag");
                    return nullptr;
                }
                Advance(1);
                return element;
            }
            if (Starts("<!--")) {
                SkipComment();
            } else if (Starts("<![CDATA[")) {
                Advance(9);
                const std::size_t end = m_in.find("]]>", m_pos);
                if (end == std::string_view::npos) {
                    Fail("unclosed CDATA section");
                    return nullptr;
                }
                if (!Decode(m_in.substr(m_pos, end - m_pos), &element->text, false)) return nullptr;
                Advance(end + 3 - m_pos);
            } else if (Starts("<?")) {
                SkipInstruction();
            } else if (Starts("<!")) {
                Fail("declarations are not accepted");
            } else if (m_in[m_pos] == '<') {
                auto child = ReadElement(depth + 1);
                if (!child) return nullptr;
                element->children.push_back(std::move(child));
            } else {
                std::size_t end = m_in.find('<', m_pos);
                if (end == std::string_view::npos) end = m_in.size();
                if (!Decode(m_in.substr(m_pos, end - m_pos), &element->text, true)) return nullptr;
                Advance(end - m_pos);
            }
            // SkipComment, SkipInstruction and the declaration branch report failure only through
            // m_error, so this check is what ends the loop for them.
            if (!Ok()) return nullptr;
        }
    }

    // m_in only views the caller's bytes, so they must outlive the Parser, as they do inside
    // Parse.
    std::string_view m_in;
    std::size_t m_pos = 0;
    int m_line = 1;
    std::size_t m_elements = 0;
    std::string m_error;
};

}  // namespace

std::optional<Document> Parse(std::string_view bytes, std::string* error) {
    return Parser(bytes).Run(error);
}

// Steps are separated by backslashes. The first step must name the root, and each later step takes
// the first child with that name. An empty step, from a leading, trailing or doubled backslash,
// gives null. For example, "cfg\item" resolves to the root cfg, then its first item child.
const Element* FindPath(const Document& document, std::u16string_view path) {
    if (!document.root || path.empty()) return nullptr;
    const Element* at = nullptr;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(u'\\', start);
        const std::u16string_view step = path.substr(
            start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
        if (step.empty()) return nullptr;
        at = at == nullptr ? (document.root->name == step ? document.root.get() : nullptr)
                           : at->Child(step);
        if (at == nullptr) return nullptr;
        if (end == std::u16string_view::npos) return at;
        start = end + 1;
    }
}

}  // namespace xml
