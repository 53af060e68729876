// Feeds arbitrary responses, cut into pieces, through the received-page parser.
#include "link/HtmlPage.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the piece size, as reads of a socket would cut the stream.
    size_t piece = size_t(data[0] % 64) + 1;
    ++data;
    --size;
    CHTMLPage page;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        if (!page.Append(data + at, int(n)))
            break;
        if (page.ParseResponse() != 0)
            break;
    }
    page.IsCompleteByPattern("</html>", 16);
    page.IsCompleteChunkEnd(32);
    page.GetBodyLength();
    std::string host, path, line;
    int https = 0;
    page.GetRedirectTarget(host, path, &https);
    int cursor = 0;
    while (page.NextLine(&cursor, line)) {
    }
    page.FindLine("Content", line);
    page.MakeUpper();
    return 0;
}
