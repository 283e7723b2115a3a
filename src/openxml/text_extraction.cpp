// Main document text extraction: the runs of bytes between a closing angle bracket and the
// next opening one, each on a line of its own, without parsing XML, so that a cut or broken
// part still gives its text.

#include "openxml/docx_repairer.h"

#include "common/output_file.h"
#include "openxml/string_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {

std::string DocxRepairer::ExtractText(const std::string& partPath)
{
    const std::string textPath = TextFilePath();
    struct stat info { };
    if (lstat(textPath.c_str(), &info) == 0)
        (void)unlink(textPath.c_str());
    OutputFile text;
    if (!text.Create(textPath))
        return {};
    InputFile part;
    if (!part.Open(partPath)) {
        text.Close();
        return {};
    }
    CStringFile search(part, nullptr);
    CStringFile copy(part, &text);
    std::int64_t e = search.FindByte('>', 0);
    if (e > 0) {
        std::int64_t f = e + 1;
        std::int64_t g = search.FindByte('<', f);
        while (g > e) {
            StepProgress();
            copy.CopySegment(f, g - f);
            e = search.FindByte('>', g);
            if (e <= 0)
                break;
            f = e + 1;
            g = search.FindByte('<', f);
        }
    }
    text.Close();
    return textPath;
}

} // namespace quorvex
