#pragma once

#include <string>

class CHTTPConnection;

// Host and path of a URL, each at most 255 characters.
struct URLParts {
    char host[256];
    char path[256];
};

// Skips "http://"; the host runs up to the first slash, the path from it. Without a
// slash, or with a longer host or path, both stay empty and the result is 0.
int SplitURL(const char* text, URLParts& out);

// Percent-encodes space, '!', '&' and '?'.
std::string URLEncode(const std::string& text);
// "&apos;" and "&amp;"; everything else, other entities included, is kept.
std::string DecodeEntities(const std::string& text);
// Drops leading tabs and every tag (or puts a blank in its place), then trailing CR/LF
// and leading blanks, CRs and LFs.
std::string StripTags(const std::string& text, bool tagsToBlank = false);
std::string ReplaceTags(const std::string& text);
// The text between the double quotes after `name=`; empty when absent.
std::string AttributeValue(const std::string& text, const std::string& name);
// The text after the first (or last) `start` up to the next `end`; empty when a marker is missing.
std::string TextBetween(const std::string& text, const std::string& start, const std::string& end);
std::string TextBetweenLast(const std::string& text, const std::string& start, const std::string& end);
// The text after the first `marker`, or before it; empty when it is missing.
std::string TextAfter(const std::string& text, const std::string& marker);
std::string TextBefore(const std::string& text, const std::string& marker);
// Drops leading characters other than '-' and digits.
std::string StripToNumber(const std::string& text);
// 1 when the whole text went out.
int SendText(CHTTPConnection& connection, const std::string& text);
