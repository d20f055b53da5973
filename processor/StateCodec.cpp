/*
 * Writes the parameter state through the framework's XML-in-binary container and reads it back
 * with a restricted parser. readState checks the container header, cuts the text at the declared
 * length and at the first zero byte, and hands it to StateDocumentReader. The reader walks the
 * text once with a single cursor and collects the id and value of each PARAM element. Each pair is
 * then looked up in the parameter table, parsed as a finite number and clamped to its row's range,
 * and toggles are snapped to 0 or 1. A structural error drops the whole document, while a bad
 * entry drops only that entry.
 */
#include "processor/StateCodec.h"

#include "processor/NumberParsing.h"

#include <cmath>
#include <string>
#include <string_view>

namespace ferrowave
{

namespace
{
    // The container JUCE's copyXmlToBinary writes: this magic number, the text's length, the text.
    constexpr juce::uint32 xmlMagic = 0x21324356;

    /** Reads the saved-state document: an optional XML declaration, then a PARAMETERS element
        holding PARAM elements with their attributes, comments and whitespace anywhere between.
        A state block may come from anyone, and the framework's general XML parser can be sent
        into an endless loop by a few hundred crafted bytes, so this reads only what the plug-in
        writes, in one pass over the text with no recursion. Anything else is rejected whole. */
    class StateDocumentReader
    {
    public:
        // One PARAM element's id and value; hasValue tells a missing value attribute apart from an
        // empty one.
        struct Param { std::string id, value; bool hasValue = false; };

        // Only a view is kept, so the text must outlive the reader.
        explicit StateDocumentReader (std::string_view textToRead) : text (textToRead) {}

        // Expects, in order: whitespace and comments, an optional declaration skipped up to "?>",
        // the PARAMETERS tag and its attributes, its content unless the tag is self-closing, then
        // whitespace and comments. Success requires the cursor to sit at the very end, so any
        // other trailing text fails.
        bool read (std::vector<Param>& params)
        {
            skipMisc();
            if (skipPrefix ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
                skipMisc();
            }
            // endOfName stops "<PARAMETERSX" from matching, because the name must be followed by a
            // space, '>' or '/'.
            if (! skipPrefix ("<PARAMETERS") || ! endOfName())
                return false;
            // Attributes of the root element are checked for syntax only and then discarded.
            Param ignored;
            bool selfClosing = false;
            if (! readAttributes (ignored, selfClosing))
                return false;
            if (! selfClosing && ! readContent (params))
                return false;
            skipMisc();
            return position == text.size();
        }

    private:
        // Loops until the closing tag; reaching the end of the text first fails the whole read.
        bool readContent (std::vector<Param>& params)
        {
            for (;;)
            {
                // Text between elements is allowed and ignored, as an XML reader would.
                while (position < text.size() && text[position] != '<')
                    ++position;
                if (position >= text.size())
                    return false;
                // Comments between elements are skipped as a whole; an unterminated one fails the
                // read.
                if (skipPrefix ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                    continue;
                }
                if (skipPrefix ("</PARAMETERS"))
                {
                    skipSpace();
                    return skipPrefix (">");
                }
                // A nested "<PARAMETERS" passes the "<PARAM" prefix, but endOfName then sees 'E'
                // and rejects it, so nesting fails.
                if (! skipPrefix ("<PARAM") || ! endOfName())
                    return false;

                Param param;
                bool selfClosing = false;
                if (! readAttributes (param, selfClosing))
                    return false;
                // A PARAM that is not self-closing may hold only whitespace before its end tag;
                // any child element or text fails the read.
                if (! selfClosing)
                {
                    skipSpace();
                    if (! skipPrefix ("</PARAM"))
                        return false;
                    skipSpace();
                    if (! skipPrefix (">"))
                        return false;
                }
                // Entries are kept even without an id or a value; readState filters those out.
                params.push_back (std::move (param));
            }
        }

        /** Attributes up to '>' or '/>'; keeps id and value. */
        bool readAttributes (Param& param, bool& selfClosing)
        {
            for (;;)
            {
                skipSpace();
                if (skipPrefix ("/>") || skipPrefix (">"))
                {
                    // After either closing form, the character two places back is '/' only for
                    // "/>", since a '/' followed by a space is never accepted.
                    selfClosing = text[position - 2] == '/';
                    return true;
                }

                const auto nameStart = position;
                while (position < text.size() && isNameCharacter (text[position]))
                    ++position;
                // An empty name, which means the next character is outside the name set, fails the
                // read.
                if (position == nameStart)
                    return false;
                const auto name = text.substr (nameStart, position - nameStart);
                skipSpace();
                if (! skipPrefix ("="))
                    return false;
                skipSpace();
                if (position >= text.size() || (text[position] != '"' && text[position] != '\''))
                    return false;
                const char quote = text[position++];
                const auto valueStart = position;
                // The scan also stops at '<', so a raw '<' inside a value fails the read, as it
                // would in XML.
                while (position < text.size() && text[position] != quote && text[position] != '<')
                    ++position;
                if (position >= text.size() || text[position] != quote)
                    return false;
                const auto value = decodeEntities (text.substr (valueStart, position - valueStart));
                ++position;

                // Other attribute names are accepted and ignored; a repeated id or value keeps the
                // last one.
                if (name == "id")
                    param.id = value;
                else if (name == "value")
                {
                    param.value = value;
                    param.hasValue = true;
                }
            }
        }

