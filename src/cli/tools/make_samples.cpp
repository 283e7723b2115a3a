// Writes the sample documents bundled with the project through the office layer: a letter
// with two pictures as .doc and .docx. scripts/make-samples makes the damaged copies.
//
//   make_samples OUTPUT_FOLDER

#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "wordauto/libreoffice_backend.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace quorvex;

namespace {

// The letter's lines end in CR LF; the text is written to a temporary file and inserted from
// there.
const char* const kLetter
    = "Quorvex sample letter\r\n"
      "Dear reader,\r\n"
      "this document was written by the office for the repair samples. It holds two pictures, a "
      "chart and a photograph stand-in, and a few paragraphs of text.\r\n"
      "Sales in the northern region rose by twelve percent in the third quarter, while the "
      "southern region held steady. The board will meet on Thursday to discuss the budget.\r\n"
      "Kind regards,\r\nAnn Example\r\n";

void DrawPicture(const std::string& path, const char* format, int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setBrush(colour);
    // Draws six filled bars of rising height on the white image. For 240 by 160, bar 0 starts at x
    // 10 and is 27 wide and 31 high; bar 5 starts at x 193 and is 108 high, so it ends at x 220,
    // inside the 10-pixel margin.
    for (int bar = 0; bar < 6; ++bar)
        painter.drawRect(10 + bar * (width - 20) / 6, height - 10 - (bar + 2) * (height - 20) / 9,
            (width - 20) / 8, (bar + 2) * (height - 20) / 9);
    painter.end();
    image.save(QString::fromStdString(path), format);
}

} // namespace

int main(int argc, char** argv)
{
    // The exit code is 2 for wrong usage, 1 when the office layer throws a WordError, and 0
    // otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples OUTPUT_FOLDER\n");
        return 2;
    }
    // The trailing separator lets the file names be appended to the folder directly.
    const std::string out = WithTrailingSeparator(argv[1]);
    const std::string work = TempFolderPath();
    WriteWholeFile(work + "letter.txt", kLetter);
    DrawPicture(work + "chart.png", "PNG", 240, 160, QColor(70, 110, 200));
    DrawPicture(work + "photo.jpg", "JPEG", 200, 150, QColor(200, 90, 60));
    CDirectoryManager().CreateFolderPath(out);
    try {
        LibreOfficeBackend office;
        Application word(office);
        // Both pictures are added before the letter's text is inserted, and the same document is
        // then saved under the .doc and the .docx name in turn.
        auto document = word.Documents()->Add();
        document->InlineShapes()->AddPicture(work + "chart.png");
        document->InlineShapes()->AddPicture(work + "photo.jpg");
        word.Selection()->InsertFile(work + "letter.txt");
        document->SaveAs(out + "letter.doc");
        document->SaveAs(out + "letter.docx");
        document->Close(0);
        word.Quit();
    } catch (const WordError& error) {
        std::fprintf(stderr, "make_samples: the office failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
