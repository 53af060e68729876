/*
 * Cuts, cleans and encodes the small pieces of text that HTTP requests and HTML pages are made of.
 * The functions keep no state and return new strings, apart from SplitURL, which fills a struct,
 * and SendText, which passes a string to a connection. A missing marker or attribute gives an
 * empty string, which callers cannot tell from a value that is really empty.
 */
#include "link/HttpText.h"

#include "link/HttpConnection.h"

#include <cstring>

int SplitURL(const char* text, URLParts& out)
{
    out.host[0] = 0;
    out.path[0] = 0;
    if (!text)
        return 0;
    if (strncmp(text, "http://", 7) == 0)
        text += 7;
    const char* slash = strchr(text, '/');
    if (!slash)
        return 0;
    size_t hostLen = size_t(slash - text);
    size_t pathLen = strlen(slash);
    if (hostLen > 255 || pathLen > 255)
        return 0;
    memcpy(out.host, text, hostLen);
    out.host[hostLen] = 0;
    memcpy(out.path, slash, pathLen + 1);
    return 1;
}

// Only these four characters are encoded. A percent sign passes unchanged, so "a b%20" becomes
// "a%20b%20" and parts that are already encoded are not encoded twice.
std::string URLEncode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case ' ': out += "%20"; break;
        case '!': out += "%21"; break;
        case '&': out += "%26"; break;
        case '?': out += "%3F"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string DecodeEntities(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 6, "&apos;") == 0) {
            out += '\'';
            // Five here and one from the loop skip the six characters of the entity. Output is not
            // scanned again: "&amp;apos;" becomes "&apos;", not an apostrophe.
            i += 5;
        } else if (text.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 4;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// Every tag (up to the next '>', or the end of an unclosed one) removed or turned into a blank.
std::string DropTags(const std::string& text, size_t from, bool toBlank)
{
    std::string out;
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] != '<') {
            out += text[i];
            continue;
        }
        size_t close = text.find('>', i);
        if (toBlank)
            out += ' ';
        if (close == std::string::npos)
            break;
        // Goes on after the '>', so "a<b>c" gives "ac", or "a c" when tags become blanks.
        i = close;
    }
    return out;
}

} // namespace

std::string StripTags(const std::string& text, bool tagsToBlank)
{
    size_t from = text.find_first_not_of('\t');
    if (from == std::string::npos)
        return std::string();
    std::string out = DropTags(text, from, tagsToBlank);
    // Line ends are trimmed only after the tags are gone, since a closing tag may stand behind
    // them. Blanks at the end stay: a tab, "<b> x " and a line end come out as "x ".
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n'))
        out.pop_back();
    size_t lead = out.find_first_not_of(" \r\n");
    return lead == std::string::npos ? std::string() : out.substr(lead);
}

std::string ReplaceTags(const std::string& text)
{
    return DropTags(text, 0, true);
}

// Takes the first place where name and "=" stand together, then the text between the next two
// double quotes. For src="a.png", at is 0, open is 4 and close is 10, which gives a.png.
std::string AttributeValue(const std::string& text, const std::string& name)
{
    size_t at = text.find(name + "=");
    if (at == std::string::npos)
        return std::string();
    size_t open = text.find('"', at + name.size() + 1);
    if (open == std::string::npos)
        return std::string();
    size_t close = text.find('"', open + 1);
    if (close == std::string::npos)
        return std::string();
    return text.substr(open + 1, close - open - 1);
}

namespace {

std::string Between(const std::string& text, size_t startAt, size_t startLen, const std::string& end)
{
    if (startAt == std::string::npos)
        return std::string();
    size_t from = startAt + startLen;
    // Searching from behind the start marker keeps an end marker that stands earlier, or inside
    // the start marker, from matching.
    size_t stop = text.find(end, from);
    if (stop == std::string::npos)
        return std::string();
    return text.substr(from, stop - from);
}

} // namespace

std::string TextBetween(const std::string& text, const std::string& start, const std::string& end)
{
    return Between(text, text.find(start), start.size(), end);
}

// Starts at the last start marker but stops at the first end marker after it: "k=1;k=2;" with "k="
// and ";" gives "2", where TextBetween gives "1".
std::string TextBetweenLast(const std::string& text, const std::string& start, const std::string& end)
{
    return Between(text, text.rfind(start), start.size(), end);
}

std::string TextAfter(const std::string& text, const std::string& marker)
{
    size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

std::string TextBefore(const std::string& text, const std::string& marker)
{
    size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(0, at);
}

// Only the front is cut, so "Temp: -5 C" becomes "-5 C". A hyphen counts even without a digit
// behind it: "a-b7" gives "-b7".
std::string StripToNumber(const std::string& text)
{
    size_t at = text.find_first_of("-0123456789");
    return at == std::string::npos ? std::string() : text.substr(at);
}

int SendText(CHTTPConnection& connection, const std::string& text)
{
    // Send takes an int length, so a text above 2147483647 bytes is refused before the cast could
    // turn it negative.
    if (text.size() > 0x7fffffff)
        return 0;
    return connection.Send(text.data(), int(text.size()));
}