        // Decodes the five named entities and numeric references to codes 1 to 127, and copies any
        // other '&' sequence unchanged. For example, "a&amp;b&#x2e;" becomes "a&b.".
        static std::string decodeEntities (std::string_view raw)
        {
            static constexpr std::pair<std::string_view, char> entities[] {
                { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' } };
            std::string decoded;
            for (size_t i = 0; i < raw.size();)
            {
                bool replaced = false;
                for (const auto& [entity, character] : entities)
                    if (raw.substr (i, entity.size()) == entity)
                    {
                        decoded += character;
                        i += entity.size();
                        replaced = true;
                        break;
                    }
                if (! replaced && raw.substr (i, 2) == "&#")
                {
                    // A character reference to an ASCII character: &#46; or &#x2e;.
                    const bool hex = raw.substr (i + 2, 1) == "x";
                    const auto digitsStart = i + (hex ? 3 : 2);
                    const auto end = raw.find (';', digitsStart);
                    // At most six digits are allowed, so the code stays small enough for a long.
                    if (end != std::string_view::npos && end > digitsStart && end - digitsStart <= 6)
                    {
                        long code = 0;
                        bool valid = true;
                        for (auto k = digitsStart; k < end && valid; ++k)
                        {
                            const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) raw[k]);
                            // Decimal references reject hex letters: "&#1a;" is invalid and is
                            // copied literally.
                            valid = digit >= 0 && (hex || digit < 10);
                            code = code * (hex ? 16 : 10) + digit;
                        }
                        // Zero and codes of 128 and above are not decoded, and their raw text
                        // stays in place.
                        if (valid && code > 0 && code < 128)
                        {
                            decoded += (char) code;
                            i = end + 1;
                            replaced = true;
                        }
                    }
                }
                if (! replaced)
                    decoded += raw[i++];
            }
            return decoded;
        }

        static bool isNameCharacter (char c) noexcept
        {
            // Only ASCII characters count, so a non-ASCII byte ends a name.
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.';
        }

        static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

        bool endOfName() const noexcept
        {
            return position < text.size() && (isSpace (text[position]) || text[position] == '>' || text[position] == '/');
        }

        void skipSpace() noexcept
        {
            while (position < text.size() && isSpace (text[position]))
                ++position;
        }

        /** Whitespace and comments. */
        void skipMisc() noexcept
        {
            for (;;)
            {
                skipSpace();
                // Stops at the first thing that is not a comment; an unterminated comment moves
                // the cursor to the end of the text.
                if (! skipPrefix ("<!--") || ! skipPast ("-->"))
                    return;
            }
        }

        bool skipPrefix (std::string_view prefix) noexcept
        {
            // substr clamps at the end of the text, so a prefix that runs past it simply fails to
            // match.
            if (text.substr (position, prefix.size()) != prefix)
                return false;
            position += prefix.size();
            return true;
        }

        bool skipPast (std::string_view terminator) noexcept
        {
            const auto found = text.find (terminator, position);
            if (found == std::string_view::npos)
            {
                // On failure the cursor moves to the end, so later checks see no text left.
                position = text.size();
                return false;
            }
            position = found + terminator.size();
            return true;
        }

        std::string_view text;
        size_t position = 0;
    };
}

void writeState (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination)
{
    // When no XML element is produced, destination is left as it was.
    if (const auto xml = state.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

namespace
{
    /** The text of a span of the document, or an empty string where it is not valid UTF-8: the
        framework's conversion reads past the end of a span that ends inside a multi-byte
        sequence, and no id or number of ours contains anything but ASCII. */
    juce::String textOf (std::string_view span)
    {
        // The span's length is checked explicitly because the view has no terminating zero.
        if (! juce::CharPointer_UTF8::isValidString (span.data(), (int) span.size()))
            return {};
        return juce::String::fromUTF8 (span.data(), (int) span.size());
    }
}

std::vector<RestoredValue> readState (const void* data, int sizeInBytes)
{
    std::vector<RestoredValue> restored;
    if (data == nullptr || sizeInBytes <= 0)
        return restored;

    // The container: magic number, text length, then the text (up to its terminating zero).
    const auto* bytes = static_cast<const char*> (data);
    // The block needs more than the 8 header bytes, and both header fields are read as
    // little-endian.
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (bytes) != xmlMagic)
        return restored;
    // A length with its top bit set becomes negative in the cast and is rejected like zero.
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength <= 0)
        return restored;
    // The text is the shorter of the declared length and the bytes present: a declared 500 in a
    // 300-byte block gives 292 bytes.
    std::string_view text (bytes + 8, (size_t) std::min (sizeInBytes - 8, declaredLength));
    // When there is no zero byte, find returns npos and substr keeps the whole text.
    text = text.substr (0, text.find ('\0'));

    std::vector<StateDocumentReader::Param> params;
    // Any parse failure discards every entry, so a partly readable document restores nothing.
    if (! StateDocumentReader (text).read (params))
        return restored;

    const auto& table = parameterTable();

    for (const auto& param : params)
    {
        const int index = parameterIndex (textOf (param.id));
        double value = 0.0;
        // Skips entries with an unknown id, no value attribute or an unparsable value; later
        // entries still count, and a repeated id appears twice, in document order.
        if (index < 0 || ! param.hasValue || ! parseFiniteNumber (textOf (param.value), value))
            continue;

        const auto& info = table[(size_t) index];
        // Clamps in double before narrowing to float, so 1e300 for release becomes 300.
        const auto clamped = (float) juce::jlimit ((double) info.start, (double) info.end, value);
        // Toggles snap to 0 or 1: 0.7 gives 1 and 0.3 gives 0.
        restored.push_back ({ index, info.isToggle() ? (clamped >= 0.5f ? 1.0f : 0.0f) : clamped });
    }

    return restored;
}

} // namespace ferrowave
