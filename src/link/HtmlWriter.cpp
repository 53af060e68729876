/*
 * Builds HTML markup from caller texts and writes it to a file one line at a time. The public
 * functions put their lines together through the helpers Line, for formatted text, and Lines, for
 * fixed text, and both end in WriteHTMLLine, which does the conversion to bytes and the actual
 * write. Results are chained with &&, so the first failure skips the rest, and lines written
 * before it stay in the file. Elements are opened and closed by separate calls, so the caller must
 * pair them in the right order.
 */
#include "link/HtmlWriter.h"

#include "foundation/KTFile.h"
#include "foundation/KTString.h"

#include <cstdarg>
#include <string>

namespace {

// A wide copy that stays valid while it lives.
struct Wide {
    // Converts its own copy, so the caller's string keeps its form and every text can go to the
    // wide formats.
    explicit Wide(const CKTString& s) : copy(s) { copy.ToWide(); }
    const wchar_t* operator*() { return copy.GetWide(); }
    CKTString copy;
};

int Line(CKTFile& file, const wchar_t* fmt, ...)
{
    CKTString text(KT_WIDE);
    va_list args;
    va_start(args, fmt);
    text.FormatV(fmt, args);
    va_end(args);
    // An empty result is treated as a failure, so no blank line is written for it.
    if (text.IsEmpty())
        return 0;
    return WriteHTMLLine(file, text);
}

int Lines(CKTFile& file, std::initializer_list<const wchar_t*> lines)
{
    for (const wchar_t* l : lines) {
        if (!WriteHTMLLine(file, CKTString(l)))
            return 0;
    }
    return 1;
}

} // namespace

int WriteHTMLLine(CKTFile& file, const CKTString& text)
{
    std::string bytes;
    if (text.IsNarrow()) {
        bytes.assign(static_cast<const char*>(text.GetData()), size_t(text.GetLength()));
    } else {
        const wchar_t* w = static_cast<const wchar_t*>(text.GetData());
        // Codes 0 to 255 keep their value as one byte: 0xE9 stays 0xE9, while 0x20AC becomes '?'.
        // The test for negative values matters where wchar_t is signed.
        for (int i = 0; i < text.GetLength(); ++i)
            bytes += w[i] >= 0 && w[i] < 256 ? char(w[i]) : '?';
    }
    // The line end joins the text first, so a line goes to the file in a single write.
    bytes += "\r\n";
    return file.WriteBytes(bytes.data(), int(bytes.size())) ? 1 : 0;
}

int WriteHTMLHead(CKTFile& file)
{
    return Lines(file, {L"<HTML>", L"<HEAD>", L"<META NAME=\"GENERATOR\" Content=\"OVIX Zozizir\">", L"</HEAD>"});
}

int WriteStyleOpen(CKTFile& file)
{
    return Lines(file, {L"<STYLE>"});
}

int WriteStyleClose(CKTFile& file)
{
    return Lines(file, {L"</STYLE>"});
}

int WriteStyleClass(CKTFile& file, const CKTString& name, const CKTString& family, const CKTString& size,
                    const CKTString& colour, const CKTString& weight)
{
    // These are named locals because the pointers passed to Line belong to them and must last
    // until the final line is written.
    Wide n(name), f(family), s(size), c(colour), w(weight);
    return Line(file, L".%s {", *n) && Line(file, L"font-family : %s;", *f) && Line(file, L"font-size : %s;", *s) &&
           Line(file, L"color : %s;", *c) && Line(file, L"font-weight : %s;", *w) && Lines(file, {L"}"});
}

int WriteTableOpen(CKTFile& file, int width)
{
    return Line(file, L"<TABLE cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"%d\">", width);
}

int WriteTableClose(CKTFile& file)
{
    return Lines(file, {L"</TABLE>"});
}

int WriteRowOpen(CKTFile& file)
{
    return Lines(file, {L"<tr>"});
}

int WriteRowClose(CKTFile& file)
{
    return Lines(file, {L"</tr>"});
}

int WriteCell(CKTFile& file, const CKTString& cls, const CKTString& text, int widthPercent)
{
    CKTString width(KT_WIDE);
    // The doubled percent sign prints one, so 25 gives width = "25%". For 0 or less the string
    // stays empty and the cell has no width attribute.
    if (widthPercent > 0)
        width.Format(L"width = \"%d%%\"", widthPercent);
    Wide c(cls), t(text), w(width);
    return Line(file, L"<td class=%s %s>%s</td>", *c, *w, *t);
}

int WriteSpanRow(CKTFile& file, const CKTString& cls, const CKTString& text, int columns)
{
    Wide c(cls), t(text);
    // The cell spans the given number of columns, which should match the cells in the table's
    // other rows.
    return WriteRowOpen(file) && Line(file, L"<td colspan = %d class=%s>%s</td>", columns, *c, *t) &&
           WriteRowClose(file);
}

int WriteRow2(CKTFile& file, const CKTString& cls1, const CKTString& text1, const CKTString& cls2,
              const CKTString& text2, int width1)
{
    // Only the first cell is given a width; the 0 leaves the second one to the browser's layout.
    return WriteRowOpen(file) && WriteCell(file, cls1, text1, width1) && WriteCell(file, cls2, text2, 0) &&
           WriteRowClose(file);
}

int WriteRow3(CKTFile& file, const CKTString& cls1, const CKTString& text1, const CKTString& cls2,
              const CKTString& text2, const CKTString& cls3, const CKTString& text3, int width2, int width3)
{
    // Here the first column is the one without a width, and width2 and width3 size the others.
    return WriteRowOpen(file) && WriteCell(file, cls1, text1, 0) && WriteCell(file, cls2, text2, width2) &&
           WriteCell(file, cls3, text3, width3) && WriteRowClose(file);
}

int WriteRow4(CKTFile& file, const CKTString& cls1, const CKTString& text1, const CKTString& cls2,
              const CKTString& text2, const CKTString& cls3, const CKTString& text3, const CKTString& cls4,
              const CKTString& text4)
{
    return WriteRowOpen(file) && WriteCell(file, cls1, text1, 0) && WriteCell(file, cls2, text2, 0) &&
           WriteCell(file, cls3, text3, 0) && WriteCell(file, cls4, text4, 0) && WriteRowClose(file);
}

int WriteFontParagraph(CKTFile& file, const CKTString& text, const CKTString& face, const CKTString& size,
                       const CKTString& colour, int underline, int bold)
{
    Wide f(face), s(size), c(colour), t(text);
    if (!Line(file, L"<P><FONT face=\"%s\" size=%s color=%s>", *f, *s, *c))
        return 0;
    // The closing tags mirror the opening ones in reverse, so bold always nests inside underline.
    // With neither flag both strings are empty.
    const wchar_t* open = underline ? (bold ? L"<U><B>" : L"<U>") : (bold ? L"<B>" : L"");
    const wchar_t* close = underline ? (bold ? L"</B></U>" : L"</U>") : (bold ? L"</B>" : L"");
    CKTString middle(open);
    // The text is appended and not passed through a format, so percent signs in it need no care.
    if (!middle.Append(*t) || !middle.Append(close))
        return 0;
    return WriteHTMLLine(file, middle) && Lines(file, {L"</FONT></P>"});
}
