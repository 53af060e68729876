#pragma once

// Writes a simple HTML page line by line into a file. Every operation returns 1 when
// all its lines were written, else 0, stopping at the first line that failed. The texts
// are inserted as given: callers pass markup-safe text.

class CKTFile;
class CKTString;

// The text as 8-bit bytes (characters above 255 become '?'), then CR LF.
int WriteHTMLLine(CKTFile& file, const CKTString& text);
int WriteHTMLHead(CKTFile& file);
int WriteStyleOpen(CKTFile& file);
int WriteStyleClose(CKTFile& file);
int WriteStyleClass(CKTFile& file, const CKTString& name, const CKTString& family, const CKTString& size,
                    const CKTString& colour, const CKTString& weight);
int WriteTableOpen(CKTFile& file, int width);
int WriteTableClose(CKTFile& file);
int WriteRowOpen(CKTFile& file);
int WriteRowClose(CKTFile& file);
// A cell with a width in percent when widthPercent > 0.
int WriteCell(CKTFile& file, const CKTString& cls, const CKTString& text, int widthPercent);
int WriteSpanRow(CKTFile& file, const CKTString& cls, const CKTString& text, int columns);
int WriteRow2(CKTFile& file, const CKTString& cls1, const CKTString& text1, const CKTString& cls2,
              const CKTString& text2, int width1);
int WriteRow3(CKTFile& file, const CKTString& cls1, const CKTString& text1, const CKTString& cls2,
              const CKTString& text2, const CKTString& cls3, const CKTString& text3, int width2, int width3);
int WriteRow4(CKTFile& file, const CKTString& cls1, const CKTString& text1, const CKTString& cls2,
              const CKTString& text2, const CKTString& cls3, const CKTString& text3, const CKTString& cls4,
              const CKTString& text4);
int WriteFontParagraph(CKTFile& file, const CKTString& text, const CKTString& face, const CKTString& size,
                       const CKTString& colour, int underline, int bold);
